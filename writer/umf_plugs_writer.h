// The plugin table of a compressed mesh body and the skip codes that let a
// reader without a plug pass over its data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "writer/bit_writer.h"
#include "writer/stream_layout.h"

namespace vex {
namespace writer {

// Skip codes as the table stores them (the reader subtracts 8).
struct StoredSkip {
    static constexpr uint32_t kPackedLength = 0;   // packed length n, then n bits
    static constexpr uint32_t kPackedLength4 = 1;  // 4-bit-sized length n, then n bits
    static constexpr uint32_t kPackedValue = 2;    // one packed unsigned integer
    static constexpr uint32_t kNothing = 3;        // no data at this point
    // Exactly k bits every time.
    static constexpr uint32_t Fixed(uint32_t k) { return k + 8; }
};

// The stored codes of one plug, one per reading slot.
struct PlugSkipCodes {
    uint32_t header = StoredSkip::kNothing;   // ReadHeader
    uint32_t endBase = StoredSkip::kNothing;  // EndBaseMesh
    uint32_t vertex = StoredSkip::kNothing;   // ReadVertex
    uint32_t face = StoredSkip::kNothing;     // ReadFace
    uint32_t record = StoredSkip::kNothing;   // ReadRecord
    uint32_t trailer = StoredSkip::kNothing;  // ReadTrailer
};

class PluginTableWriter {
public:
    struct Entry {
        std::string name;
        bool skippable;
        PlugSkipCodes codes;
    };

    // A plug every reader must have.
    void Add(std::string name);
    // A plug a reader may lack: its data follows the given codes.
    void AddSkippable(std::string name, const PlugSkipCodes& codes);

    // Packed count; per entry the unaligned name, the skippable bit and,
    // if set, the six codes in the order header, end of base mesh, vertex, face,
    // record, trailer.
    void Write(BitWriter& out) const;

    const std::vector<Entry>& entries() const { return entries_; }

private:
    std::vector<Entry> entries_;
};

// 4-bit size m, then the low m - 1 bits (value below 2^15).
void WritePackedUInt4(BitWriter& out, uint32_t value);

// Writes one slot's data of a skippable plug in the shape its stored code
// promises. The length prefix is part of the plug's own format: a reader
// that has the plug calls it, and the plug reads the prefix itself. with a length prefix (codes 0 and 1), or as is after checking
// its size (codes 3 .. 7: none; 8 + k: k bits). A single packed integer
// (code 2) is written with WritePackedUInt instead.
void WriteSkippableData(BitWriter& out, uint32_t storedCode, const BitWriter& data);
// The prefix alone, for data of n bits (nothing for the fixed and empty codes,
// which only check n).
void WriteSkipPrefix(BitWriter& out, uint32_t storedCode, int64_t n);
// The same for data that holds arithmetic coder bits, whose size is known
// only once the coders are finished: the returned nested layout is filled in
// place and rendered behind the prefix its code asks for.
StreamLayout& AddSkippableBlock(StreamLayout& layout, uint32_t storedCode);

} // namespace writer
} // namespace vex
