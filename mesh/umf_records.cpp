/*
 * Decodes one refinement record from a bit stream while the shared apply algorithm runs. The
 * adapter answers each request by reading the next value, so the order of requests must match the
 * order in the stream. Counts and bounded positions come from the record coders, vertex indices
 * from plain codes, and the plugs read last.
 */
#include "mesh/umf_records.h"

#include "mesh/int_decoders.h"
#include "mesh/umf_plugs.h"
#include "mesh/umf_record_apply.h"

namespace vex {

namespace {

// The record's values from the body: the eleven record coders and plain
// index codes.
class StreamSource {
public:
    StreamSource(UMFComprCommon& reader, BitStream& bits, UMFIPlugs& plugs)
        : coders_(reader.recordCoders), bits_(bits), plugs_(plugs) {}

    bool SimpleSplit() { return coders_[kCoderSimpleSplit].Decode(bits_) == 1; }
    int32_t FlipCount() { return coders_[kCoderFlipCount].Decode(bits_); }
    int32_t ListedCount() { return coders_[kCoderListedCount].Decode(bits_); }
    int32_t ExtraCount() { return coders_[kCoderExtraCount].Decode(bits_); }
    bool FanCut() { return coders_[kCoderFanCut].Decode(bits_) == 1; }
    int32_t NewFaceCount() { return coders_[kCoderNewFaceCount].Decode(bits_); }
    int32_t VWUCount(int32_t limit) { return coders_[kCoderVWUCount].DecodeBelow(bits_, limit); }
    // The applier passes the fan size less one and adds one to the first position, so the edges
    // differ: in a fan of 5 with first edge 3, results 0 to 3 give 4, 0, 1, 2.
    int32_t SecondEdge(int32_t limit) { return coders_[kCoderSecondEdge].DecodeBelow(bits_, limit); }
    int32_t CutLength(int32_t limit) { return coders_[kCoderCutLength].DecodeBelow(bits_, limit); }
    int32_t SplitPosition(int32_t limit) { return FanPosition(limit); }
    int32_t CutPosition(int32_t limit) { return FanPosition(limit); }
    int32_t CornerPosition(int32_t, int32_t limit) { return FanPosition(limit); }
    int32_t FlipPosition(int32_t limit) { return coders_[kCoderFlipPosition].DecodeBelow(bits_, limit); }
    // The applier range-checks the results of these four index reads before reaching a vertex with
    // them.
    int32_t SplitVertex(int32_t n) { return ReadIndex(bits_, n); }
    int32_t ListedStep(int32_t n) { return ReadIndex(bits_, n); }
    int32_t VertexNumber(int32_t n) { return ReadIndex(bits_, n); }
    int32_t Candidate(int32_t n) { return ReadIndex(bits_, n); }
    void PlugData(UMFMeshBuilder& builder, UMFRecordInfo& info) {
        plugs_.ReadRecordAll(bits_, builder, info);
    }

private:
    // Splits, cuts and new-face corners share this one coder, so the corner number is ignored.
    int32_t FanPosition(int32_t limit) { return coders_[kCoderFanPosition].DecodeBelow(bits_, limit); }

    ArithIntDecoder* coders_;
    BitStream& bits_;
    UMFIPlugs& plugs_;
};

} // namespace

void DecodeRecord(BitStream& bits, UMFComprCommon& reader, UMFIPlugs& plugs, UMFMeshBuilder& builder,
                  UMFRecordInfo& info) {
    StreamSource source(reader, bits, plugs);
    // The ring rule decides which fan corners become candidates, and so what each candidate index
    // means.
    ApplyRecord(source, builder, builder.history(), info, reader.ringRule());
}

} // namespace vex
