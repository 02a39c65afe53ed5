// The tagged file reader: one RFIFile reads one level of the tag tree, its
// single root tag. Errors inside a body are contained at the body's end and
// recorded in the reading level's error list; an RFIFileX ends the read.
//
// Tag layout (bit reader order):
//   name length   packed unsigned integer, at least 1
//   fill          0-7 bits to the next absolute byte boundary
//   name          printable bytes 0x20-0x7E, no terminator
//   body length   32 bits, signed, in bits; negative is invalid
//   body          body length bits, read by the plug the name selects
//   fill          0-7 bits to the next byte boundary, not counted
#pragma once

#include <cstdint>

#include "container/plug.h"
#include "container/registry.h"
#include "container/thread_record.h"
#include "runtime/array.h"
#include "runtime/errors.h"
#include "runtime/event.h"
#include "runtime/refobj.h"

namespace vex {

class BitStream;

// A contained error as the file keeps it: the texts only, whatever the
// class of the error that was raised.
struct ContainedError {
    const char* where;
    const char* what;
    ErrorX ToError() const { return ErrorX(where, what); }
    ErrorCode code() const { return ErrorCodeOf(where, what); }
};

class RFIFile {
public:
    RFIFile() = default;
    RFIFile(const RFIFile&) = delete;
    RFIFile& operator=(const RFIFile&) = delete;
    virtual ~RFIFile();

    // Reads the whole level. A file whose root is already set
    // reads only the root's body.
    virtual void Read(BitStream& stream);

    // Reads the root tag's header and checks the signature.
    void ReadHeader(BitStream& stream);
    // Reads a level nested inside a plug body of parent: inherits parent's
    // registry and threaded flag and merges its errors into parent's list.
    void ReadNested(BitStream& stream, RFIFile& parent);

    // root, for threads other than the reader's: the reader sets it under
    // lock once the root tag's header has been read.
    RefPtr<RFIPlug> SharedRoot() const;

    void ReportError(const ErrorX& error);
    // Appends a copy of child's error list to this file's list.
    void Absorb(const RFIFile& child);
    // A snapshot of the contained errors, in recorded order.
    Array<ContainedError> Errors() const;

    // Bracket every read: the first BeginRead resets done, Notify signals it.
    void BeginRead();
    void Notify();
    // Ends a read that error stopped: a file with listsEndingError lists
    // the error (once, however many levels of the read pass it on) before
    // signalling done, so that a thread woken by the end finds it.
    void EndWithError(const ErrorX& error);
    // Runs the rest of a read and signals done however it ends; the code of
    // an RFIFileX that ends it is stored first, so that a waiter woken by
    // Notify sees it. Exceptions pass.
    template <class Step>
    void NotifyAfter(Step step);

    // Threaded reading (file_thread.cpp).
    // Reads the file on a new parse thread when threaded is set, otherwise
    // on the calling thread. A thread that cannot be made raises
    // RFINoThreadX unless allowNoThread is set; then the read runs here.
    void StartRead(BitStream& stream, bool threaded, bool allowNoThread);
    // Waits until the file's read has ended. With rethrow set, the error
    // that ended the parse thread is raised again as a plain ErrorX.
    void Join(bool rethrow);

    int32_t lastErrorCode = 0;
    OwnPtr<RFIThreadRecord> thread;
    PlugRegistry* registry = nullptr;  // not owned
    bool threaded = false;
    const char* signature1 = nullptr;  // static texts; null = no check
    const char* signature2 = nullptr;
    RefPtr<RFIPlug> root;
    Event done;  // created signalled
    bool started = false;
    Array<ContainedError> errors;  // guarded by lock
    mutable CriticalSection lock;
    uint64_t readerThreadId = 0;
    // Set by readers that never raise: the error that ends the read goes
    // into errors.
    bool listsEndingError = false;

private:
    bool endingErrorListed_ = false;
};

template <class Step>
void RFIFile::NotifyAfter(Step step) {
    try {
        step();
    } catch (const RFIFileX& error) {
        lastErrorCode = error.fileCode();
        EndWithError(error);
        throw;
    } catch (const ErrorX& error) {
        EndWithError(error);
        throw;
    } catch (...) {
        Notify();
        throw;
    }
    Notify();
}

// Bodies open at once on one thread. Every nesting level costs stack in
// the readers' recursion, so a hostile file of endlessly nested tags is
// cut off (ErrorX "Tags nested too deeply") well before a parse thread's
// stack runs out.
constexpr int32_t kMaxBodyDepth = 256;

// Bodies open on the calling thread. A parse thread starts with the count
// of the thread that started it, so that the limit holds for a tree whose
// levels are read on threads of their own.
int32_t BodyDepth();
void SetBodyDepth(int32_t depth);

// Reads fields 1 to 4 of a tag and creates its plug through the registry
// (the default factory for unregistered names). The plug is returned with
// reference count 0: the caller takes it.
RFIPlug* ReadTag(BitStream& stream, PlugRegistry* registry);

// Lets plug read its body and enforces the body length: a contained error
// goes to errorOut when given, otherwise to file's list, and the rest of
// the body is skipped. RFIFileX and foreign exceptions pass.
void ReadBody(BitStream& stream, RFIPlug& plug, RFIFile& file, ErrorX* errorOut = nullptr);

// The end of a body that plug has read from start on, as ReadBody ends it:
// the stream moves to the body's end (an error when the plug read past
// it) and on to the next byte boundary.
void EndBody(BitStream& stream, const RFIPlug& plug, int32_t start);

} // namespace vex
