#include "mesh/int_decoders.h"

#include <cstdint>

namespace vex {

namespace {
constexpr const char* kUmfReaderWhere = "UMF Reader";
constexpr const char* kFileIsCorrupt = "File is corrupt";
constexpr const char* kRangeDecoderWhere = "Range Decoder";
constexpr const char* kCorruptedHeader = "Corrupted header";
} // namespace

// Bit order reversal of every byte.
const uint8_t ArithIntDecoder::kReversedBytes[256] = {
#define QF_R2(n) n, n + 2 * 64, n + 1 * 64, n + 3 * 64
#define QF_R4(n) QF_R2(n), QF_R2(n + 2 * 16), QF_R2(n + 1 * 16), QF_R2(n + 3 * 16)
#define QF_R6(n) QF_R4(n), QF_R4(n + 2 * 4), QF_R4(n + 1 * 4), QF_R4(n + 3 * 4)
    QF_R6(0), QF_R6(2), QF_R6(1), QF_R6(3)
#undef QF_R6
#undef QF_R4
#undef QF_R2
};

void ThrowFileCorrupt() { throw ErrorX(kUmfReaderWhere, kFileIsCorrupt); }

int32_t ReadPackedSInt(BitStream& bits) {
    uint32_t negative = PullBit(bits);
    int32_t magnitude = static_cast<int32_t>(bits.ReadPackedUInt());
    return negative ? -magnitude : magnitude;
}

RangeDecoder::RangeDecoder() : pool_(sizeof(GapNode), kNodesPerBlock) {}

void RangeDecoder::ReadHeader(BitStream& bits) {
    root_ = nullptr;
    table_.SetCount(0);
    decodesWithoutTable_ = kDecodesBeforeTable;
    int32_t lo = ReadPackedSInt(bits);
    int64_t hi = static_cast<int64_t>(lo) + bits.ReadPackedUInt();
    if (hi - lo < 1 || hi > INT32_MAX) throw ErrorX(kRangeDecoderWhere, kCorruptedHeader);
    lo_ = lo;
    hi_ = static_cast<int32_t>(hi);
    ReadTree(bits);
    decodesWithoutTable_ = 0;
}

void RangeDecoder::BuildTable() {
    table_.SetCount(static_cast<int32_t>(kTableEntries));
    tableDepth_.SetCount(static_cast<int32_t>(kTableEntries));
    for (uint32_t pattern = 0; pattern < kTableEntries; ++pattern) {
        int64_t lo = lo_, hi = hi_;
        const GapNode* node = root_;
        int32_t depth = 0;
        for (; hi - lo > 1 && depth < kTableBits; ++depth) {
            bool upper = (pattern >> depth) & 1u;
            if (node) {
                // A gap node's decision.
                if (upper) {
                    lo = node->b;
                    node = node->right;
                } else {
                    hi = node->a;
                    node = node->left;
                }
                continue;
            }
            // A bisection decision: the upper part starts half the size,
            // rounded down, above lo.
            int64_t half = (hi - lo) >> 1;
            if (upper) lo += half;
            else hi = lo + half;
        }
        // Past the tree's intervals of one value the bisection reads nothing.
        if (hi - lo <= 1) node = nullptr;
        table_[static_cast<int32_t>(pattern)] = TableEntry{node, static_cast<int32_t>(lo), static_cast<int32_t>(hi)};
        tableDepth_[static_cast<int32_t>(pattern)] = static_cast<uint8_t>(depth);
    }
}

RangeDecoder::GapNode* RangeDecoder::NewNode(int32_t b, int32_t a) {
    GapNode* node = static_cast<GapNode*>(pool_.Allocate());
    node->b = b;
    node->a = a;
    node->left = nullptr;
    node->right = nullptr;
    ++nodeCount_;
    return node;
}

// Each chain runs along a right spine: a presence bit, then a = bisection of
// [L, H) and b = bisection of [a, H); the node's left subtree over [L, a) is
// read completely before the chain goes on over [b, H). Intervals of at most
// two values carry no node and no bit. The nesting depth is bounded only by
// the data, so pending spines wait on an explicit stack.
void RangeDecoder::ReadTree(BitStream& bits) {
    Array<TreeFrame> pending;
    GapNode** link = &root_;
    int32_t lo = lo_, hi = hi_;
    for (;;) {
        if (static_cast<int64_t>(hi) - lo > 2 && PullBit(bits)) {
            int32_t a = ReadBisection(bits, lo, hi);
            int32_t b = ReadBisection(bits, a, hi);
            GapNode* node = NewNode(b, a);
            *link = node;
            pending.Append(TreeFrame{&node->right, b, hi});
            link = &node->left;
            hi = a;
            continue;
        }
        if (pending.count() == 0) return;
        TreeFrame frame = pending[pending.count() - 1];
        pending.SetCount(pending.count() - 1);
        link = frame.link;
        lo = frame.lo;
        hi = frame.hi;
    }
}

void ArithModel::Reset(int32_t symbols) {
    assert(symbols >= 0);
    frequency_.SetCount(symbols + 1);
    cumulative_.SetCount((symbols + kLanes) / kLanes * kLanes);
    for (int32_t k = 0; k < symbols; ++k) {
        frequency_[k] = 1;
        cumulative_[k] = symbols - k;
    }
    for (int32_t k = symbols; k < cumulative_.count(); ++k) cumulative_[k] = 0;
    frequency_[symbols] = 0;
    symbols_ = symbols;
}

void ArithModel::Rescale() {
    constexpr int32_t kRounding = 1 << (kRescaleShift - 1);
    int32_t sum = 0;
    for (int32_t k = symbols_ - 1; k >= 0; --k) {
        int32_t& frequency = frequency_[k];
        int32_t f = (frequency + kRounding) >> kRescaleShift;
        if (f == 0 && frequency != 0) f = 1;
        frequency = f;
        sum += f;
        cumulative_[k] = sum;
    }
}

void ArithIntDecoder::ReadHeader(BitStream& bits) {
    if (!loFixed_) lo_ = ReadPackedSInt(bits);
    int64_t hi = hiFixed_ ? hi_ : static_cast<int64_t>(lo_) + bits.ReadPackedUInt();
    int64_t symbols = hi - lo_;
    if (symbols < 0 || symbols > kMaxSymbols || hi > INT32_MAX) ThrowFileCorrupt();
    hi_ = static_cast<int32_t>(hi);
    budget_ = static_cast<int32_t>(bits.ReadPackedUInt());
    code_ = 0;
    for (int32_t i = 0; i < kCodeBits; ++i) code_ = (code_ << 1) | NextCodeBit(bits);
    model_.Reset(static_cast<int32_t>(symbols));
}

} // namespace vex
