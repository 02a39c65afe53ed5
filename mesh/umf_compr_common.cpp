/*
 * Sizes the room reserved before a mesh body is decoded, reads the header's counts in stream
 * order, and prepares and reads the record coders.
 */
#include "mesh/umf_compr_common.h"

#include "mesh/umf_plugs.h"

namespace vex {

namespace {
constexpr int64_t kBodyBytesPerUpFrontVertex = 4;
constexpr int64_t kByteBits = 8;
} // namespace

uint32_t UpFrontVerticesFor(int64_t bodyBits) {
    // One vertex is granted per 32 bits of body: 6400 bits give 200 vertices, while 31 bits or a
    // negative length give 0. The cap is tested before the narrowing cast, so a huge body cannot
    // wrap to a small count.
    int64_t vertices = bodyBits > 0 ? bodyBits / (kByteBits * kBodyBytesPerUpFrontVertex) : 0;
    return vertices < kMaxUpFrontVertices ? static_cast<uint32_t>(vertices) : kMaxUpFrontVertices;
}

void UMFMeshCounts::Read(BitStream& bits) {
    maxVertices = bits.ReadPackedUInt();
    maxFaces = bits.ReadPackedUInt();
    baseVertices = bits.ReadPackedUInt();
    baseFaces = bits.ReadPackedUInt();
    recordCount = bits.ReadPackedUInt();
    basePosition = bits.ReadPackedUInt();
    recordsPerChunk = bits.ReadPackedUInt();
}

void UMFComprCommon::ConfigureRecordCoders() {
    constexpr int32_t kBinaryHi = 2;
    for (int32_t c = 0; c < kRecordCoderCount; ++c) {
        ArithIntDecoder& coder = recordCoders[c];
        coder.FixLo(0);
        if (c == kCoderSimpleSplit || c == kCoderFanCut) coder.FixHi(kBinaryHi);
        coder.SetAdaptive(c != kCoderFanPosition);
    }
}

void UMFComprCommon::ReadRecordCoderHeaders(BitStream& bits) {
    for (ArithIntDecoder& coder : recordCoders) coder.ReadHeader(bits);
}

} // namespace vex
