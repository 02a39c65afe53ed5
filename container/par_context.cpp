#include "container/par_context.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "container/tag_observer.h"
#include "streams/bitstream.h"

namespace vex {

namespace {
constexpr int32_t kByteBits = 8;
} // namespace

RFIParContext::RFIParContext(RFIFile& parentFile, int32_t capacity)
    : bits(&pipe, std::min(capacity, kMaxStreamBytes)), pipe(capacity) {
    // The parse thread takes whatever has arrived instead of waiting for a
    // full buffer: slices come in any size.
    pipe.SetFill(false);
    file.registry = parentFile.registry;
}

double RFIParContext::Progress() const {
    if (total == 0) return 1.0;
    return static_cast<double>(fed) / static_cast<double>(total);
}

void RFIParContext::ReadSubHeader(BitStream& stream) {
    file.ReadHeader(stream);
    if (file.root) total = WholeBodyBytes(file.root->bodyLength);
}

bool RFIParContext::StartFeeding() {
    if (!file.root || !file.root->BeginFeed(file)) return false;
    feeding = true;
    return true;
}

void RFIParContext::Start(bool threadedRequest) {
    // A body fed here is fed by a parse thread: the plug may decode it on
    // a thread of its own.
    file.threaded = threadedRequest;
    if (threadedRequest && StartFeeding()) return;
    if (bits.mode() != kModeRead) bits.Reset(kModeRead);
    file.StartRead(bits, threadedRequest, false);
}

void RFIParContext::StartBuffered() {
    buffered = true;
    // A parse thread that could not be started has signalled the end of a
    // read that has not happened yet: until the collected bytes are read,
    // the sub-plug is not finished.
    if (file.started) file.done.Reset();
    int32_t reserve = std::min(total, kMaxBufferReserveBytes);
    // One spare byte behind the data, as every stream buffer keeps.
    int32_t reserveBits = (reserve + 1) * kByteBits;
    if (reserveBits > bits.buffer.capacity) bits.buffer.Grow(reserveBits);
    bits.Reset(kModeWrite);
}

void RFIParContext::Deliver(const uint8_t* data, int32_t nBytes) {
    assert(nBytes >= 0 && nBytes <= Remaining());
    if (feeding) {
        if (!feedFailed) FeedRoot(data, nBytes);
    } else if (buffered) {
        BitStream::BitPointer to = bits.TakePointer(kByteBits * nBytes);
        assert(to.bitOffset == 0);
        if (nBytes > 0) std::memcpy(to.bytes, data, static_cast<size_t>(nBytes));
    } else {
        pipe.Write(data, nBytes, true);
    }
    fed += nBytes;
}

void RFIParContext::Close() {
    if (closed) return;
    closed = true;
    if (feeding) {
        EndFeedRoot();
        file.Notify();
    } else {
        pipe.SetEnd();
    }
}

void RFIParContext::Finish(bool rethrow) {
    if (feeding) Close();
    else file.Join(rethrow);
}

// A failed Feed costs the plug the rest of its body: the error is kept in
// the sub-stream's list, as a read would have kept it at the body's end,
// and the remaining bytes are only counted.
void RFIParContext::FeedRoot(const uint8_t* data, int32_t nBytes) {
    // Tags the plug reads from what it is fed belong to its body.
    TagBodyNotice notice(file.registry ? file.registry->observer : nullptr, *file.root);
    try {
        file.root->Feed(data, nBytes);
    } catch (const ErrorX& error) {
        feedFailed = true;
        file.ReportError(error);
    }
}

void RFIParContext::EndFeedRoot() {
    if (!file.root) return;
    TagBodyNotice notice(file.registry ? file.registry->observer : nullptr, *file.root);
    try {
        file.root->EndFeed();
    } catch (const ErrorX& error) {
        file.ReportError(error);
    }
}

} // namespace vex
