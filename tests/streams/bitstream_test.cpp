// Bit stream reader: bit order, packed integers, strings, windows, modes,
// chunked transfers and the guards against hostile counts.
#include "streams/bitstream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace vex {
namespace {

// A read stream over a copy of the given bytes (the window's memory is
// owned by the fixture object, so it outlives the stream).
struct ByteSource {
    explicit ByteSource(std::vector<uint8_t> b, int32_t bits = -1) : bytes(std::move(b)) {
        stream.Attach(bytes.data(), 0, bits < 0 ? static_cast<int32_t>(bytes.size() * 8) : bits);
    }
    std::vector<uint8_t> bytes;
    MemBitStream stream;
};

template <class F>
std::string ErrorText(F&& f) {
    try {
        f();
    } catch (const ErrorX& e) {
        return std::string(e.where() ? e.where() : "") + ": " + (e.what() ? e.what() : "");
    }
    return "no error";
}

TEST(BitStreamRead, FieldsAreAssembledLeastSignificantBitFirst) {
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
            if (n == 32) { ASSERT_EQ(Peek32(bytes.data(), p), expect); }
            if (n == 8) { ASSERT_EQ(Peek8(bytes.data(), p), expect); }
            if (n == 5) { ASSERT_EQ(Peek5(bytes.data(), p), expect); }
            if (n == 4) { ASSERT_EQ(Peek4(bytes.data(), p), expect); }
        }
    }
}

TEST(BitStreamRead, PackedUIntCodes) {
    struct Case {
        std::vector<uint8_t> bytes;
        uint32_t value;
        int32_t bits;
    };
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
    EXPECT_EQ(ErrorText([&] { s.ReadBits(1); }), "BitStream: unexpected eof");
}

TEST(BitStreamRead, HostileCountsRaise) {
    ByteSource src({1, 2, 3, 4});
    BitStream& s = src.stream;
    EXPECT_EQ(ErrorText([&] { s.ReadBits(33); }), "BitStream: ReadBits: Invalid parameter");
    EXPECT_EQ(ErrorText([&] { s.ReadBits(-1); }), "BitStream: ReadBits: Invalid parameter");
    EXPECT_EQ(ErrorText([&] { s.Skip(-8); }), "BitStream: Skip: Invalid parameter");
    uint8_t out[4];
    EXPECT_EQ(ErrorText([&] { s.Get(out, 0, -1); }), "BitStream: Get: Invalid parameter");
    EXPECT_EQ(ErrorText([&] { s.Skip(0x7FFFFFFF); }), "BitStream: unexpected eof");
    EXPECT_EQ(ErrorText([&] { s.DropConsumed(1000); }), "BitStream: DropConsumed: Invalid parameter");
    EXPECT_EQ(ErrorText([&] { s.Rewind(1 << 30); }), "BitStream: Rewind: Invalid parameter");
    MemBitStream w;
    EXPECT_EQ(ErrorText([&] { w.Attach(src.bytes.data(), -8, 16); }), "BitStream: Attach: Invalid parameter");
    EXPECT_EQ(ErrorText([&] { w.Attach(src.bytes.data(), 16, 8); }), "BitStream: Attach: Invalid parameter");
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

} // namespace
} // namespace vex
