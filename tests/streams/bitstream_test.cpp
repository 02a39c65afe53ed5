// Bit stream reader: bit order, packed integers, strings, windows, modes,
// chunked transfers and the guards against hostile counts.
#include "streams/bitstream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fixtures/error_text.h"
#include "writer/bit_writer.h"

namespace vex {
namespace {

// A read stream over a copy of the given bytes (the window's memory is
// owned by the fixture object, so it outlives the stream).
struct ByteSource {
    // The body attaches only after bytes has taken over the data, since the stream reads straight
    // from that memory: resizing bytes afterwards could leave it pointing at freed storage. A
    // negative bits takes the whole vector.
    explicit ByteSource(std::vector<uint8_t> b, int32_t bits = -1) : bytes(std::move(b)) {
        stream.Attach(bytes.data(), 0, bits < 0 ? static_cast<int32_t>(bytes.size() * 8) : bits);
    }
    std::vector<uint8_t> bytes;
    MemBitStream stream;
};

// Packs (value, width) fields least significant bit first: an independent
// reference for building inputs bit by bit.
std::vector<uint8_t> Pack(std::initializer_list<std::pair<uint32_t, int>> fields) {
    // Bit i of a value lands at the running position, so {2, 5} followed by {1, 1} sets bits 1 and
    // 5 and gives the byte 0x22. Widths may not exceed 32, as the value is shifted by up to width
    // - 1.
    std::vector<uint8_t> out;
    int64_t pos = 0;
    for (auto [value, width] : fields) {
        for (int i = 0; i < width; ++i, ++pos) {
            // A byte is added only when a bit falls into it, so a zero width adds nothing and
            // unused high bits of the last byte stay zero.
            if (pos / 8 >= static_cast<int64_t>(out.size())) out.push_back(0);
            if ((value >> i) & 1u) out[pos / 8] |= static_cast<uint8_t>(1u << (pos % 8));
        }
    }
    return out;
}

using vex::fixtures::CaughtErrorText;
using vex::ErrorCode;
using vex::fixtures::CaughtErrorCode;
using vex::writer::BitWriter;

// A read stream over the bits a writer wrote.
ByteSource Written(const BitWriter& w) { return ByteSource(w.bytes(), static_cast<int32_t>(w.Tell())); }

// Copies n bits of value into a write-mode stream the way the container
// collects bytes: through a pointer the stream hands out.
void TakeBits(BitStream& s, uint32_t value, int32_t n) {
    BitStream::BitPointer p = s.TakePointer(n);
    PokeBits(p.bytes, p.bitOffset, value, n);
}

TEST(BitStreamRead, FieldsAreAssembledLeastSignificantBitFirst) {
    // 0xB4 is 10110 100 in binary: the low three bits give 4 and the upper five 22. The last field
    // lies wholly in the second byte.
    ByteSource src({0xB4, 0x01});
    EXPECT_EQ(src.stream.ReadBits(3), 4u);
    EXPECT_EQ(src.stream.ReadBits(5), 22u);
    EXPECT_EQ(src.stream.ReadBits(8), 1u);
    EXPECT_EQ(src.stream.Tell(), 16);
}

TEST(BitStreamRead, WordAtByteBoundaryIsLittleEndian) {
    ByteSource src({0x78, 0x6F, 0x66, 0x20});
    EXPECT_EQ(src.stream.ReadBits(32), 0x20666F78u);
}

TEST(BitStreamRead, EveryWidthAndShiftMatchesBitByBitReference) {
    // Long enough that both the word-load path and the exact tail path run.
    std::vector<uint8_t> bytes(40);
    uint32_t seed = 12345;
    for (auto& b : bytes) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<uint8_t>(seed >> 16);
    }
    auto bit = [&](int32_t k) { return (bytes[k / 8] >> (k % 8)) & 1u; };
    const int32_t total = static_cast<int32_t>(bytes.size() * 8);
    for (int32_t n = 0; n <= 32; ++n) {
        for (int32_t p = 0; p + n <= total; p += 3) {
            uint32_t expect = 0;
            for (int32_t i = 0; i < n; ++i) expect |= bit(p + i) << i;
            ByteSource src(bytes);
            src.stream.Skip(p);
            ASSERT_EQ(src.stream.ReadBits(n), expect) << "n=" << n << " p=" << p;
            ASSERT_EQ(PeekBits(bytes.data(), p, n), expect);
        }
    }
}

TEST(BitStreamRead, PackedUIntCodes) {
    struct Case {
        std::vector<uint8_t> bytes;
        uint32_t value;
        int32_t bits;
    };
    // A code is a 5-bit size, then size - 1 mantissa bits below an implied leading one; sizes 0
    // and 1 stand for the values 0 and 1 with no mantissa. The bit counts follow from that: 5 for
    // the small values, 5 + 2 for size 3, and 5 + 30 for size 31.
    const Case cases[] = {
        {{0x00}, 0, 5},
        {{0x01}, 1, 5},
        // size 3, then mantissa bits 1, 0: value 4 | 1 = 5.
        {{0x03 | (1 << 5)}, 5, 7},
        // size 31 and 30 one bits: the largest code.
        {{0xFF, 0xFF, 0xFF, 0xFF, 0x07}, 0x7FFFFFFFu, 35},
    };
    for (const Case& c : cases) {
        ByteSource src(c.bytes);
        EXPECT_EQ(src.stream.ReadPackedUInt(), c.value);
        EXPECT_EQ(src.stream.Tell(), c.bits);
    }
}

TEST(BitStreamRead, ZeroCountsNeverUnderflow) {
    MemBitStream s;
    s.Reset(kModeRead);
    EXPECT_EQ(s.ReadBits(0), 0u);
    s.Skip(0);
    EXPECT_EQ(s.Tell(), 0);
    EXPECT_EQ(CaughtErrorCode([&] { s.ReadBits(1); }), ErrorCode::EndOfData);
}

TEST(BitStreamRead, HostileCountsRaise) {
    ByteSource src({1, 2, 3, 4});
    BitStream& s = src.stream;
    EXPECT_EQ(CaughtErrorCode([&] { s.ReadBits(33); }), ErrorCode::BadFieldWidth);
    EXPECT_EQ(CaughtErrorCode([&] { s.ReadBits(-1); }), ErrorCode::BadFieldWidth);
    EXPECT_EQ(CaughtErrorCode([&] { s.Skip(-8); }), ErrorCode::BadSkip);
    uint8_t out[4];
    EXPECT_EQ(CaughtErrorCode([&] { s.Get(out, 0, -1); }), ErrorCode::BadGet);
    // A positive count is legal in itself, so this fails for want of data, with only 32 bits
    // there. Adding such a count to a position must not overflow into a value that passes the
    // check.
    EXPECT_EQ(CaughtErrorCode([&] { s.Skip(0x7FFFFFFF); }), ErrorCode::EndOfData);
    // DropConsumed counts bytes and Rewind counts bits, and neither may reach beyond what has been
    // read, which is nothing at this point.
    EXPECT_EQ(CaughtErrorCode([&] { s.DropConsumed(1000); }), ErrorCode::BadDropConsumed);
    EXPECT_EQ(CaughtErrorCode([&] { s.Rewind(1 << 30); }), ErrorCode::BadRewind);
    MemBitStream w;
    EXPECT_EQ(CaughtErrorCode([&] { w.Attach(src.bytes.data(), -8, 16); }), ErrorCode::BadAttach);
    EXPECT_EQ(CaughtErrorCode([&] { w.Attach(src.bytes.data(), 16, 8); }), ErrorCode::BadAttach);
}

TEST(BitStreamRead, FloatIsLittleEndianSingle) {
    float f = -1.5f;
    std::vector<uint8_t> bytes(5);
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    // Shifted by 3 bits to exercise an unaligned float.
    uint64_t word = static_cast<uint64_t>(bits) << 3;
    for (int i = 0; i < 5; ++i) bytes[i] = static_cast<uint8_t>(word >> (8 * i));
    ByteSource src(bytes);
    src.stream.Skip(3);
    EXPECT_EQ(src.stream.ReadFloat(), -1.5f);
}

// ---- Strings ----

TEST(BitStreamString, AlignedStringSkipsFillFromAbsolutePosition) {
    // 8 filler bits, then a string at absolute position 13 after 5 more
    // bits: length code (size 2, mantissa 0 = 2) takes bits 13..18, fill
    // bits 19..23, characters from bit 24.
    std::vector<uint8_t> bytes = Pack({{0xAA, 8}, {0x15, 5}, {2, 5}, {0, 1}, {0x1F, 5}, {'h', 8}, {'i', 8}});
    // The fill bits are ones, so a reader that did not skip them would return wrong characters and
    // stop at bit 35 instead of 40.
    ByteSource src(bytes);
    src.stream.Skip(13);
    Array<char> out;
    src.stream.ReadString(out, true);
    ASSERT_EQ(out.count(), 3);
    EXPECT_STREQ(out.data(), "hi");
    EXPECT_EQ(src.stream.Tell(), 40);
}

TEST(BitStreamString, UnalignedStringStartsRightAfterTheLength) {
    // Size 2 with mantissa 1 is length 3. The length code takes bits 3 to 8, so the characters run
    // from bit 9 to bit 32 and each one crosses a byte boundary.
    std::vector<uint8_t> bytes = Pack({{0, 3}, {2, 5}, {1, 1}, {'o', 8}, {'k', 8}, {'!', 8}});
    ByteSource src(bytes);
    src.stream.Skip(3);
    Array<char> out;
    src.stream.ReadString(out, false);
    EXPECT_STREQ(out.data(), "ok!");
    EXPECT_EQ(src.stream.Tell(), 3 + 6 + 24);
}

TEST(BitStreamString, EmptyStringIsOneZeroByte) {
    ByteSource src(Pack({{0, 5}}));
    Array<char> out;
    out.SetCount(7);
    src.stream.ReadString(out, true);
    ASSERT_EQ(out.count(), 1);
    EXPECT_EQ(out[0], '\0');
}

TEST(BitStreamString, Errors) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int32_t limit;
        std::string error;
        int32_t tellAfter;  // length code and fill are consumed, nothing more
    };
    const Case cases[] = {
        // Length 3 (size 2, mantissa 1) but only 2 bytes allowed before the limit.
        {"past limit", Pack({{2, 5}, {1, 1}, {0, 2}, {'a', 8}, {'b', 8}, {'c', 8}}), 24, "ReadString: invalid string length", 8},
        {"zero inside", Pack({{2, 5}, {1, 1}, {0, 2}, {'a', 8}, {0, 8}, {'c', 8}}), kNoLimit,
         "ReadString: NULL in the middle of string", 32},
        // Length 2^20 with no limit: the data ends first.
        {"beyond data", Pack({{21, 5}, {0, 20}, {0, 7}, {'a', 8}}), kNoLimit, "BitStream: unexpected eof", -1},
        // Length 2^30 exceeds what any 32-bit position can reach.
        {"unreachable", Pack({{31, 5}, {0, 30}, {0, 5}}), kNoLimit, "ReadString: invalid string length", 40},
    };
    for (const Case& c : cases) {
        ByteSource src(c.bytes);
        // With kNoLimit the 2^20 characters fail only when the data runs out, while 2^30
        // characters, or 2^33 bits, are refused from the length alone. In the first case the limit
        // leaves 24 - 8 = 16 bits for 24 bits of text.
        src.stream.SetLimit(c.limit);
        Array<char> out;
        EXPECT_EQ(CaughtErrorText([&] { src.stream.ReadString(out, true); }), c.error) << c.name;
        // -1 leaves the position unchecked. A refused length stops right after code and fill, at
        // bit 8 or 40; the embedded zero is reported with all three characters consumed, at 8 + 24
        // = 32.
        if (c.tellAfter >= 0) {
            EXPECT_EQ(src.stream.Tell(), c.tellAfter) << c.name;
        }
    }
}

TEST(BitStreamString, LongStringsAreReadByteByByte) {
    // 1024 bytes and more go the byte-at-a-time way, with the same checks.
    for (int32_t length : {1023, 1024, 3000}) {
        std::string text(static_cast<size_t>(length), 'x');
        for (int32_t i = 0; i < length; ++i) text[static_cast<size_t>(i)] = static_cast<char>('a' + i % 26);
        BitWriter w;
        w.WriteBits(5, 3);
        w.WriteString(text, true);
        ByteSource src = Written(w);
        src.stream.Skip(3);
        Array<char> out;
        src.stream.ReadString(out, true);
        ASSERT_EQ(out.count(), length + 1);
        EXPECT_EQ(std::string(out.data()), text);
        EXPECT_EQ(src.stream.Tell(), src.stream.limit());

        text[static_cast<size_t>(length) / 2] = '\0';
        BitWriter zero;
        zero.WriteString(text, false);
        ByteSource bad = Written(zero);
        EXPECT_EQ(CaughtErrorCode([&] { bad.stream.ReadString(out, false); }), ErrorCode::NulInString);
    }
}

// ---- Modes ----

TEST(BitStreamMode, ResetTransitions) {
    MemBitStream s;
    EXPECT_EQ(s.mode(), kModeInitial);
    s.Reset(kModeWrite);
    TakeBits(s, 0xABCDE, 20);
    s.Reset(kModeRead);
    EXPECT_EQ(s.limit(), 20);
    EXPECT_EQ(s.BitsInBuffer(), 20);
    EXPECT_EQ(s.ReadBits(20), 0xABCDEu);
    EXPECT_EQ(CaughtErrorCode([&] { s.ReadBits(1); }), ErrorCode::EndOfData);
    // Read to read rewinds, keeping the data.
    s.Reset(kModeRead);
    EXPECT_EQ(s.ReadBits(4), 0xEu);
    // Write then initial: what was written stays as the data.
    s.Reset(kModeWrite);
    TakeBits(s, 0x5, 3);
    s.Reset(kModeInitial);
    EXPECT_EQ(s.limit(), 3);
    EXPECT_EQ(s.buffer.end, 3);
    // Initial to read: no limit, end = pos (here 0).
    s.Reset(kModeRead);
    EXPECT_EQ(s.limit(), kNoLimit);
    EXPECT_EQ(s.BitsInBuffer(), 0);
    EXPECT_EQ(CaughtErrorCode([&] { s.Reset(13); }), ErrorCode::BadStreamMode);
    EXPECT_EQ(s.mode(), kModeRead);
}

TEST(BitStreamMode, WriteModeFillIsZeroAndSkipPassesOver) {
    MemBitStream s;
    s.Reset(kModeWrite);
    // Bytes collected before hold ones, so that the fill must clear them.
    TakeBits(s, 0xFFFFFFFF, 32);
    s.Reset(kModeWrite);
    TakeBits(s, 1, 1);
    s.AlignToByte();  // 7 zero bits
    TakeBits(s, 0xA5, 8);
    s.Skip(4);  // passed over, not written
    TakeBits(s, 0x3, 2);
    EXPECT_EQ(s.Tell(), 22);
    s.Reset(kModeRead);
    EXPECT_EQ(s.limit(), 22);
    EXPECT_EQ(s.ReadBits(8), 1u);
    EXPECT_EQ(s.ReadBits(8), 0xA5u);
    s.Skip(4);
    EXPECT_EQ(s.ReadBits(2), 3u);
}

TEST(BitStreamMode, CollectingGrowsTheOwnedBuffer) {
    MemBitStream s;
    s.Reset(kModeWrite);
    const int32_t kFields = 5000;  // 5000 x 13 bits, far beyond 1024 bytes
    for (int32_t i = 0; i < kFields; ++i) TakeBits(s, static_cast<uint32_t>(i * 7919) & 0x1FFF, 13);
    EXPECT_GE(s.buffer.capacity, kFields * 13);
    s.Reset(kModeRead);
    for (int32_t i = 0; i < kFields; ++i) ASSERT_EQ(s.ReadBits(13), static_cast<uint32_t>(i * 7919) & 0x1FFF);
}

// ---- Windows, attachment and buffer management ----

TEST(BitStreamWindow, ReadsExactlyItsBitsAndLeavesTheSourceAlone) {
    std::vector<uint8_t> bytes(16);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(0x11 * (i + 1));
    ByteSource src(bytes);
    src.stream.Skip(4);
    MemBitStream window;
    window.AttachWindow(src.stream, 40);
    EXPECT_EQ(src.stream.Tell(), 4);
    EXPECT_EQ(window.Tell(), 4);
    EXPECT_EQ(window.limit(), 44);
    EXPECT_EQ(window.ReadBits(32), PeekBits(bytes.data(), 4, 32));
    window.Rewind(32);  // the bits are still in the buffer: read them again
    EXPECT_EQ(window.ReadBits(32), PeekBits(bytes.data(), 4, 32));
    EXPECT_EQ(window.ReadBits(8), PeekBits(bytes.data(), 36, 8));
    EXPECT_EQ(CaughtErrorCode([&] { window.ReadBits(1); }), ErrorCode::EndOfData);
    EXPECT_EQ(src.stream.ReadBits(4), 1u);
    // A window cannot reach past the source's data.
    EXPECT_EQ(CaughtErrorCode([&] { window.AttachWindow(src.stream, 200); }), ErrorCode::EndOfData);
    // Writing or growing borrowed memory is refused.
    window.AttachWindow(src.stream, 16);
    EXPECT_EQ(CaughtErrorCode([&] { window.TakePointer(64); }), ErrorCode::ReadOnlyMemory);
    EXPECT_EQ(CaughtErrorCode([&] { window.Provide(17); }), ErrorCode::ProvideBufferTooSmall);
    window.Reset(kModeWrite);
    EXPECT_EQ(CaughtErrorCode([&] { window.Skip(32); }), ErrorCode::ReadOnlyMemory);
    EXPECT_EQ(CaughtErrorCode([&] { window.TakePointer(32); }), ErrorCode::ReadOnlyMemory);
}

TEST(BitStreamWindow, SkipOverTinyWindowStillMoves) {
    // Only six of the byte's eight bits belong to the stream, so after 5 + 1 bits the next skip
    // raises although the byte goes on.
    ByteSource src({0xFF}, 6);
    src.stream.Skip(5);
    EXPECT_EQ(src.stream.Tell(), 5);
    EXPECT_EQ(src.stream.ReadBits(1), 1u);
    EXPECT_EQ(CaughtErrorCode([&] { src.stream.Skip(1); }), ErrorCode::EndOfData);
}

TEST(BitStreamBuffer, DropConsumedKeepsTellAndData) {
    std::vector<uint8_t> bytes = {1, 2, 3, 4, 5, 6};
    MemBitStream s;
    s.Reset(kModeRead);
    s.AppendBytes(bytes.data(), 6);
    s.Skip(21);
    int32_t next = static_cast<int32_t>(PeekBits(bytes.data(), 21, 11));
    // Dropping two bytes moves the unread data to the front: pos falls from 21 to 5, the base
    // rises to 16, and Tell, their sum, stays 21.
    s.DropConsumed(2);
    EXPECT_EQ(s.buffer.pos, 5);
    EXPECT_EQ(s.Tell(), 21);
    EXPECT_EQ(s.basePosition(), 16);
    EXPECT_EQ(s.BitsInBuffer(), 48 - 21);
    EXPECT_EQ(static_cast<int32_t>(s.ReadBits(11)), next);
    // Reset forgets the dropped bytes.
    s.Reset(kModeRead);
    EXPECT_EQ(s.Tell(), 0);
    EXPECT_EQ(s.ReadBits(8), 3u);
}

TEST(BitStreamBuffer, AppendBytesBehindAnUnalignedEnd) {
    MemBitStream s;
    s.Reset(kModeWrite);
    TakeBits(s, 0x5, 3);
    s.Reset(kModeRead);
    const uint8_t more[] = {0xC3, 0x81};
    s.AppendBytes(more, 2);
    EXPECT_EQ(s.BitsInBuffer(), 19);
    EXPECT_EQ(s.ReadBits(3), 5u);
    EXPECT_EQ(s.ReadBits(16), 0x81C3u);
}

TEST(BitStreamBuffer, ProvideAndTakePointerGrowOwnedBuffers) {
    MemBitStream s;
    s.Reset(kModeWrite);
    // TakePointer in write mode gives room for bytes copied in directly.
    std::vector<uint8_t> payload(5000);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 31);
    // TakePointer counts in bits and moves the position past the reserved span, which is then
    // filled through the pointer. The plain memcpy depends on the span starting at a byte
    // boundary, hence the check of bitOffset.
    BitStream::BitPointer p = s.TakePointer(static_cast<int32_t>(payload.size() * 8));
    ASSERT_EQ(p.bitOffset, 0);
    std::memcpy(p.bytes, payload.data(), payload.size());
    EXPECT_EQ(s.Tell(), 40000);
    s.Reset(kModeRead);
    std::vector<uint8_t> back(payload.size());
    s.Get(back.data(), 0, 40000);
    EXPECT_EQ(back, payload);
    // Provide on an owned read stream needs the bits; the buffer grows with
    // the data, so a stream without a source stays small.
    MemBitStream r;
    r.Reset(kModeRead);
    EXPECT_EQ(CaughtErrorCode([&] { r.Provide(20000); }), ErrorCode::EndOfData);
    EXPECT_LT(r.buffer.capacity, 20000);
    // Data that is there is provided whole, however large.
    MemBitStream full;
    full.Reset(kModeWrite);
    std::memcpy(full.TakePointer(40000).bytes, payload.data(), payload.size());
    full.Reset(kModeRead);
    // Provide makes bits available without consuming them, so the full 40000 are still counted
    // afterwards.
    full.Provide(40000);
    EXPECT_EQ(full.BitsInBuffer(), 40000);
    EXPECT_EQ(CaughtErrorCode([&] { r.Provide(-1); }), ErrorCode::BadProvide);
    EXPECT_EQ(CaughtErrorCode([&] { r.Provide(0x7FFFFFFF); }), ErrorCode::BufferTooLarge);
}

TEST(BitStreamBuffer, ChunkedGetAtOddOffsets) {
    // Copies larger than the stream's first buffer, at pairs of bit offsets
    // in the stream and in the destination.
    std::vector<uint8_t> source(3000);
    for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>((i * 131) ^ (i >> 3));
    const int32_t n = 2900 * 8 + 5;
    for (int32_t streamBit = 0; streamBit < 8; streamBit += 3) {
        for (int32_t outBit = 1; outBit < 8; outBit += 2) {
            BitWriter w;
            w.WriteBits(0, streamBit);
            w.AppendBits(source.data(), n);
            MemBitStream s;
            s.Reset(kModeRead);
            s.AppendBytes(w.bytes().data(), static_cast<int32_t>(w.bytes().size()));
            s.Skip(streamBit);
            std::vector<uint8_t> out(3000, 0xEE);
            s.Get(out.data(), outBit, n);
            for (int32_t k = 0; k < n; k += 1) {
                int32_t to = outBit + k;
                ASSERT_EQ((source[k / 8] >> (k % 8)) & 1, (out[to / 8] >> (to % 8)) & 1) << k;
            }
            // Bits around the copied range are untouched.
            const uint32_t lowMask = (1u << outBit) - 1u;
            EXPECT_EQ(out[0] & lowMask, 0xEE & lowMask);
            int32_t after = outBit + n;
            EXPECT_EQ(out[after / 8] >> (after % 8), 0xEE >> (after % 8));
        }
    }
}

TEST(BitStreamRaw, PokeBitsLeavesNeighboursUnchanged) {
    for (int32_t p = 0; p < 16; ++p) {
        for (int32_t n = 0; n <= 32; n += 5) {
            uint8_t buf[8];
            // 0xA5 mixes zeros and ones, so a poke that clears or sets a neighbour is seen.
            std::memset(buf, 0xA5, sizeof buf);
            PokeBits(buf, p, 0x12345678u, n);
            // Shifting by 32 is undefined, so the full width needs its own mask; a width of 5
            // gives 0x1F and an expected 0x18.
            uint32_t mask = n == 32 ? 0xFFFFFFFFu : (1u << n) - 1u;
            ASSERT_EQ(PeekBits(buf, p, n), 0x12345678u & mask);
            for (int32_t k = 0; k < 64; ++k) {
                if (k >= p && k < p + n) continue;
                ASSERT_EQ((buf[k / 8] >> (k % 8)) & 1, (0xA5 >> (k % 8)) & 1) << p << " " << n << " " << k;
            }
        }
    }
}

TEST(BitStreamRaw, SignificantBits) {
    // The result is the index of the highest set bit plus one, with 0 for zero. It matches the
    // size field of a packed integer: 4 needs size 3, and 32 is beyond what five bits can hold.
    EXPECT_EQ(SignificantBits(0), 0);
    EXPECT_EQ(SignificantBits(1), 1);
    EXPECT_EQ(SignificantBits(3), 2);
    EXPECT_EQ(SignificantBits(4), 3);
    EXPECT_EQ(SignificantBits(0x80000000u), 32);
}

} // namespace
} // namespace vex
