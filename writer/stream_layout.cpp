/*
 * Records what a decoder will read, in read order, and turns that record into bits later. Plain
 * bits gather in one buffer, while pulls, budgets and nested blocks become items stamped with the
 * plain position they follow. BitCount and Render walk the items by the same rules, so a length
 * from one matches what the other writes. Both throw if they meet a coder that is not finished.
 */
#include "writer/stream_layout.h"

#include <algorithm>
#include <cassert>

#include "runtime/errors.h"
#include "streams/bitstream.h"
#include "writer/int_encoders.h"

namespace vex {
namespace writer {

namespace {
constexpr const char* kLayoutWhere = "StreamLayout";
constexpr const char* kNotFinished = "coder not finished before rendering";
// Bits moved per step when copying ranges; a field of this width at any
// shift spans at most four bytes.
constexpr int kCopyChunk = 24;
// Size field of a packed unsigned integer.
constexpr int32_t kPackedSizeBits = 5;

// Joins bytes low byte first, then shifts and masks. For pos 13 and n 24, byte is 1, shift is 5
// and needed is (5 + 24 + 7) / 8 = 4, which still fits the 32-bit word.
uint32_t BitsAt(const std::vector<uint8_t>& bytes, int64_t pos, int n) {
    size_t byte = static_cast<size_t>(pos >> 3);
    int shift = static_cast<int>(pos & 7);
    size_t needed = static_cast<size_t>((shift + n + 7) / 8);
    uint32_t word = 0;
    for (size_t i = 0; i < needed; ++i) word |= static_cast<uint32_t>(bytes[byte + i]) << (8 * i);
    return (word >> shift) & ((1u << n) - 1u);
}

void RequireFinished(const ArithIntEncoder& coder) {
    if (!coder.finished()) throw ErrorX(kLayoutWhere, kNotFinished);
}

// Pulls of [first, first + count) that read real bits: those below the budget.
int64_t PulledBits(const ArithIntEncoder& coder, int64_t first, int64_t count) {
    // With a budget of 20, ten pulls from 16 yield 4 bits; a range starting at or past 20 yields
    // 0, not a negative count.
    int64_t end = std::min<int64_t>(first + count, coder.budget());
    return end > first ? end - first : 0;
}
} // namespace

void AppendBitRange(BitWriter& out, const BitWriter& source, int64_t from, int64_t count) {
    if (count == 0) return;
    assert(from >= 0 && count >= 0 && from + count <= source.Tell());
    const std::vector<uint8_t>& bytes = source.bytes();
    while (count > 0) {
        int n = static_cast<int>(std::min<int64_t>(count, kCopyChunk));
        out.WriteBits(BitsAt(bytes, from, n), n);
        from += n;
        count -= n;
    }
}

void StreamLayout::AddPulls(const ArithIntEncoder& coder, int64_t first, int64_t count) {
    if (count <= 0) return;
    // Consecutive pulls of one coder with nothing in between form one item.
    if (!items_.empty()) {
        Item& last = items_.back();
        // A budget item can hold the same coder, so it needs its own test; a block's null coder
        // already fails the first one. An unchanged plainEnd shows that no plain bits came
        // between.
        if (last.coder == &coder && last.count != kBudgetItem && last.plainEnd == plain_.Tell() &&
            last.first + last.count == first) {
            last.count += count;
            return;
        }
    }
    // Only the coder's address is kept, so the coder must outlive BitCount and Render.
    items_.push_back(Item{plain_.Tell(), &coder, first, count});
}

void StreamLayout::AddBudget(const ArithIntEncoder& coder) {
    items_.push_back(Item{plain_.Tell(), &coder, 0, kBudgetItem});
}

StreamLayout& StreamLayout::AddBlock(BlockPrefix prefix) {
    // The layout sits behind a pointer, so the returned reference survives growth of blocks_; the
    // item refers to the block by index for the same reason.
    blocks_.push_back(Block{std::move(prefix), std::make_unique<StreamLayout>()});
    items_.push_back(Item{plain_.Tell(), nullptr, static_cast<int64_t>(blocks_.size() - 1), kBlockItem});
    return *blocks_.back().layout;
}

// Measures the prefix by running it into a scratch writer. Render runs it again, so the callback
// must be repeatable.
int64_t StreamLayout::PrefixBits(const Block& block, int64_t blockBits) const {
    BitWriter scratch;
    block.prefix(scratch, blockBits);
    return scratch.Tell();
}

int64_t StreamLayout::BitCount() const {
    int64_t total = plain_.Tell();
    for (const Item& item : items_) {
        if (item.count == kBlockItem) {
            const Block& block = blocks_[static_cast<size_t>(item.first)];
            int64_t inner = block.layout->BitCount();
            total += PrefixBits(block, inner) + inner;
            continue;
        }
        RequireFinished(*item.coder);
        if (item.count == kBudgetItem) {
            uint32_t budget = static_cast<uint32_t>(item.coder->budget());
            int32_t k = SignificantBits(budget);
            // Must equal what WritePackedUInt emits in Render, or block lengths go wrong. For k =
            // 5 the cost is 5 + 4 = 9 bits; for k of 0 or 1 the size field stands alone.
            total += kPackedSizeBits + (k > 1 ? k - 1 : 0);
        } else {
            total += PulledBits(*item.coder, item.first, item.count);
        }
    }
    return total;
}

void StreamLayout::Render(BitWriter& out) const {
    int64_t plainPos = 0;
    for (const Item& item : items_) {
        // Plain bits recorded since the previous item go out first, which restores the read order.
        AppendBitRange(out, plain_, plainPos, item.plainEnd - plainPos);
        plainPos = item.plainEnd;
        if (item.count == kBlockItem) {
            const Block& block = blocks_[static_cast<size_t>(item.first)];
            int64_t inner = block.layout->BitCount();
            block.prefix(out, inner);
            block.layout->Render(out);
            continue;
        }
        RequireFinished(*item.coder);
        if (item.count == kBudgetItem) {
            out.WritePackedUInt(static_cast<uint32_t>(item.coder->budget()));
        } else {
            AppendBitRange(out, item.coder->bits(), item.first, PulledBits(*item.coder, item.first, item.count));
        }
    }
    // Plain bits written after the last item belong to no item and would be lost without this
    // copy.
    AppendBitRange(out, plain_, plainPos, plain_.Tell() - plainPos);
}

} // namespace writer
} // namespace vex
