// Ring buffer, byte pipe and pipe bit stream: capacity rules, growth with
// wrapped data, putting bytes back, end and cancellation, blocked readers
// and a pipe stream fed by another thread.
#include "streams/byte_pipe.h"
#include "streams/pipe_bitstream.h"
#include "streams/ring_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/bounded.h"
#include "fixtures/error_text.h"
#include "writer/bit_writer.h"

namespace vex {
namespace {

// Values count up from first and wrap after 255, so Iota(5000) repeats every 256 bytes.
std::vector<uint8_t> Iota(int n, int first = 1) {
    std::vector<uint8_t> v(static_cast<size_t>(n));
    std::iota(v.begin(), v.end(), static_cast<uint8_t>(first));
    return v;
}

std::vector<uint8_t> ReadAll(RingBuffer& ring) {
    // Asking for exactly what is available empties the ring, so a test can go on using it
    // afterwards.
    std::vector<uint8_t> out(static_cast<size_t>(ring.Available()));
    EXPECT_EQ(ring.Read(out.data(), static_cast<int32_t>(out.size())), static_cast<int32_t>(out.size()));
    return out;
}

using vex::fixtures::BlockingCall;
using vex::fixtures::CaughtErrorText;
using vex::ErrorCode;
using vex::fixtures::CaughtErrorCode;

// ---- RingBuffer ----

TEST(RingBuffer, KeepsOneByteFree) {
    // Capacity 4 holds three bytes: with the fourth used, equal read and write indices could mean
    // either empty or full. Without growth a write to the full ring moves nothing and returns 0.
    RingBuffer ring(4);
    auto bytes = Iota(4);
    EXPECT_EQ(ring.Free(), 3);
    EXPECT_EQ(ring.Write(bytes.data(), 3, false), 3);
    EXPECT_EQ(ring.Write(bytes.data() + 3, 1, false), 0);
    EXPECT_EQ(ring.Available(), 3);
    EXPECT_EQ(ring.Free(), 0);
    EXPECT_EQ(ring.capacity(), 4);
    EXPECT_EQ(ReadAll(ring), Iota(3));
}

TEST(RingBuffer, GrowthAddsAtLeastTheMissingBytesAndAtLeastDoubles) {
    struct Case {
        int32_t capacity, held, written, grownTo;
    };
    // Free space is capacity - 1 - held. In the first case that is 1, so 9 of 10 bytes are missing
    // and 4 + 9 = 13 beats doubling; in the second it is 5, 2 are missing, and 16 beats 10. The
    // third needs 5 bytes and the spare one.
    const Case cases[] = {
        {4, 2, 10, 13},  // missing 9 > capacity 4
        {8, 2, 7, 16},   // missing 2 < capacity 8: doubles
        {0, 0, 5, 6},    // an empty ring of capacity 0 still keeps its spare byte
    };
    for (const Case& c : cases) {
        RingBuffer ring(c.capacity);
        auto held = Iota(c.held, 100);
        auto more = Iota(c.written, 1);
        ring.Write(held.data(), c.held, false);
        EXPECT_EQ(ring.Write(more.data(), c.written, true), c.written);
        EXPECT_EQ(ring.capacity(), c.grownTo);
        held.insert(held.end(), more.begin(), more.end());
        EXPECT_EQ(ReadAll(ring), held);
    }
}

TEST(RingBuffer, GrowingWrappedDataKeepsTheOrder) {
    RingBuffer ring(8);
    auto filler = Iota(5, 200);
    uint8_t sink[8];
    ring.Write(filler.data(), 5, false);
    ring.Read(sink, 5);  // indices now at 5
    auto bytes = Iota(6);
    ASSERT_EQ(ring.Write(bytes.data(), 6, false), 6);  // wraps: 5,6,7,0,1,2
    auto more = Iota(4, 7);
    // One byte is free and 3 are missing, so the ring doubles to 16. The seam between index 7 and
    // index 0 must be undone while moving, or the order would break at the fourth byte.
    ASSERT_EQ(ring.Write(more.data(), 4, true), 4);
    EXPECT_EQ(ring.capacity(), 16);
    EXPECT_EQ(ReadAll(ring), Iota(10));
}

TEST(RingBuffer, UnreadPutsBytesInFrontOfTheUnreadOnes) {
    RingBuffer ring(6);
    auto bytes = Iota(4, 10);
    uint8_t out[8];
    ring.Write(bytes.data(), 4, false);
    ASSERT_EQ(ring.Read(out, 2), 2);  // 10, 11 read; 12, 13 left
    const uint8_t back[] = {1, 2};
    EXPECT_EQ(ring.Unread(back, 2, false), 2);
    EXPECT_EQ(ReadAll(ring), (std::vector<uint8_t>{1, 2, 12, 13}));

    // Wrapping below index 0, then growing with wrapped data in front.
    ring.Write(bytes.data(), 3, false);  // 10, 11, 12
    const uint8_t front[] = {7, 8, 9, 20, 21};
    EXPECT_EQ(ring.Unread(front, 5, true), 5);
    EXPECT_EQ(ReadAll(ring), (std::vector<uint8_t>{7, 8, 9, 20, 21, 10, 11, 12}));

    // Without growth only the last bytes go back, so the rest can follow.
    RingBuffer small(4);
    small.Write(bytes.data(), 1, false);  // 10
    // Two of three places are free, so 20 and 21, the end of front, go back. The call below then
    // finds the ring full.
    EXPECT_EQ(small.Unread(front, 5, false), 2);
    EXPECT_EQ(small.Unread(front, 3, false), 0);
    EXPECT_EQ(ReadAll(small), (std::vector<uint8_t>{20, 21, 10}));
}

TEST(RingBuffer, HostileCountsMoveNothing) {
    RingBuffer ring(4);
    uint8_t b[4] = {1, 2, 3, 4};
    EXPECT_EQ(ring.Write(b, -5, true), 0);
    EXPECT_EQ(ring.Read(b, -5), 0);
    EXPECT_EQ(ring.Unread(b, -1, true), 0);
    EXPECT_EQ(ring.Available(), 0);
}

// ---- BytePipe without a second thread ----

TEST(BytePipe, EndRefusesWritesAndServesTheRest) {
    BytePipe pipe(16);
    auto bytes = Iota(10);
    EXPECT_EQ(pipe.Write(bytes.data(), 10, true), 10);
    pipe.SetEnd();
    EXPECT_EQ(pipe.Write(bytes.data(), 10, true), 0);
    uint8_t out[100];
    // fill is set, but an ended pipe serves what is left at once.
    EXPECT_EQ(pipe.Read(out, 100), 10);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 10), bytes);
    EXPECT_EQ(pipe.Read(out, 100), 0);
}

TEST(BytePipe, GrowsForAWriterThatRunsAhead) {
    BytePipe pipe(4);
    std::vector<uint8_t> bytes(5000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
    // No reader runs, so each write must grow the pipe when room is short rather than wait for it;
    // 50 slices go into a pipe that starts with 4 bytes.
    for (size_t i = 0; i < bytes.size(); i += 100) ASSERT_EQ(pipe.Write(bytes.data() + i, 100, true), 100);
    EXPECT_EQ(pipe.Available(), 5000);
    std::vector<uint8_t> out(5000);
    EXPECT_EQ(pipe.Read(out.data(), 5000), 5000);
    EXPECT_EQ(out, bytes);
}

TEST(BytePipe, CancelDropsUnreadBytesAndTheStreamSeesTheEnd) {
    BytePipe pipe(1024);
    std::vector<uint8_t> bytes(500, 0x5A);
    pipe.Write(bytes.data(), 500, true);
    // Unlike SetEnd, Cancel discards what is held: 500 bytes were waiting, yet the next read
    // returns 0.
    pipe.Cancel();
    EXPECT_TRUE(pipe.ended());
    uint8_t out[16];
    EXPECT_EQ(pipe.Read(out, 16), 0);
    PipeBitStream stream(&pipe, 0);
    stream.Reset(kModeRead);
    EXPECT_EQ(CaughtErrorCode([&] { stream.ReadBits(1); }), ErrorCode::EndOfInput);
}

TEST(BytePipe, StreamShortOfDataRaisesAfterTheEnd) {
    BytePipe pipe(1024);
    const uint8_t bytes[] = {1, 2, 3};
    pipe.Write(bytes, 3, true);
    // The end must be set before the 32-bit read, which would otherwise wait for a fourth byte
    // that no thread writes.
    pipe.SetEnd();
    PipeBitStream stream(&pipe, 0);
    stream.Reset(kModeRead);
    EXPECT_EQ(CaughtErrorCode([&] { stream.ReadBits(32); }), ErrorCode::EndOfInput);
    // The failed read consumed nothing: the 24 bits it found are still there and come back low
    // byte first.
    EXPECT_EQ(stream.ReadBits(24), 0x030201u);
}

TEST(BytePipe, StreamRequestBeyondItsBufferEndsLikeTheData) {
    BytePipe pipe(1024);
    std::vector<uint8_t> bytes(64, 0xFF);
    pipe.Write(bytes.data(), 64, true);
    PipeBitStream stream(&pipe, 0);  // 9-byte buffer
    stream.Reset(kModeRead);
    stream.ReadBits(3);
    // 80 bits cannot fit in 9 x 8 = 72, so this raises at once although the pipe was given 64
    // bytes and has not ended.
    EXPECT_EQ(CaughtErrorCode([&] { stream.NeedBits(80); }), ErrorCode::EndOfInput);
    // Chunked operations and Provide handle any length.
    stream.Skip(200);
    // After 3 + 200 bits, 309 of the 512 remain. The request has to stay within them, as the pipe
    // has not ended and a longer one would wait for bytes that never come.
    stream.Provide(300);
    EXPECT_EQ(stream.Tell(), 203);
    EXPECT_GE(stream.BitsInBuffer(), 300);
}

TEST(BytePipe, StreamProvideGrowsWithTheDataOnly) {
    // A length read from damaged data asks for a gigabit; the pipe holds
    // 100 bytes and ends: the buffer never grows far beyond the data.
    BytePipe pipe(1024);
    std::vector<uint8_t> bytes(100, 0x5A);
    pipe.Write(bytes.data(), 100, true);
    pipe.SetEnd();
    PipeBitStream stream(&pipe, 0);
    stream.Reset(kModeRead);
    stream.ReadBits(5);
    EXPECT_EQ(CaughtErrorCode([&] { stream.Provide(1 << 30); }), ErrorCode::EndOfInput);
    // Capacity is in bits, so the bound is 1 KiB, against 100 bytes of data and a request of 128
    // MiB. The buffer must therefore grow as bytes arrive, not to the requested size up front.
    EXPECT_LT(stream.buffer.capacity, 8 * 1024);
}

// ---- Threads ----

TEST(BytePipeThread, BlockedFillReaderWakesOnSetEnd) {
    for (int held : {0, 7}) {
        BytePipe pipe(1024);
        auto bytes = Iota(held);
        pipe.Write(bytes.data(), held, true);
        int32_t got = -1;
        uint8_t out[100];
        BlockingCall reader([&] { got = pipe.Read(out, 100); });
        // The pipe may end only once the reader is really waiting; ended earlier, the read would
        // return at once and no wake-up would be tested.
        ASSERT_TRUE(reader.WaitUntilBlocked()) << "the reader never waited";
        pipe.SetEnd();
        reader.Join();
        EXPECT_EQ(got, held);
        EXPECT_EQ(std::vector<uint8_t>(out, out + held), bytes);
    }
}

TEST(BytePipeThread, ProvideOfALargeRequestCollectsItAsItArrives) {
    for (bool fill : {true, false}) {
        BytePipe pipe(1024);
        // With fill set a pipe read waits for its whole count, with fill clear it returns what is
        // there; Provide must collect the full request either way.
        pipe.SetFill(fill);
        std::vector<uint8_t> bytes = Iota(5000);
        std::thread writer([&] {
            // 5000 = 135 x 37 + 5, so the last slice is cut to 5 bytes. The end is set only after
            // that slice, or the remaining writes would be refused.
            for (size_t at = 0; at < bytes.size(); at += 37) {
                pipe.Write(bytes.data() + at, static_cast<int32_t>(std::min<size_t>(37, bytes.size() - at)), true);
                std::this_thread::yield();
            }
            pipe.SetEnd();
        });
        PipeBitStream stream(&pipe, 0);
        stream.Reset(kModeRead);
        // One byte is taken first, so Provide asks for exactly the 4999 that are left and starts
        // from a read position that is not zero.
        EXPECT_EQ(stream.ReadBits(8), bytes[0]);
        stream.Provide(4999 * 8);
        EXPECT_GE(stream.BitsInBuffer(), 4999 * 8);
        std::vector<uint8_t> back(4999);
        stream.Get(back.data(), 0, 4999 * 8);
        writer.join();
        EXPECT_EQ(back, std::vector<uint8_t>(bytes.begin() + 1, bytes.end())) << "fill " << fill;
    }
}

TEST(BytePipeThread, BlockedReaderWakesOnCancel) {
    BytePipe pipe(1024);
    const uint8_t bytes[] = {1, 2, 3};
    pipe.Write(bytes, 3, true);
    PipeBitStream stream(&pipe, 0);
    stream.Reset(kModeRead);
    std::string error;
    // 24 bits are there and 32 are wanted, so the read waits. The error is caught inside the call
    // and kept as text, to be compared after Join.
    BlockingCall reader([&] { error = CaughtErrorText([&] { stream.ReadBits(32); }); });
    ASSERT_TRUE(reader.WaitUntilBlocked()) << "the reader never waited";
    pipe.Cancel();
    reader.Join();
    EXPECT_EQ(error, "underflow: end of file reached");
}

TEST(BytePipeThread, ClearingFillServesAWaitingReaderPartially) {
    BytePipe pipe(1024);
    const uint8_t bytes[] = {9, 8};
    pipe.Write(bytes, 2, true);
    int32_t got = -1;
    uint8_t out[100];
    {
        BlockingCall reader([&] { got = pipe.Read(out, 100); });
        ASSERT_TRUE(reader.WaitUntilBlocked()) << "the reader never waited for 100 bytes";
        // Clearing fill must wake the reader as well as change the mode, or it would go on waiting
        // for 100 bytes with 2 on hand.
        pipe.SetFill(false);
        reader.Join();
    }
    EXPECT_EQ(got, 2);
    // With fill clear a read waits for a single byte only.
    BlockingCall second([&] { got = pipe.Read(out, 100); });
    ASSERT_TRUE(second.WaitUntilBlocked()) << "the reader never waited on an empty pipe";
    pipe.Write(bytes, 1, true);
    second.Join();
    EXPECT_EQ(got, 1);
}

// A random script of reads, written by the stream's own write mode; reading
// it from a pipe fed one byte at a time by another thread must give exactly
// what a memory stream over the whole buffer gives.
enum class Op { Bits, Packed, Float, String, Skip, Align, Provide, Take, Get };

struct Step {
    Op op;
    int32_t n;       // width, skip, byte or bit count
    // Get keeps its destination bit offset here, and Float the raw bits of the number.
    uint32_t value;  // field value
    bool align;
    std::string text;
};

std::vector<Step> RandomScript(uint32_t seed, int count) {
    std::mt19937 rng(seed);
    auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::vector<Step> script;
    for (int i = 0; i < count; ++i) {
        // 0 to 8 covers the enumerators from Bits to Get; a new operation needs the upper bound
        // raised.
        Step s{static_cast<Op>(uniform(0, 8)), 0, 0, false, {}};
        switch (s.op) {
        case Op::Bits:
            s.n = uniform(0, 32);
            s.value = static_cast<uint32_t>(rng()) & (s.n == 32 ? 0xFFFFFFFFu : (1u << s.n) - 1u);
            break;
        // A shift of at least 1 keeps the value at or below 0x7FFFFFFF, the largest packed
        // integer; larger shifts spread the sizes down to the short codes.
        case Op::Packed: s.value = static_cast<uint32_t>(rng()) >> uniform(1, 31); break;
        case Op::Float: s.value = static_cast<uint32_t>(rng()); break;
        case Op::String: {
            // Mostly short strings; a few take the long, byte-by-byte way.
            int length = uniform(0, 9) == 0 ? uniform(1024, 1500) : uniform(0, 40);
            // Zero is left out, since ReadString raises on a zero inside a string.
            for (int k = 0; k < length; ++k) s.text.push_back(static_cast<char>(uniform(1, 255)));
            s.align = uniform(0, 1) == 1;
            break;
        }
        case Op::Skip: s.n = uniform(0, 3) == 0 ? uniform(500, 3000) : uniform(0, 40); break;
        case Op::Align: break;
        case Op::Provide: s.n = uniform(0, 2000); break;
        case Op::Take: s.n = uniform(0, 200); break;
        case Op::Get: s.n = uniform(0, 600); s.value = static_cast<uint32_t>(uniform(0, 7)); break;
        }
        script.push_back(std::move(s));
    }
    return script;
}

// This must be at least the largest Provide in a script, 2000 bits, for the case that it is the
// last step.
constexpr int32_t kPaddingBits = 2048;

std::vector<uint8_t> WriteScript(const std::vector<Step>& script, uint32_t seed) {
    std::mt19937 rng(seed ^ 0x9E3779B9u);
    writer::BitWriter w;
    auto noise = [&](int32_t bits) {
        for (; bits > 0; bits -= 16) w.WriteBits(static_cast<uint32_t>(rng()), bits < 16 ? bits : 16);
    };
    for (const Step& s : script) {
        switch (s.op) {
        case Op::Bits: w.WriteBits(s.value, s.n); break;
        case Op::Packed: w.WritePackedUInt(s.value); break;
        case Op::Float: w.WriteBits(s.value, 32); break;
        case Op::String: w.WriteString(s.text, s.align); break;
        case Op::Skip: case Op::Take: case Op::Get: noise(s.n); break;
        case Op::Align: w.AlignToByte(); break;
        case Op::Provide: break;
        }
    }
    // Trailing data, so that a Provide near the end never asks for more than
    // the stream holds.
    noise(kPaddingBits);
    return w.TakeBytes();
}

// Runs the script and records every result as text.
std::vector<std::string> RunScript(BitStream& s, const std::vector<Step>& script) {
    std::vector<std::string> log;
    Array<char> text;
    // Room for the largest Get: 600 bits at offset 7 end at bit 607 of 800.
    std::vector<uint8_t> out(100);
    for (const Step& step : script) {
        // The position goes in front of every result, so Skip and Align, which return nothing, are
        // checked through the entry of the next step.
        std::string r = std::to_string(s.Tell()) + ":";
        switch (step.op) {
        case Op::Bits: r += std::to_string(s.ReadBits(step.n)); break;
        case Op::Packed: r += std::to_string(s.ReadPackedUInt()); break;
        case Op::Float: {
            float f = s.ReadFloat();
            uint32_t bits;
            // The bits are logged, not the number: random patterns include NaNs, which would print
            // alike whatever their payload.
            std::memcpy(&bits, &f, 4);
            r += std::to_string(bits);
            break;
        }
        case Op::String:
            s.ReadString(text, step.align);
            r += std::string(text.data(), static_cast<size_t>(text.count()));
            break;
        case Op::Skip: s.Skip(step.n); break;
        case Op::Align: s.AlignToByte(); break;
        case Op::Provide:
            s.Provide(step.n);
            // Only ok or short is logged, as the number of bits held may differ between a stream
            // over the whole buffer and one fed from a pipe.
            r += s.BitsInBuffer() >= step.n ? "ok" : "short";
            break;
        case Op::Take: {
            // The bits are read through the pointer straight away, before another call on the
            // stream can move its buffer. A count of 20 is logged as pieces of 8, 8 and 4 bits.
            BitStream::BitPointer p = s.TakePointer(step.n);
            for (int32_t k = 0; k < step.n; k += 8) {
                int32_t w = step.n - k < 8 ? step.n - k : 8;
                r += std::to_string(PeekBits(p.bytes, p.bitOffset + k, w)) + ",";
            }
            break;
        }
        case Op::Get: {
            std::fill(out.begin(), out.end(), 0);
            s.Get(out.data(), static_cast<int32_t>(step.value), step.n);
            r += std::string(out.begin(), out.end());
            break;
        }
        }
        log.push_back(std::move(r));
    }
    return log;
}

TEST(PipeBitStreamThread, OneByteSlicesReadLikeTheWholeBuffer) {
    for (uint32_t seed : {1u, 2u, 3u}) {
        for (bool fill : {true, false}) {
            std::vector<Step> script = RandomScript(seed, 250);
            std::vector<uint8_t> bytes = WriteScript(script, seed);

            MemBitStream mem;
            mem.Attach(bytes.data(), 0, static_cast<int32_t>(bytes.size() * 8));
            mem.SetLimit(kNoLimit);
            std::vector<std::string> expected = RunScript(mem, script);

            BytePipe pipe(16);
            pipe.SetFill(fill);
            PipeBitStream stream(&pipe, 0);
            stream.Reset(kModeRead);
            std::thread writer([&] {
                for (uint8_t b : bytes) pipe.Write(&b, 1, true);
                pipe.SetEnd();
            });
            std::vector<std::string> got;
            // The error is caught so that join is reached even when a step raises; destroying a
            // thread that was not joined ends the program.
            std::string error = CaughtErrorText([&] { got = RunScript(stream, script); });
            writer.join();
            ASSERT_EQ(error, "no error") << "seed " << seed << " fill " << fill;
            ASSERT_EQ(got.size(), expected.size());
            for (size_t i = 0; i < got.size(); ++i)
                ASSERT_EQ(got[i], expected[i]) << "seed " << seed << " fill " << fill << " step " << i;
            // Past the padding the next read meets the end.
            stream.Skip(static_cast<int32_t>(bytes.size() * 8) - stream.Tell());
            EXPECT_EQ(CaughtErrorCode([&] { stream.Skip(8); }), ErrorCode::EndOfInput);
        }
    }
}

} // namespace
} // namespace vex
