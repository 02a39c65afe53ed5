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
// Nodes ForValues may create, and the bits a node must save to be kept.
constexpr size_t kMaxGapNodes = 1024;
constexpr int64_t kMinSaving = 2;
// Up to this many distinct values the tree is the cheapest one possible
// (cubic time in their number).
constexpr int32_t kOptimalRuns = 32;
constexpr int64_t kOptimalRepeats = 2;

double Log2(double x) { return x > 1 ? std::log2(x) : 0.0; }
// The presence bit of a chain over n values (none for two values or fewer).
int64_t PresenceBits(int64_t n) { return n > 2 ? 1 : 0; }
} // namespace

struct RangeEncoder::ValueRun {
    int32_t value;
    int64_t count;
};

// Runs with prefix sums over them: count[i] and count[i] * log2(count[i])
// of the runs before i.
struct RangeEncoder::ValueFit {
    std::vector<ValueRun> runs;
    std::vector<int64_t> count;
    std::vector<double> countLog;

    explicit ValueFit(std::vector<ValueRun> r) : runs(std::move(r)), count(runs.size() + 1, 0), countLog(runs.size() + 1, 0) {
        for (size_t i = 0; i < runs.size(); ++i) {
            const double c = static_cast<double>(runs[i].count);
            count[i + 1] = count[i] + runs[i].count;
            countLog[i + 1] = countLog[i] + c * Log2(c);
        }
    }
    int64_t Count(int32_t first, int32_t last) const { return count[last] - count[first]; }
    int64_t Start(int32_t first) const { return runs[static_cast<size_t>(first)].value; }
    int64_t End(int32_t last) const { return static_cast<int64_t>(runs[static_cast<size_t>(last - 1)].value) + 1; }

    // Bits of runs [first, last) coded as one bisection of [lo, hi), each
    // value at the mean length of that code (k or k + 1 bits for n values,
    // 2^k <= n < 2^(k+1)).
    double LeafEstimate(int64_t lo, int64_t hi, int32_t first, int32_t last) const {
        const int64_t n = hi - lo;
        if (n <= 1) return 0;
        int32_t k = 0;
        while ((int64_t(2) << k) <= n) ++k;
        const double mean = k + 2.0 * double(n - (int64_t(1) << k)) / double(n);
        return mean * static_cast<double>(Count(first, last));
    }
    // What runs [first, last) should cost once their own tree is fitted:
    // a bisection of their span, or their entropy plus a node header for
    // every further distinct value, whichever is less.
    double Estimate(int32_t first, int32_t last) const {
        const double n = static_cast<double>(Count(first, last));
        const double span = Log2(static_cast<double>(End(last) - Start(first)));
        const double entropy = n * Log2(n) - (countLog[last] - countLog[first]);
        const double nodes = static_cast<double>(last - first - 1) * (2 * span + 2);
        return std::min(n * span, entropy + nodes);
    }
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
    const ValueFit fit(std::move(runs));
    const int32_t last = static_cast<int32_t>(fit.runs.size());
    const int64_t hi = fit.End(last);
    if (hi > INT32_MAX) throw ErrorX(kRangeWhere, kBadAlphabet);
    RangeEncoder encoder(fit.runs.front().value, static_cast<int32_t>(hi));
    encoder.root_ = encoder.BuildFromValues(encoder.lo_, encoder.hi_, fit, 0, last).node;
    return encoder;
}

// Top down: the node goes between the two neighbouring runs that minimise
// the side bit plus both sides' estimates, and skips the values between
// them. Both sides are fitted the same way; the node stays only if the
// bits of the whole subtree beat a plain bisection.
RangeEncoder::Subtree RangeEncoder::BuildFromValues(int64_t lo, int64_t hi, const ValueFit& fit, int32_t first, int32_t last) {
    assert(lo == fit.Start(first) && hi == fit.End(last));
    const double leaf = double(PresenceBits(hi - lo)) + fit.LeafEstimate(lo, hi, first, last);
    if (hi - lo <= 2 || last - first < 2 || nodes_.size() >= kMaxGapNodes) return Subtree{kNone, leaf};
    // Values seen once or twice each gain little from the optimal tree.
    if (last - first <= kOptimalRuns && fit.Count(first, last) >= kOptimalRepeats * (last - first)) return BuildOptimal(fit, first, last);
    double bestEstimate = 0;
    int32_t best = kNone;
    for (int32_t i = first + 1; i < last; ++i) {
        double estimate = fit.Estimate(first, i) + fit.Estimate(i, last);
        if (best == kNone || estimate < bestEstimate) {
            bestEstimate = estimate;
            best = i;
        }
    }
    const int64_t a = fit.End(best), b = fit.Start(best);
    const size_t mark = nodes_.size();
    const int32_t node = AddNode(static_cast<int32_t>(b), static_cast<int32_t>(a));
    const Subtree left = BuildFromValues(lo, a, fit, first, best);
    const Subtree right = BuildFromValues(b, hi, fit, best, last);
    const double bits = double(PresenceBits(hi - lo) + BisectionBits(a, lo, hi) + BisectionBits(b, a, hi) + fit.Count(first, last)) +
                        left.bits + right.bits;
    if (bits + kMinSaving > leaf) {
        nodes_.resize(mark);
        return Subtree{kNone, leaf};
    }
    nodes_[static_cast<size_t>(node)].left = left.node;
    nodes_[static_cast<size_t>(node)].right = right.node;
    return Subtree{node, bits};
}

// Every tight interval of runs [i, j) (local to first) gets its cheapest
// cost: a plain bisection, or a node between runs m - 1 and m over the
// cheapest trees of both sides.
RangeEncoder::Subtree RangeEncoder::BuildOptimal(const ValueFit& fit, int32_t first, int32_t last) {
    const int32_t k = last - first;
    const size_t width = static_cast<size_t>(k) + 1;
    std::vector<double> cost(width * width, 0);
    std::vector<int32_t> split(width * width, kNone);
    auto at = [width](int32_t i, int32_t j) { return static_cast<size_t>(i) * width + static_cast<size_t>(j); };
    for (int32_t length = 2; length <= k; ++length) {
        for (int32_t i = 0; i + length <= k; ++i) {
            const int32_t j = i + length;
            const int64_t lo = fit.Start(first + i), hi = fit.End(first + j);
            double best = double(PresenceBits(hi - lo)) + fit.LeafEstimate(lo, hi, first + i, first + j);
            int32_t bestSplit = kNone;
            if (hi - lo > 2) {
                const double shared = double(PresenceBits(hi - lo) + fit.Count(first + i, first + j));
                for (int32_t m = i + 1; m < j; ++m) {
                    const int64_t a = fit.End(first + m), b = fit.Start(first + m);
                    const double bits = shared + BisectionBits(a, lo, hi) + BisectionBits(b, a, hi) + cost[at(i, m)] + cost[at(m, j)];
                    if (bits + kMinSaving <= best) {
                        best = bits;
                        bestSplit = m;
                    }
                }
            }
            cost[at(i, j)] = best;
            split[at(i, j)] = bestSplit;
        }
    }
    // The nodes of the cheapest tree, each parent before its children.
    struct Pending {
        int32_t i, j;
        int32_t parent;
        bool left;
    };
    std::vector<Pending> pending{Pending{0, k, kNone, false}};
    int32_t root = kNone;
    while (!pending.empty()) {
        const Pending p = pending.back();
        pending.pop_back();
        const int32_t m = split[at(p.i, p.j)];
        if (m == kNone) continue;
        const int32_t node = AddNode(static_cast<int32_t>(fit.Start(first + m)), static_cast<int32_t>(fit.End(first + m)));
        if (p.parent == kNone) root = node;
        else (p.left ? nodes_[static_cast<size_t>(p.parent)].left : nodes_[static_cast<size_t>(p.parent)].right) = node;
        pending.push_back(Pending{p.i, m, node, true});
        pending.push_back(Pending{m, p.j, node, false});
    }
    return Subtree{root, cost[at(0, k)]};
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
