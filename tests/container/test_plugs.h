// Plugs and factories with scripted behaviour for the container tests.
#pragma once

#include <cstdint>
#include <string>

#include "container/plug_factory.h"
#include "container/rfi_file.h"
#include "container/tag_observer.h"
#include "runtime/errors.h"
#include "streams/bitstream.h"

namespace vex {
namespace testing {

// What a scripted plug does with its body.
struct Script {
    enum class Raise { None, Error, FileError };
    int32_t readBits = 0;       // bits consumed before anything is raised
    Raise raise = Raise::None;  // what is raised after them
    bool reportFirst = false;   // records an error in the reading file first
};

class ScriptedPlug : public RFIPlug {
public:
    explicit ScriptedPlug(Script script = Script()) : script_(script) { ++live; }
    ~ScriptedPlug() override { --live; }

    void Read(BitStream& stream, RFIFile& file) override {
        stream.Skip(script_.readBits);
        if (script_.reportFirst) file.ReportError(ErrorX("ScriptedPlug", "reported"));
        if (script_.raise == Script::Raise::Error) throw ErrorX("ScriptedPlug", "plain error");
        if (script_.raise == Script::Raise::FileError) throw RFIFileX("ScriptedPlug", "file error", kVersionTooNew);
    }

    static inline int live = 0;  // scripted plugs alive

private:
    Script script_;
};

class ScriptedFactory : public RFIPlugFactory {
public:
    explicit ScriptedFactory(Script script = Script(), int* destroyed = nullptr)
        : script_(script), destroyed_(destroyed) {}
    ~ScriptedFactory() override {
        if (destroyed_) ++*destroyed_;
    }
    RFIPlug* Create() override { return new ScriptedPlug(script_); }

private:
    Script script_;
    int* destroyed_;
};

// "where: what" of an error, or of what a call raises ("" when nothing).
inline std::string Text(const ErrorX& e) {
    return std::string(e.where() ? e.where() : "(null)") + ": " + (e.what() ? e.what() : "(null)");
}
template <class F>
std::string RaisedText(F&& f) {
    try {
        f();
    } catch (const ErrorX& e) {
        return Text(e);
    }
    return "";
}

// Records the observer's calls as "tag NAME", "begin NAME", "end NAME".
class EventLog : public TagObserver {
public:
    void TagRead(const RFIPlug& plug) override { events += std::string("tag ") + plug.Name() + ";"; }
    void BodyBegin(const RFIPlug& plug) override { events += std::string("begin ") + plug.Name() + ";"; }
    void BodyEnd(const RFIPlug& plug) override { events += std::string("end ") + plug.Name() + ";"; }
    std::string events;
};

} // namespace testing
} // namespace vex
