// Encoders that mirror the integer decoders of compressed mesh bodies:
//   WriteIndex       the bisection index code read by ReadIndex;
//   RangeEncoder     the static range code with its gap tree, read by
//                    RangeDecoder; ForValues fits its tree to the values;
//   ArithIntEncoder  the adaptive arithmetic encoder read by ArithIntDecoder.
// Plain codes write straight into a BitWriter (in a body: StreamLayout::
// plain()). The arithmetic encoder's bits are placed by a StreamLayout, see
// writer/stream_layout.h. Requests that a decoder could not read back (a
// value outside its alphabet or in a gap, an alphabet too wide for the
// coder) raise ErrorX with the encoder's name as location.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "mesh/int_decoders.h"
#include "writer/bit_writer.h"
#include "writer/stream_layout.h"

namespace vex {
namespace writer {

// One sign bit (1 = negative), then the packed magnitude. INT32_MIN has no
// code.
void WritePackedSInt(BitWriter& out, int32_t value);

// The bisection of [lo, hi) that leads to value (lo <= value < hi).
void WriteBisection(BitWriter& out, int64_t value, int64_t lo, int64_t hi);
// Its length in bits.
int32_t BisectionBits(int64_t value, int64_t lo, int64_t hi);

// Index in [0, n) as read by ReadIndex (nothing for n <= 1).
void WriteIndex(BitWriter& out, int32_t index, int32_t n);

// Static range code over [lo, hi) with a gap tree; immutable once built.
class RangeEncoder {
public:
    // A run of values [a, b) that never occurs (a == b only splits).
    struct Gap {
        int32_t a;
        int32_t b;
    };

    // Plain bisection of [lo, hi), no gaps. Requires 1 <= hi - lo < 2^31.
    RangeEncoder(int32_t lo, int32_t hi);
    // [lo, hi) with the given disjoint gaps, each inside [lo, hi), arranged
    // as a balanced tree. A gap that falls where the tree has no room for a
    // node (an interval of two values or fewer) is left out.
    RangeEncoder(int32_t lo, int32_t hi, std::vector<Gap> gaps);
    // Tight bounds around the values and the gaps that save bits overall
    // (header included): nodes that split where the values thin out, so
    // that frequent values get short codes, and that skip the runs no value
    // uses. An empty list gives the one-value alphabet [0, 1).
    static RangeEncoder ForValues(const std::vector<int32_t>& values);

    void WriteHeader(BitWriter& out) const;
    void Encode(BitWriter& out, int32_t value) const;

    // Exact sizes in bits.
    int64_t HeaderBits() const;
    int32_t ValueBits(int32_t value) const;
    bool Codable(int32_t value) const;

    int32_t lo() const { return lo_; }
    int32_t hi() const { return hi_; }
    int32_t nodeCount() const { return static_cast<int32_t>(nodes_.size()); }
    // The gaps of the tree, in value order.
    std::vector<Gap> gaps() const;

private:
    static constexpr int32_t kNone = -1;
    struct Node {
        int32_t b;
        int32_t a;
        int32_t left = kNone;
        int32_t right = kNone;
    };
    struct ValueRun;  // distinct value with its count (ForValues)
    struct ValueFit;  // the sorted runs ForValues fits a tree to
    struct Subtree {
        int32_t node;
        double bits;  // tree header bits and value bits, estimated
    };

    RangeEncoder() = default;
    int32_t BuildFromGaps(int32_t lo, int32_t hi, const Gap* first, const Gap* last);
    // The cheapest tree this fitter finds for runs [first, last) of the
    // sorted distinct values, which fill [lo, hi) tightly.
    Subtree BuildFromValues(int64_t lo, int64_t hi, const ValueFit& fit, int32_t first, int32_t last);
    // The cheapest tree of all for a few runs, by dynamic programming.
    Subtree BuildOptimal(const ValueFit& fit, int32_t first, int32_t last);
    int32_t AddNode(int32_t b, int32_t a);
    // Walks the tree for value: path bits and the interval it ends in.
    // Returns false when value lies in a gap or outside [lo, hi).
    bool Path(int32_t value, BitWriter* bits, int64_t* lo, int64_t* hi) const;

    int32_t lo_ = 0;
    int32_t hi_ = 1;
    int32_t root_ = kNone;
    std::vector<Node> nodes_;
};

// Each encoder fitted to the values collected for it (ForValues); the
// values are dropped.
template <size_t N>
void FitRangeEncoders(std::array<std::vector<int32_t>, N>& values, std::array<std::unique_ptr<RangeEncoder>, N>& encoders) {
    for (size_t i = 0; i < N; ++i) {
        encoders[i] = std::make_unique<RangeEncoder>(RangeEncoder::ForValues(values[i]));
        values[i] = std::vector<int32_t>();
    }
}

// Adaptive arithmetic encoder, the exact mirror of ArithIntDecoder. Usage:
// configure bounds, fixed flags and adaptivity like the decoder; call
// WriteHeader(layout) at the point where the decoder reads the header; call
// Encode/EncodeBelow(layout, ...) at the points where the decoder decodes,
// in the same order; Finish() once all symbols are in; then render the
// layouts. The encoder keeps its own bit sequence; its budget is its length.
class ArithIntEncoder {
public:
    static constexpr int32_t kMaxSymbols = ArithIntDecoder::kMaxSymbols;

    ArithIntEncoder() = default;
    ArithIntEncoder(const ArithIntEncoder&) = delete;
    ArithIntEncoder& operator=(const ArithIntEncoder&) = delete;

    // Alphabet [lo, hi); the decoder's defaults are [0, 2), nothing fixed.
    void SetAlphabet(int32_t lo, int32_t hi) { lo_ = lo; hi_ = hi; }
    // A fixed bound is not written in the header (the decoder's owner sets it).
    void SetLoFixed(bool fixed) { loFixed_ = fixed; }
    void SetHiFixed(bool fixed) { hiFixed_ = fixed; }
    void SetAdaptive(bool adaptive) { adaptive_ = adaptive; }

    // Records lo and the count (those not fixed), the budget and the 16
    // initial pulls. Once per encoder, before any symbol.
    void WriteHeader(StreamLayout& layout);
    // Encodes value in [lo, hi) and records the decoder's pulls for it.
    void Encode(StreamLayout& layout, int32_t value);
    // Encodes value in [lo, lo + min(limit, S)), limit >= 1.
    void EncodeBelow(StreamLayout& layout, int32_t value, int32_t limit);
    // Ends the sequence with the shortest tail that keeps every symbol
    // decodable when the decoder shifts in zeros past the budget.
    void Finish();

    bool finished() const { return finished_; }
    // The bit sequence (valid once finished) and its length.
    const BitWriter& bits() const { return bits_; }
    int32_t budget() const;
    // Pulls recorded so far (16 for the header plus one per shift).
    int64_t pulls() const { return pulls_; }

    int32_t lo() const { return lo_; }
    int32_t hi() const { return hi_; }
    int32_t symbols() const { return hi_ - lo_; }
    const ArithModel& model() const { return model_; }

private:
    // Narrows to symbol s among the first `kept` and renormalises; returns
    // the number of shifts (bits the decoder pulls for this symbol).
    int64_t EncodeSymbol(int32_t s, int32_t kept);
    void EmitWithPending(uint32_t bit);
    void Emit(uint32_t bit);
    void RequireOpen() const;

    ArithModel model_;
    BitWriter bits_;
    uint32_t low_ = 0;
    uint32_t range_ = ArithIntDecoder::kTop;
    int64_t pending_ = 0;       // deferred opposite bits of middle expansions
    int64_t pulls_ = 0;
    int64_t lastOneEnd_ = 0;    // length of the sequence up to its last 1 bit
    int32_t budget_ = 0;
    int32_t lo_ = 0;
    int32_t hi_ = 2;
    bool loFixed_ = false;
    bool hiFixed_ = false;
    bool adaptive_ = true;
    bool headerWritten_ = false;
    bool finished_ = false;
};

} // namespace writer
} // namespace vex
