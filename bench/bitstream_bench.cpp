// Bit reader throughput: small fields, packed integers, and a pipe stream
// with the component's 9-byte buffer.
#include <benchmark/benchmark.h>

#include <random>
#include <thread>
#include <vector>

#include "streams/bitstream.h"
#include "streams/byte_pipe.h"
#include "streams/pipe_bitstream.h"
#include "writer/bit_writer.h"

namespace {

constexpr size_t kBytes = 1 << 20;

// The fixed seed gives the same bytes in each run, so timings of different runs compare.
std::vector<uint8_t> RandomBytes() {
    std::vector<uint8_t> bytes(kBytes);
    std::mt19937 rng(7);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    return bytes;
}

void BM_ReadBitsWidth(benchmark::State& state) {
    std::vector<uint8_t> bytes = RandomBytes();
    const int32_t width = static_cast<int32_t>(state.range(0));
    const int32_t total = static_cast<int32_t>(bytes.size() * 8);
    for (auto _ : state) {
        vex::MemBitStream s;
        s.Attach(bytes.data(), 0, total);
        uint32_t sum = 0;
        // Stops before a field that would cross the end. At width 13 the 8388608 bits hold 645277
        // fields and the last 7 bits stay unread.
        for (int32_t p = 0; p + width <= total; p += width) sum += s.ReadBits(width);
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_ReadBitsWidth)->Arg(1)->Arg(5)->Arg(8)->Arg(13)->Arg(32);

void BM_ReadPackedUInt(benchmark::State& state) {
    vex::writer::BitWriter w;
    std::mt19937 rng(3);
    const int kValues = 200000;
    for (int i = 0; i < kValues; ++i) w.WritePackedUInt(static_cast<uint32_t>(rng()) >> (1 + rng() % 31));
    std::vector<uint8_t> bytes = w.TakeBytes();
    vex::MemBitStream s;
    s.Attach(bytes.data(), 0, static_cast<int32_t>(bytes.size() * 8));
    for (auto _ : state) {
        s.Reset(vex::kModeRead);
        uint32_t sum = 0;
        for (int i = 0; i < kValues; ++i) sum += s.ReadPackedUInt();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kValues);
}
BENCHMARK(BM_ReadPackedUInt);

// The whole buffer is in the pipe before reading: the cost measured is the
// stream's refilling through its small buffer, not waiting.
void BM_PipeStreamReadBits(benchmark::State& state) {
    std::vector<uint8_t> bytes = RandomBytes();
    const int32_t width = static_cast<int32_t>(state.range(0));
    const int64_t fields = static_cast<int64_t>(bytes.size()) * 8 / width;
    for (auto _ : state) {
        // Reading uses up the pipe, so each iteration needs a fresh one; filling it stays outside
        // the timing.
        state.PauseTiming();
        vex::BytePipe pipe(1024);
        pipe.Write(bytes.data(), static_cast<int32_t>(bytes.size()), true);
        pipe.SetEnd();
        vex::PipeBitStream s(&pipe, static_cast<int32_t>(state.range(1)));
        s.Reset(vex::kModeRead);
        state.ResumeTiming();
        uint32_t sum = 0;
        for (int64_t i = 0; i < fields; ++i) sum += s.ReadBits(width);
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
// The first argument is the field width, the second goes to the stream's constructor. The two runs
// at width 13 differ only in the latter.
BENCHMARK(BM_PipeStreamReadBits)->Args({8, 0})->Args({13, 0})->Args({13, 256});

void BM_SkipThroughPipe(benchmark::State& state) {
    std::vector<uint8_t> bytes = RandomBytes();
    for (auto _ : state) {
        vex::BytePipe pipe(1024);
        vex::PipeBitStream s(&pipe, 0);
        s.Reset(vex::kModeRead);
        // The writer fills the pipe while this thread skips. It holds pipe by reference, so it
        // must be joined before the iteration ends.
        std::thread writer([&] {
            // Each write takes a full 4096 bytes, which fits because kBytes is a multiple of that:
            // 256 writes in all.
            for (size_t i = 0; i < bytes.size(); i += 4096) pipe.Write(bytes.data() + i, 4096, true);
            pipe.SetEnd();
        });
        s.Skip(static_cast<int32_t>(bytes.size() * 8));
        writer.join();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
// Wall time, because the work is spread over two threads and this one may wait for the other.
BENCHMARK(BM_SkipThroughPipe)->UseRealTime();

} // namespace
