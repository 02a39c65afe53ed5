// The bit writer mirrors the bit reader: whatever it writes, a memory
// stream over its bytes reads back field for field; tags carry their body
// length and are closed with zero fill.
#include "writer/bit_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fixtures/error_text.h"
#include "streams/bitstream.h"

namespace vex {
namespace writer {
namespace {

using vex::fixtures::CaughtErrorText;
using vex::ErrorCode;
using vex::fixtures::CaughtErrorCode;

// A read stream over a copy of the writer's bytes, limited to its bits.
struct Reader {
    // The limit is the writer's bit position, not its byte count: after 13 bits there are 2 bytes,
    // but the 3 spare bits stay out of reach. bytes is declared before stream, so the buffer
    // outlives the stream attached to it.
    explicit Reader(const BitWriter& w) : bytes(w.bytes()) {
        stream.Attach(bytes.data(), 0, static_cast<int32_t>(w.Tell()));
    }
    std::vector<uint8_t> bytes;
    MemBitStream stream;
};

enum class Field { Bits, Packed, Float, String, Align };

// value holds the raw bits of a Bits, Packed or Float item; width matters only for Bits, text and
// align only for String.
struct Item {
    Field kind;
    uint32_t value;
    int width;
    std::string text;
    bool align;
};

std::vector<Item> RandomItems(uint32_t seed, int count) {
    std::mt19937 rng(seed);
    auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::vector<Item> items;
    for (int i = 0; i < count; ++i) {
        Item it{static_cast<Field>(uniform(0, 4)), 0, 0, {}, false};
        switch (it.kind) {
        case Field::Bits:
            it.width = uniform(0, 32);
            // A width of 32 needs its own mask, because shifting a 32-bit one by 32 is undefined.
            // Width 5 gives 0x1F and width 0 gives 0, so the value fits its field.
            it.value = static_cast<uint32_t>(rng()) & (it.width == 32 ? 0xFFFFFFFFu : (1u << it.width) - 1u);
            break;
        case Field::Packed:
            // Whole range of sizes, including 0, 1 and 2^31 - 1.
            it.value = uniform(0, 9) == 0 ? 0x7FFFFFFFu : static_cast<uint32_t>(rng()) >> uniform(1, 32 - 1);
            // The shift by 1 to 31 keeps random values below 2^31, which WritePackedUInt refuses.
            // This line then replaces about one value in ten with 0 to 3, sizes the shift alone
            // would seldom give.
            if (uniform(0, 9) == 0) it.value = static_cast<uint32_t>(uniform(0, 3));
            break;
        case Field::Float: it.value = static_cast<uint32_t>(rng()); break;
        case Field::String: {
            int length = uniform(0, 14) == 0 ? uniform(1024, 1300) : uniform(0, 30);
            // Zero is left out of the text, so the '\0' that ExpectItem looks for at the end is
            // the only one.
            for (int k = 0; k < length; ++k) it.text.push_back(static_cast<char>(uniform(1, 255)));
            it.align = uniform(0, 1) == 1;
            break;
        }
        case Field::Align: break;
        }
        items.push_back(std::move(it));
    }
    return items;
}

void WriteItem(BitWriter& w, const Item& it) {
    switch (it.kind) {
    case Field::Bits: w.WriteBits(it.value, it.width); break;
    case Field::Packed: w.WritePackedUInt(it.value); break;
    case Field::Float: {
        float f;
        // The bits are copied, not converted, so the item can be any 32-bit pattern, NaNs
        // included.
        std::memcpy(&f, &it.value, 4);
        w.WriteFloat(f);
        break;
    }
    case Field::String: w.WriteString(it.text, it.align); break;
    case Field::Align: w.AlignToByte(); break;
    }
}

// Reads an item back and checks it against what was written.
void ExpectItem(BitStream& s, const Item& it, size_t index) {
    switch (it.kind) {
    case Field::Bits: ASSERT_EQ(s.ReadBits(it.width), it.value) << index; break;
    case Field::Packed: ASSERT_EQ(s.ReadPackedUInt(), it.value) << index; break;
    case Field::Float: {
        float f = s.ReadFloat();
        uint32_t bits;
        // Compared as bits, because a NaN is not equal to itself as a float.
        std::memcpy(&bits, &f, 4);
        ASSERT_EQ(bits, it.value) << index;
        break;
    }
    case Field::String: {
        Array<char> out;
        s.ReadString(out, it.align);
        ASSERT_EQ(out.count(), static_cast<int32_t>(it.text.size()) + 1) << index;
        ASSERT_EQ(std::string(out.data(), it.text.size()), it.text) << index;
        ASSERT_EQ(out[out.count() - 1], '\0');
        break;
    }
    case Field::Align: {
        // The writer's fill is zeros.
        int32_t fill = (8 - s.Tell() % 8) % 8;
        // At bit 13 the fill is (8 - 5) % 8 = 3 bits; at bit 16 the outer remainder turns 8 into
        // 0. Reading the fill as a field lets its content be checked, which a plain AlignToByte
        // would not.
        ASSERT_EQ(s.ReadBits(fill), 0u) << index;
        break;
    }
    }
}

TEST(BitWriterMirror, RandomFieldSequencesReadBack) {
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        std::vector<Item> items = RandomItems(seed, 400);
        BitWriter w;
        // Start off the byte boundary, so that alignment is really tested.
        w.WriteBits(seed, static_cast<int>(seed % 8));
        for (const Item& it : items) WriteItem(w, it);
        // The byte count is the bit count rounded up: 13 bits give (13 + 7) / 8 = 2 bytes.
        EXPECT_EQ(static_cast<int64_t>(w.bytes().size()), (w.Tell() + 7) / 8);

        Reader r(w);
        // The limit is lifted here, yet the read of one more bit at the end of the loop must still
        // raise EndOfData.
        r.stream.SetLimit(kNoLimit);
        r.stream.Skip(static_cast<int32_t>(seed % 8));
        for (size_t i = 0; i < items.size(); ++i) {
            // An ASSERT inside ExpectItem only leaves that function. The wrapper ends the test at
            // the first mismatch, since later items could then be read from the wrong position.
            ASSERT_NO_FATAL_FAILURE(ExpectItem(r.stream, items[i], i)) << "seed " << seed;
        }
        EXPECT_EQ(r.stream.Tell(), w.Tell());
        EXPECT_EQ(CaughtErrorCode([&] { r.stream.ReadBits(1); }), ErrorCode::EndOfData);
    }
}

TEST(BitWriterTag, LengthCountsTheBodyAndFillFollowsIt) {
    BitWriter w;
    BitWriter::TagMark outer = w.BeginTag("gp");
    w.WriteBits(1, 3);  // the inner tag starts off the byte boundary
    BitWriter::TagMark inner = w.BeginTag("bbox");
    w.WriteBits(0x1ABC, 13);
    w.EndTag(inner);
    w.WriteBits(5, 3);
    // Tags close in reverse order, inner before outer, so the outer length takes in the whole
    // inner tag.
    w.EndTag(outer);
    EXPECT_EQ(w.Tell() % 8, 0);

    Reader r(w);
    BitStream& s = r.stream;
    Array<char> name;
    s.ReadString(name, true);
    EXPECT_STREQ(name.data(), "gp");
    int32_t outerLength = static_cast<int32_t>(s.ReadBits(32));
    int32_t outerStart = s.Tell();
    EXPECT_EQ(outerStart % 8, 0);
    EXPECT_EQ(s.ReadBits(3), 1u);
    s.ReadString(name, true);
    EXPECT_STREQ(name.data(), "bbox");
    EXPECT_EQ(s.ReadBits(32), 13u);
    int32_t innerStart = s.Tell();
    EXPECT_EQ(innerStart % 8, 0);
    EXPECT_EQ(s.ReadBits(13), 0x1ABCu);
    EXPECT_EQ(s.ReadBits(3), 0u);  // fill, not counted in the length
    // The 13 body bits and 3 fill bits make 16, so the outer body goes on at a byte boundary.
    EXPECT_EQ(s.Tell(), innerStart + 16);
    EXPECT_EQ(s.ReadBits(3), 5u);
    // The outer length covers its first 3 bits, the inner tag with its fill and the last 3 bits,
    // but not the fill that closes the outer tag itself.
    EXPECT_EQ(outerLength, s.Tell() - outerStart);
    s.AlignToByte();
    EXPECT_EQ(s.Tell(), w.Tell());
}

TEST(BitWriterTag, PatchOverwritesExactlyTheGivenBits) {
    BitWriter w;
    w.WriteBits(0xFFFFFFFFu, 32);
    w.WriteBits(0xFFFFFFFFu, 32);
    // The patch covers bits 5 to 36 and so crosses from the first 32-bit field into the second.
    // The 5 ones before it and the 27 after it must survive: 5 + 32 + 27 = 64.
    w.PatchBits(5, 0x12345678u, 32);
    Reader r(w);
    EXPECT_EQ(r.stream.ReadBits(5), 0x1Fu);
    EXPECT_EQ(r.stream.ReadBits(32), 0x12345678u);
    EXPECT_EQ(r.stream.ReadBits(27), 0x7FFFFFFu);
}

TEST(BitWriterAppend, KeepsEveryBitAtAnyOffset) {
    for (int lead = 0; lead < 8; ++lead) {
        BitWriter part;
        part.WriteBits(0x2D, 7);
        part.WriteString("xyz", false);
        BitWriter w;
        // The value is wider than the field on purpose of the check below: with lead 3 only the
        // low 3 bits, 7, may come back.
        w.WriteBits(0x7F, lead);
        w.Append(part);
        // The source grows while it is being copied here, so Append must take only the bits
        // present at the start; the total is then exactly twice the first copy.
        w.Append(w);  // doubling itself is safe
        ASSERT_EQ(w.Tell(), 2 * (lead + part.Tell()));
        Reader r(w);
        for (int copy = 0; copy < 2; ++copy) {
            EXPECT_EQ(r.stream.ReadBits(lead), lead == 0 ? 0u : (0x7Fu & ((1u << lead) - 1u)));
            EXPECT_EQ(r.stream.ReadBits(7), 0x2Du);
            Array<char> out;
            r.stream.ReadString(out, false);
            EXPECT_STREQ(out.data(), "xyz");
        }
    }
}

TEST(BitWriterErrors, RequestsTheFormatCannotHoldRaise) {
    BitWriter w;
    // These 8 bits give the patch calls a range to miss and the last check a position that must
    // not move.
    w.WriteBits(0, 8);
    EXPECT_EQ(CaughtErrorText([&] { w.WritePackedUInt(0x80000000u); }), "BitWriter: packed integer too large");
    EXPECT_EQ(CaughtErrorText([&] { w.WriteBits(0, 33); }), "BitWriter: field width outside 0 to 32");
    EXPECT_EQ(CaughtErrorText([&] { w.WriteBits(0, -1); }), "BitWriter: field width outside 0 to 32");
    // Bits 1 to 8 are asked for, but the last written bit is 7.
    EXPECT_EQ(CaughtErrorText([&] { w.PatchBits(1, 0, 8); }), "BitWriter: patch outside the written bits");
    EXPECT_EQ(CaughtErrorText([&] { w.PatchBits(-1, 0, 1); }), "BitWriter: patch outside the written bits");
    EXPECT_EQ(CaughtErrorText([&] { w.AppendBits(nullptr, -5); }), "BitWriter: negative bit count");
    // Nothing was written by the refused calls.
    EXPECT_EQ(w.Tell(), 8);
}

} // namespace
} // namespace writer
} // namespace vex
