// What the group's reader and its writer share: the body's field widths and
// the multiplex modes. The schedule of a multiplexed group's slices is the
// multiplexers' of container/mplex.h, which the writer drives too.
#pragma once

#include <cstdint>

namespace vex {

namespace group_format {

// Bits of the multiplex mode after the member count.
constexpr int32_t kModeBits = 2;
// A tag header ends with its 32-bit body length in bits.
constexpr int32_t kTagLengthBits = 32;

enum Mode : int32_t {
    kSequential = 0,  // bodies one after the other
    kRoundRobin = 1,  // a slice of each sub-stream in turn
    kOneAtATime = 2,  // each sub-stream whole before the next
};

} // namespace group_format

} // namespace vex
