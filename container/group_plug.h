// Groups: the plug of the tag "gp", which carries any number of further
// tags (sub-plugs). Body layout:
//   N         packed unsigned integer, at most bodyLength / 8
//   mode      2 bits: 0 one after another, 1 round robin, 2 one at a time
//   headers   N tag headers (name, 32-bit body length)
// mode 0:
//   bodies    N bodies, each padded to a byte boundary, in header order
// modes 1 and 2:
//   chunk     packed unsigned integer: largest slice in bytes
//   fill      0-7 bits to the next byte boundary
//   slices    whole bytes: sub-stream i (body i padded to whole bytes) cut
//             into slices of at most chunk bytes, interleaved by the
//             mode's schedule (see mplex.h); a 0-byte sub-stream still
//             takes one turn with an empty slice
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <vector>

#include "container/group_shared.h"
#include "container/par_context.h"
#include "container/plug.h"
#include "runtime/array.h"
#include "runtime/event.h"
#include "runtime/refobj.h"

namespace vex {

class RFMplex;

// Counted references to plugs handed out by a group; an entry may be empty.
using PlugRefs = std::vector<RefPtr<RFIPlug>>;

// What the streamed file asks of any group, from other threads while the
// group is still being read. Callers pass empty lists.
class RFIGroupBase : public RFIPlug {
public:
    // The sub-plugs completely read into finished, the others into
    // pending when given; plain pointers.
    virtual void ListPlugs(Array<RFIPlug*>& finished, Array<RFIPlug*>* pending) = 0;
    // As ListPlugs, but each finished sub-plug is handed out once, with
    // a reference, and the group gives it up; later calls yield an empty
    // reference in its place.
    virtual void TakePlugs(PlugRefs& finished, Array<RFIPlug*>& pending) = 0;
    // Every sub-plug, the pending ones first, then the finished ones.
    virtual void ListAllPlugs(Array<RFIPlug*>& all) = 0;
};

// The state of a group.
class RFGpMode {
public:
    RFGpMode() = default;
    RFGpMode(const RFGpMode&) = delete;
    RFGpMode& operator=(const RFGpMode&) = delete;
    // Destroys the contexts (each waits for its parse thread) and releases
    // the plugs still held.
    ~RFGpMode();

    Array<RFIParContext*> contexts;  // owned; modes 1 and 2, one per sub-plug
    Array<RFIPlug*> plugs;           // one reference each, null once handed out; mode 0
    int32_t plugCount = 0;
    // Mode 0: sub-plugs whose body has been read. Written by the reading
    // thread without the lock, read by others under it.
    std::atomic<int32_t> completed{0};
    // The group's Read has ended, normally or not: no sub-plug is read any
    // further, so every one of them counts as finished (mode 0 keeps the
    // plugs after a failed body, which would otherwise stay pending).
    std::atomic<bool> readEnded{false};
    CriticalSection groupLock;  // guards contexts and plugs
    int32_t multiplexMode = 0;
    int32_t chunkSize = 0;
    // Modes 1 and 2: the contexts in the order of their last slices; their
    // errors reach the enclosing file in this order once they are finished.
    Array<RFIParContext*> lastSliceOrder;
};

class RFIGpPlug : public RFIGroupBase, public RFGpMode {
public:
    static constexpr const char* kTagName = "gp";
    static constexpr int32_t kModeBits = group_format::kModeBits;
    enum Mode : int32_t {
        kSequential = group_format::kSequential,
        kRoundRobin = group_format::kRoundRobin,
        kOneAtATime = group_format::kOneAtATime,
    };
    // One slice is handed over in pieces of at most this many bytes, so
    // that a huge declared chunk size does not make the stream buffer huge.
    static constexpr int32_t kMaxPieceBytes = 1 << 16;

    RFIGpPlug();

    // Reads the whole body; file's registry makes the sub-plugs,
    // its threaded flag chooses how sub-streams are read, and its error
    // list receives the sub-streams' errors.
    void Read(BitStream& stream, RFIFile& file) override;

    void ListPlugs(Array<RFIPlug*>& finished, Array<RFIPlug*>* pending) override;
    void TakePlugs(PlugRefs& finished, Array<RFIPlug*>& pending) override;
    void ListAllPlugs(Array<RFIPlug*>& all) override;

    // A multiplexed body read in steps by a caller on one thread that has
    // the group's bytes only as they arrive: the steps are Read's, and each
    // reads only bytes the caller says are there.
    // The headers up to the first slice. Sub-plugs that take fed bytes are
    // fed as their slices come, the others buffered and read at the end.
    void BeginFedRead(BitStream& stream, RFIFile& file);
    // Bytes of the next piece to deliver (a slice is delivered in pieces of
    // at most kMaxPieceBytes), or -1 once every slice has been delivered.
    int32_t NextFedPiece();
    // The first `arrived` bytes of that piece are in the stream (all of it,
    // or what has arrived of it): hands over those not yet delivered.
    void DeliverFedPiece(BitStream& stream, int32_t arrived);
    // The end of Read: every sub-stream is closed and finished. failure,
    // when set, is what ended the steps early; it is raised again, as Read
    // would have let it pass.
    void EndFedRead(RFIFile& file, std::exception_ptr failure);

private:
    // The sub-plug count and the mode.
    void ReadCountAndMode(BitStream& stream);
    // Modes 1 and 2: the sub-streams' headers and the chunk size.
    void ReadSliceHeaders(BitStream& stream, RFIFile& file, int32_t bodyStart);
    void ReadSequential(BitStream& stream, RFIFile& file);
    void ReadMultiplexed(BitStream& stream, RFIFile& file, RFMplex& mplex, int32_t bodyStart);
    // The sub-streams must fit in what the body holds behind the headers
    // (headerEnd, a position of the stream): checked before any sub-stream
    // reserves memory for its declared size.
    void CheckSubStreamSizes(int32_t bodyStart, int32_t headerEnd) const;
    void ReadSubHeaders(BitStream& stream, RFIFile& file);
    void StartContexts(RFIFile& file, RFMplex& mplex);
    void StartFedContexts(RFIFile& file, RFMplex& mplex);
    void ReadSlices(BitStream& stream, RFMplex& mplex);
    void DeliverSlice(BitStream& stream, RFIParContext& context, int32_t nBytes);
    // Closes and finishes every context, then merges the errors of the
    // complete sub-streams into file; with rethrow, raises the last error
    // that left a sub-stream's read.
    void FinishAll(RFIFile& file, bool rethrow);
    // Mode 0: how many of plugs, from the first, count as finished.
    int32_t FinishedSequential() const;

    // The stepped read's schedule and the bytes of its current slice not
    // yet delivered (-1 before the slice is sized); a piece counts as
    // delivered once all of it is.
    OwnPtr<RFMplex> fedMplex_;
    int32_t fedSliceLeft_ = -1;
    int32_t fedPieceDelivered_ = 0;  // bytes of the current piece handed over
};

} // namespace vex
