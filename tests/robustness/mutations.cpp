/*
 * Makes damaged variants of a byte buffer and applies them one at a time. MakeMutations records
 * each variant as a Mutation, a few numbers rather than bytes: Generator picks random places from
 * a seed, while AddAimed works at the tag headers that TagLengthOffsets finds. Mutation::Apply
 * later computes the damaged bytes from a copy of the clean ones, and Describe prints the same
 * numbers as text. Places are chosen to fit the buffer given to MakeMutations, so a Mutation
 * belongs with those same bytes. Bits are numbered from the least significant bit of byte 0
 * upwards.
 */
#include "robustness/mutations.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <random>

#include "streams/bitstream.h"

namespace vex {
namespace robustness {

namespace {

constexpr int64_t kByteBits = 8;
// Width of the size field in front of a packed code. Five bits hold sizes up to 31, so a value to
// be packed must stay below 2^31, as those in kPackedValues do.
constexpr int32_t kPackedSizeBits = 5;
constexpr int32_t kWordBytes = 4;
constexpr int32_t kMaxFlips = 8;
constexpr int64_t kMaxOverwrite = 6;
constexpr int64_t kMaxRange = 64;
// Values a packed field is overwritten with: the widest one, the smallest
// of 31 bits, and two that a reader might still try to honour.
constexpr uint32_t kPackedValues[] = {0x7FFFFFFFu, 0x40000000u, 0x01000001u, 0x00100000u};
// Words put over a tag's body length (besides the length moved by a byte).
constexpr uint32_t kLengthWords[] = {0u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu};

bool BitAt(const Bytes& bytes, int64_t bit) { return (bytes[static_cast<size_t>(bit / kByteBits)] >> (bit % kByteBits)) & 1; }

// Bit 10, for example, is bit 2 of byte 1, mask 0x04. The bit must lie inside the buffer.
void SetBit(Bytes& bytes, int64_t bit, bool on) {
    uint8_t mask = static_cast<uint8_t>(1u << (bit % kByteBits));
    uint8_t& b = bytes[static_cast<size_t>(bit / kByteBits)];
    b = on ? (b | mask) : (b & ~mask);
}

// The bits of the packed code of v, least significant first.
std::vector<bool> PackedBits(uint32_t v) {
    int32_t k = SignificantBits(v);
    std::vector<bool> bits;
    for (int32_t i = 0; i < kPackedSizeBits; ++i) bits.push_back((k >> i) & 1);
    // The top set bit is left out because the size implies it: 5 has size 3, written 1 1 0 0 0,
    // then its two low bits 1 0. 0x7FFFFFFF takes 5 + 30 = 35 bits.
    for (int32_t i = 0; i + 1 < k; ++i) bits.push_back((v >> i) & 1);
    return bits;
}

// Overwrites bits from `at`, as far as the file goes.
Bytes WriteBitsAt(const Bytes& clean, int64_t at, const std::vector<bool>& bits) {
    Bytes out = clean;
    int64_t total = static_cast<int64_t>(clean.size()) * kByteBits;
    // The file keeps its size: a 35-bit code written 10 bits before the end loses its last 25
    // bits.
    for (size_t i = 0; i < bits.size() && at + static_cast<int64_t>(i) < total; ++i)
        SetBit(out, at + static_cast<int64_t>(i), bits[i]);
    return out;
}

// Inserts bits at `at`; the file grows by whole bytes, the last padded with zeros.
Bytes InsertBitsAt(const Bytes& clean, int64_t at, const std::vector<bool>& bits) {
    int64_t total = static_cast<int64_t>(clean.size()) * kByteBits;
    int64_t n = static_cast<int64_t>(bits.size());
    // Rounded up to whole bytes: 10 bytes and a 35-bit code make 115 bits, so 15 bytes with 5 zero
    // bits at the end.
    Bytes out(static_cast<size_t>((total + n + kByteBits - 1) / kByteBits), 0);
    for (int64_t i = 0; i < at; ++i) SetBit(out, i, BitAt(clean, i));
    for (int64_t i = 0; i < n; ++i) SetBit(out, at + i, bits[static_cast<size_t>(i)]);
    // Unless n is a multiple of 8, everything behind the insertion also loses its byte alignment.
    for (int64_t i = at; i < total; ++i) SetBit(out, i + n, BitAt(clean, i));
    return out;
}

uint32_t WordAt(const Bytes& bytes, int64_t at) {
    uint32_t v = 0;
    for (int32_t i = 0; i < kWordBytes && at + i < static_cast<int64_t>(bytes.size()); ++i)
        v |= static_cast<uint32_t>(bytes[static_cast<size_t>(at + i)]) << (8 * i);
    return v;
}

// All draws advance one random state, so adding, dropping or reordering a draw changes what is
// drawn after it. The clean bytes are held by reference and must outlive the generator.
class Generator {
public:
    Generator(const Bytes& clean, uint32_t seed) : clean_(clean), random_(seed) {}

    // A range of one value or none gives 0 without using up a random number.
    int64_t Below(int64_t n) { return n <= 1 ? 0 : static_cast<int64_t>(random_() % static_cast<uint64_t>(n)); }
    int64_t Between(int64_t lo, int64_t hi) { return lo + Below(hi - lo + 1); }
    int64_t Bits() const { return static_cast<int64_t>(clean_.size()) * kByteBits; }
    int64_t Size() const { return static_cast<int64_t>(clean_.size()); }

    Mutation Flips(int32_t count) {
        Mutation m;
        m.kind = MutationKind::kFlipBits;
        for (int32_t i = 0; i < count; ++i) m.bits.push_back(Below(Bits()));
        return m;
    }
    Mutation Overwrite() {
        Mutation m;
        m.kind = MutationKind::kOverwrite;
        m.at = Below(Size());
        // This may reach past the end of the file; Apply stops there.
        m.length = Between(1, kMaxOverwrite);
        switch (Below(3)) {
        case 0: m.value = 0x00; break;
        case 1: m.value = 0xFF; break;
        // Here the value is a seed, from which Apply regenerates the bytes.
        default: m.pattern = true; m.value = static_cast<uint32_t>(random_());
        }
        return m;
    }
    Mutation Range(MutationKind kind) {
        Mutation m;
        m.kind = kind;
        m.at = Below(Size());
        // Apply uses the range unclipped, so it has to end inside the file: at byte 90 of 100 the
        // length is 1 to 10.
        m.length = Between(1, std::min<int64_t>(kMaxRange, Size() - m.at));
        // Size() itself is a valid target and appends the copy. A removal draws a target too, but
        // Apply reads it only for kDuplicate.
        m.to = Between(0, Size());
        return m;
    }
    Mutation Packed(MutationKind kind, int64_t bit, uint32_t value) {
        Mutation m;
        m.kind = kind;
        m.at = bit;
        m.value = value;
        return m;
    }
    uint32_t PackedValue() { return kPackedValues[Below(std::size(kPackedValues))]; }

private:
    const Bytes& clean_;
    std::mt19937_64 random_;
};

// With perTag at 6, a tag gets each of the six words once and three packed values, overwritten at
// i = 0 and 4 and inserted at i = 2: nine mutations. A larger perTag starts over with the same
// words.
void AddAimed(Generator& g, const Bytes& clean, int32_t perTag, std::vector<Mutation>& out) {
    for (int64_t at : TagLengthOffsets(clean)) {
        if (at + kWordBytes > static_cast<int64_t>(clean.size())) continue;
        uint32_t length = WordAt(clean, at);
        std::vector<uint32_t> words(std::begin(kLengthWords), std::end(kLengthWords));
        words.push_back(length + kByteBits);
        // Unsigned arithmetic wraps, so a length of 0 becomes 0xFFFFFFF8, another huge length.
        words.push_back(length - kByteBits);
        int64_t bodyStart = (at + kWordBytes) * kByteBits;
        for (int32_t i = 0; i < perTag; ++i) {
            Mutation m;
            m.kind = MutationKind::kWord;
            m.at = at;
            m.value = words[static_cast<size_t>(i) % words.size()];
            out.push_back(m);
            if (i % 2 == 0) {
                MutationKind kind = i % 4 == 0 ? MutationKind::kPackedWrite : MutationKind::kPackedInsert;
                out.push_back(g.Packed(kind, bodyStart, g.PackedValue()));
            }
        }
    }
}

const char* FillName(const Mutation& m) {
    if (m.pattern) return "random";
    return m.value == 0 ? "0x00" : "0xFF";
}

} // namespace

// Searches the raw bytes without parsing them: a name occurring by chance inside a body counts
// too, while a tag that starts off a byte boundary is not found. A name at the very end gives an
// offset equal to the size, so callers check that a whole word follows.
std::vector<int64_t> TagLengthOffsets(const Bytes& bytes) {
    std::vector<int64_t> offsets;
    for (const std::string& name : kSceneTagNames) {
        auto from = bytes.begin();
        while (true) {
            auto hit = std::search(from, bytes.end(), name.begin(), name.end());
            if (hit == bytes.end()) break;
            offsets.push_back(static_cast<int64_t>(hit - bytes.begin()) + static_cast<int64_t>(name.size()));
            from = hit + 1;
        }
    }
    // Hits come grouped by name. Sorting puts them in file order and brings equal offsets
    // together, which unique needs to drop them.
    std::sort(offsets.begin(), offsets.end());
    offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
    return offsets;
}

Bytes Mutation::Apply(const Bytes& clean) const {
    Bytes out = clean;
    switch (kind) {
    case MutationKind::kFlipBits:
        // The bit is read from out, not clean, so a position drawn twice is flipped back.
        for (int64_t bit : bits) SetBit(out, bit, !BitAt(out, bit));
        return out;
    case MutationKind::kOverwrite: {
        // A new engine for each call makes repeated calls with one seed write the same bytes.
        std::mt19937 random(value);
        for (int64_t i = at; i < at + length && i < static_cast<int64_t>(out.size()); ++i)
            out[static_cast<size_t>(i)] = pattern ? static_cast<uint8_t>(random()) : static_cast<uint8_t>(value);
        return out;
    }
    case MutationKind::kTruncate:
        // The minimum keeps resize from growing the file.
        out.resize(static_cast<size_t>(std::min<int64_t>(at, static_cast<int64_t>(out.size()))));
        return out;
    case MutationKind::kDuplicate: {
        // Both the range and the target are offsets in the clean file, so a target before or
        // inside the range does not change what is copied.
        Bytes range(clean.begin() + at, clean.begin() + at + length);
        out.insert(out.begin() + to, range.begin(), range.end());
        return out;
    }
    case MutationKind::kRemove:
        out.erase(out.begin() + at, out.begin() + at + length);
        return out;
    case MutationKind::kPackedWrite:
        return WriteBitsAt(clean, at, PackedBits(value));
    case MutationKind::kPackedInsert:
        return InsertBitsAt(clean, at, PackedBits(value));
    case MutationKind::kWord:
        for (int32_t i = 0; i < kWordBytes && at + i < static_cast<int64_t>(out.size()); ++i)
            out[static_cast<size_t>(at + i)] = static_cast<uint8_t>(value >> (8 * i));
        return out;
    case MutationKind::kRandomTail: {
        std::mt19937 random(value);
        for (size_t i = static_cast<size_t>(at); i < out.size(); ++i) out[i] = static_cast<uint8_t>(random());
        return out;
    }
    }
    // Each kind returns from its own case; only a value outside the enum gets here.
    assert(false);
    return out;
}

std::string Mutation::Describe() const {
    char text[160];
    switch (kind) {
    case MutationKind::kFlipBits: {
        std::string s = "flip bit";
        if (bits.size() > 1) s += "s";
        for (int64_t bit : bits) s += " " + std::to_string(bit);
        return s;
    }
    case MutationKind::kOverwrite:
        // For a plain fill the seed shown is just the fill value, 0 or 255.
        std::snprintf(text, sizeof text, "overwrite bytes [%lld, +%lld) with %s (seed %u)", static_cast<long long>(at),
                      static_cast<long long>(length), FillName(*this), value);
        return text;
    case MutationKind::kTruncate:
        std::snprintf(text, sizeof text, "truncate to %lld bytes", static_cast<long long>(at));
        return text;
    case MutationKind::kDuplicate:
        std::snprintf(text, sizeof text, "insert a copy of bytes [%lld, +%lld) at byte %lld", static_cast<long long>(at),
                      static_cast<long long>(length), static_cast<long long>(to));
        return text;
    case MutationKind::kRemove:
        std::snprintf(text, sizeof text, "remove bytes [%lld, +%lld)", static_cast<long long>(at),
                      static_cast<long long>(length));
        return text;
    case MutationKind::kPackedWrite:
    case MutationKind::kPackedInsert:
        std::snprintf(text, sizeof text, "%s packed %u at bit %lld",
                      kind == MutationKind::kPackedWrite ? "overwrite with" : "insert", value, static_cast<long long>(at));
        return text;
    case MutationKind::kWord:
        std::snprintf(text, sizeof text, "word 0x%08x at byte %lld", value, static_cast<long long>(at));
        return text;
    case MutationKind::kRandomTail:
        std::snprintf(text, sizeof text, "random bytes (seed %u) from byte %lld on", value, static_cast<long long>(at));
        return text;
    }
    return "?";
}

// AllCases numbers cases by their index in this list, so changing the order of the families, or
// how many mutations one adds, renumbers the cases behind it.
std::vector<Mutation> MakeMutations(const Bytes& clean, uint32_t seed, const MutationBudget& budget) {
    Generator g(clean, seed);
    std::vector<Mutation> out;
    for (int32_t i = 0; i < budget.singleFlips; ++i) out.push_back(g.Flips(1));
    for (int32_t i = 0; i < budget.multipleFlips; ++i) out.push_back(g.Flips(static_cast<int32_t>(g.Between(2, kMaxFlips))));
    for (int32_t i = 0; i < budget.overwrites; ++i) out.push_back(g.Overwrite());
    // Every n-th byte, from a random start, so that each form of the file
    // is cut at other places too.
    int64_t step = std::max<int64_t>(1, g.Size() / std::max(budget.truncations, 1));
    // The step decides the count, which can exceed the budget: 1000 bytes and a budget of 300 give
    // step 3 and 333 or 334 cuts. A file shorter than the budget is cut at each length from 0 to
    // one below its size.
    for (int64_t at = g.Below(step); at < g.Size(); at += step) {
        Mutation m;
        m.kind = MutationKind::kTruncate;
        m.at = at;
        out.push_back(m);
    }
    for (int32_t i = 0; i < budget.duplicates; ++i) out.push_back(g.Range(MutationKind::kDuplicate));
    for (int32_t i = 0; i < budget.removals; ++i) out.push_back(g.Range(MutationKind::kRemove));
    for (int32_t i = 0; i < budget.packed; ++i) {
        MutationKind kind = i % 2 == 0 ? MutationKind::kPackedWrite : MutationKind::kPackedInsert;
        out.push_back(g.Packed(kind, g.Below(g.Bits()), g.PackedValue()));
    }
    AddAimed(g, clean, budget.aimedPerTag, out);
    for (int32_t i = 0; i < budget.randomTails; ++i) {
        Mutation m;
        m.kind = MutationKind::kRandomTail;
        m.at = g.Below(g.Size());
        // The bound of 2^32 lets the seed take any 32-bit value.
        m.value = static_cast<uint32_t>(g.Below(1ll << 32));
        out.push_back(m);
    }
    return out;
}

} // namespace robustness
} // namespace vex
