#include "writer/int_encoders.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cmath>

#include "runtime/errors.h"

namespace vex {
namespace writer {

namespace {
constexpr const char* kIndexWhere = "WriteIndex";
constexpr const char* kSIntWhere = "WritePackedSInt";
constexpr const char* kRangeWhere = "RangeEncoder";
constexpr const char* kArithWhere = "ArithIntEncoder";
constexpr const char* kOutsideAlphabet = "value outside the alphabet";
constexpr const char* kInGap = "value inside a gap";
constexpr const char* kBadAlphabet = "alphabet size out of range";
constexpr const char* kBadGaps = "gaps overlap or leave the alphabet";
constexpr const char* kBadLimit = "limit below 1";
constexpr const char* kNoHeader = "header not written";
constexpr const char* kHeaderTwice = "header written twice";
constexpr const char* kFinished = "coder already finished";
constexpr const char* kTooWide = "alphabet too large for the coder's precision";

// Largest alphabet of the range code: the count is a packed integer.
constexpr int64_t kMaxRangeCount = INT32_MAX;
// Gap nodes ForValues may create; each must save at least kMinSaving bits
// by the estimate below.
constexpr size_t kMaxGapNodes = 1024;
constexpr double kMinSaving = 2.0;

// Estimated bits of one bisection over an interval of n values.
double BisectionEstimate(int64_t n) { return n > 1 ? std::log2(static_cast<double>(n)) : 0.0; }
// The presence bit of a chain over n values (none for two values or fewer).
double PresenceBit(int64_t n) { return n > 2 ? 1.0 : 0.0; }
} // namespace

struct RangeEncoder::ValueRun {
    int32_t value;
    int64_t count;
};

void WritePackedSInt(BitWriter& out, int32_t value) {
    if (value == INT32_MIN) throw ErrorX(kSIntWhere, kOutsideAlphabet);
    out.WriteBit(value < 0);
    out.WritePackedUInt(static_cast<uint32_t>(value < 0 ? -value : value));
}

void WriteBisection(BitWriter& out, int64_t value, int64_t lo, int64_t hi) {
    assert(value >= lo && value < hi);
    while (hi - lo > 1) {
        int64_t mid = (lo + hi) >> 1;
        bool upper = value >= mid;
        out.WriteBit(upper);
        if (upper) lo = mid;
        else hi = mid;
    }
}

int32_t BisectionBits(int64_t value, int64_t lo, int64_t hi) {
    int32_t n = 0;
    for (; hi - lo > 1; ++n) {
        int64_t mid = (lo + hi) >> 1;
        if (value >= mid) lo = mid;
        else hi = mid;
    }
    return n;
}

void WriteIndex(BitWriter& out, int32_t index, int32_t n) {
    if (index < 0 || index >= std::max(n, 1)) throw ErrorX(kIndexWhere, kOutsideAlphabet);
    WriteBisection(out, index, 0, n);
}

// ---- RangeEncoder ----

RangeEncoder::RangeEncoder(int32_t lo, int32_t hi) : lo_(lo), hi_(hi) {
    int64_t count = static_cast<int64_t>(hi) - lo;
    if (count < 1 || count > kMaxRangeCount) throw ErrorX(kRangeWhere, kBadAlphabet);
}

RangeEncoder::RangeEncoder(int32_t lo, int32_t hi, std::vector<Gap> gaps) : RangeEncoder(lo, hi) {
    std::sort(gaps.begin(), gaps.end(), [](const Gap& x, const Gap& y) { return x.a < y.a; });
    int64_t floor = lo;
    for (const Gap& g : gaps) {
        if (g.a < floor || g.b < g.a || g.b >= hi) throw ErrorX(kRangeWhere, kBadGaps);
        floor = g.b;
    }
    root_ = BuildFromGaps(lo, hi, gaps.data(), gaps.data() + gaps.size());
}

int32_t RangeEncoder::AddNode(int32_t b, int32_t a) {
    nodes_.push_back(Node{b, a});
    return static_cast<int32_t>(nodes_.size() - 1);
}

// The middle gap becomes the node, so the tree is balanced; the gaps before
// it lie in [lo, a), those after it in [b, hi).
int32_t RangeEncoder::BuildFromGaps(int32_t lo, int32_t hi, const Gap* first, const Gap* last) {
    if (first == last || static_cast<int64_t>(hi) - lo <= 2) return kNone;
    const Gap* mid = first + (last - first) / 2;
    int32_t node = AddNode(mid->b, mid->a);
    int32_t left = BuildFromGaps(lo, mid->a, first, mid);
    int32_t right = BuildFromGaps(mid->b, hi, mid + 1, last);
    nodes_[node].left = left;
    nodes_[node].right = right;
    return node;
}

RangeEncoder RangeEncoder::ForValues(const std::vector<int32_t>& values) {
    if (values.empty()) return RangeEncoder(0, 1);
    std::vector<int32_t> sorted(values);
    std::sort(sorted.begin(), sorted.end());
    std::vector<ValueRun> runs;
    for (int32_t v : sorted) {
        if (runs.empty() || runs.back().value != v) runs.push_back(ValueRun{v, 0});
        ++runs.back().count;
    }
    std::vector<int64_t> prefix(runs.size() + 1, 0);
    for (size_t i = 0; i < runs.size(); ++i) prefix[i + 1] = prefix[i] + runs[i].count;

    int64_t hi = static_cast<int64_t>(runs.back().value) + 1;
    if (hi > INT32_MAX) throw ErrorX(kRangeWhere, kBadAlphabet);
    RangeEncoder encoder(runs.front().value, static_cast<int32_t>(hi));
    encoder.root_ = encoder.BuildFromValues(encoder.lo_, encoder.hi_, runs, prefix, 0,
                                            static_cast<int32_t>(runs.size()));
    return encoder;
}

// Greedy: among the unused runs between neighbouring values, take the one
// whose node saves the most bits by the log2 estimate (node header, one
// side bit per occurrence, shorter bisections on both sides), then refine
// both sides the same way.
int32_t RangeEncoder::BuildFromValues(int32_t lo, int32_t hi, const std::vector<ValueRun>& runs,
                                      const std::vector<int64_t>& prefix, int32_t first, int32_t last) {
    int64_t size = static_cast<int64_t>(hi) - lo;
    if (size <= 2 || last - first < 2 || nodes_.size() >= kMaxGapNodes) return kNone;
    double total = static_cast<double>(prefix[last] - prefix[first]);
    double plain = total * BisectionEstimate(size);
    double bestSaving = kMinSaving;
    int32_t best = kNone;
    for (int32_t i = first; i + 1 < last; ++i) {
        int64_t a = static_cast<int64_t>(runs[i].value) + 1;
        int64_t b = runs[i + 1].value;
        if (b == a) continue;
        double left = static_cast<double>(prefix[i + 1] - prefix[first]);
        double right = total - left;
        double cost = BisectionEstimate(size) + BisectionEstimate(hi - a) + total +
                      left * BisectionEstimate(a - lo) + right * BisectionEstimate(hi - b) +
                      PresenceBit(a - lo) + PresenceBit(hi - b);
        if (plain - cost > bestSaving) {
            bestSaving = plain - cost;
            best = i;
        }
    }
    if (best == kNone) return kNone;
    int32_t a = runs[best].value + 1;
    int32_t b = runs[best + 1].value;
    int32_t node = AddNode(b, a);
    int32_t left = BuildFromValues(lo, a, runs, prefix, first, best + 1);
    int32_t right = BuildFromValues(b, hi, runs, prefix, best + 1, last);
    nodes_[node].left = left;
    nodes_[node].right = right;
    return node;
}

// Mirror of the decoder's tree reading: a presence bit per chain link over
// intervals of more than two values, a and b as bisections, the left
// subtree completely before the chain goes on to the right.
void RangeEncoder::WriteHeader(BitWriter& out) const {
    WritePackedSInt(out, lo_);
    out.WritePackedUInt(static_cast<uint32_t>(static_cast<int64_t>(hi_) - lo_));
    struct Frame {
        int32_t node;
        int64_t lo;
        int64_t hi;
    };
    std::vector<Frame> pending;
    Frame cur{root_, lo_, hi_};
    for (;;) {
        if (cur.hi - cur.lo > 2) {
            bool present = cur.node != kNone;
            out.WriteBit(present);
            if (present) {
                const Node& n = nodes_[static_cast<size_t>(cur.node)];
                WriteBisection(out, n.a, cur.lo, cur.hi);
                WriteBisection(out, n.b, n.a, cur.hi);
                pending.push_back(Frame{n.right, n.b, cur.hi});
                cur = Frame{n.left, cur.lo, n.a};
                continue;
            }
        } else {
            assert(cur.node == kNone);
        }
        if (pending.empty()) return;
        cur = pending.back();
        pending.pop_back();
    }
}

bool RangeEncoder::Path(int32_t value, BitWriter* bits, int64_t* lo, int64_t* hi) const {
    int64_t l = lo_, h = hi_;
    if (value < l || value >= h) return false;
    for (int32_t node = root_; node != kNone && l < h - 1;) {
        const Node& n = nodes_[static_cast<size_t>(node)];
        if (value >= n.b) {
            if (bits) bits->WriteBit(true);
            l = n.b;
            node = n.right;
        } else if (value < n.a) {
            if (bits) bits->WriteBit(false);
            h = n.a;
            node = n.left;
        } else {
            return false;
        }
    }
    *lo = l;
    *hi = h;
    return true;
}

void RangeEncoder::Encode(BitWriter& out, int32_t value) const {
    int64_t l, h;
    if (!Path(value, nullptr, &l, &h)) throw ErrorX(kRangeWhere, value < lo_ || value >= hi_ ? kOutsideAlphabet : kInGap);
    Path(value, &out, &l, &h);
    WriteBisection(out, value, l, h);
}

bool RangeEncoder::Codable(int32_t value) const {
    int64_t l, h;
    return Path(value, nullptr, &l, &h);
}

int32_t RangeEncoder::ValueBits(int32_t value) const {
    BitWriter scratch;
    int64_t l, h;
    if (!Path(value, &scratch, &l, &h)) throw ErrorX(kRangeWhere, kInGap);
    return static_cast<int32_t>(scratch.Tell()) + BisectionBits(value, l, h);
}

int64_t RangeEncoder::HeaderBits() const {
    BitWriter scratch;
    WriteHeader(scratch);
    return scratch.Tell();
}

std::vector<RangeEncoder::Gap> RangeEncoder::gaps() const {
    std::vector<Gap> out;
    std::vector<int32_t> pending;
    int32_t node = root_;
    // In-order walk: left subtree, node, right subtree.
    while (node != kNone || !pending.empty()) {
        while (node != kNone) {
            pending.push_back(node);
            node = nodes_[static_cast<size_t>(node)].left;
        }
        node = pending.back();
        pending.pop_back();
        const Node& n = nodes_[static_cast<size_t>(node)];
        out.push_back(Gap{n.a, n.b});
        node = n.right;
    }
    return out;
}

// ---- ArithIntEncoder ----

void ArithIntEncoder::RequireOpen() const {
    if (finished_) throw ErrorX(kArithWhere, kFinished);
    if (!headerWritten_) throw ErrorX(kArithWhere, kNoHeader);
}

void ArithIntEncoder::WriteHeader(StreamLayout& layout) {
    if (finished_) throw ErrorX(kArithWhere, kFinished);
    if (headerWritten_) throw ErrorX(kArithWhere, kHeaderTwice);
    int64_t symbols = static_cast<int64_t>(hi_) - lo_;
    if (symbols < 0 || symbols > kMaxSymbols) throw ErrorX(kArithWhere, kBadAlphabet);
    if (!loFixed_) WritePackedSInt(layout.plain(), lo_);
    if (!hiFixed_) layout.plain().WritePackedUInt(static_cast<uint32_t>(symbols));
    layout.AddBudget(*this);
    layout.AddPulls(*this, pulls_, ArithIntDecoder::kCodeBits);
    pulls_ += ArithIntDecoder::kCodeBits;
    model_.Reset(static_cast<int32_t>(symbols));
    headerWritten_ = true;
}

void ArithIntEncoder::Encode(StreamLayout& layout, int32_t value) {
    RequireOpen();
    int64_t s = static_cast<int64_t>(value) - lo_;
    if (s < 0 || s >= model_.symbols()) throw ErrorX(kArithWhere, kOutsideAlphabet);
    int64_t shifts = EncodeSymbol(static_cast<int32_t>(s), model_.symbols());
    layout.AddPulls(*this, pulls_, shifts);
    pulls_ += shifts;
}

void ArithIntEncoder::EncodeBelow(StreamLayout& layout, int32_t value, int32_t limit) {
    RequireOpen();
    if (limit < 1) throw ErrorX(kArithWhere, kBadLimit);
    int32_t kept = std::min(limit, model_.symbols());
    int64_t s = static_cast<int64_t>(value) - lo_;
    if (s < 0 || s >= kept) throw ErrorX(kArithWhere, kOutsideAlphabet);
    int64_t shifts = EncodeSymbol(static_cast<int32_t>(s), kept);
    layout.AddPulls(*this, pulls_, shifts);
    pulls_ += shifts;
}

void ArithIntEncoder::Emit(uint32_t bit) {
    bits_.WriteBit(bit != 0);
    if (bit) lastOneEnd_ = bits_.Tell();
}

void ArithIntEncoder::EmitWithPending(uint32_t bit) {
    Emit(bit);
    for (; pending_ > 0; --pending_) Emit(bit ^ 1u);
}

// The decoder's narrowing step with the same integer formulas, then the
// same renormalisation, emitting the bit of every outer-half expansion and
// deferring those of middle expansions until the next outer one decides
// them.
int64_t ArithIntEncoder::EncodeSymbol(int32_t s, int32_t kept) {
    using D = ArithIntDecoder;
    uint32_t base = static_cast<uint32_t>(model_.cumulative(kept));
    uint32_t total = static_cast<uint32_t>(model_.total()) - base;
    uint32_t r = range_ + 1;
    uint32_t above = static_cast<uint32_t>(model_.cumulative(s + 1));
    uint32_t width = static_cast<uint32_t>(model_.frequency(s)) * r / total;
    if (width == 0) throw ErrorX(kArithWhere, kTooWide);
    low_ += (above - base) * r / total;
    range_ = width - 1;
    int64_t shifts = 0;
    for (;; ++shifts) {
        if (low_ >= D::kHalf) {
            EmitWithPending(1);
            low_ -= D::kHalf;
        } else if (low_ + range_ >= D::kHalf) {
            if (low_ < D::kFirstQuarter || low_ + range_ >= D::kThirdQuarter) break;
            ++pending_;
            low_ -= D::kFirstQuarter;
        } else {
            EmitWithPending(0);
        }
        low_ <<= 1;
        range_ = (range_ << 1) | 1u;
    }
    if (adaptive_) model_.Update(s);
    return shifts;
}

// A window value v in [low, low + range] stands for the stream tail: v's top
// bit, the pending bits (its opposite), then v's remaining bits. The decoder
// shifts in zeros past the budget, so trailing zeros need not be stored: the
// value with the fewest significant bits gives the shortest sequence.
void ArithIntEncoder::Finish() {
    if (finished_) return;
    constexpr int32_t kWindowBits = ArithIntDecoder::kCodeBits;
    constexpr int32_t kTopShift = kWindowBits - 1;
    uint32_t high = low_ + range_;
    int64_t bestEnd = -1;
    uint32_t bestValue = 0;
    int32_t bestZeros = 0;
    for (int32_t zeros = kWindowBits; zeros >= 0; --zeros) {
        uint64_t step = uint64_t{1} << zeros;
        uint64_t v = (low_ + step - 1) / step * step;
        if (v > high) continue;
        uint32_t value = static_cast<uint32_t>(v);
        uint32_t top = value >> kTopShift;
        // Position (1-based) of the tail's last 1 bit, 0 when the tail is all zeros.
        int64_t tailEnd = 0;
        if (top) tailEnd = 1;
        else if (pending_ > 0) tailEnd = 1 + pending_;
        for (int32_t bit = kTopShift - 1; bit >= zeros; --bit)
            if ((value >> bit) & 1u) tailEnd = 1 + pending_ + (kTopShift - bit);
        int64_t end = tailEnd > 0 ? bits_.Tell() + tailEnd : lastOneEnd_;
        if (bestEnd < 0 || end < bestEnd) {
            bestEnd = end;
            bestValue = value;
            bestZeros = zeros;
        }
    }
    assert(bestEnd >= 0);
    EmitWithPending(bestValue >> kTopShift);
    for (int32_t bit = kTopShift - 1; bit >= bestZeros; --bit) Emit((bestValue >> bit) & 1u);
    budget_ = static_cast<int32_t>(lastOneEnd_);
    assert(budget_ == bestEnd);
    assert(!headerWritten_ || budget_ <= pulls_);
    finished_ = true;
}

int32_t ArithIntEncoder::budget() const { return budget_; }

} // namespace writer
} // namespace vex
