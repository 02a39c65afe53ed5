// Interleaving of plain fields and arithmetic-coder bits in one stream.
//
// The arithmetic decoder pulls its bits one at a time from the same stream
// as every other code: 16 bits (at most its budget) right after its header,
// then, inside every Decode, one bit per renormalisation shift, and nothing
// once its budget is spent. The bits it pulls are not known when the writer
// reaches that point (pending bits, the final flush) and neither is the
// budget, which the header carries. So a writer does not write a coded
// stream directly: it records, in the exact order in which the decoder will
// read, what is read there:
//   - plain fields, written to plain() (bisection codes, range codes,
//     packed integers, floats, unaligned strings ...);
//   - "coder C pulls bits j .. j+n-1 of its sequence here" (the encoder
//     records these itself from Encode and WriteHeader);
//   - "the budget of coder C" (a packed integer written by WriteHeader).
// Once every coder is finished (ArithIntEncoder::Finish), Render writes the
// stream: plain bits as recorded, and at each pull the pulled bits that lie
// below the coder's budget, so that the stream holds exactly the bits that
// decoding consumes, look-ahead included. A body in chunks uses one layout
// per chunk (rendered after all coders are finished, in any order); one
// coder may pull in many layouts, and the chunk length is BitCount().
//
// A block that a reader may pass over by its length (the data of a plug the
// reader may lack) is a nested layout: AddBlock returns it to be filled in
// place, and its prefix (the length code) is written at render time, once
// the block's bit count, coder pulls included, is known.
//
// plain() positions are relative to the layout, not to the file, so aligned
// writes (AlignToByte, aligned strings) do not belong in a layout.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "writer/bit_writer.h"

namespace vex {
namespace writer {

class ArithIntEncoder;

class StreamLayout {
public:
    StreamLayout() = default;
    StreamLayout(const StreamLayout&) = delete;
    StreamLayout& operator=(const StreamLayout&) = delete;

    // Plain fields, in read order.
    BitWriter& plain() { return plain_; }

    // The decoder of `coder` pulls `count` bits here, the first being bit
    // `first` of the coder's sequence (pull indices count from 0 and include
    // the pulls past the budget, which read nothing).
    void AddPulls(const ArithIntEncoder& coder, int64_t first, int64_t count);
    // The coder's bit budget as a packed unsigned integer.
    void AddBudget(const ArithIntEncoder& coder);

    // Writes the prefix of a block of the given rendered size; it must
    // write the same number of bits for the same size.
    using BlockPrefix = std::function<void(BitWriter& out, int64_t blockBits)>;
    // A nested layout, rendered here behind its prefix. The reference stays
    // valid for the life of this layout.
    StreamLayout& AddBlock(BlockPrefix prefix);

    // Bits of the rendered stream; every coder used must be finished.
    int64_t BitCount() const;
    // Appends the rendered stream; every coder used must be finished.
    void Render(BitWriter& out) const;

    bool empty() const { return items_.empty() && plain_.Tell() == 0; }

private:
    struct Item {
        int64_t plainEnd;               // plain bits written before the item
        const ArithIntEncoder* coder;   // null for blocks
        int64_t first;                  // first pull; a block's number
        int64_t count;                  // pulls, or one of the kinds below
    };
    static constexpr int64_t kBudgetItem = -1;
    static constexpr int64_t kBlockItem = -2;
    struct Block {
        BlockPrefix prefix;
        std::unique_ptr<StreamLayout> layout;
    };

    int64_t PrefixBits(const Block& block, int64_t blockBits) const;

    BitWriter plain_;
    std::vector<Item> items_;
    std::vector<Block> blocks_;
};

// Appends bits [from, from + count) of `source` to `out`.
void AppendBitRange(BitWriter& out, const BitWriter& source, int64_t from, int64_t count);

} // namespace writer
} // namespace vex
