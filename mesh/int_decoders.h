// Integer decoders of compressed mesh bodies. A body is one bit stream in
// which many small integer codes are interleaved; the three decoders here
// all read it one bit at a time, over half-open alphabets [lo, hi):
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

// Bisection of [lo, hi): while more than one value remains, the midpoint is
// the floor of the half of lo + hi; a 1 bit keeps the upper part, a 0 bit
// the lower one. Sums are formed in 64 bits so that no interval overflows.
inline int32_t ReadBisection(BitStream& bits, int64_t lo, int64_t hi) {
    while (hi - lo > 1) {
        int64_t mid = (lo + hi) >> 1;
        if (PullBit(bits)) lo = mid;
        else hi = mid;
    }
    return static_cast<int32_t>(lo);
}

// Signed integer: one sign bit, then a packed unsigned magnitude.
int32_t ReadPackedSInt(BitStream& bits);

// Index in [0, n): the bisection of [0, n). The first k = ceil(log2 n) - 1
// decisions are taken from one k-bit field (first decision in bit 0); one
// more bit follows when two values remain. n <= 1 reads nothing.
inline int32_t ReadIndex(BitStream& bits, int32_t n) {
    if (n <= 2) return n < 2 ? 0 : static_cast<int32_t>(PullBit(bits));
    uint32_t size = static_cast<uint32_t>(n);
    int32_t decisions = 31 - __builtin_clz(size - 1);  // ceil(log2 n) - 1
    uint32_t field = bits.ReadBits(decisions);
    uint32_t lo = 0, hi = size;
    for (int32_t i = 0; i < decisions; ++i) {
        uint32_t mid = (lo + hi) >> 1;
        if ((field >> i) & 1u) lo = mid;
        else hi = mid;
    }
    if (hi - lo == 2) lo += PullBit(bits);
    return static_cast<int32_t>(lo);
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

    int32_t Decode(BitStream& bits) const {
        int64_t lo = lo_, hi = hi_;
        for (const GapNode* node = root_; node && lo < hi - 1;) {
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

    void ReadTree(BitStream& bits);
    GapNode* NewNode(int32_t b, int32_t a);

    int32_t lo_ = 0;
    int32_t hi_ = 0;
    GapNode* root_ = nullptr;
    int32_t nodeCount_ = 0;
    ElementPool pool_;
};

// Cumulative-frequency model of the arithmetic coder, shared by the decoder
// and the writer's encoder so that both adapt identically. Entry k holds the
// frequency of symbol k and the sum of the frequencies of symbols k .. S-1;
// entry S has cumulative 0, so cumulative(0) is the total.
class ArithModel {
public:
    static constexpr int32_t kIncrementShift = 7;
    static constexpr int32_t kRescaleShift = 7;
    // The total is rescaled as soon as an update takes it above this.
    static constexpr int32_t kRescaleLimit = 0x3FFF;

    // S symbols of frequency 1.
    void Reset(int32_t symbols);

    int32_t symbols() const { return symbols_; }
    int32_t total() const { return entries_[0].cumulative; }
    int32_t frequency(int32_t k) const { return entries_[k].frequency; }
    int32_t cumulative(int32_t k) const { return entries_[k].cumulative; }

    // The symbol s < kept with cumulative(s) > t >= cumulative(s + 1);
    // the caller guarantees cumulative(kept) <= t < total().
    int32_t Find(uint32_t t, int32_t kept) const {
        int32_t a = 0, z = kept;
        while (z > a + 1) {
            int32_t m = (a + z) >> 1;
            if (static_cast<uint32_t>(entries_[m].cumulative) > t) a = m;
            else z = m;
        }
        return a;
    }

    // Adds the adaptive increment to symbol s, rescaling when the total
    // passes the limit.
    void Update(int32_t s) {
        assert(s >= 0 && s < symbols_);
        Entry* e = entries_.data();
        int32_t increment = (e[0].cumulative >> kIncrementShift) + 1;
        e[s].frequency += increment;
        for (int32_t k = s; k >= 0; --k) e[k].cumulative += increment;
        if (e[0].cumulative > kRescaleLimit) Rescale();
    }

private:
    struct Entry {
        int32_t frequency;
        int32_t cumulative;
    };

    // Divides every frequency by 2^7 to the nearest integer, never to zero.
    void Rescale();

    Array<Entry> entries_;
    int32_t symbols_ = 0;
};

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
    // Decodes with the symbols 0 .. kept-1 competing; total = cum(0) - cum(kept).
    int32_t DecodeKept(BitStream& bits, int32_t kept) {
        uint32_t base = static_cast<uint32_t>(model_.cumulative(kept));
        uint32_t total = static_cast<uint32_t>(model_.total()) - base;
        uint32_t r = range_ + 1;
        uint32_t offset = code_ - low_;
        // A valid stream keeps the code window inside the interval.
        if (offset > range_) ThrowFileCorrupt();
        uint32_t target = ((offset + 1) * total - 1) / r + base;
        int32_t s = model_.Find(target, kept);
        uint32_t above = static_cast<uint32_t>(model_.cumulative(s + 1));
        uint32_t width = static_cast<uint32_t>(model_.frequency(s)) * r / total;
        // A zero width (total above the range) cannot have been encoded.
        if (width == 0) ThrowFileCorrupt();
        low_ += (above - base) * r / total;
        range_ = width - 1;
        Renormalise(bits);
        if (adaptive_) model_.Update(s);
        return lo_ + s;
    }

    uint32_t NextCodeBit(BitStream& bits) {
        if (budget_ <= 0) return 0;
        --budget_;
        return PullBit(bits);
    }

    void Renormalise(BitStream& bits) {
        for (;;) {
            if (low_ >= kHalf) {
                low_ -= kHalf;
            } else if (low_ + range_ >= kHalf) {
                if (low_ < kFirstQuarter || low_ + range_ >= kThirdQuarter) return;
                code_ ^= kFirstQuarter;
                low_ -= kFirstQuarter;
            }
            low_ <<= 1;
            range_ = (range_ << 1) | 1u;
            code_ = ((code_ & (kHalf - 1)) << 1) | NextCodeBit(bits);
        }
    }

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
