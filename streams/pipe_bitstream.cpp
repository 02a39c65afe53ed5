#include "streams/pipe_bitstream.h"

#include <cassert>

namespace vex {

namespace {
constexpr int32_t kByteBits = 8;
} // namespace

PipeBitStream::PipeBitStream(BytePipe* pipe, int32_t size) : BitStream(size), pipe_(pipe) { assert(pipe != nullptr); }

void PipeBitStream::Underflow(int32_t n) {
    // The bytes already read leave the buffer; Tell() stays the same.
    DropConsumed(buffer.pos / kByteBits);
    // Pipe bytes are appended at the next whole byte behind the valid data.
    buffer.end = (buffer.end + kByteBits - 1) / kByteBits * kByteBits;
    while (n > buffer.end - buffer.pos) {
        int32_t room = (buffer.capacity - buffer.end) / kByteBits;
        // A request the buffer can never hold ends like the data does.
        int32_t got = room > 0 ? pipe_->Read(buffer.data + buffer.end / kByteBits, room) : 0;
        if (got <= 0) throw ErrorX("underflow", "end of file reached");
        buffer.end += got * kByteBits;
    }
}

} // namespace vex
