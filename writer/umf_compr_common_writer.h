// The writer's side of what a compressed mesh body shares between its
// parts: the counts record and the eleven record coders, configured exactly
// as the reader configures its decoders.
#pragma once

#include <cstdint>

#include "mesh/umf_compr_common.h"
#include "writer/bit_writer.h"
#include "writer/int_encoders.h"
#include "writer/stream_layout.h"

namespace vex {
namespace writer {

// Seven packed integers, in the reader's order.
void WriteMeshCounts(BitWriter& out, const UMFMeshCounts& counts);

class UMFRecordEncoders {
public:
    // Coders 0 and 1 fixed to {0, 1}; coders 2 to 10 with lo fixed at 0 and
    // an alphabet of one value until SetAlphabet; coder 8 not adaptive.
    UMFRecordEncoders();
    UMFRecordEncoders(const UMFRecordEncoders&) = delete;
    UMFRecordEncoders& operator=(const UMFRecordEncoders&) = delete;

    // The alphabet [0, hi) of coder 2 to 10 (hi >= 1), before the headers.
    void SetAlphabet(int32_t coder, int32_t hi);
    // The eleven headers, in coder order, where the reader reads them.
    void WriteHeaders(StreamLayout& layout);
    // Ends every coder's bit sequence; then the layouts can be rendered.
    void Finish();

    ArithIntEncoder& operator[](int32_t coder) { return coders_[coder]; }

private:
    ArithIntEncoder coders_[kRecordCoderCount];
};

} // namespace writer
} // namespace vex
