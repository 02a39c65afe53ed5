#include "container/rfi_file.h"

#include <cassert>
#include <cstring>

#include "container/tag_observer.h"
#include "runtime/thread.h"
#include "streams/bitstream.h"

namespace vex {

namespace {

constexpr int32_t kBodyLengthBits = 32;
constexpr char kFirstPrintable = 0x20;
constexpr char kLastPrintable = 0x7E;

thread_local int32_t bodyDepth = 0;

bool IsPrintable(char c) { return c >= kFirstPrintable && c <= kLastPrintable; }

// name holds the name's bytes and a terminating zero.
void CheckTagName(const Array<char>& name) {
    if (name.count() <= 1) throw ErrorX("ReadTag", "Empty tag name");
    for (int32_t i = 0; i + 1 < name.count(); ++i)
        if (!IsPrintable(name[i])) throw ErrorX("ReadTag", "Non-printable character in string");
}

// Holds a plug of reference count 0 while the tag header is still being
// read, so that a failure in between does not leak it.
class NewPlugGuard {
public:
    explicit NewPlugGuard(RFIPlug* plug) : plug_(plug) {}
    NewPlugGuard(const NewPlugGuard&) = delete;
    NewPlugGuard& operator=(const NewPlugGuard&) = delete;
    ~NewPlugGuard() {
        if (plug_) {
            RefPtr<RFIPlug> dispose(plug_);
        }
    }
    RFIPlug* get() const { return plug_; }
    void Reset(RFIPlug* plug) {
        assert(!plug_);
        plug_ = plug;
    }
    // Hands the plug to the caller, still with reference count 0.
    RFIPlug* Release() {
        RFIPlug* plug = plug_;
        plug_ = nullptr;
        return plug;
    }

private:
    RFIPlug* plug_;
};

TagObserver* ObserverOf(const PlugRegistry* registry) { return registry ? registry->observer : nullptr; }

// Counts the bodies open on this thread for as long as one is read.
class DepthGuard {
public:
    DepthGuard() {
        if (bodyDepth >= kMaxBodyDepth) throw ErrorX("ReadBody", "Tags nested too deeply");
        ++bodyDepth;
    }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
    ~DepthGuard() { --bodyDepth; }
};

// Step 2 of ReadBody: the plug's read, with plain ErrorX contained.
void ReadContained(BitStream& stream, RFIPlug& plug, RFIFile& file, ErrorX* errorOut) {
    try {
        plug.Read(stream, file);
    } catch (const RFIFileX&) {
        throw;
    } catch (const ErrorX& error) {
        if (errorOut) *errorOut = error;
        else file.ReportError(error);
    }
}

// Moves the stream to the end of the body, or fails when the plug read past it.
void EnforceBodyLength(BitStream& stream, const RFIPlug& plug, int32_t start) {
    if (plug.bodyLength < 0) return;  // unknown length: no check, no skip
    int32_t consumed = stream.Tell() - start;
    if (consumed > plug.bodyLength) throw ErrorX("ReadBody", "Unexpected end of file");
    stream.Skip(plug.bodyLength - consumed);
}

} // namespace

int32_t BodyDepth() { return bodyDepth; }

void SetBodyDepth(int32_t depth) { bodyDepth = depth; }

RFIPlug* ReadTag(BitStream& stream, PlugRegistry* registry) {
    Array<char> name;
    stream.ReadString(name, true);
    CheckTagName(name);
    // The plug is made before the length is read: a registered name with a
    // negative length fails with "Bad length".
    NewPlugGuard plug(registry ? registry->CreatePlug(name.data()) : nullptr);
    int32_t length = static_cast<int32_t>(stream.ReadBits(kBodyLengthBits));
    if (length < 0) throw ErrorX("ReadTag", "Bad length");
    if (!plug.get() && registry && registry->defaultFactory) plug.Reset(registry->defaultFactory->Create());
    if (!plug.get()) throw ErrorX("ReadTag", "Unknown tag");
    plug.get()->SetTag(name.data(), length);
    if (TagObserver* observer = ObserverOf(registry)) observer->TagRead(*plug.get());
    return plug.Release();
}

void ReadBody(BitStream& stream, RFIPlug& plug, RFIFile& file, ErrorX* errorOut) {
    DepthGuard depth;
    TagBodyNotice notice(ObserverOf(file.registry), plug);
    int32_t start = stream.Tell();
    ReadContained(stream, plug, file, errorOut);
    EndBody(stream, plug, start);
}

void EndBody(BitStream& stream, const RFIPlug& plug, int32_t start) {
    EnforceBodyLength(stream, plug, start);
    stream.AlignToByte();
}

RFIFile::~RFIFile() {
    // Never leaves a parse thread running on a file that is going away;
    // root, errors, lock and done go with the members.
    Join(false);
}

void RFIFile::BeginRead() {
    if (started) return;
    started = true;
    done.Reset();
    readerThreadId = CurrentThreadId();
}

void RFIFile::Notify() { done.Set(); }

void RFIFile::EndWithError(const ErrorX& error) {
    if (listsEndingError && !endingErrorListed_) {
        endingErrorListed_ = true;
        ReportError(error);
    }
    Notify();
}

void RFIFile::ReadHeader(BitStream& stream) {
    BeginRead();
    RefPtr<RFIPlug> plug;
    try {
        plug = ReadTag(stream, registry);
    } catch (const ErrorX& error) {
        EndWithError(error);
        throw;
    }
    if (signature1 && signature2 && std::strcmp(plug->Name(), signature1) != 0 &&
        std::strcmp(plug->Name(), signature2) != 0)
        throw RFIFileX("RFIFile", "Bad file signature", kBadSignature);
    // Other threads look at root while the body is read (SharedRoot).
    CritGuard guard(lock);
    root = plug;
}

RefPtr<RFIPlug> RFIFile::SharedRoot() const {
    CritGuard guard(lock);
    return root;
}

void RFIFile::Read(BitStream& stream) {
    BeginRead();
    NotifyAfter([&] {
        if (!root) ReadHeader(stream);
        ReadBody(stream, *root, *this);
    });
}

void RFIFile::ReadNested(BitStream& stream, RFIFile& parent) {
    assert(&parent != this);
    BeginRead();
    threaded = parent.threaded;
    registry = parent.registry;
    try {
        Read(stream);
    } catch (...) {
        parent.Absorb(*this);
        throw;
    }
    parent.Absorb(*this);
}

void RFIFile::ReportError(const ErrorX& error) {
    CritGuard guard(lock);
    errors.Append(ContainedError{error.where(), error.what()});
}

void RFIFile::Absorb(const RFIFile& child) {
    assert(&child != this);
    // The child's list is copied under its lock and appended under ours;
    // the two locks are never held together.
    Array<ContainedError> copy = child.Errors();
    CritGuard guard(lock);
    for (const ContainedError& error : copy) errors.Append(error);
}

Array<ContainedError> RFIFile::Errors() const {
    CritGuard guard(lock);
    return errors;
}

} // namespace vex
