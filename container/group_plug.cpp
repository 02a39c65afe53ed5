#include "container/group_plug.h"

#include <algorithm>
#include <cassert>

#include "container/mplex.h"
#include "container/rfi_file.h"
#include "streams/bitstream.h"

namespace vex {

namespace {

constexpr int32_t kByteBits = 8;
const char kWhereGroup[] = "gp";

// What FinishAll keeps of an exception that is no ErrorX.
const ErrorX kForeignError(kWhereGroup, "unexpected exception");

RFMplex* MakeGroupMultiplexer(int32_t mode) {
    RFMplex* mplex = MakeMultiplexer(mode);
    if (!mplex) throw ErrorX(kWhereGroup, "Bad Multplex Mode");
    return mplex;
}

// Finished sub-plug of a context: its read has ended.
bool IsFinished(const RFIParContext& context) { return context.ReadEnded(); }

} // namespace

RFGpMode::~RFGpMode() {
    for (RFIParContext* context : contexts) delete context;
    for (RFIPlug* plug : plugs)
        if (plug) plug->Release();
}

RFIGpPlug::RFIGpPlug() { SetName(kTagName, false); }

namespace {
// Marks the group's read as ended however Read leaves.
class ReadEndMark {
public:
    explicit ReadEndMark(std::atomic<bool>& flag) : flag_(flag) {}
    ReadEndMark(const ReadEndMark&) = delete;
    ReadEndMark& operator=(const ReadEndMark&) = delete;
    ~ReadEndMark() { flag_.store(true, std::memory_order_release); }

private:
    std::atomic<bool>& flag_;
};
} // namespace

void RFIGpPlug::Read(BitStream& stream, RFIFile& file) {
    ReadEndMark endMark(readEnded);
    const int32_t bodyStart = stream.Tell();
    ReadCountAndMode(stream);
    if (multiplexMode == kSequential) {
        ReadSequential(stream, file);
        return;
    }
    OwnPtr<RFMplex> mplex(MakeGroupMultiplexer(multiplexMode));
    try {
        ReadMultiplexed(stream, file, *mplex, bodyStart);
    } catch (...) {
        // Every sub-stream sees the end of its data and is waited for
        // before the error passes on; their own errors are dropped.
        FinishAll(file, false);
        throw;
    }
    mplex = nullptr;
    FinishAll(file, true);
}

void RFIGpPlug::ReadCountAndMode(BitStream& stream) {
    plugCount = static_cast<int32_t>(stream.ReadPackedUInt());
    multiplexMode = static_cast<int32_t>(stream.ReadBits(kModeBits));
    chunkSize = 0;
    // Every sub-plug takes at least a byte of the body: a larger count is
    // corrupt (and would only make the group reserve for nothing).
    if (plugCount > bodyLength / kByteBits) throw ErrorX(kWhereGroup, "Bad plug count");
}

void RFIGpPlug::ReadSliceHeaders(BitStream& stream, RFIFile& file, int32_t bodyStart) {
    ReadSubHeaders(stream, file);
    chunkSize = static_cast<int32_t>(stream.ReadPackedUInt());
    CheckSubStreamSizes(bodyStart, stream.Tell());
}

void RFIGpPlug::BeginFedRead(BitStream& stream, RFIFile& file) {
    const int32_t bodyStart = stream.Tell();
    ReadCountAndMode(stream);
    // A sequential body has no slices: its caller reads it with Read.
    assert(multiplexMode != kSequential);
    fedMplex_ = MakeGroupMultiplexer(multiplexMode);
    ReadSliceHeaders(stream, file, bodyStart);
    StartFedContexts(file, *fedMplex_);
    stream.AlignToByte();
}

int32_t RFIGpPlug::NextFedPiece() {
    assert(fedMplex_);
    if (fedMplex_->IsDone()) return -1;
    auto* context = static_cast<RFIParContext*>(fedMplex_->CurrentContext());
    if (fedSliceLeft_ < 0) {
        int32_t remaining = context->Remaining();
        fedSliceLeft_ = std::min(remaining, chunkSize);
        if (fedSliceLeft_ == 0 && remaining > 0) throw ErrorX(kWhereGroup, "Bad chunk size");
    }
    return std::min(fedSliceLeft_, kMaxPieceBytes);
}

// The piece stays in the stream until all of it has arrived: a piece the
// file cuts short leaves the stream at its start, as in Read.
void RFIGpPlug::DeliverFedPiece(BitStream& stream, int32_t arrived) {
    auto* context = static_cast<RFIParContext*>(fedMplex_->CurrentContext());
    const int32_t piece = NextFedPiece();
    assert(arrived >= fedPieceDelivered_ && arrived <= piece && stream.Tell() % kByteBits == 0);
    if (arrived == fedPieceDelivered_ && arrived < piece) return;
    stream.Provide(kByteBits * arrived);
    const uint8_t* start = stream.buffer.data + stream.buffer.pos / kByteBits;
    context->Deliver(start + fedPieceDelivered_, arrived - fedPieceDelivered_);
    fedPieceDelivered_ = arrived;
    if (arrived < piece) return;
    stream.Skip(kByteBits * piece);
    fedPieceDelivered_ = 0;
    fedSliceLeft_ -= piece;
    // An empty slice is one turn too.
    if (fedSliceLeft_ > 0) return;
    if (context->Remaining() == 0) lastSliceOrder.Append(context);
    fedSliceLeft_ = -1;
    fedMplex_->Advance();
}

void RFIGpPlug::EndFedRead(RFIFile& file, std::exception_ptr failure) {
    ReadEndMark endMark(readEnded);
    fedMplex_ = nullptr;
    FinishAll(file, !failure);
    if (failure) std::rethrow_exception(failure);
}

void RFIGpPlug::ReadSequential(BitStream& stream, RFIFile& file) {
    for (int32_t i = 0; i < plugCount; ++i) {
        RefPtr<RFIPlug> plug(ReadTag(stream, file.registry));
        CritGuard guard(groupLock);
        plugs.Append(plug.get());
        plug->AddRef();
    }
    for (int32_t i = 0; i < plugCount; ++i) {
        // The display side may take finished plugs out of the list meanwhile.
        RefPtr<RFIPlug> plug;
        {
            CritGuard guard(groupLock);
            plug = plugs[i];
        }
        ReadBody(stream, *plug, file);
        completed.fetch_add(1, std::memory_order_release);
    }
}

void RFIGpPlug::ReadMultiplexed(BitStream& stream, RFIFile& file, RFMplex& mplex, int32_t bodyStart) {
    ReadSliceHeaders(stream, file, bodyStart);
    StartContexts(file, mplex);
    stream.AlignToByte();
    ReadSlices(stream, mplex);
}

// A context joins the group once its header has been read: a hostile
// plug count costs nothing before the headers are there, and the display
// side only ever sees contexts with a sub-plug.
void RFIGpPlug::ReadSubHeaders(BitStream& stream, RFIFile& file) {
    for (int32_t i = 0; i < plugCount; ++i) {
        OwnPtr<RFIParContext> context(new RFIParContext(file, chunkSize));
        context->ReadSubHeader(stream);
        CritGuard guard(groupLock);
        contexts.Append(context.get());
        context.Detach();
    }
}

// The slices start at the byte boundary after the headers and carry every
// sub-stream's whole bytes, so their sum is at most what the body has left.
void RFIGpPlug::CheckSubStreamSizes(int32_t bodyStart, int32_t headerEnd) const {
    int64_t slicesStart = (static_cast<int64_t>(headerEnd) + kByteBits - 1) / kByteBits * kByteBits;
    int64_t room = (static_cast<int64_t>(bodyStart) + bodyLength - slicesStart) / kByteBits;
    int64_t declared = 0;
    for (const RFIParContext* context : contexts) declared += context->total;
    if (declared > room) throw ErrorX(kWhereGroup, "Bad sub-plug length");
}

// Under the lock, so that the display side never sees a sub-plug as
// finished in the moment between a failed thread start and buffering.
void RFIGpPlug::StartContexts(RFIFile& file, RFMplex& mplex) {
    for (RFIParContext* context : contexts) {
        {
            CritGuard guard(groupLock);
            if (!file.threaded) {
                context->StartBuffered();
            } else {
                try {
                    context->Start(true);
                } catch (const RFINoThreadX&) {
                    context->StartBuffered();
                }
            }
        }
        mplex.AddContext(context);
    }
}

// Without a parse thread: sub-plugs that take fed bytes are fed, the
// others buffered.
void RFIGpPlug::StartFedContexts(RFIFile& file, RFMplex& mplex) {
    for (RFIParContext* context : contexts) {
        {
            CritGuard guard(groupLock);
            if (!context->StartFeeding()) context->StartBuffered();
        }
        mplex.AddContext(context);
    }
}

void RFIGpPlug::ReadSlices(BitStream& stream, RFMplex& mplex) {
    while (!mplex.IsDone()) {
        // Every context of the schedule is one of ours.
        auto* context = static_cast<RFIParContext*>(mplex.CurrentContext());
        int32_t remaining = context->Remaining();
        int32_t n = std::min(remaining, chunkSize);
        // A chunk size of 0 would deliver empty slices for ever.
        if (n == 0 && remaining > 0) throw ErrorX(kWhereGroup, "Bad chunk size");
        DeliverSlice(stream, *context, n);
        if (n == remaining) lastSliceOrder.Append(context);
        mplex.Advance();
    }
}

// The slice's bytes are handed over from the stream's own buffer.
void RFIGpPlug::DeliverSlice(BitStream& stream, RFIParContext& context, int32_t nBytes) {
    assert(stream.Tell() % kByteBits == 0);
    int32_t left = nBytes;
    do {
        int32_t piece = std::min(left, kMaxPieceBytes);
        stream.Provide(kByteBits * piece);
        context.Deliver(stream.buffer.data + stream.buffer.pos / kByteBits, piece);
        stream.Skip(kByteBits * piece);
        left -= piece;
    } while (left > 0);
}

// Every pipe is closed before its thread is waited for, so the thread sees
// the end of its data. Closing and waiting happen under the lock; a
// buffered sub-stream is read outside it, so that the display side sees it
// finish like any other instead of waiting for the decoding of every
// buffered sub-stream (and nested groups read here do not pile up locks).
void RFIGpPlug::FinishAll(RFIFile& file, bool rethrow) {
    ErrorX remembered;
    for (RFIParContext* context : contexts) {
        try {
            {
                CritGuard guard(groupLock);
                context->Close();
                if (!context->buffered) context->Finish(true);
            }
            if (context->buffered) context->Start(false);
        } catch (const ErrorX& error) {
            remembered = ErrorX(error.where(), error.what());
        } catch (...) {
            remembered = kForeignError;
        }
    }
    // Each complete sub-stream's errors, all of them, now that its read has
    // ended, whichever way it was read.
    for (RFIParContext* context : lastSliceOrder) file.Absorb(context->file);
    lastSliceOrder.SetCount(0);
    if (rethrow && remembered.what()) throw remembered;
}

int32_t RFIGpPlug::FinishedSequential() const {
    if (readEnded.load(std::memory_order_acquire)) return plugs.count();
    return completed.load(std::memory_order_acquire);
}

void RFIGpPlug::ListPlugs(Array<RFIPlug*>& finished, Array<RFIPlug*>* pending) {
    CritGuard guard(groupLock);
    int32_t done = FinishedSequential();
    for (int32_t i = 0; i < plugs.count(); ++i) {
        if (!plugs[i]) continue;
        if (i < done) finished.Append(plugs[i]);
        else if (pending) pending->Append(plugs[i]);
    }
    for (RFIParContext* context : contexts) {
        RFIPlug* plug = context->file.root.get();
        if (!plug) continue;
        if (IsFinished(*context)) finished.Append(plug);
        else if (pending) pending->Append(plug);
    }
}

void RFIGpPlug::TakePlugs(PlugRefs& finished, Array<RFIPlug*>& pending) {
    CritGuard guard(groupLock);
    int32_t done = FinishedSequential();
    for (int32_t i = 0; i < plugs.count(); ++i) {
        if (i < done) {
            finished.emplace_back(plugs[i]);
            if (plugs[i]) plugs[i]->Release();
            plugs[i] = nullptr;
        } else if (plugs[i]) {
            pending.Append(plugs[i]);
        }
    }
    for (RFIParContext* context : contexts) {
        if (IsFinished(*context)) finished.push_back(std::move(context->file.root));
        else if (context->file.root) pending.Append(context->file.root.get());
    }
}

void RFIGpPlug::ListAllPlugs(Array<RFIPlug*>& all) {
    CritGuard guard(groupLock);
    Array<RFIPlug*> finished;
    ListPlugs(finished, &all);
    for (RFIPlug* plug : finished) all.Append(plug);
}

} // namespace vex
