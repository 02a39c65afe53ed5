// Integer decoders of compressed mesh bodies. A body is one bit stream in
// which many small integer codes are interleaved; the three decoders here
// read codes over half-open alphabets [lo, hi), taking the bits a code
// consumes as one field where the code's length is known in advance (a
// bisection's fixed decisions, the arithmetic decoder's expansion runs) and
// single bits otherwise:
//   ReadIndex       stateless bisection code for an index in [0, n);
//   RangeDecoder    static bisection code whose header carries a tree of
//                   gaps (value runs that never occur);
//   ArithIntDecoder adaptive multi-symbol arithmetic decoder with 16-bit
//                   registers and a bit budget.
// None of them looks at byte boundaries or detects the end of the data:
// running out of bits fails inside the bit stream. Values that valid files
// never produce (an empty alphabet, a limit below 1, a code window outside
// the coding interval) raise ErrorX("UMF Reader", "File is corrupt") instead
// of dividing by zero or returning a value outside the alphabet.
#pragma once

#include <cassert>
#include <cstdint>
#include <cstring>

#include "runtime/array.h"
#include "runtime/errors.h"
#include "runtime/pool.h"
#include "streams/bitstream.h"

namespace vex {

// Raises ErrorX("UMF Reader", "File is corrupt"): the text for structure
// that no writer produces anywhere in a compressed mesh body.
[[noreturn]] void ThrowFileCorrupt();

// Takes the next single bit of the stream.
inline uint32_t PullBit(BitStream& bits) {
    bits.NeedBits(1);
    int32_t p = bits.buffer.pos++;
    return (static_cast<uint32_t>(bits.buffer.data[p >> 3]) >> (p & 7)) & 1u;
}

// Bisection of [0, size): while more than one value remains, a 1 bit keeps
// the upper part [size/2 rounded down, size), a 0 bit the lower one. The
// decisions until at most two values remain are fixed in number, k =
// ceil(log2 size) - 1, and are taken from one k-bit field (first decision
// in bit 0); one more bit follows when two values remain.
inline uint32_t ReadBisectionOffset(BitStream& bits, uint32_t size) {
    if (size <= 1) return 0;
    int32_t decisions = 31 - __builtin_clz(size - 1);
    uint32_t field = bits.ReadBits(decisions);
    uint32_t offset = 0;
    for (int32_t i = 0; i < decisions; ++i) {
        uint32_t lower = size >> 1;
        uint32_t upper = (field >> i) & 1u;
        offset += lower & -upper;
        // The upper part has ceil(size / 2) values, one more than the lower
        // part when size is odd: two steps per decision on the chain of sizes.
        size = lower + (size & upper);
    }
    if (size == 2) offset += PullBit(bits);
    return offset;
}

// Bisection of [lo, hi): the midpoint is the floor of the half of lo + hi,
// which lies floor((hi - lo) / 2) above lo, so this is the bisection of
// [0, hi - lo) moved to lo.
inline int32_t ReadBisection(BitStream& bits, int64_t lo, int64_t hi) {
    if (hi - lo <= 1) return static_cast<int32_t>(lo);
    return static_cast<int32_t>(lo + ReadBisectionOffset(bits, static_cast<uint32_t>(hi - lo)));
}

// Signed integer: one sign bit, then a packed unsigned magnitude.
int32_t ReadPackedSInt(BitStream& bits);

// Index in [0, n): the bisection of [0, n); n <= 1 reads nothing.
inline int32_t ReadIndex(BitStream& bits, int32_t n) {
    return n <= 1 ? 0 : static_cast<int32_t>(ReadBisectionOffset(bits, static_cast<uint32_t>(n)));
}

// Static range code over [lo, hi) with a gap tree. Each node splits its
// interval [L, H) into [L, a) and [b, H); the values a .. b-1 can never be
// decoded. A value costs one bit per node on its path, then the bisection
// of the interval it ends in.
class RangeDecoder {
public:
    RangeDecoder();
    RangeDecoder(const RangeDecoder&) = delete;
    RangeDecoder& operator=(const RangeDecoder&) = delete;

    // lo (signed), count (unsigned), then the tree. Raises "Corrupted
    // header" at "Range Decoder" when the alphabet is empty or does not fit
    // in 32-bit values.
    void ReadHeader(BitStream& bits);

    int32_t Decode(BitStream& bits) {
        int64_t lo = lo_, hi = hi_;
        const GapNode* node = root_;
        if (table_.count() == 0) CountDecodeWithoutTable();
        // The first kTableBits decisions (tree and bisection alike) in one
        // step where the data surely holds them: the walk would read no bit
        // past the end.
        if (table_.count() != 0 && bits.buffer.end - bits.buffer.pos >= kTablePeekBits) {
            BitBuffer& b = bits.buffer;
            uint64_t word;
            std::memcpy(&word, b.data + (b.pos >> 3), sizeof word);
            uint32_t pattern = static_cast<uint32_t>(word >> (b.pos & 7)) & (kTableEntries - 1);
            const TableEntry& e = table_[static_cast<int32_t>(pattern)];
            b.pos += tableDepth_[static_cast<int32_t>(pattern)];
            lo = e.lo;
            hi = e.hi;
            node = e.node;
        }
        for (; node && lo < hi - 1;) {
            if (PullBit(bits)) {
                lo = node->b;
                node = node->right;
            } else {
                hi = node->a;
                node = node->left;
            }
        }
        return ReadBisection(bits, lo, hi);
    }

    int32_t lo() const { return lo_; }
    int32_t hi() const { return hi_; }
    bool hasTree() const { return root_ != nullptr; }
    int32_t nodeCount() const { return nodeCount_; }

private:
    // Gap nodes are never freed one by one: the pool returns them all.
    static constexpr int32_t kNodesPerBlock = 512;

    struct GapNode {
        int32_t b;       // first value of the right part
        int32_t a;       // end (exclusive) of the left part
        GapNode* left;   // subtree over [L, a)
        GapNode* right;  // subtree over [b, H)
    };
    // A right spine still to read: the chain for [lo, hi) goes into *link
    // once the left subtrees above it on the stack are complete.
    struct TreeFrame {
        GapNode** link;
        int32_t lo;
        int32_t hi;
    };

    // Where the decoding stands after the decisions of one pattern of the
    // first kTableBits bits (fewer when it ends earlier): inside the tree,
    // or past it (node null) inside the bisection of [lo, hi), done when
    // one value remains. Every decision is one bit that halves or splits
    // the interval, so the bisection's fixed field is the same bits.
    // The bits the decisions take are kept apart, so that an entry is 16
    // bytes.
    static constexpr int32_t kTableBits = 9;
    static constexpr uint32_t kTableEntries = 1u << kTableBits;
    static constexpr int32_t kTablePeekBits = 64;  // an 8-byte load at the position's byte
    struct TableEntry {
        const GapNode* node;
        int32_t lo;
        int32_t hi;
    };
    static_assert(sizeof(TableEntry) <= 16, "a table entry fits 16 bytes");

    // The table costs kTableEntries entries of memory and work: it is built
    // once a decoder has decoded kDecodesBeforeTable values, each of which
    // took at least one bit, so that a file of many small bodies cannot
    // make far more table than it has data.
    static constexpr int32_t kDecodesBeforeTable = 1024;
    void CountDecodeWithoutTable() {
        if (decodesWithoutTable_ < kDecodesBeforeTable && ++decodesWithoutTable_ == kDecodesBeforeTable && hi_ - lo_ > 1)
            BuildTable();
    }

    void ReadTree(BitStream& bits);
    void BuildTable();
    GapNode* NewNode(int32_t b, int32_t a);

    int32_t lo_ = 0;
    int32_t hi_ = 0;
    GapNode* root_ = nullptr;
    int32_t nodeCount_ = 0;
    ElementPool pool_;
    // kTableEntries entries each once built, for a header read completely.
    Array<TableEntry> table_;
    Array<uint8_t> tableDepth_;
    int32_t decodesWithoutTable_ = kDecodesBeforeTable;  // none before a whole header
};

// Exact floor(a / d) by a multiplication, for any 32-bit a and 1 <= d <
// 2^16: with m = ceil(2^48 / d) the error term a * (m * d - 2^48) stays
// below 2^48, so floor(a * m / 2^48) is the quotient.
class Reciprocal {
public:
    static constexpr int32_t kShift = 48;
    explicit Reciprocal(uint32_t d) : m_(((uint64_t{1} << kShift) + d - 1) / d) {
        assert(d >= 1 && d < (1u << 16));
    }
    uint32_t Divide(uint32_t a) const {
        return static_cast<uint32_t>((static_cast<unsigned __int128>(a) * m_) >> kShift);
    }

private:
    uint64_t m_;
};

// Cumulative-frequency model of the arithmetic coder, shared by the decoder
// and the writer's encoder so that both adapt identically. The frequency of
// symbol k and the sum of the frequencies of symbols k .. S-1 are kept in
// two arrays (cumulative S is 0, so cumulative(0) is the total): an update
// adds to a run of cumulatives from 0, four at a time.
class ArithModel {
public:
    static constexpr int32_t kIncrementShift = 7;
    static constexpr int32_t kRescaleShift = 7;
    // The total is rescaled as soon as an update takes it above this.
    static constexpr int32_t kRescaleLimit = 0x3FFF;
    // Alphabets whose update touches every entry instead of branching on s.
    static constexpr int32_t kSmallAlphabet = 16;

    // S symbols of frequency 1.
    void Reset(int32_t symbols);

    int32_t symbols() const { return symbols_; }
    int32_t total() const { return cumulative_[0]; }
    int32_t frequency(int32_t k) const { return frequency_[k]; }
    int32_t cumulative(int32_t k) const { return cumulative_[k]; }

    // The symbol s < kept with cumulative(s) > t >= cumulative(s + 1) for
    // the target t = floor((x - 1) / r) + cumulative(kept), found without
    // computing t: cumulative(m) > t exactly when (cumulative(m) -
    // cumulative(kept)) * r >= x. The caller guarantees
    // cumulative(kept) <= t < total() and products below 2^32.
    int32_t Find(uint32_t x, uint32_t r, int32_t kept) const {
        const int32_t* c = cumulative_.data();
        uint32_t base = static_cast<uint32_t>(c[kept]);
        // The cumulatives fall strictly, so the answer is the last k with
        // cumulative(k) > t. Halving [a, a + n) without branches: a data
        // dependent jump here would be mispredicted half of the time.
        if (kept <= kSmallAlphabet) {
            // Small alphabets: count the k >= 1 above t; the comparisons are
            // independent of each other, unlike the halving steps.
            int32_t count = 0;
            for (int32_t k = 1; k < kept; ++k)
                count += (static_cast<uint32_t>(c[k]) - base) * r >= x;
            return count;
        }
        int32_t a = 0;
        for (int32_t n = kept; n > 1;) {
            int32_t half = n >> 1;
            uint32_t scaled = (static_cast<uint32_t>(c[a + half]) - base) * r;
            a += half & -static_cast<int32_t>(scaled >= x);
            n -= half;
        }
        return a;
    }

    // Adds the adaptive increment to symbol s, rescaling when the total
    // passes the limit.
    void Update(int32_t s) {
        assert(s >= 0 && s < symbols_);
        int32_t* c = cumulative_.data();
        int32_t increment = (c[0] >> kIncrementShift) + 1;
        frequency_.data()[s] += increment;
        // Groups of four lanes, the last one masked to the lanes up to s
        // (the array has room for a whole last group). A small alphabet
        // takes a fixed trip count: the loop exit does not depend on s.
        const int32_t end = symbols_ <= kSmallAlphabet ? symbols_ : s + 1;
        const Lanes add = {increment, increment, increment, increment};
        Lanes k = {0, 1, 2, 3};
        const Lanes step = {kLanes, kLanes, kLanes, kLanes};
        for (int32_t at = 0; at < end; at += kLanes, k += step) {
            Lanes v;
            std::memcpy(&v, c + at, sizeof v);
            v += add & (k <= s);
            std::memcpy(c + at, &v, sizeof v);
        }
        if (c[0] > kRescaleLimit) Rescale();
    }

private:
    static constexpr int32_t kLanes = 4;
    typedef int32_t Lanes __attribute__((vector_size(kLanes * sizeof(int32_t))));

    // Divides every frequency by 2^7 to the nearest integer, never to zero.
    void Rescale();

    Array<int32_t> frequency_;
    Array<int32_t> cumulative_;  // S + 1 entries, then room up to a whole group of lanes
    int32_t symbols_ = 0;
};

namespace int_decoders_detail {
// m = ceil(2^32 / d) for 1 <= d < kSmallDivisors (entry 0 unused): floor(a /
// d) = (a m) >> 32 exactly while a d < 2^32 (the error a (m d - 2^32) / d
// 2^32 stays below 1 / d), which holds for every a < 2^16 d.
constexpr int32_t kSmallDivisors = 256;
constexpr int32_t kSmallReciprocalShift = 32;
struct SmallReciprocals {
    uint64_t m[kSmallDivisors];
};
constexpr SmallReciprocals MakeSmallReciprocals() {
    SmallReciprocals table{};
    for (int32_t d = 1; d < kSmallDivisors; ++d) {
        uint64_t divisor = static_cast<uint64_t>(d);
        table.m[d] = ((uint64_t{1} << kSmallReciprocalShift) + divisor - 1) / divisor;
    }
    return table;
}
inline constexpr SmallReciprocals kSmallReciprocals = MakeSmallReciprocals();
} // namespace int_decoders_detail

// Adaptive arithmetic decoder over [lo, hi). The owner fixes the bounds the
// format does not carry and chooses adaptivity, then calls ReadHeader once
// and Decode/DecodeBelow in the writer's order. The bit budget counts the
// decoder's bits still in the stream: once spent, the decoder shifts in
// zeros and reads nothing more, so the other codes stay where they were put.
class ArithIntDecoder {
public:
    // Larger alphabets could overflow the 32-bit products.
    static constexpr int32_t kMaxSymbols = 32767;
    static constexpr int32_t kCodeBits = 16;
    static constexpr uint32_t kTop = 0xFFFF;
    static constexpr uint32_t kHalf = 0x8000;
    static constexpr uint32_t kFirstQuarter = 0x4000;
    static constexpr uint32_t kThirdQuarter = 0xC000;
    static constexpr uint32_t kMask = 0xFFFF;

    ArithIntDecoder() = default;
    ArithIntDecoder(const ArithIntDecoder&) = delete;
    ArithIntDecoder& operator=(const ArithIntDecoder&) = delete;

    // Configuration, before ReadHeader: a fixed bound is not in the header.
    void FixLo(int32_t lo) { lo_ = lo; loFixed_ = true; }
    void FixHi(int32_t hi) { hi_ = hi; hiFixed_ = true; }
    void SetAdaptive(bool adaptive) { adaptive_ = adaptive; }

    // lo (signed, unless fixed), count (unsigned, unless hi is fixed), the
    // bit budget (unsigned) and the first 16 code bits; S equal frequencies.
    // Refuses (as corrupt) a negative alphabet or more than 32767 symbols;
    // an empty alphabet is accepted here and refused by Decode.
    void ReadHeader(BitStream& bits);

    // Next value in [lo, hi).
    int32_t Decode(BitStream& bits) {
        if (model_.symbols() < 1) ThrowFileCorrupt();
        return DecodeKept(bits, model_.symbols());
    }
    // Next value in [lo, lo + min(limit, S)): the symbols at or above the
    // limit are excluded from this one decision; the model keeps them.
    int32_t DecodeBelow(BitStream& bits, int32_t limit) {
        if (limit < 1 || model_.symbols() < 1) ThrowFileCorrupt();
        return DecodeKept(bits, limit < model_.symbols() ? limit : model_.symbols());
    }

    int32_t lo() const { return lo_; }
    int32_t hi() const { return hi_; }
    bool loFixed() const { return loFixed_; }
    bool hiFixed() const { return hiFixed_; }
    bool adaptive() const { return adaptive_; }
    int32_t symbols() const { return model_.symbols(); }
    // Bits of this decoder still to be read from the stream (0 when spent).
    int32_t bitBudget() const { return budget_ > 0 ? budget_ : 0; }
    const ArithModel& model() const { return model_; }
    uint32_t low() const { return low_; }
    uint32_t range() const { return range_; }
    uint32_t code() const { return code_; }

private:
    static constexpr int32_t kWordBytes = 8;
    static constexpr int32_t kWindowLoadBits = 8 * kWordBytes;

    // Decodes with the symbols 0 .. kept-1 competing; total = cum(0) - cum(kept).
    // The registers live in locals so that bit reads do not force them
    // through memory; they are stored back once the symbol is done.
    int32_t DecodeKept(BitStream& bits, int32_t kept) {
        if (kept == 1) return DecodeOnly();
        if (!adaptive_ && kept < int_decoders_detail::kSmallDivisors) return DecodeUniform(bits, kept);
        uint32_t low = low_, range = range_, code = code_;
        uint32_t base = static_cast<uint32_t>(model_.cumulative(kept));
        uint32_t total = static_cast<uint32_t>(model_.total()) - base;
        uint32_t r = range + 1;
        uint32_t offset = code - low;
        // A valid stream keeps the code window inside the interval.
        if (offset > range) ThrowFileCorrupt();
        // The symbol whose share of the interval holds the code: the target
        // ((offset + 1) * total - 1) / r + base is never formed, the search
        // compares with multiplications instead of dividing.
        int32_t s = model_.Find((offset + 1) * total, r, kept);
        uint32_t above = static_cast<uint32_t>(model_.cumulative(s + 1));
        // Two quotients by the total through one reciprocal, whose division
        // overlaps the search instead of following it.
        Reciprocal byTotal(total);
        uint32_t width = byTotal.Divide(static_cast<uint32_t>(model_.frequency(s)) * r);
        // A zero width (total above the range) cannot have been encoded.
        if (width == 0) ThrowFileCorrupt();
        low += byTotal.Divide((above - base) * r);
        range = width - 1;
        Renormalise(bits, low, range, code);
        low_ = low;
        range_ = range;
        code_ = code;
        if (adaptive_) model_.Update(s);
        return lo_ + s;
    }

    // A model that never adapts keeps every frequency at 1, so the kept
    // symbols' cumulatives above cumulative(kept) are kept - k: the symbol
    // is s = kept - c with c = ceil((offset + 1) kept / r), the smallest c
    // with c r >= (offset + 1) kept, and its interval starts (c - 1) r / kept
    // above low and is r / kept wide. The same values as the general path,
    // without the search; both quotients by kept come from a table.
    int32_t DecodeUniform(BitStream& bits, int32_t kept) {
        assert(kept >= 2 && kept < int_decoders_detail::kSmallDivisors);
        uint32_t low = low_, range = range_, code = code_;
        uint32_t r = range + 1;
        uint32_t offset = code - low;
        if (offset > range) ThrowFileCorrupt();
        uint32_t n = static_cast<uint32_t>(kept);
        // (offset + 1) n <= r n < 2^24: no overflow.
        uint32_t c = ((offset + 1) * n + range) / r;
        uint64_t byKept = int_decoders_detail::kSmallReciprocals.m[n];
        uint32_t width = static_cast<uint32_t>((r * byKept) >> int_decoders_detail::kSmallReciprocalShift);
        if (width == 0) ThrowFileCorrupt();
        low += static_cast<uint32_t>(((c - 1) * r * byKept) >> int_decoders_detail::kSmallReciprocalShift);
        range = width - 1;
        Renormalise(bits, low, range, code);
        low_ = low;
        range_ = range;
        code_ = code;
        return lo_ + kept - static_cast<int32_t>(c);
    }

    // One symbol competing: it takes the whole interval, so low and range
    // stay as they are and the registers, already expanded by the previous
    // symbol, take no bit. Only the window check and the model update remain.
    int32_t DecodeOnly() {
        if (code_ - low_ > range_) ThrowFileCorrupt();
        if (adaptive_) model_.Update(0);
        return lo_;
    }

    uint32_t NextCodeBit(BitStream& bits) {
        if (budget_ <= 0) return 0;
        --budget_;
        return PullBit(bits);
    }

    // The next n code bits (n <= 16), first read as the most significant;
    // zeros once the budget is spent. n may be 0. Written without
    // data-dependent branches: how many bits a symbol shifts in is as
    // unpredictable as the symbol itself.
    uint32_t NextCodeBits(BitStream& bits, int32_t n) {
        int32_t available = budget_ > 0 ? budget_ : 0;
        int32_t real = n < available ? n : available;
        budget_ -= real;
        return ReverseBits16(TakeField(bits, real)) >> (kCodeBits - n);
    }

    // Whether the next 16 code bits can be read as one window: an 8-byte
    // load at their byte must lie inside the valid data (which ends inside
    // the buffer), so that the window holds no bit the stream has not got.
    // One comparison; the last 64 bits of the data take the bit-wise path.
    static bool WindowFits(const BitBuffer& b) { return b.end - b.pos >= kWindowLoadBits; }
    // The next 16 code bits as renormalisation shifts them in, the first in
    // bit 15, zeros past the budget. Read before the symbol is known, so
    // that taking n bits is one shift of the window (the load and the bit
    // reversal run beside the interval arithmetic, not after it).
    uint32_t CodeWindow(const BitBuffer& b) const {
        uint64_t word;
        std::memcpy(&word, b.data + (b.pos >> 3), sizeof word);
        uint32_t window = ReverseBits16(static_cast<uint32_t>(word >> (b.pos & 7)) & kMask);
        int32_t available = budget_ > 0 ? budget_ : 0;
        uint32_t kept = available >= kCodeBits ? kMask : (kMask << (kCodeBits - available)) & kMask;
        return window & kept;
    }
    // NextCodeBits(bits, n) from the window CodeWindow gave at this position.
    uint32_t TakeWindow(BitStream& bits, uint32_t window, int32_t n) {
        int32_t available = budget_ > 0 ? budget_ : 0;
        int32_t real = n < available ? n : available;
        budget_ -= real;
        bits.buffer.pos += real;
        return window >> (kCodeBits - n);
    }

    // The next n <= 16 bits of the stream as one field (0 for n = 0).
    static uint32_t TakeField(BitStream& bits, int32_t n) {
        bits.NeedBits(n);
        BitBuffer& b = bits.buffer;
        int32_t p = b.pos;
        int32_t byte = p >> 3;
        uint32_t field;
        if (byte + kWordBytes <= (b.capacity >> 3)) {
            uint64_t word;
            std::memcpy(&word, b.data + byte, sizeof word);
            field = static_cast<uint32_t>((word >> (p & 7)) & ((uint64_t{1} << n) - 1u));
        } else {
            field = PeekBits(b.data, p, n);
        }
        b.pos = p + n;
        return field;
    }

    static uint32_t ReverseBits16(uint32_t v) {
        return (static_cast<uint32_t>(kReversedBytes[v & 0xFFu]) << 8) | kReversedBytes[(v >> 8) & 0xFFu];
    }

    // Expansion, one code bit in per step: while low and high agree in
    // their top bit the interval lies in one half and the bit goes out
    // (low - half when it is 1); then, while low is in the second and high
    // in the third quarter, the middle half is expanded (code's bit 14
    // flipped, low - quarter). Steps of the first kind are the leading bits
    // low and high share; steps of the second kind cannot be followed by
    // the first, and each removes bit 14, so both runs are done at once.
    // Inlined into each decoding path: out of line the registers would
    // travel through memory.
    __attribute__((always_inline)) void Renormalise(BitStream& bits, uint32_t& low, uint32_t& range,
                                                    uint32_t& code) {
        const bool windowed = WindowFits(bits.buffer);
        const uint32_t window = windowed ? CodeWindow(bits.buffer) : 0;
        uint32_t high = low + range;
        static_assert(kCodeBits == 16, "the shift counts below assume 16-bit registers");
        // Leading bits shared by low and high within the 16-bit window
        // (all 16 when low == high).
        int32_t same = __builtin_clz(((low ^ high) << kCodeBits) | kHalf);
        low = (low << same) & kMask;
        high = ((high << same) | ((1u << same) - 1u)) & kMask;
        // Leading run, from bit 14 down, of low 1 and high 0.
        int32_t middle = __builtin_clz(~(((low & ~high) << (kCodeBits + 1)) | kMask));
        uint32_t flip = kHalf & -static_cast<uint32_t>(middle > 0);
        low = ((low << middle) & kMask) ^ flip;
        high = (((high << middle) & kMask) ^ flip) | ((1u << middle) - 1u);
        // The code takes both runs' bits at once (at most 16 in all).
        int32_t shifts = same + middle;
        assert(shifts <= kCodeBits);
        uint32_t in = windowed ? TakeWindow(bits, window, shifts) : NextCodeBits(bits, shifts);
        code = (((code << shifts) & kMask) | in) ^ flip;
        range = high - low;
    }

    static const uint8_t kReversedBytes[256];

    ArithModel model_;
    uint32_t low_ = 0;
    uint32_t range_ = kTop;
    uint32_t code_ = 0;
    int32_t budget_ = -1;
    bool loFixed_ = false;
    bool hiFixed_ = false;
    int32_t lo_ = 0;
    int32_t hi_ = 2;
    bool adaptive_ = true;
};

} // namespace vex
