// A bit stream whose data comes from a byte pipe: an underflow drops the
// bytes already read and refills the buffer from the pipe, blocking until
// the writer delivers.
#pragma once

#include <cstdint>

#include "streams/bitstream.h"
#include "streams/byte_pipe.h"

namespace vex {

class PipeBitStream : public BitStream {
public:
    // The pipe is not owned and must outlive the stream's reads.
    PipeBitStream(BytePipe* pipe, int32_t size);

    void Underflow(int32_t n) override;

    BytePipe* pipe() const { return pipe_; }

private:
    BytePipe* pipe_;
};

} // namespace vex
