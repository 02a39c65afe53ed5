// Integer codes of compressed mesh bodies: bisection index, range code with
// gap tree, arithmetic coder; writer and reader against each other, against
// hand-made bit patterns and against hostile streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "fixtures/reader_stream.h"
#include "mesh/int_decoders.h"
#include "streams/byte_pipe.h"
#include "streams/pipe_bitstream.h"
#include "writer/bit_writer.h"
#include "writer/int_encoders.h"
#include "writer/stream_layout.h"

namespace vex {
namespace {

// Floors for the random-stream trials (about a third of what their fixed
// seeds give): a change that makes every trial fail early fails them.
constexpr int32_t kMinRandomHeadersRead = 100;
constexpr int64_t kMinRandomValuesDecoded = 20000;
constexpr int32_t kMinHostileHeadersRead = 66;
constexpr int64_t kMinHostileValuesDecoded = 30000;
constexpr int64_t kMinFixedModelValuesDecoded = 12000;

using fixtures::ReaderStream;
using writer::ArithIntEncoder;
using writer::BitWriter;
using writer::RangeEncoder;
using writer::StreamLayout;

BitWriter Bits(std::initializer_list<int> bits) {
    BitWriter w;
    for (int b : bits) w.WriteBit(b != 0);
    return w;
}

// Appends exactly n bits, with a shorter last piece: n = 2000 gives 62 words of 32 bits and then
// 16 bits. The generator is passed by reference, so every call moves on the sequence that the rest
// of the test draws from.
BitWriter RandomBits(std::mt19937& rng, int64_t n) {
    BitWriter w;
    for (int64_t i = 0; i < n; i += 32) {
        int take = static_cast<int>(std::min<int64_t>(32, n - i));
        w.WriteBits(static_cast<uint32_t>(rng()), take);
    }
    return w;
}

// A missing place compares as an empty string on both sides, so a null pointer never reaches the
// string comparison.
void ExpectError(const ErrorX& e, const char* where, const char* what) {
    EXPECT_STREQ(e.where() ? e.where() : "", where ? where : "");
    EXPECT_STREQ(e.what(), what);
}

// ---------------------------------------------------------------- ReadIndex

TEST(DecodersIndex, SmallAlphabetsReadTheDocumentedBits) {
    {
        // An alphabet of one value or fewer, even a negative size, gives 0 without touching the
        // stream. An empty stream proves it, as any read would fail.
        BitWriter empty;
        ReaderStream r(empty);
        EXPECT_EQ(ReadIndex(r.stream, 1), 0);
        EXPECT_EQ(ReadIndex(r.stream, 0), 0);
        EXPECT_EQ(ReadIndex(r.stream, -7), 0);
        EXPECT_EQ(r.stream.Tell(), 0);
    }
    {
        ReaderStream r(Bits({1, 0}));
        EXPECT_EQ(ReadIndex(r.stream, 2), 1);
        EXPECT_EQ(ReadIndex(r.stream, 2), 0);
        EXPECT_EQ(r.stream.Tell(), 2);
    }
    // n = 5: two bits, then a third only when the two-value interval [3, 5) remains.
    struct Case {
        // Three bits are supplied in every case, even where two are enough. The spare one is a 1
        // and must stay unread.
        std::vector<int> bits;
        int32_t index;
        int32_t consumed;
    };
    // For n = 5 the first split is at 2. A 0 leaves [0, 2), which the second bit settles as 0 or
    // 1. A 1 leaves [2, 5), split at 3: a second 0 gives 2, while a second 1 leaves [3, 5) and a
    // third bit picks 3 or 4.
    const Case cases[] = {
        {{0, 0, 1}, 0, 2}, {{0, 1, 1}, 1, 2}, {{1, 0, 1}, 2, 2}, {{1, 1, 0}, 3, 3}, {{1, 1, 1}, 4, 3},
    };
    for (const Case& c : cases) {
        BitWriter w;
        for (int b : c.bits) w.WriteBit(b);
        ReaderStream r(w);
        EXPECT_EQ(ReadIndex(r.stream, 5), c.index);
        EXPECT_EQ(r.stream.Tell(), c.consumed);
    }
}

// Bisection one bit at a time, exactly as defined: the reference for the
// decoders, which take their first decisions from one field.
int64_t LiteralBisection(BitStream& bits, int64_t lo, int64_t hi) {
    while (hi > lo + 1) {
        // The shift rounds down for negative sums too: for [-3, 0) it gives -2, where a division
        // by 2 would give -1. The 64-bit sum cannot overflow for any 32-bit bounds.
        int64_t mid = (lo + hi) >> 1;
        if (bits.ReadBits(1)) lo = mid;
        else hi = mid;
    }
    return lo;
}

TEST(DecodersIndex, EqualsLiteralBisectionOnRandomStreams) {
    std::mt19937 rng(11);
    // Sizes at and beside powers of two are where the code length changes within one alphabet. The
    // last ones exceed a 32-bit count and only fit with a negative lo.
    std::vector<int64_t> sizes = {3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 31, 33, 100, 1000, 65535, 65537,
                                  (1 << 30) + 1, INT32_MAX, int64_t{1} << 31, (int64_t{1} << 32) - 1};
    for (int64_t n = 1; n < 70; ++n) sizes.push_back(n);
    for (int64_t n : sizes) {
        for (int64_t lo : {int64_t{0}, int64_t{-3}, int64_t{-1000001}, int64_t{INT32_MIN}}) {
            // Every value has to fit in 32 bits. The size 2^32 - 1, for instance, runs only with
            // lo = INT32_MIN, where the top value is INT32_MAX - 1.
            if (lo + n - 1 > INT32_MAX) continue;
            // 2560 bits are enough for 60 values of at most 32 bits each, so this test never runs
            // out of data.
            BitWriter w = RandomBits(rng, 64 * 40);
            ReaderStream a(w), b(w);
            for (int i = 0; i < 60; ++i) {
                // ReadIndex covers only intervals that start at 0 and have a 32-bit size; the
                // others go through ReadBisection. Both must agree with the same reference.
                int64_t x = lo == 0 && n <= INT32_MAX ? ReadIndex(a.stream, static_cast<int32_t>(n))
                                                      : ReadBisection(a.stream, lo, lo + n);
                int64_t y = LiteralBisection(b.stream, lo, lo + n);
                ASSERT_EQ(x, y) << "n=" << n << " lo=" << lo;
                // Comparing positions after each value catches a decoder that returns the right
                // value but takes one bit too many or too few.
                ASSERT_EQ(a.stream.Tell(), b.stream.Tell()) << "n=" << n << " lo=" << lo;
                ASSERT_TRUE(x >= lo && x < lo + n);
            }
        }
    }
}

TEST(DecodersIndex, WriterRoundTripAtTheBoundaries) {
    std::vector<std::pair<int32_t, int32_t>> cases;  // (index, n)
    // Small sizes give repeated or impossible indices, which the condition below filters: n = 1
    // offers 0, 1, 0, -1, 0 and keeps the three zeros. Repeats do no harm.
    for (int32_t n : {1, 2, 3, 4, 5, 8, 9, 1000, 1 << 20, INT32_MAX})
        for (int32_t i : {0, 1, n / 2, n - 2, n - 1})
            if (i >= 0 && i < n) cases.push_back({i, n});
    BitWriter w;
    int64_t expected = 0;
    for (auto [i, n] : cases) {
        writer::WriteIndex(w, i, n);
        // BisectionBits predicts the code length independently of the writing, so the sum checks
        // both against each other.
        expected += writer::BisectionBits(i, 0, n);
    }
    EXPECT_EQ(w.Tell(), expected);
    ReaderStream r(w);
    for (auto [i, n] : cases) EXPECT_EQ(ReadIndex(r.stream, n), i) << n;
    EXPECT_EQ(r.stream.Tell(), w.Tell());
    EXPECT_THROW(writer::WriteIndex(w, 5, 5), ErrorX);
    EXPECT_THROW(writer::WriteIndex(w, -1, 5), ErrorX);
}

TEST(DecodersIndex, PackedSignedIntegers) {
    BitWriter w;
    // INT32_MIN is missing on purpose. The sign is a bit of its own in front of the magnitude, and
    // 2^31 is no 32-bit signed magnitude, so the writer refuses it at the end of this test.
    const int32_t values[] = {0, 1, -1, 2, -3, 1000, -65536, INT32_MAX, -INT32_MAX};
    for (int32_t v : values) writer::WritePackedSInt(w, v);
    // A negative zero reads as 0.
    w.WriteBit(true);
    w.WritePackedUInt(0);
    ReaderStream r(w);
    for (int32_t v : values) EXPECT_EQ(ReadPackedSInt(r.stream), v);
    EXPECT_EQ(ReadPackedSInt(r.stream), 0);
    EXPECT_EQ(r.stream.Tell(), w.Tell());
    EXPECT_THROW(writer::WritePackedSInt(w, INT32_MIN), ErrorX);
}

TEST(DecodersIndex, RunningOutOfBitsFailsInTheBitReader) {
    // One bit is there where an index below 1000 needs at least nine. The failure must be the bit
    // reader's own type, not the decoders' complaint about corrupt data.
    ReaderStream r(Bits({1}));
    EXPECT_THROW(ReadIndex(r.stream, 1000), BitStreamX);
}

// ------------------------------------------------------------ RangeDecoder

BitWriter RangeHeader(int32_t lo, uint32_t count) {
    // The alphabet is given as its lowest value and a count, so the decoder's hi is lo + count and
    // is itself not a value.
    BitWriter w;
    writer::WritePackedSInt(w, lo);
    w.WritePackedUInt(count);
    return w;
}

TEST(DecodersRange, CountOneAndTwoReadNoTree) {
    BitWriter w = RangeHeader(42, 1);
    int64_t header = w.Tell();
    ReaderStream r(w);
    RangeDecoder d;
    d.ReadHeader(r.stream);
    // With a single value there is no presence bit to read and no bit per value either, so the
    // position stays at the end of the header.
    EXPECT_EQ(r.stream.Tell(), header);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(d.Decode(r.stream), 42);
    EXPECT_EQ(r.stream.Tell(), header);

    BitWriter w2 = RangeHeader(-7, 2);
    int64_t header2 = w2.Tell();
    // One bit picks each of two values: 1 is the upper one, -6, and 0 the lower one, -7. Had the
    // header taken the first bit as a presence bit, all three values would be shifted.
    for (int b : {1, 0, 1}) w2.WriteBit(b);
    ReaderStream r2(w2);
    RangeDecoder d2;
    d2.ReadHeader(r2.stream);
    EXPECT_EQ(r2.stream.Tell(), header2);
    EXPECT_FALSE(d2.hasTree());
    EXPECT_EQ(d2.Decode(r2.stream), -6);
    EXPECT_EQ(d2.Decode(r2.stream), -7);
    EXPECT_EQ(d2.Decode(r2.stream), -6);
    EXPECT_EQ(r2.stream.Tell(), header2 + 3);
}

// [-3, 0) splits at the floor of the half, -2: -3 costs one bit, -2 and -1 two.
TEST(DecodersRange, NegativeIntervalsSplitAtTheFloorOfTheHalf) {
    BitWriter w = RangeHeader(-3, 3);
    w.WriteBit(false);  // no tree
    // Read as 0, then 1 0, then 1 1. The first bit 0 gives -3; a 1 leaves [-2, 0), split at -1,
    // where 0 gives -2 and 1 gives -1.
    for (int b : {0, 1, 0, 1, 1}) w.WriteBit(b);
    ReaderStream r(w);
    RangeDecoder d;
    d.ReadHeader(r.stream);
    EXPECT_EQ(d.lo(), -3);
    EXPECT_EQ(d.hi(), 0);
    EXPECT_EQ(d.Decode(r.stream), -3);
    EXPECT_EQ(d.Decode(r.stream), -2);
    EXPECT_EQ(d.Decode(r.stream), -1);
    EXPECT_EQ(r.stream.Tell(), w.Tell());
}

// A tree whose first presence bit is 0 is plain bisection of [lo, hi).
TEST(DecodersRange, NoTreeDecodesLikePlainBisection) {
    std::mt19937 rng(5);
    BitWriter w = RangeHeader(-1000, 3001);
    w.WriteBit(false);
    int64_t header = w.Tell();
    w.Append(RandomBits(rng, 2000));
    ReaderStream r(w), plain(w);
    RangeDecoder d;
    d.ReadHeader(r.stream);
    // The second reader has to step over the header by hand, as LiteralBisection knows nothing of
    // it. From here both see the same bits.
    plain.stream.Skip(static_cast<int32_t>(header));
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(d.Decode(r.stream), LiteralBisection(plain.stream, -1000, 2001));
        ASSERT_EQ(r.stream.Tell(), plain.stream.Tell());
    }
}

TEST(DecodersRange, HandMadeTreeWithGapAndPureSplit) {
    // [0, 16): node gap [4, 12) at the root; its left part [0, 4) has a pure
    // split a = b = 2 (written by the encoder from an explicit gap list).
    RangeEncoder enc(0, 16, {{4, 12}, {2, 2}});
    // The gaps come back sorted by position: {2, 2} is first although it was passed second.
    std::vector<RangeEncoder::Gap> gaps = enc.gaps();
    ASSERT_EQ(gaps.size(), 2u);
    EXPECT_EQ(gaps[0].a, 2);
    EXPECT_EQ(gaps[0].b, 2);
    EXPECT_EQ(gaps[1].a, 4);
    EXPECT_EQ(gaps[1].b, 12);
    // Both ends matter: 4 is inside the gap and 12 is not, as gaps are half-open like the
    // alphabet.
    for (int32_t v = 4; v < 12; ++v) EXPECT_FALSE(enc.Codable(v));
    EXPECT_TRUE(enc.Codable(2));
    BitWriter w;
    enc.WriteHeader(w);
    std::vector<int32_t> values = {0, 1, 2, 3, 12, 13, 14, 15, 3, 12};
    for (int32_t v : values) enc.Encode(w, v);
    // The refused value must not write anything. The position check after decoding would otherwise
    // find bits left over.
    EXPECT_THROW(enc.Encode(w, 7), ErrorX);
    ReaderStream r(w);
    RangeDecoder d;
    d.ReadHeader(r.stream);
    EXPECT_EQ(d.nodeCount(), 2);
    EXPECT_EQ(r.stream.Tell(), enc.HeaderBits());
    for (int32_t v : values) EXPECT_EQ(d.Decode(r.stream), v);
    EXPECT_EQ(r.stream.Tell(), w.Tell());

    // Random bits never decode into the gap and never leave [lo, hi).
    std::mt19937 rng(3);
    // Only the header is written here; the codes are noise. A gap has no code at all, so no bit
    // pattern may lead into it.
    BitWriter noise;
    enc.WriteHeader(noise);
    noise.Append(RandomBits(rng, 4000));
    ReaderStream rn(noise);
    RangeDecoder dn;
    dn.ReadHeader(rn.stream);
    for (int i = 0; i < 500; ++i) {
        int32_t v = dn.Decode(rn.stream);
        ASSERT_TRUE(v >= 0 && v < 16 && (v < 4 || v >= 12)) << v;
    }
}

struct ValueSet {
    // Serves as trace text and also as a key: GapsPayOffForClusteredValues picks out "clusters"
    // and "dense" by name, and a renamed set would silently lose those checks.
    const char* name;
    std::vector<int32_t> values;
};

std::vector<ValueSet> RangeValueSets() {
    // The fixed seed gives both tests the same sets within one build. A set inserted in the middle
    // that draws numbers changes all the random sets after it.
    std::mt19937 rng(77);
    std::vector<ValueSet> sets;
    auto uniform = [&](int n, int32_t lo, int32_t hi) {
        std::vector<int32_t> v;
        std::uniform_int_distribution<int32_t> d(lo, hi);
        for (int i = 0; i < n; ++i) v.push_back(d(rng));
        return v;
    };
    sets.push_back({"empty", {}});
    sets.push_back({"single", {5, 5, 5}});
    sets.push_back({"two", {-1, 0, -1}});
    sets.push_back({"dense", uniform(3000, 0, 255)});
    sets.push_back({"negative", uniform(500, -100000, -99000)});
    sets.push_back({"wide", uniform(200, -(1 << 30), 1 << 30)});
    std::vector<int32_t> clusters;
    for (int c = 0; c < 6; ++c) {
        // Six centres from -250000 to 250000, 100000 apart, each followed by only 64 possible
        // values. Nearly the whole alphabet is therefore unused and worth coding as gaps.
        int32_t centre = c * 100000 - 250000;
        for (int i = 0; i < 400; ++i) clusters.push_back(centre + static_cast<int32_t>(rng() % 64));
    }
    sets.push_back({"clusters", clusters});
    // The lowest value is INT32_MIN + 1 because lo is written as a packed signed integer, which
    // cannot hold INT32_MIN.
    sets.push_back({"extremes", {INT32_MIN + 1, INT32_MIN + 3, -5, -5, -1000}});
    // The highest value is INT32_MAX - 1, since hi lies one above it and must still fit in 32
    // bits.
    sets.push_back({"top", {INT32_MAX - 1, INT32_MAX - 5, 1}});
    return sets;
}

TEST(DecodersRange, RoundTripOfChosenGaps) {
    for (const ValueSet& set : RangeValueSets()) {
        SCOPED_TRACE(set.name);
        RangeEncoder enc = RangeEncoder::ForValues(set.values);
        BitWriter w;
        enc.WriteHeader(w);
        // The costs reported by HeaderBits and ValueBits have to equal the bits really written,
        // because the comparison of gap choices in the next test relies on those numbers alone.
        int64_t expected = enc.HeaderBits();
        for (int32_t v : set.values) {
            enc.Encode(w, v);
            expected += enc.ValueBits(v);
        }
        ASSERT_EQ(w.Tell(), expected);
        w.WriteBits(0x5A, 7);  // a plain field behind the codes stays in place
        ReaderStream r(w);
        RangeDecoder d;
        d.ReadHeader(r.stream);
        EXPECT_EQ(d.lo(), enc.lo());
        EXPECT_EQ(d.hi(), enc.hi());
        EXPECT_EQ(d.nodeCount(), enc.nodeCount());
        for (int32_t v : set.values) ASSERT_EQ(d.Decode(r.stream), v);
        EXPECT_EQ(r.stream.ReadBits(7), 0x5Au);
        EXPECT_EQ(r.stream.Tell(), w.Tell());
    }
}

TEST(DecodersRange, GapsPayOffForClusteredValues) {
    std::vector<ValueSet> sets = RangeValueSets();
    for (const ValueSet& set : sets) {
        if (set.values.empty()) continue;
        RangeEncoder chosen = RangeEncoder::ForValues(set.values);
        // The same alphabet without gaps, so the difference in cost comes from the tree alone.
        RangeEncoder plain(chosen.lo(), chosen.hi());
        int64_t withGaps = chosen.HeaderBits(), without = plain.HeaderBits();
        for (int32_t v : set.values) {
            withGaps += chosen.ValueBits(v);
            without += plain.ValueBits(v);
        }
        // The header is part of the sum: gaps must earn back the bits that describe them, or be
        // left out.
        EXPECT_LE(withGaps, without) << set.name;
        if (std::string(set.name) == "clusters") {
            EXPECT_GT(chosen.nodeCount(), 0);
            // Plain bisection of about 500000 values takes 18 or 19 bits each. With the gaps cut
            // out, about 6 bits remain within a cluster of 64 and two or three to pick one of six
            // clusters, so the bound of two thirds leaves ample room.
            EXPECT_LT(withGaps, without * 2 / 3);
        }
        // 3000 draws over 256 values leave hardly any value unused, so a node would cost header
        // bits and save nothing.
        if (std::string(set.name) == "dense") {
            EXPECT_EQ(chosen.nodeCount(), 0);
        }
    }
}

TEST(DecodersRange, EncoderRefusesAlphabetsWithoutACode) {
    // In turn: an empty alphabet, two whose count is beyond 32-bit signed values, and one whose hi
    // would have to be INT32_MAX + 1.
    EXPECT_THROW(RangeEncoder(3, 3), ErrorX);
    EXPECT_THROW(RangeEncoder(INT32_MIN, INT32_MAX), ErrorX);
    EXPECT_THROW(RangeEncoder::ForValues({INT32_MIN, 0, INT32_MAX - 1}), ErrorX);
    EXPECT_THROW(RangeEncoder::ForValues({INT32_MAX}), ErrorX);
    EXPECT_THROW(RangeEncoder(0, 10, {{2, 5}, {4, 6}}), ErrorX);  // overlapping
    EXPECT_THROW(RangeEncoder(0, 10, {{5, 10}}), ErrorX);         // a gap at the top
}

TEST(DecodersRange, CorruptHeadersAreRefused) {
    struct Case {
        int32_t lo;
        uint32_t count;
    };
    // The first two have no value at all. In the other two lo + count is 2^31, one more than a
    // 32-bit hi can hold.
    for (Case c : {Case{0, 0}, Case{-5, 0}, Case{INT32_MAX, 1}, Case{1, 0x7FFFFFFF}}) {
        BitWriter w = RangeHeader(c.lo, c.count);
        // Spare bits behind the header, so a reader that wrongly accepts it does not fail for want
        // of data and hide the mistake.
        w.WriteBits(0, 32);
        ReaderStream r(w);
        RangeDecoder d;
        try {
            d.ReadHeader(r.stream);
            ADD_FAILURE() << "accepted lo " << c.lo << " count " << c.count;
        } catch (const ErrorX& e) {
            ExpectError(e, "Range Decoder", "Corrupted header");
        }
        // A refused header must not leave a tree behind in the decoder.
        EXPECT_FALSE(d.hasTree());
    }
    // The largest alphabet that fits is accepted.
    BitWriter w = RangeHeader(INT32_MIN + 1, 0x7FFFFFFF);
    // Here hi is INT32_MIN + 1 + 0x7FFFFFFF = 0. With every code bit 1, each split takes the upper
    // part, so the value is the top one, -1.
    w.WriteBit(false);
    w.WriteBits(0xFFFFFFFFu, 32);
    ReaderStream r(w);
    RangeDecoder d;
    d.ReadHeader(r.stream);
    EXPECT_EQ(d.hi(), 0);
    EXPECT_EQ(d.Decode(r.stream), -1);
}

// Every presence bit 1 and every bisection bit 1 nests left subtrees one
// value narrower each time: far deeper than a call stack could follow.
TEST(DecodersRange, DeeplyNestedTreeEndsWithEndOfData) {
    BitWriter w = RangeHeader(0, 0x7FFFFFFF);
    // 2^18 words of 32 ones are 8388608 bits: enough for a very deep tree, yet not for a finished
    // one, so the header must end in the end-of-data failure.
    for (int i = 0; i < (1 << 18); ++i) w.WriteBits(0xFFFFFFFFu, 32);
    ReaderStream r(w);
    RangeDecoder d;
    EXPECT_THROW(d.ReadHeader(r.stream), BitStreamX);
    // The nodes read before the failure are still counted, which proves that the reader really
    // went deep and did not give up early.
    EXPECT_GT(d.nodeCount(), 100000);
}

TEST(DecodersRange, RandomHeadersNeverLeaveTheAlphabet) {
    std::mt19937 rng(99);
    // The trials must reach the values, not only fail in their headers.
    int32_t headersRead = 0;
    int64_t valuesDecoded = 0;
    for (int trial = 0; trial < 300; ++trial) {
        int32_t lo = static_cast<int32_t>(rng() % 2000) - 1000;
        // Every third trial has 1 to 5 values, so the small alphabets with little or no tree are
        // met often; the others have up to 100000.
        uint32_t count = 1 + rng() % (trial % 3 == 0 ? 5 : 100000);
        BitWriter w = RangeHeader(lo, count);
        w.Append(RandomBits(rng, 3000));
        ReaderStream r(w);
        RangeDecoder d;
        // Only running out of bits is an accepted end. These headers are all in range, so any
        // other exception leaves the block and fails the test.
        try {
            d.ReadHeader(r.stream);
            ++headersRead;
            for (int i = 0; i < 200; ++i) {
                int32_t v = d.Decode(r.stream);
                ASSERT_TRUE(v >= lo && v < lo + static_cast<int64_t>(count));
                ++valuesDecoded;
            }
        } catch (const BitStreamX&) {
        }
    }
    EXPECT_GE(headersRead, kMinRandomHeadersRead);
    EXPECT_GE(valuesDecoded, kMinRandomValuesDecoded);
}

// The range code exactly as defined: the header's tree kept as nested
// nodes, read recursively, and a value decoded one tree bit at a time.
class ReferenceRange {
public:
    void ReadHeader(BitStream& bits) {
        lo_ = ReadPackedSInt(bits);
        hi_ = lo_ + static_cast<int64_t>(bits.ReadPackedUInt());
        nodes_.clear();
        root_ = ReadNode(bits, lo_, hi_);
    }
    int32_t Decode(BitStream& bits) const {
        int64_t lo = lo_, hi = hi_;
        for (int32_t n = root_; n >= 0 && hi - lo > 1;) {
            if (bits.ReadBits(1)) {
                lo = nodes_[static_cast<size_t>(n)].b;
                n = nodes_[static_cast<size_t>(n)].right;
            } else {
                hi = nodes_[static_cast<size_t>(n)].a;
                n = nodes_[static_cast<size_t>(n)].left;
            }
        }
        return ReadBisection(bits, lo, hi);
    }

private:
    struct Node {
        int64_t a, b;
        int32_t left, right;
    };
    int32_t ReadNode(BitStream& bits, int64_t lo, int64_t hi) {
        if (hi - lo <= 2 || bits.ReadBits(1) == 0) return -1;
        int64_t a = ReadBisection(bits, lo, hi);
        int64_t b = ReadBisection(bits, a, hi);
        int32_t n = static_cast<int32_t>(nodes_.size());
        nodes_.push_back(Node{a, b, -1, -1});
        int32_t left = ReadNode(bits, lo, a);
        nodes_[static_cast<size_t>(n)].left = left;
        int32_t right = ReadNode(bits, b, hi);
        nodes_[static_cast<size_t>(n)].right = right;
        return n;
    }
    int64_t lo_ = 0, hi_ = 0;
    int32_t root_ = -1;
    std::vector<Node> nodes_;
};

// Decodes values from `stream` beside the definition reading `reference`
// (the same bits) until the definition runs out of data, where the
// decoder must fail too.
void FollowRangeCode(BitStream& stream, BitStream& reference) {
    ReferenceRange ref;
    ref.ReadHeader(reference);
    RangeDecoder d;
    d.ReadHeader(stream);
    ASSERT_EQ(stream.Tell(), reference.Tell());
    for (int i = 0;; ++i) {
        int32_t expected = 0;
        try {
            expected = ref.Decode(reference);
        } catch (const BitStreamX&) {
            EXPECT_THROW(d.Decode(stream), ErrorX) << "value " << i;
            return;
        }
        ASSERT_EQ(d.Decode(stream), expected) << "value " << i;
        ASSERT_EQ(stream.Tell(), reference.Tell());
    }
}

// The first decisions (tree and bisection) are taken from a table of bit
// patterns once a decoder has decoded many values: on random data after
// headers without a tree and with shallow and deep trees the decoder
// follows the definition value for value and bit for bit, up to and at the
// end of the data, in a memory stream ending at any bit and in a pipe
// stream (room behind the data that must not be read as tree bits).
TEST(DecodersRange, TreeTableFollowsTheDefinitionToTheEnd) {
    std::vector<RangeEncoder::Gap> manyGaps;
    for (int32_t k = 0; k < 200; ++k) manyGaps.push_back({k * 64 + 10, k * 64 + 50});
    std::vector<RangeEncoder::Gap> nested = {{1, 2}, {4, 5}, {8, 9}, {16, 17}, {32, 33}, {64, 65}, {128, 129}};
    struct Case {
        const char* name;
        RangeEncoder encoder;
    };
    const Case cases[] = {
        {"no tree", RangeEncoder(-1000, 2001)},
        {"one gap", RangeEncoder(0, 16, {{4, 12}})},
        {"two levels", RangeEncoder(0, 16, {{4, 12}, {2, 2}})},
        // Every value is two tree bits and no bisection.
        {"single-value leaves", RangeEncoder(0, 8, {{1, 2}, {3, 5}, {6, 7}})},
        {"200 gaps", RangeEncoder(0, 200 * 64, manyGaps)},
        {"lopsided", RangeEncoder(0, 256, nested)},
        {"negative", RangeEncoder(-5000, 5000, {{-4000, -100}, {-50, -40}, {300, 4000}, {4100, 4900}})},
    };
    constexpr int32_t kPipeBufferBytes = 4096;
    std::mt19937 rng(515);
    for (const Case& c : cases) {
        // The table is built after a thousand values: the longest data
        // reaches it in every case.
        for (int32_t tailBits : {1, 8, 41, 70, 131, 3000, 60000}) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << tailBits << " bits of data");
            BitWriter w;
            c.encoder.WriteHeader(w);
            w.Append(RandomBits(rng, tailBits));
            ReaderStream memory(w), reference(w);
            FollowRangeCode(memory.stream, reference.stream);
            // The whole bytes through a pipe.
            BytePipe pipe(kPipeBufferBytes);
            pipe.Write(w.bytes().data(), static_cast<int32_t>(w.bytes().size()), true);
            pipe.SetEnd();
            PipeBitStream piped(&pipe, kPipeBufferBytes);
            piped.Reset(kModeRead);
            ReaderStream bytes(w.bytes());
            FollowRangeCode(piped, bytes.stream);
        }
    }
}

// ---------------------------------------------------------- ArithIntDecoder

// The decoder exactly as written in its definition, with plain tables, a
// whole-table search and a budget that counts down for ever: the reference
// for the tuned decoder.
class ReferenceArith {
public:
    // Copies the settings of a decoder that is configured but has not read its header yet. Bounds
    // that are not fixed are then read by the reference itself, from its own stream.
    void Configure(const ArithIntDecoder& d) {
        lo = d.lo();
        hi = d.hi();
        loFixed = d.loFixed();
        hiFixed = d.hiFixed();
        adaptive = d.adaptive();
    }
    void ReadHeader(BitStream& bits) {
        if (!loFixed) lo = ReadPackedSInt(bits);
        // The header holds a count, not hi, so lo must be known first. A fixed bound takes no bits
        // at all.
        if (!hiFixed) hi = lo + static_cast<int32_t>(bits.ReadPackedUInt());
        budget = static_cast<int32_t>(bits.ReadPackedUInt());
        code = 0;
        // The window is filled through Next, so a budget below 16 leaves its lower bits zero
        // instead of taking bits that belong to the next field.
        for (int i = 0; i < 16; ++i) code = code * 2 + Next(bits);
        S = hi - lo;
        freq.assign(S + 1, 1);
        cum.assign(S + 1, 0);
        // cum[k] is the total frequency of the symbols from k upwards, so it falls with k: for
        // four symbols it starts as 4, 3, 2, 1, 0. Symbol 0 therefore has the top of the interval
        // and the last symbol the bottom.
        for (int k = 0; k < S; ++k) cum[k] = S - k;
        freq[S] = 0;
    }
    int32_t Decode(BitStream& bits) { return DecodeBelow(bits, S); }
    int32_t DecodeBelow(BitStream& bits, int32_t limit) {
        // Only symbols below K share the interval. Their total is cum[0] - cum[K], so symbols from
        // K on get no width. A limit above the alphabet changes nothing.
        int32_t K = std::min(limit, S);
        // R is at most 2^16 and T at most 2^15, so the products below stay within 32 bits. The old
        // width is kept here because range is overwritten before low is computed.
        uint32_t R = range + 1;
        uint32_t T = static_cast<uint32_t>(cum[0] - cum[K]);
        // Scales the place of the code within the interval to a place in the frequency table. With
        // two equal symbols at the start, code 0 gives t = 1 / 65536 = 0 and thus symbol 1, while
        // code 0x8000 gives 65537 / 65536 = 1 and thus symbol 0.
        uint32_t t = ((code - low + 1) * T - 1) / R + static_cast<uint32_t>(cum[K]);
        int32_t s = Search(t);
        // Narrows the interval to the part of s. range is the width minus one: symbol 0 of two
        // equal ones gets range 0x7FFF and low 0x8000.
        range = (static_cast<uint32_t>(cum[s] - cum[s + 1]) * R) / T - 1;
        low = low + (static_cast<uint32_t>(cum[s + 1] - cum[K]) * R) / T;
        // Widens the interval until it is no longer settled. If it lies wholly in the upper half,
        // 0x8000 is taken off; if wholly in the lower half, it is only doubled; if it spans the
        // middle, it is widened when it lies within the two middle quarters, and otherwise the
        // loop ends.
        for (;;) {
            if (low >= 0x8000) {
                low -= 0x8000;
            } else if (low + range >= 0x8000) {
                if (low < 0x4000 || low + range >= 0xC000) break;
                // Flipping this bit equals subtracting 0x4000 once the mask below drops the top
                // bit: 0x9000 becomes 0xD000, masked 0x5000, which is 0x9000 - 0x4000.
                code ^= 0x4000;
                low -= 0x4000;
            }
            low = 2 * low;
            // The added 1 keeps the upper end inclusive: an interval ending at 0x7FFF ends at
            // 0xFFFF after doubling.
            range = 2 * range + 1;
            code = ((code & 0x7FFF) * 2) + Next(bits);
        }
        if (adaptive) Update(s);
        return lo + s;
    }
    // Finds the last symbol whose cum is still above t. Since t is never below cum[K], the symbol
    // found is below K although the whole table is searched.
    int32_t Search(uint32_t t) const {
        if (S < 2) return 0;
        int32_t a = 0, z = S;
        while (z > a + 1) {
            int32_t m = (a + z) / 2;
            if (static_cast<uint32_t>(cum[m]) > t) a = m;
            else z = m;
        }
        return a;
    }
    void Update(int32_t s) {
        // The step grows with the total, so old counts fade: at a total of 4 it is 1, at 1280 it
        // is 11.
        int32_t inc = (cum[0] >> 7) + 1;
        freq[s] += inc;
        // Every entry from 0 to s includes the frequency of s, so all of them rise; the entries
        // above s do not.
        for (int k = s; k >= 0; --k) cum[k] += inc;
        if (cum[0] > 16383) {
            int32_t sum = 0;
            for (int k = S - 1; k >= 0; --k) {
                // Divides by 128, rounded to the nearest: 200 becomes 2 and 64 becomes 1. A count
                // of 1 would become 0 and its symbol could never be coded again, so it is raised
                // to 1.
                int32_t f = (freq[k] + 64) >> 7;
                if (f == 0 && freq[k] != 0) f = 1;
                freq[k] = f;
                sum += f;
                cum[k] = sum;
            }
        }
    }
    // Past the budget the window is fed zeros and the stream stays where it is, so plain fields
    // behind the code bits can be read at their place.
    uint32_t Next(BitStream& bits) {
        uint32_t bit = budget > 0 ? bits.ReadBits(1) : 0;
        budget -= 1;
        return bit;
    }

    int32_t lo = 0, hi = 2, S = 0, budget = -1;
    bool loFixed = false, hiFixed = false, adaptive = true;
    // Starts as the full 16-bit interval, from 0 to 0xFFFF inclusive.
    uint32_t low = 0, range = 0xFFFF, code = 0;
    std::vector<int32_t> freq, cum;
};

// A bound marked as fixed is not written to the header, so writer and reader must both be told it
// beforehand.
struct CoderSpec {
    int32_t lo;
    int32_t hi;
    bool loFixed;
    bool hiFixed;
    bool adaptive;
};

void Configure(ArithIntEncoder& e, const CoderSpec& c) {
    e.SetAlphabet(c.lo, c.hi);
    e.SetLoFixed(c.loFixed);
    e.SetHiFixed(c.hiFixed);
    e.SetAdaptive(c.adaptive);
}

// The decoder is told only the fixed bounds. The others must come out of the header, which is why
// RoundTrip compares lo and hi afterwards.
void Configure(ArithIntDecoder& d, const CoderSpec& c) {
    if (c.loFixed) d.FixLo(c.lo);
    if (c.hiFixed) d.FixHi(c.hi);
    d.SetAdaptive(c.adaptive);
}

// One decision of a scripted body: a symbol of a coder (optionally below a
// limit) or a plain field.
struct Step {
    int coder;       // -1: plain 5-bit field
    int32_t value;
    int32_t limit;   // 0: Decode, else DecodeBelow(limit)
};

// Symbols of several coders and plain fields interleaved in one stream:
// every value decodes, the model ends as the encoder's, and the stream is
// consumed to its last bit, no more.
void RoundTrip(const std::vector<CoderSpec>& coders, const std::vector<Step>& steps) {
    // Each coder is allocated on its own, so its address stays the same while the vector grows.
    std::vector<std::unique_ptr<ArithIntEncoder>> enc;
    StreamLayout layout;
    for (const CoderSpec& c : coders) {
        enc.push_back(std::make_unique<ArithIntEncoder>());
        Configure(*enc.back(), c);
        enc.back()->WriteHeader(layout);
        // A marker behind each header. If a header took one bit too many or too few, reading the
        // marker back would fail at once rather than at some later symbol.
        layout.plain().WriteBits(0x15, 5);
    }
    for (const Step& s : steps) {
        if (s.coder < 0) layout.plain().WriteBits(static_cast<uint32_t>(s.value), 5);
        else if (s.limit == 0) enc[s.coder]->Encode(layout, s.value);
        else enc[s.coder]->EncodeBelow(layout, s.value, s.limit);
    }
    // A header holds the number of code bits, which is known only once the last symbol is coded.
    // Every coder must therefore be finished before Render.
    for (auto& e : enc) e->Finish();
    // The decoder pulls as many bits as the encoder counts as pulls. A budget above that would
    // leave bits unread, and plain fields behind them would be misread.
    for (auto& e : enc) ASSERT_LE(e->budget(), e->pulls());
    BitWriter out;
    layout.Render(out);
    ASSERT_EQ(out.Tell(), layout.BitCount());

    ReaderStream r(out);
    std::vector<std::unique_ptr<ArithIntDecoder>> dec;
    for (const CoderSpec& c : coders) {
        dec.push_back(std::make_unique<ArithIntDecoder>());
        Configure(*dec.back(), c);
        dec.back()->ReadHeader(r.stream);
        ASSERT_EQ(r.stream.ReadBits(5), 0x15u);
        EXPECT_EQ(dec.back()->lo(), c.lo);
        EXPECT_EQ(dec.back()->hi(), c.hi);
    }
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        if (s.coder < 0) {
            ASSERT_EQ(r.stream.ReadBits(5), static_cast<uint32_t>(s.value)) << "step " << i;
        } else {
            int32_t v = s.limit == 0 ? dec[s.coder]->Decode(r.stream) : dec[s.coder]->DecodeBelow(r.stream, s.limit);
            ASSERT_EQ(v, s.value) << "step " << i;
        }
    }
    EXPECT_EQ(r.stream.Tell(), out.Tell());
    for (size_t c = 0; c < coders.size(); ++c) {
        EXPECT_EQ(dec[c]->bitBudget(), 0) << "coder " << c << " left bits unread";
        const ArithModel& a = dec[c]->model();
        const ArithModel& b = enc[c]->model();
        ASSERT_EQ(a.symbols(), b.symbols());
        // Runs up to and including the symbol count, so the closing entry of the table is compared
        // as well.
        for (int32_t k = 0; k <= a.symbols(); ++k) ASSERT_EQ(a.cumulative(k), b.cumulative(k));
    }
}

// Values drawn from a skewed distribution (most mass on a few symbols) so
// the adaptive model moves and rescales.
int32_t SkewedSymbol(std::mt19937& rng, int32_t symbols) {
    // Also keeps the remainders below from dividing by zero, and draws nothing from the generator.
    if (symbols <= 1) return 0;
    uint32_t r = rng() % 100;
    // About 60 draws in 100 fall on the first 3 symbols, 30 more on the first 20, and the rest
    // anywhere. The minimum keeps small alphabets in range.
    if (r < 60) return static_cast<int32_t>(rng() % std::min(symbols, 3));
    if (r < 90) return static_cast<int32_t>(rng() % std::min(symbols, 20));
    return static_cast<int32_t>(rng() % static_cast<uint32_t>(symbols));
}

TEST(DecodersArith, InterleavedRandomRoundTrips) {
    std::mt19937 rng(2024);
    // The pool mixes alphabets of one symbol up to 16000, negative bounds, all four combinations
    // of fixed bounds, and static as well as adaptive models.
    const std::vector<CoderSpec> pool = {
        {0, 1, true, true, true},        {0, 2, true, true, true},      {0, 2, true, true, false},
        {0, 3, true, false, true},       {-5, 12, false, false, true},  {100, 117, false, true, true},
        {0, 256, true, false, true},     {0, 1000, true, false, false}, {-20000, -19000, false, false, true},
        {0, 16000, true, false, true},   {0, 4096, true, false, true},
    };
    for (int trial = 0; trial < 40; ++trial) {
        SCOPED_TRACE(trial);
        std::vector<CoderSpec> coders;
        int n = 1 + static_cast<int>(rng() % 5);
        for (int i = 0; i < n; ++i) coders.push_back(pool[rng() % pool.size()]);
        std::vector<Step> steps;
        // Every fourth trial has fewer than 20 steps, which often leaves a coder with fewer code
        // bits than its window holds, or with none.
        int count = static_cast<int>(rng() % (trial % 4 == 0 ? 20 : 3000));
        for (int i = 0; i < count; ++i) {
            // Gives -1 to n - 1, where -1 stands for a plain field between the symbols.
            int c = static_cast<int>(rng() % (n + 1)) - 1;
            if (c < 0) {
                steps.push_back({-1, static_cast<int32_t>(rng() % 32), 0});
                continue;
            }
            int32_t S = coders[c].hi - coders[c].lo;
            int32_t limit = 0, kept = S;
            if (rng() % 3 == 0) {
                // The limit runs from 1 to S + 3, so it also lands on and above the alphabet size.
                // The symbol is drawn below the smaller of the two, as anything else could not be
                // coded.
                limit = 1 + static_cast<int32_t>(rng() % (S + 3));
                kept = std::min(limit, S);
            }
            steps.push_back({c, coders[c].lo + SkewedSymbol(rng, kept), limit});
        }
        RoundTrip(coders, steps);
    }
}

TEST(DecodersArith, LongRunsOfOneSymbol) {
    // Long runs drive the interval to the edges and through long chains of
    // middle expansions; very likely symbols cost almost nothing.
    for (int32_t value : {0, 1}) {
        std::vector<Step> steps(20000, Step{0, value, 0});
        RoundTrip({{0, 2, true, true, true}}, steps);
    }
    // The adaptive model makes a certain symbol nearly free and a skewed
    // source cost about its entropy (0.47 bits for p = 0.1).
    std::mt19937 rng(1);
    StreamLayout layout;
    // No alphabet is set, so this also relies on the default one holding 0 and 1.
    ArithIntEncoder certain, skewed;
    certain.WriteHeader(layout);
    skewed.WriteHeader(layout);
    for (int i = 0; i < 20000; ++i) {
        certain.Encode(layout, 1);
        skewed.Encode(layout, rng() % 10 == 0);
    }
    certain.Finish();
    skewed.Finish();
    // 20000 certain symbols must fit in fewer than 300 bits in all, the cost of learning included.
    EXPECT_LT(certain.budget(), 300);
    // 0.49 bits for each symbol is 9800 bits, a little above the entropy, to leave room for
    // learning and rounding.
    EXPECT_LT(skewed.budget(), 20000 * 0.49);
    std::vector<Step> steps;
    // First 5000 times symbol 3, then 5000 times 200: the model has to unlearn a near certain
    // symbol, and the rescaling must match on both sides throughout.
    for (int i = 0; i < 5000; ++i) steps.push_back({0, 3, 0});
    for (int i = 0; i < 5000; ++i) steps.push_back({0, 200, 0});
    RoundTrip({{0, 256, true, false, true}}, steps);
    // The widest alphabet: rescaling keeps every symbol at frequency 1 or
    // more, so the total settles at 2^15, beyond the header's bound.
    RoundTrip({{0, 32767, true, false, true}}, std::vector<Step>(500, Step{0, 0, 0}));
}

TEST(DecodersArith, BudgetsShorterThanTheLookAhead) {
    // No symbol at all: budget 0, nothing pulled; a few symbols: fewer bits
    // than the 16 the header pulls.
    RoundTrip({{0, 2, true, true, true}, {0, 5, true, false, true}}, {});
    RoundTrip({{0, 2, true, true, true}}, {{0, 1, 0}});
    // The decoder has already filled its window when it reaches the plain field, so the field must
    // be laid out behind the bits pulled so far and not behind the bits used.
    RoundTrip({{0, 2, true, true, true}}, {{0, 0, 0}, {-1, 3, 0}, {0, 0, 0}});
    ArithIntEncoder e;
    StreamLayout layout;
    e.SetAlphabet(0, 2);
    e.WriteHeader(layout);
    e.Finish();
    EXPECT_EQ(e.budget(), 0);
    // A packed 0 takes 5 bits and a signed one has a sign bit in front, so lo takes 6; the count
    // of 2 takes 6 and the budget of 0 takes 5, 17 in all.
    EXPECT_EQ(layout.BitCount(), 6 + 6 + 5);  // lo, count and budget fields
}

TEST(DecodersArith, OneSymbolAlphabetCostsNothing) {
    ArithIntEncoder e;
    StreamLayout layout;
    e.SetAlphabet(7, 8);
    e.WriteHeader(layout);
    for (int i = 0; i < 100; ++i) e.Encode(layout, 7);
    e.Finish();
    EXPECT_EQ(e.budget(), 0);
    BitWriter out;
    layout.Render(out);
    ReaderStream r(out);
    ArithIntDecoder d;
    d.ReadHeader(r.stream);
    // With a budget of 0 the header pulls no code bits, so this is the end of the budget field,
    // and a hundred symbols must not move it.
    int32_t header = r.stream.Tell();
    for (int i = 0; i < 100; ++i) EXPECT_EQ(d.Decode(r.stream), 7);
    EXPECT_EQ(r.stream.Tell(), header);
}

TEST(DecodersArith, ZeroBudgetReadsNoCodeBits) {
    BitWriter w;
    w.WritePackedUInt(0);  // budget
    // Ones behind the header. If the decoder pulled them in spite of the zero budget, its window
    // would not be 0.
    w.WriteBits(0xFFFF, 16);
    ReaderStream r(w);
    ArithIntDecoder d;
    d.FixLo(0);
    d.FixHi(2);
    d.ReadHeader(r.stream);
    EXPECT_EQ(d.code(), 0u);
    EXPECT_EQ(r.stream.Tell(), 5);
    // A zero code window lies at the bottom of the interval: the last symbol's.
    for (int i = 0; i < 50; ++i) EXPECT_EQ(d.Decode(r.stream), 1);
    EXPECT_EQ(r.stream.Tell(), 5);
}

TEST(DecodersArith, RescaleHalvesToTheNearestAndKeepsEverySymbol) {
    ArithModel m;
    m.Reset(4);
    EXPECT_EQ(m.total(), 4);
    std::vector<int32_t> freq = {1, 1, 1, 1};
    int32_t total = 4;
    bool rescaled = false;
    // Follows the model with the update rule worked out by hand and stops right after the first
    // rescale. The bound on i only keeps a model that never rescales from looping for ever.
    for (int i = 0; i < 5000 && !rescaled; ++i) {
        int32_t inc = (total >> 7) + 1;
        freq[0] += inc;
        total += inc;
        m.Update(0);
        if (total > 16383) {
            // With all updates on symbol 0, the other three still have frequency 1; (1 + 64) >> 7
            // is 0, so the floor of 1 is what keeps them codable.
            for (int32_t& f : freq) f = std::max(1, (f + 64) >> 7);
            total = freq[0] + freq[1] + freq[2] + freq[3];
            rescaled = true;
        }
        ASSERT_EQ(m.total(), total) << i;
    }
    ASSERT_TRUE(rescaled);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(m.frequency(k), freq[k]);
    EXPECT_EQ(m.frequency(3), 1);  // 1 would round to 0
    // Cumulative counts run from a symbol upwards, so the last one holds only its own frequency
    // and the entry after it is 0.
    EXPECT_EQ(m.cumulative(3), 1);
    EXPECT_EQ(m.cumulative(4), 0);
}

// The model against plain sums over a frequency list, for alphabets on
// both sides of the small-alphabet limit and of every size modulo the four
// lanes an update adds at once; symbols at the ends, next to lane group
// borders and at random, through several rescales.
TEST(DecodersArith, UpdatesAndRescalesMatchPlainSums) {
    std::mt19937 rng(11);
    for (int32_t symbols : {1, 2, 3, 4, 5, 15, 16, 17, 18, 19, 20, 255, 256, 257, 258}) {
        ArithModel m;
        m.Reset(symbols);
        std::vector<int32_t> freq(static_cast<size_t>(symbols), 1);
        int32_t rescales = 0;
        for (int32_t i = 0; i < 6000; ++i) {
            int32_t s;
            switch (i % 4) {
            case 0: s = static_cast<int32_t>(rng() % static_cast<uint32_t>(symbols)); break;
            case 1: s = std::min(symbols - 1, static_cast<int32_t>(rng() % 3) + 4 * static_cast<int32_t>(rng() % 70) - 1); break;
            case 2: s = i % 8 == 2 ? 0 : symbols - 1; break;
            default: s = static_cast<int32_t>(rng() % std::min<uint32_t>(3, static_cast<uint32_t>(symbols))); break;
            }
            s = std::max(s, 0);
            int32_t total = 0;
            for (int32_t f : freq) total += f;
            freq[static_cast<size_t>(s)] += (total >> 7) + 1;
            total += (total >> 7) + 1;
            m.Update(s);
            if (total > 16383) {
                for (int32_t& f : freq) f = std::max(1, (f + 64) >> 7);
                ++rescales;
            }
            int32_t sum = 0;
            ASSERT_EQ(m.cumulative(symbols), 0) << symbols << " at " << i;
            for (int32_t k = symbols - 1; k >= 0; --k) {
                sum += freq[static_cast<size_t>(k)];
                ASSERT_EQ(m.frequency(k), freq[static_cast<size_t>(k)]) << symbols << " symbol " << k << " at " << i;
                ASSERT_EQ(m.cumulative(k), sum) << symbols << " symbol " << k << " at " << i;
            }
        }
        EXPECT_GE(rescales, 2) << symbols;
    }
}

TEST(DecodersArith, DecodeBelowAtOrAboveTheAlphabetIsDecode) {
    std::mt19937 rng(8);
    BitWriter w;
    w.WritePackedUInt(9);     // count
    w.WritePackedUInt(3000);  // budget
    w.Append(RandomBits(rng, 3000));
    ReaderStream a(w), b(w);
    ArithIntDecoder da, db;
    da.FixLo(0);
    db.FixLo(0);
    da.ReadHeader(a.stream);
    db.ReadHeader(b.stream);
    for (int i = 0; i < 400; ++i) {
        int32_t x, y;
        try {
            x = da.Decode(a.stream);
        } catch (const ErrorX&) {
            // Both decoders are in the same state, so when one refuses its window the other has to
            // refuse it as well, at the same step.
            EXPECT_THROW(db.DecodeBelow(b.stream, 9 + i % 3), ErrorX);
            break;
        }
        y = db.DecodeBelow(b.stream, 9 + i % 3);
        ASSERT_EQ(x, y);
        ASSERT_EQ(a.stream.Tell(), b.stream.Tell());
    }
}

// On arbitrary streams the tuned decoder follows the literal definition
// decision for decision, until it refuses a code window that no encoder
// can produce.
TEST(DecodersArith, MatchesTheLiteralDefinitionOnArbitraryStreams) {
    std::mt19937 rng(31337);
    for (int trial = 0; trial < 200; ++trial) {
        int32_t S = 1 + static_cast<int32_t>(rng() % (trial % 2 ? 8 : 600));
        bool adaptive = trial % 5 != 0;
        BitWriter w;
        w.WritePackedUInt(static_cast<uint32_t>(S));
        // The budget is below 5000 and 6000 random bits follow, so the data cannot run out and any
        // exception is about the window itself.
        w.WritePackedUInt(static_cast<uint32_t>(rng() % 5000));
        w.Append(RandomBits(rng, 6000));
        ReaderStream a(w), b(w);
        ArithIntDecoder d;
        d.FixLo(0);
        d.SetAdaptive(adaptive);
        ReferenceArith ref;
        // Has to come before the decoder reads its header, so that the reference starts from the
        // same settings and not from bounds already read.
        ref.Configure(d);
        d.ReadHeader(a.stream);
        ref.ReadHeader(b.stream);
        for (int i = 0; i < 800; ++i) {
            int32_t limit = (i % 4 == 0) ? 1 + static_cast<int32_t>(rng() % (S + 1)) : 0;
            // The window must lie between low and low + range. The subtraction is unsigned, so a
            // code below low wraps to a huge number and is caught by the same test. The reference
            // would carry on with a meaningless value, so the trial ends here.
            if (ref.code - ref.low > ref.range) {
                EXPECT_THROW(limit ? d.DecodeBelow(a.stream, limit) : d.Decode(a.stream), ErrorX);
                break;
            }
            int32_t x = limit ? d.DecodeBelow(a.stream, limit) : d.Decode(a.stream);
            int32_t y = limit ? ref.DecodeBelow(b.stream, limit) : ref.Decode(b.stream);
            ASSERT_EQ(x, y) << "trial " << trial << " step " << i;
            ASSERT_EQ(a.stream.Tell(), b.stream.Tell());
            // Equal values could still hide a drift in the state that shows only later, so the
            // interval and the window are compared after every symbol.
            ASSERT_EQ(d.low(), ref.low);
            ASSERT_EQ(d.range(), ref.range);
            ASSERT_EQ(d.code(), ref.code);
        }
    }
}

// Decodes up to `steps` symbols of a fixed-model coder from `stream`
// beside the literal definition reading `reference`, with limits drawn
// from 1 .. maxLimit: values, positions and registers agree, and where the
// definition runs out of data the decoder fails too. Returns the symbols
// decoded.
int64_t FollowFixedModel(BitStream& stream, BitStream& reference, int32_t maxLimit, int steps, std::mt19937& rng) {
    ArithIntDecoder d;
    d.FixLo(0);
    d.SetAdaptive(false);
    ReferenceArith ref;
    ref.Configure(d);
    try {
        ref.ReadHeader(reference);
    } catch (const BitStreamX&) {
        EXPECT_THROW(d.ReadHeader(stream), ErrorX);
        return 0;
    }
    d.ReadHeader(stream);
    int64_t decoded = 0;
    for (int i = 0; i < steps; ++i) {
        int32_t limit = 1 + static_cast<int32_t>(rng() % static_cast<uint32_t>(maxLimit));
        if (ref.code - ref.low > ref.range) {
            EXPECT_THROW(d.DecodeBelow(stream, limit), ErrorX);
            break;
        }
        int32_t y = 0;
        try {
            y = ref.DecodeBelow(reference, limit);
        } catch (const BitStreamX&) {
            EXPECT_THROW(d.DecodeBelow(stream, limit), ErrorX) << "the data ended at step " << i;
            break;
        }
        int32_t x = d.DecodeBelow(stream, limit);
        EXPECT_EQ(x, y) << "limit " << limit << " step " << i;
        EXPECT_EQ(stream.Tell(), reference.Tell());
        EXPECT_EQ(d.low(), ref.low);
        EXPECT_EQ(d.range(), ref.range);
        EXPECT_EQ(d.code(), ref.code);
        if (x != y || stream.Tell() != reference.Tell() || d.code() != ref.code) break;
        ++decoded;
    }
    return decoded;
}

// A model that never adapts is decoded by a formula of its own for limits
// up to a few hundred: it must follow the literal definition for every
// alphabet and limit, when the budget runs out within a symbol's bits and
// when the data ends within the code bits, both in a memory stream (whose
// buffer ends with the data) and in a pipe stream (whose buffer has room
// behind the data that must not be read as code bits).
TEST(DecodersArith, FixedModelMatchesTheLiteralDefinitionToTheEnd) {
    struct Case {
        int32_t symbols;
        int32_t maxLimit;
        uint32_t budget;
        int32_t tailBytes;  // random bytes after the header fields
    };
    const Case cases[] = {
        {2, 2, 4000, 500},     {3, 3, 4000, 500},     {9, 12, 4000, 500},     {40, 16, 4000, 500},
        {40, 40, 4000, 500},   {255, 255, 4000, 500}, {256, 256, 4000, 500},  {300, 300, 4000, 500},
        {600, 260, 4000, 500}, {32767, 64, 4000, 500}, {24, 24, 9, 8},        {24, 24, 17, 5},
        {24, 24, 200, 26},     {130, 130, 3000, 11},  {5, 5, 3000, 4},        {2, 2, 0, 3},
        {7, 7, 15, 2},
    };
    constexpr int kSteps = 600;
    constexpr int32_t kPipeBufferBytes = 4096;
    std::mt19937 rng(777);
    int64_t decoded = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "alphabet " << c.symbols << " budget " << c.budget);
        for (int trial = 0; trial < 10; ++trial) {
            BitWriter w;
            w.WritePackedUInt(static_cast<uint32_t>(c.symbols));
            w.WritePackedUInt(c.budget);
            w.Append(RandomBits(rng, 8 * c.tailBytes - w.Tell() % 8));
            ReaderStream memory(w), reference(w);
            uint32_t seed = static_cast<uint32_t>(rng());
            std::mt19937 limits(seed);
            int64_t fromMemory = FollowFixedModel(memory.stream, reference.stream, c.maxLimit, kSteps, limits);
            // The same bytes through a pipe, every one delivered up front.
            BytePipe pipe(kPipeBufferBytes);
            pipe.Write(w.bytes().data(), static_cast<int32_t>(w.bytes().size()), true);
            pipe.SetEnd();
            PipeBitStream piped(&pipe, kPipeBufferBytes);
            piped.Reset(kModeRead);
            ReaderStream again(w);
            limits.seed(seed);
            EXPECT_EQ(FollowFixedModel(piped, again.stream, c.maxLimit, kSteps, limits), fromMemory);
            decoded += fromMemory;
        }
    }
    EXPECT_GE(decoded, kMinFixedModelValuesDecoded);
}

TEST(DecodersArith, ImpossibleRequestsAreCorruptData) {
    // Running out of bits is told apart from corrupt data: either would stop the decoder, but only
    // the message about the corrupt file is right here.
    auto expectCorrupt = [](auto&& f) {
        try {
            f();
            ADD_FAILURE() << "accepted";
        } catch (const BitStreamX&) {
            ADD_FAILURE() << "ran out of bits instead";
        } catch (const ErrorX& e) {
            ExpectError(e, "UMF Reader", "File is corrupt");
        }
    };
    // The budget of 16 is followed by its 16 bits and 32 spare ones, so none of these cases can
    // fail for want of data.
    auto header = [](uint32_t count) {
        BitWriter w;
        w.WritePackedUInt(count);
        w.WritePackedUInt(16);
        w.WriteBits(0x1234, 16);
        w.WriteBits(0, 32);
        return w;
    };
    {
        // An empty alphabet is a valid header (an unused coder) but cannot decode.
        ReaderStream r(header(0));
        ArithIntDecoder d;
        d.FixLo(0);
        d.ReadHeader(r.stream);
        EXPECT_EQ(d.symbols(), 0);
        expectCorrupt([&] { d.Decode(r.stream); });
        expectCorrupt([&] { d.DecodeBelow(r.stream, 1); });
    }
    {
        ReaderStream r(header(10));
        ArithIntDecoder d;
        d.FixLo(0);
        d.ReadHeader(r.stream);
        expectCorrupt([&] { d.DecodeBelow(r.stream, 0); });
        expectCorrupt([&] { d.DecodeBelow(r.stream, -3); });
        // The two refused limits must leave the decoder usable. With limit 1 only one symbol is
        // possible.
        EXPECT_NO_THROW(d.DecodeBelow(r.stream, 1));
    }
    // 32768 is the first count too large; 32767 is accepted further down.
    for (uint32_t count : {32768u, 40000u, 0x7FFFFFFFu}) {
        ReaderStream r(header(count));
        ArithIntDecoder d;
        d.FixLo(0);
        expectCorrupt([&] { d.ReadHeader(r.stream); });
    }
    {
        // hi fixed below the lo the header gives.
        BitWriter w;
        writer::WritePackedSInt(w, 10);
        w.WritePackedUInt(0);
        ReaderStream r(w);
        ArithIntDecoder d;
        d.FixHi(5);
        expectCorrupt([&] { d.ReadHeader(r.stream); });
    }
    {
        // lo + count beyond the 32-bit values.
        BitWriter w;
        // 2147483645 + 100 is beyond INT32_MAX, so hi cannot be held.
        writer::WritePackedSInt(w, INT32_MAX - 2);
        w.WritePackedUInt(100);
        w.WritePackedUInt(0);
        ReaderStream r(w);
        ArithIntDecoder d;
        expectCorrupt([&] { d.ReadHeader(r.stream); });
    }
    {
        // The widest alphabet is accepted; a total above the coding range
        // would give a symbol no width, which no encoder can have written.
        BitWriter w;
        w.WritePackedUInt(32767);
        w.WritePackedUInt(0);
        ReaderStream r(w);
        ArithIntDecoder d;
        d.FixLo(0);
        d.ReadHeader(r.stream);
        EXPECT_EQ(d.symbols(), 32767);
        bool refused = false;
        // By the update rule above, the first symbol adds (32767 >> 7) + 1 = 256. Its frequency of
        // 257 is rescaled to 2 and the total becomes 32768. From then on either a value in range
        // or the corrupt-file error is accepted.
        for (int i = 0; i < 10 && !refused; ++i) {
            try {
                int32_t v = d.Decode(r.stream);
                EXPECT_TRUE(v >= 0 && v < 32767);
            } catch (const ErrorX& e) {
                ExpectError(e, "UMF Reader", "File is corrupt");
                refused = true;
            }
        }
    }
}

// Garbage after a valid header: every call either returns a value inside
// the (limited) alphabet or raises an ErrorX; a budget beyond the data ends
// in the bit reader's end-of-data failure.
TEST(DecodersArith, HostileStreamsEndInErrorsOrValidValues) {
    std::mt19937 rng(4242);
    int32_t headersRead = 0;
    int64_t valuesDecoded = 0;
    for (int trial = 0; trial < 200; ++trial) {
        int32_t S = 1 + static_cast<int32_t>(rng() % (trial % 2 ? 32767 : 300));
        BitWriter w;
        w.WritePackedUInt(static_cast<uint32_t>(S));
        // About one trial in three claims the largest budget, far more than the bits that follow,
        // so the end of the data is met while decoding. The others claim 1 to 3000 bits, which may
        // be more or less than there are.
        w.WritePackedUInt(rng() % 3 ? 1 + rng() % 3000 : 0x7FFFFFFF);
        w.Append(RandomBits(rng, 1 + rng() % 3000));
        ReaderStream r(w);
        ArithIntDecoder d;
        d.FixLo(0);
        d.SetAdaptive(trial % 3 != 0);
        // The refusal of a header or a window and the end of the data are both accepted ends; the
        // floors below make sure that enough trials get past them.
        try {
            d.ReadHeader(r.stream);
            ++headersRead;
            for (int i = 0; i < 3000; ++i) {
                int32_t limit = i % 3 ? 0 : 1 + static_cast<int32_t>(rng() % (S + 2));
                int32_t v = limit ? d.DecodeBelow(r.stream, limit) : d.Decode(r.stream);
                ASSERT_TRUE(v >= 0 && v < (limit ? std::min(limit, S) : S));
                ++valuesDecoded;
            }
        } catch (const ErrorX&) {
        }
    }
    EXPECT_GE(headersRead, kMinHostileHeadersRead);
    EXPECT_GE(valuesDecoded, kMinHostileValuesDecoded);
}

TEST(DecodersArith, EncoderRefusesWhatTheDecoderCannotRead) {
    StreamLayout layout;
    ArithIntEncoder e;
    e.SetAlphabet(0, 4);
    EXPECT_THROW(e.Encode(layout, 1), ErrorX);  // before the header
    e.WriteHeader(layout);
    EXPECT_THROW(e.WriteHeader(layout), ErrorX);
    EXPECT_THROW(e.Encode(layout, 4), ErrorX);
    EXPECT_THROW(e.Encode(layout, -1), ErrorX);
    // The value has to be below the limit, not equal to it.
    EXPECT_THROW(e.EncodeBelow(layout, 2, 2), ErrorX);
    EXPECT_THROW(e.EncodeBelow(layout, 0, 0), ErrorX);
    // A valid symbol after all the refusals: they must leave the encoder able to go on.
    e.EncodeBelow(layout, 1, 2);
    BitWriter out;
    EXPECT_THROW(layout.Render(out), ErrorX);  // not finished
    e.Finish();
    EXPECT_THROW(e.Encode(layout, 1), ErrorX);
    ArithIntEncoder wide;
    // The size is refused when the header is written, not when the alphabet is set. 32767 is the
    // largest count that the decoder accepts.
    wide.SetAlphabet(0, 32768);
    EXPECT_THROW(wide.WriteHeader(layout), ErrorX);
}

// A body in chunks: one layout per chunk, coders pulling across chunks.
// Each chunk, read through its own window, must be consumed exactly.
TEST(DecodersArith, ChunkLayoutsHoldExactlyTheConsumedBits) {
    std::mt19937 rng(6);
    constexpr int kChunks = 6;
    ArithIntEncoder a, b;
    a.SetAlphabet(0, 2);
    a.SetLoFixed(true);
    a.SetHiFixed(true);
    b.SetAlphabet(0, 50);
    b.SetLoFixed(true);
    RangeEncoder range(-100, 100);
    std::vector<StreamLayout> chunks(kChunks);
    std::vector<std::vector<int32_t>> script(kChunks);
    // Chunk 0 holds only the three headers; the symbols follow in the later chunks, any of which
    // may turn out empty.
    a.WriteHeader(chunks[0]);
    b.WriteHeader(chunks[0]);
    range.WriteHeader(chunks[0].plain());
    for (int c = 1; c < kChunks; ++c) {
        int n = static_cast<int>(rng() % 40);
        for (int i = 0; i < n; ++i) {
            int32_t x = static_cast<int32_t>(rng() % 10 == 0), y = SkewedSymbol(rng, 50);
            int32_t z = static_cast<int32_t>(rng() % 200) - 100;
            a.Encode(chunks[c], x);
            writer::WriteIndex(chunks[c].plain(), y % 7, 7);
            b.EncodeBelow(chunks[c], y, 50);
            range.Encode(chunks[c].plain(), z);
            // Three numbers for each round, in the order they are coded; the reading loop steps by
            // three to match.
            script[c].insert(script[c].end(), {x, y, z});
        }
    }
    // Only after the last chunk: the code bits of a coder run on from chunk to chunk, and the
    // budget in chunk 0 covers them all.
    a.Finish();
    b.Finish();
    BitWriter body;
    for (StreamLayout& chunk : chunks) {
        // Each chunk is preceded by its length in bits, which is what lets the reader set up a
        // window for it.
        body.WritePackedUInt(static_cast<uint32_t>(chunk.BitCount()));
        chunk.Render(body);
    }
    ReaderStream r(body);
    MemBitStream window;
    ArithIntDecoder da, db;
    da.FixLo(0);
    da.FixHi(2);
    db.FixLo(0);
    RangeDecoder dr;
    for (int c = 0; c < kChunks; ++c) {
        int32_t length = static_cast<int32_t>(r.stream.ReadPackedUInt());
        // The window is set at the current position, so it has to be attached before the outer
        // stream skips over the chunk.
        window.AttachWindow(r.stream, length);
        r.stream.Skip(length);
        // Consumption is measured from here, so the check does not depend on where a window starts
        // counting.
        int32_t start = window.Tell();
        if (c == 0) {
            da.ReadHeader(window);
            db.ReadHeader(window);
            dr.ReadHeader(window);
        }
        // The decoders live outside the chunk loop and keep their state, so only the window
        // changes from chunk to chunk.
        for (size_t i = 0; i < script[c].size(); i += 3) {
            ASSERT_EQ(da.Decode(window), script[c][i]);
            ASSERT_EQ(ReadIndex(window, 7), script[c][i + 1] % 7);
            ASSERT_EQ(db.DecodeBelow(window, 50), script[c][i + 1]);
            ASSERT_EQ(dr.Decode(window), script[c][i + 2]);
        }
        EXPECT_EQ(window.Tell() - start, length) << "chunk " << c;
    }
    EXPECT_EQ(r.stream.Tell(), body.Tell());
}

} // namespace
} // namespace vex
