// Deterministic damage to a file: every mutation is a small description
// that can be applied to the clean bytes and printed, so that a failing
// case is reproduced from its text alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "robustness/rich_scene.h"

namespace vex {
namespace robustness {

enum class MutationKind {
    kFlipBits,      // bits: the positions flipped
    kOverwrite,     // at, length, fill (0x00, 0xFF) or a pattern from seed
    kTruncate,      // the first `at` bytes are kept
    kDuplicate,     // bytes [at, at + length) are inserted again at `to`
    kRemove,        // bytes [at, at + length) are dropped
    kPackedWrite,   // the widest packed integer over the bits from bit `at`
    kPackedInsert,  // the widest packed integer inserted at bit `at`
    kWord,          // the 32-bit little-endian word `value` over bytes [at, at + 4)
    kRandomTail,    // bytes from `at` on replaced by pseudo-random ones from seed `value`
};

struct Mutation {
    MutationKind kind = MutationKind::kFlipBits;
    std::vector<int64_t> bits;
    int64_t at = 0;
    int64_t length = 0;
    int64_t to = 0;
    uint32_t value = 0;  // kWord: the word; kPackedWrite/Insert: its value; kOverwrite: fill or seed
    bool pattern = false;  // kOverwrite: pseudo-random bytes from value as seed

    Bytes Apply(const Bytes& clean) const;
    std::string Describe() const;
};

// How many mutations of each family a file gets.
struct MutationBudget {
    int32_t singleFlips = 1200;
    int32_t multipleFlips = 450;
    int32_t overwrites = 450;
    int32_t truncations = 300;
    int32_t duplicates = 180;
    int32_t removals = 180;
    int32_t packed = 240;       // at random bit positions, half inserted
    int32_t aimedPerTag = 6;    // huge values at each tag's length and body start
    int32_t randomTails = 150;
};

// The mutations of one clean file, from a fixed seed. Besides random
// positions they aim at the tag headers found in the file: the body length
// word after each tag name and the first packed field of each body.
std::vector<Mutation> MakeMutations(const Bytes& clean, uint32_t seed, const MutationBudget& budget);

// Byte offsets just after each occurrence of a scene tag name in bytes,
// where a tag's 32-bit body length follows.
std::vector<int64_t> TagLengthOffsets(const Bytes& bytes);

} // namespace robustness
} // namespace vex
