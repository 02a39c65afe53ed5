// Threaded reading of an RFIFile: StartRead, the parse thread, Join.
#include "container/file_thread.h"

#include <atomic>
#include <new>

#include "container/rfi_file.h"
#include "container/thread_record.h"

namespace vex {

namespace {

bool StartOrdinaryThread(Thread& thread, ThreadProc procedure, void* argument) {
    return thread.Start(procedure, argument);
}

std::atomic<ParseThreadStarter> threadStarter{&StartOrdinaryThread};

// Parse threads running in the process. A file with thousands of
// multiplexed sub-streams would otherwise start a thread for each; past
// the limit a start fails like one the system refuses, and the sub-stream
// is buffered instead.
std::atomic<int32_t> liveThreads{0};

bool StartCountedThread(Thread& thread, ThreadProc procedure, void* argument) {
    if (liveThreads.fetch_add(1) >= kMaxParseThreads) {
        liveThreads.fetch_sub(1);
        return false;
    }
    if (threadStarter.load()(thread, procedure, argument)) return true;
    liveThreads.fetch_sub(1);
    return false;
}

// What a parse thread keeps of an exception that is no ErrorX.
const ErrorX kForeignError("parse thread", "unexpected exception");

// A copy of error for the thread record; null when memory is short (the
// error is then lost, the thread still ends cleanly).
ErrorX* CopyError(const ErrorX& error) { return new (std::nothrow) ErrorX(error.where(), error.what()); }

// Step 3 of the procedure: nobody may wait for a read that ended with an
// error but did not signal its end.
void EndFailedRead(RFIThreadRecord& record, const ErrorX& error) {
    RFIFile& file = *record.file;
    if (!(file.started && file.done.signalled())) file.Notify();
    record.error = CopyError(error);
}

} // namespace

ParseThreadStarter SetParseThreadStarter(ParseThreadStarter starter) {
    return threadStarter.exchange(starter ? starter : &StartOrdinaryThread);
}

void ParseThreadProc(void* argument) {
    RFIThreadRecord& record = *static_cast<RFIThreadRecord*>(argument);
    record.file->readerThreadId = CurrentThreadId();
    SetBodyDepth(record.bodyDepth);
    try {
        record.file->Read(*record.stream);
    } catch (const ErrorX& error) {
        EndFailedRead(record, error);
    } catch (...) {
        EndFailedRead(record, kForeignError);
    }
    liveThreads.fetch_sub(1);
}

int32_t LiveParseThreads() { return liveThreads.load(); }

void RFIFile::StartRead(BitStream& stream, bool threadedRequest, bool allowNoThread) {
    BeginRead();
    threaded = false;
    if (threadedRequest) {
        threaded = true;
        // A previous parse thread of this file ends before its record goes.
        if (thread) thread->thread.Join();
        auto* record = new RFIThreadRecord();
        record->file = this;
        record->stream = &stream;
        record->bodyDepth = BodyDepth();
        thread = record;
        if (StartCountedThread(record->thread, &ParseThreadProc, record)) return;
        thread = nullptr;
        threaded = false;
        if (!allowNoThread) {
            Notify();
            throw RFINoThreadX();
        }
    }
    Read(stream);
}

void RFIFile::Join(bool rethrow) {
    if (thread) {
        thread->thread.Join();
        OwnPtr<ErrorX> error(std::move(thread->error));
        thread = nullptr;
        if (rethrow && error) throw ErrorX(error->where(), error->what());
        return;
    }
    if (!started) return;
    // A read on this very thread cannot be waited for: it has ended, or it
    // is the caller itself.
    if (readerThreadId != CurrentThreadId()) done.Wait();
    else Notify();
}

} // namespace vex
