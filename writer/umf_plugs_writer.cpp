/*
 * Writes the table of plugs and the prefixes that tell a reader how much plug data to pass over. A
 * stored code promises a shape, and WriteSkipPrefix holds the data's bit count against it, writing
 * a length or just checking. WriteSkippableData does this at once for finished data, while
 * AddSkippableBlock leaves it to a callback that receives the size later.
 */
#include "writer/umf_plugs_writer.h"

#include "runtime/errors.h"
#include "streams/bitstream.h"

namespace vex {
namespace writer {

namespace {
constexpr const char* kTableWhere = "PluginTableWriter";
constexpr const char* kSkipWhere = "WriteSkippableData";
constexpr const char* kBadCode = "stored skip code out of range";
constexpr const char* kShapeMismatch = "data does not match its skip code";
constexpr const char* kTooLong = "value too large for its code";
constexpr int kPacked4SizeBits = 4;
// Largest value a 4-bit size field describes: 15 significant bits.
constexpr uint32_t kMaxPacked4 = (1u << 15) - 1;
// Stored codes are packed integers.
constexpr uint32_t kMaxStoredCode = 0x7FFFFFFF;
// Stored codes that skip nothing.
constexpr uint32_t kFirstEmptyCode = 3;
constexpr uint32_t kLastEmptyCode = 7;
} // namespace

void PluginTableWriter::Add(std::string name) { entries_.push_back(Entry{std::move(name), false, PlugSkipCodes{}}); }

void PluginTableWriter::AddSkippable(std::string name, const PlugSkipCodes& codes) {
    // The check comes before the entry is stored, so a refused plug leaves the table as it was.
    for (uint32_t c : {codes.header, codes.endBase, codes.vertex, codes.face, codes.record, codes.trailer})
        if (c > kMaxStoredCode) throw ErrorX(kTableWhere, kBadCode);
    entries_.push_back(Entry{std::move(name), true, codes});
}

void PluginTableWriter::Write(BitWriter& out) const {
    out.WritePackedUInt(static_cast<uint32_t>(entries_.size()));
    for (const Entry& e : entries_) {
        out.WriteString(e.name, false);
        out.WriteBit(e.skippable);
        if (!e.skippable) continue;
        const PlugSkipCodes& c = e.codes;
        for (uint32_t code : {c.header, c.endBase, c.vertex, c.face, c.record, c.trailer}) out.WritePackedUInt(code);
    }
}

void WritePackedUInt4(BitWriter& out, uint32_t value) {
    if (value > kMaxPacked4) throw ErrorX(kSkipWhere, kTooLong);
    // The size implies the leading 1, so that bit is left out: 5 is binary 101, giving size 3 and
    // then the two bits 01. With a size of 0 or 1 nothing follows.
    int k = SignificantBits(value);
    out.WriteBits(static_cast<uint32_t>(k), kPacked4SizeBits);
    if (k > 1) out.WriteBits(value, k - 1);
}

void WriteSkipPrefix(BitWriter& out, uint32_t storedCode, int64_t n) {
    switch (storedCode) {
    case StoredSkip::kPackedLength:
        if (n > kMaxStoredCode) throw ErrorX(kSkipWhere, kTooLong);
        out.WritePackedUInt(static_cast<uint32_t>(n));
        return;
    case StoredSkip::kPackedLength4:
        // Casting a long n directly could cut it down to a valid length: 2^32 + 5 would become 5.
        // An n above the limit is passed on as 32768 instead, which WritePackedUInt4 refuses.
        WritePackedUInt4(out, static_cast<uint32_t>(n > kMaxPacked4 ? kMaxPacked4 + 1 : n));
        return;
    case StoredSkip::kPackedValue:
        throw ErrorX(kSkipWhere, kShapeMismatch);
    default:
        // Codes from 8 up stand for an exact size: code 20 demands n = 12. Nothing is written for
        // these or the empty codes, so a wrong size would shift whatever the reader reads next.
        if (storedCode >= kFirstEmptyCode && storedCode <= kLastEmptyCode) {
            if (n != 0) throw ErrorX(kSkipWhere, kShapeMismatch);
        } else if (static_cast<int64_t>(storedCode) - StoredSkip::Fixed(0) != n) {
            throw ErrorX(kSkipWhere, kShapeMismatch);
        }
        return;
    }
}

void WriteSkippableData(BitWriter& out, uint32_t storedCode, const BitWriter& data) {
    // The prefix call raises its errors before writing a bit, so on a mismatch out is unchanged.
    WriteSkipPrefix(out, storedCode, data.Tell());
    out.Append(data);
}

StreamLayout& AddSkippableBlock(StreamLayout& layout, uint32_t storedCode) {
    if (storedCode == StoredSkip::kPackedValue) throw ErrorX(kSkipWhere, kShapeMismatch);
    // storedCode is captured by value because the callback outlives this call. A size that does
    // not fit the code therefore raises ErrorX only when the callback runs.
    return layout.AddBlock([storedCode](BitWriter& out, int64_t bits) { WriteSkipPrefix(out, storedCode, bits); });
}

} // namespace writer
} // namespace vex
