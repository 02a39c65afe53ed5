// The writer of bits: the exact mirror of the engine's bit reader. Fields
// are laid out least significant bit first; positions are counted in bits
// from the start of the writer, which is the start of the file, so string
// alignment follows the absolute position just as the reader computes it.
// Requests the format cannot express (field widths outside 0 to 32, packed
// values above 2^31 - 1, patches outside the written bits, tag bodies longer
// than 2^31 - 1 bits) raise ErrorX instead of writing wrong data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace vex {
namespace writer {

class BitWriter {
public:
    // Handle of an open tag, returned by BeginTag and closed by EndTag.
    struct TagMark {
        int64_t lengthPos;  // bit position of the 32-bit body length field
        int64_t bodyStart;  // bit position of the first body bit
    };

    void WriteBits(uint32_t value, int n);  // n from 0 to 32
    void WriteBit(bool bit) { WriteBits(bit ? 1u : 0u, 1); }
    void WritePackedUInt(uint32_t value);    // 5-bit size k, then the low k-1 bits
    void WriteFloat(float value);            // IEEE single, 32 bits
    // Packed length, then (when align is set) zero fill to the next absolute
    // byte boundary, then the bytes without terminator.
    void WriteString(std::string_view text, bool align);
    void AlignToByte();                      // zero fill to the next byte boundary
    void WriteBytes(const void* data, size_t n);
    // Appends the bits of another writer exactly (no alignment).
    void Append(const BitWriter& other);
    void AppendBits(const uint8_t* data, int64_t bitCount);

    // Tag header: the name as an aligned string and a placeholder length.
    TagMark BeginTag(std::string_view name);
    // Patches the body length (bits since the body start) and writes the
    // zero fill after the body, which the length does not count.
    void EndTag(const TagMark& mark);
    // Overwrites the 32-bit body length of an open or closed tag, for
    // fixtures that need a length that disagrees with the body.
    void PatchBits(int64_t bitPos, uint32_t value, int n);

    int64_t Tell() const { return bitCount_; }
    const std::vector<uint8_t>& bytes() const { return bytes_; }
    std::vector<uint8_t> TakeBytes();

private:
    std::vector<uint8_t> bytes_;
    int64_t bitCount_ = 0;
};

} // namespace writer
} // namespace vex
