/*
 * Writes the counts record and manages the coders for the record values. The constructor gives
 * each coder its starting alphabet, SetAlphabet replaces it where more values occur, WriteHeaders
 * then sends the configuration, and Finish closes the coders after the last value.
 */
#include "writer/umf_compr_common_writer.h"

#include <cassert>

namespace vex {
namespace writer {

void WriteMeshCounts(BitWriter& out, const UMFMeshCounts& counts) {
    out.WritePackedUInt(counts.maxVertices);
    out.WritePackedUInt(counts.maxFaces);
    out.WritePackedUInt(counts.baseVertices);
    out.WritePackedUInt(counts.baseFaces);
    out.WritePackedUInt(counts.recordCount);
    out.WritePackedUInt(counts.basePosition);
    out.WritePackedUInt(counts.recordsPerChunk);
}

UMFRecordEncoders::UMFRecordEncoders() {
    constexpr int32_t kBinaryHi = 2;
    for (int32_t c = 0; c < kRecordCoderCount; ++c) {
        ArithIntEncoder& coder = coders_[c];
        bool binary = c == kCoderSimpleSplit || c == kCoderFanCut;
        coder.SetAlphabet(0, binary ? kBinaryHi : 1);
        coder.SetLoFixed(true);
        // Only the two binary coders have a fixed upper end; the others stay open because
        // SetAlphabet may still change theirs.
        coder.SetHiFixed(binary);
        coder.SetAdaptive(c != kCoderFanPosition);
    }
}

void UMFRecordEncoders::SetAlphabet(int32_t coder, int32_t hi) {
    // The binary coders are excluded because their alphabet is fixed. hi is exclusive, so 1 still
    // allows the value 0.
    assert(coder > kCoderFanCut && coder < kRecordCoderCount && hi >= 1);
    coders_[coder].SetAlphabet(0, hi);
}

void UMFRecordEncoders::WriteHeaders(StreamLayout& layout) {
    for (ArithIntEncoder& coder : coders_) coder.WriteHeader(layout);
}

void UMFRecordEncoders::Finish() {
    for (ArithIntEncoder& coder : coders_) coder.Finish();
}

} // namespace writer
} // namespace vex
