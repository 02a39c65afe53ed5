#include "mesh/umf_compr_common.h"

namespace vex {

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
