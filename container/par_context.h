// Parse contexts: one per sub-stream of a multiplexed group. A context
// receives its sub-stream's body in slices and hands them to the sub-plug
// in one of three ways:
//   threaded  through a byte pipe to a parse thread of its own;
//   buffered  into a memory buffer, read on the group's thread at the end;
//   feeding   straight into the plug's Feed (plugs that accept it).
#pragma once

#include <cstdint>

#include "container/rfi_file.h"
#include "streams/byte_pipe.h"
#include "streams/pipe_bitstream.h"

namespace vex {

// What a multiplexer asks of a sub-stream.
class RFParContext {
public:
    RFParContext() = default;
    RFParContext(const RFParContext&) = delete;
    RFParContext& operator=(const RFParContext&) = delete;
    virtual ~RFParContext() = default;

    // The fraction of the sub-stream delivered so far.
    virtual double Progress() const = 0;
    // Bytes not yet delivered; 0 once the sub-stream is complete.
    virtual int32_t Remaining() const = 0;
};

class RFIParContext : public RFParContext {
public:
    // The pipe stream's buffer never exceeds this many bytes.
    static constexpr int32_t kMaxStreamBytes = 256;
    // A buffered sub-stream reserves its declared size up front, up to
    // this; a larger one grows (doubling) as its bytes arrive, so that
    // sizes the data never backs cost no memory.
    static constexpr int32_t kMaxBufferReserveBytes = 4 << 10;

    // The sub-stream's file reads with parentFile's registry.
    RFIParContext(RFIFile& parentFile, int32_t capacity);
    // Destroys file first (which waits for its parse thread), then pipe and bits.
    ~RFIParContext() override = default;

    double Progress() const override;
    int32_t Remaining() const override { return total - fed; }

    // Reads the sub-stream's tag header from the group's stream and sizes
    // the sub-stream: total = whole bytes of the root plug's body.
    void ReadSubHeader(BitStream& stream);
    // threadedRequest set: feeds the root plug when it accepts, otherwise
    // reads it on a parse thread (RFINoThreadX when none can be made).
    // threadedRequest clear: reads the bytes collected so far, here.
    void Start(bool threadedRequest);
    // Feeds the root plug when it accepts fed bytes; false when it does not.
    // The plug decodes on a thread of its own only if file.threaded is set.
    bool StartFeeding();
    // The bytes go to memory; read later by Start(false).
    void StartBuffered();
    // Hands the next nBytes of the sub-stream over.
    void Deliver(const uint8_t* data, int32_t nBytes);
    // No more bytes: ends feeding, or ends the pipe. Later calls do nothing.
    void Close();
    // Feeding: Close(). Otherwise waits for the parse thread, if any; with
    // rethrow set, an error that ended it is raised as a plain ErrorX.
    void Finish(bool rethrow);

    // The sub-plug's read has ended (also after a feeding Close).
    bool ReadEnded() const { return file.started && file.done.signalled(); }

    int32_t fed = 0;
    int32_t total = 0;
    PipeBitStream bits;  // reads pipe; constructed before pipe, used after
    BytePipe pipe;
    RFIFile file;
    bool buffered = false;
    bool feeding = false;
    bool feedFailed = false;
    bool closed = false;

private:
    void FeedRoot(const uint8_t* data, int32_t nBytes);
    void EndFeedRoot();
};

} // namespace vex
