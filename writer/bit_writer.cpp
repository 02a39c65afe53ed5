/*
 * Packs fields into a growing byte vector, lowest bit first. Integers, floats, strings and padding
 * go through WriteBits, except that whole bytes are inserted directly when the position is on a
 * byte boundary. Writes keep bytes_ exactly as long as bitCount_ needs, with the unused high bits
 * of the last byte zero. A tag is opened by BeginTag, which reserves its length, and closed by
 * EndTag with the returned mark.
 */
#include "writer/bit_writer.h"

#include <cstring>

#include "runtime/errors.h"
#include "streams/bitstream.h"

namespace vex {
namespace writer {

namespace {
constexpr int kTagLengthBits = 32;
constexpr int kMaxFieldBits = 32;
// The packed code's 5-bit size field holds at most 31 significant bits.
constexpr uint32_t kMaxPackedUInt = 0x7FFFFFFFu;
// Tag body lengths are signed 32-bit bit counts.
constexpr int64_t kMaxTagBodyBits = 0x7FFFFFFF;

const char kWhere[] = "BitWriter";
} // namespace

void BitWriter::WriteBits(uint32_t value, int n) {
    if (n < 0 || n > kMaxFieldBits) throw ErrorX(kWhere, "field width outside 0 to 32");
    if (n == 0) return;
    bytes_.resize(static_cast<size_t>((bitCount_ + n + 7) / 8), 0);
    // Shifting a 32-bit 1 by 32 is undefined, so the full width skips the mask.
    uint32_t masked = n == 32 ? value : (value & ((1u << n) - 1u));
    int64_t pos = bitCount_;
    // Each turn fills what is left of one byte. Three bits of value 5 at position 6: two bits (01)
    // land in bits 6 and 7, then the last 1 in bit 0 of the next byte.
    for (int done = 0; done < n;) {
        int64_t byte = pos / 8;
        int shift = static_cast<int>(pos % 8);
        int take = 8 - shift < n - done ? 8 - shift : n - done;
        uint32_t part = (masked >> done) & ((1u << take) - 1u);
        bytes_[static_cast<size_t>(byte)] |= static_cast<uint8_t>(part << shift);
        done += take;
        pos += take;
    }
    bitCount_ += n;
}

void BitWriter::WritePackedUInt(uint32_t value) {
    // A larger value would need a size of 32, which wraps to 0 in 5 bits.
    if (value > kMaxPackedUInt) throw ErrorX(kWhere, "packed integer too large");
    // The top set bit is implied by the size and not stored: 5 (binary 101) gives size 3 and then
    // the two bits 01, 7 bits in all.
    int k = SignificantBits(value);
    WriteBits(static_cast<uint32_t>(k), 5);
    if (k > 1) WriteBits(value, k - 1);
}

void BitWriter::WriteFloat(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    WriteBits(bits, 32);
}

void BitWriter::WriteString(std::string_view text, bool align) {
    if (text.size() > kMaxPackedUInt) throw ErrorX(kWhere, "packed integer too large");
    WritePackedUInt(static_cast<uint32_t>(text.size()));
    if (align) AlignToByte();
    WriteBytes(text.data(), text.size());
}

void BitWriter::AlignToByte() {
    // The outer remainder turns a fill of 8 into 0: position 13 needs 3 bits, position 16 none.
    int fill = static_cast<int>((8 - bitCount_ % 8) % 8);
    WriteBits(0, fill);
}

void BitWriter::WriteBytes(const void* data, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    if (bitCount_ % 8 == 0) {
        bytes_.insert(bytes_.end(), p, p + n);
        bitCount_ += static_cast<int64_t>(n) * 8;
        return;
    }
    for (size_t i = 0; i < n; ++i) WriteBits(p[i], 8);
}

void BitWriter::Append(const BitWriter& other) {
    if (&other == this) {
        // Appending to itself would read the storage while it grows.
        std::vector<uint8_t> copy(bytes_);
        AppendBits(copy.data(), bitCount_);
        return;
    }
    AppendBits(other.bytes_.data(), other.bitCount_);
}

void BitWriter::AppendBits(const uint8_t* data, int64_t bitCount) {
    if (bitCount < 0) throw ErrorX(kWhere, "negative bit count");
    int64_t whole = bitCount / 8;
    WriteBytes(data, static_cast<size_t>(whole));
    int rest = static_cast<int>(bitCount % 8);
    // The last partial byte is read only when bits remain, so data needs no byte beyond them.
    if (rest) WriteBits(data[whole], rest);
}

BitWriter::TagMark BitWriter::BeginTag(std::string_view name) {
    WriteString(name, true);
    TagMark mark{bitCount_, 0};
    WriteBits(0, kTagLengthBits);
    mark.bodyStart = bitCount_;
    return mark;
}

void BitWriter::EndTag(const TagMark& mark) {
    int64_t length = bitCount_ - mark.bodyStart;
    if (length < 0 || length > kMaxTagBodyBits) throw ErrorX(kWhere, "tag body length outside 0 to 2^31 - 1");
    PatchBits(mark.lengthPos, static_cast<uint32_t>(length), kTagLengthBits);
    AlignToByte();
}

void BitWriter::PatchBits(int64_t bitPos, uint32_t value, int n) {
    if (n < 0 || n > kMaxFieldBits || bitPos < 0 || bitPos + n > bitCount_)
        throw ErrorX(kWhere, "patch outside the written bits");
    // Goes bit by bit, clearing as well as setting, since the field may already hold ones and may
    // start anywhere in a byte.
    for (int i = 0; i < n; ++i) {
        int64_t p = bitPos + i;
        uint8_t& byte = bytes_[static_cast<size_t>(p / 8)];
        uint8_t bit = static_cast<uint8_t>(1u << (p % 8));
        if ((value >> i) & 1u) byte |= bit;
        else byte &= static_cast<uint8_t>(~bit);
    }
}

std::vector<uint8_t> BitWriter::TakeBytes() {
    std::vector<uint8_t> out;
    // The swap leaves the writer empty at position 0; marks taken earlier no longer fit it.
    out.swap(bytes_);
    bitCount_ = 0;
    return out;
}

} // namespace writer
} // namespace vex
