// Reading a (damaged) scene the way its owner does, and then using what the
// read produced the way the display side does: every display unit goes
// into a collection that distributes face budgets (moving the histories)
// and computes bounds and normals, and every texture is decoded to its end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "robustness/rich_scene.h"

namespace vex {
namespace robustness {

// What one read left behind. A problem is a fault of the engine: an
// exception that left the outermost reader or the display side, a read
// that did not end, a texture that never stops waiting.
struct ReadReport {
    std::string problem;  // empty when none
    int32_t units = 0;
    int32_t textures = 0;
    int32_t errors = 0;
    int32_t lastErrorCode = 0;
    // Each unit as the read left it ("v<vertices> f<faces> #<hash of
    // positions>"), sorted: reads of one file in different ways agree.
    std::vector<std::string> unitTexts;
    std::string errorTexts;  // "where: what" per line
};

// The outermost reader over a memory stream that ends exactly at the last
// byte, every factory registered, read on the calling thread.
ReadReport ReadInline(const Bytes& bytes);

// The streamed file as its owner reads it: the bytes go into a byte pipe
// from another thread in slices of 1 to maxSlice bytes (from seed), the
// file is parsed on its parse thread (and multiplexed sub-streams on
// theirs), and frames collect and show units while the bytes arrive. With
// cancelAt at or above 0 the pipe is cancelled once that many bytes went
// in, as the owner cancels a download it no longer wants.
ReadReport ReadStreamed(const Bytes& bytes, uint32_t seed, int32_t maxSlice, int64_t cancelAt = -1);

// A text of everything a read reports, for comparing reads.
std::string Describe(const ReadReport& report);

} // namespace robustness
} // namespace vex
