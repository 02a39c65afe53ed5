// The transform module (libquillframe-dxt.so) as a host loads it: found by
// an explicit path, $QUILLFRAME_MODULE, beside the executable (or in ../ or
// ../lib from it) or where the build put it; entry points by name.
#pragma once

#include <string>
#include <vector>

#include "component/quillframe_dxt.h"
#include "platform/dxtrans.h"

namespace quillframe {

class DxtModule {
public:
    DxtModule() = default;
    DxtModule(const DxtModule&) = delete;
    DxtModule& operator=(const DxtModule&) = delete;
    // Unloads the module when it says it can be (no object left).
    ~DxtModule();

    // Loads the module (`path` empty: the usual places); false with a
    // one-line reason.
    bool Load(const std::string& path, std::string* problem);
    const std::string& path() const { return path_; }

    // A new transform through the module's class object.
    vex::platform::HRESULT CreateTransform(vex::platform::IDXTransform** transform);
    vex::platform::HRESULT Register();
    vex::platform::HRESULT Unregister();

private:
    void* handle_ = nullptr;
    std::string path_;
    vex::DllGetClassObjectFn getClassObject_ = nullptr;
    vex::DllCanUnloadNowFn canUnloadNow_ = nullptr;
    vex::DllRegisterServerFn registerServer_ = nullptr;
    vex::DllUnregisterServerFn unregisterServer_ = nullptr;
};

// The places Load tries when no path is given, in order.
std::vector<std::string> ModuleCandidates();

// A one-line text for a status code ("the server has no such file
// (0x800C0006)").
std::string DescribeHresult(vex::platform::HRESULT hr);

}  // namespace quillframe
