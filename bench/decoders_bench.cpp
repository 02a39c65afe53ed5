// Decoding speed of the integer codes of compressed mesh bodies: the
// arithmetic decoder (binary and multi-symbol, with and without limits),
// the bisection index and the range code with gaps.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "mesh/int_decoders.h"
#include "streams/bitstream.h"
#include "writer/bit_writer.h"
#include "writer/int_encoders.h"
#include "writer/stream_layout.h"

namespace {

using vex::ArithIntDecoder;
using vex::MemBitStream;
using vex::RangeDecoder;
using vex::writer::ArithIntEncoder;
using vex::writer::BitWriter;
using vex::writer::RangeEncoder;
using vex::writer::StreamLayout;

constexpr int kSymbols = 1 << 20;
constexpr size_t kSpareBytes = 8;

// An encoded stream: bytes includes the spare bytes at the end, bits counts only what was written.
struct Encoded {
    std::vector<uint8_t> bytes;
    int64_t bits = 0;
};

Encoded Take(const BitWriter& w) {
    Encoded e{w.bytes(), w.Tell()};
    // The zero bytes lie behind the length that Attach passes on, so they are never part of the
    // data.
    e.bytes.resize(e.bytes.size() + kSpareBytes, 0);
    return e;
}

void Attach(MemBitStream& s, Encoded& e) { s.Attach(e.bytes.data(), 0, static_cast<int32_t>(e.bits)); }

// Symbols of a skewed source over [0, alphabet).
std::vector<int32_t> SkewedSymbols(int32_t alphabet, uint32_t seed) {
    std::mt19937 rng(seed);
    std::geometric_distribution<int32_t> d(0.4);
    std::vector<int32_t> s(kSymbols);
    // Larger draws are folded into the last symbol. With an alphabet of 2, symbol 0 has a share of
    // 0.4 and symbol 1 the remaining 0.6.
    for (int32_t& x : s) x = std::min(d(rng), alphabet - 1);
    return s;
}

// A limit of 0 means none. Otherwise symbols are clamped to limit - 1 and coded with EncodeBelow,
// and the decoding side has to pass the same limit for each symbol.
Encoded EncodeArith(int32_t alphabet, const std::vector<int32_t>& symbols, int32_t limit) {
    ArithIntEncoder e;
    e.SetAlphabet(0, alphabet);
    // Matches FixLo(0) in ArithDecode: both sides must agree that the low end is fixed before the
    // header is written or read.
    e.SetLoFixed(true);
    StreamLayout layout;
    e.WriteHeader(layout);
    for (int32_t s : symbols) {
        if (limit) e.EncodeBelow(layout, std::min(s, limit - 1), limit);
        else e.Encode(layout, s);
    }
    // The encoder has to be finished before the layout is rendered into bits.
    e.Finish();
    BitWriter out;
    layout.Render(out);
    return Take(out);
}

void ArithDecode(benchmark::State& state, int32_t alphabet, int32_t limit) {
    std::vector<int32_t> symbols = SkewedSymbols(alphabet, 1);
    Encoded data = EncodeArith(alphabet, symbols, limit);
    for (auto _ : state) {
        MemBitStream s;
        Attach(s, data);
        // The decoder adapts while it reads, so each iteration starts with a new one and reads the
        // header again; a used one would be out of step with the stream.
        ArithIntDecoder d;
        d.FixLo(0);
        d.ReadHeader(s);
        int64_t sum = 0;
        for (int i = 0; i < kSymbols; ++i) sum += limit ? d.DecodeBelow(s, limit) : d.Decode(s);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kSymbols);
    state.counters["bits/symbol"] = static_cast<double>(data.bits) / kSymbols;
}

void BM_ArithDecodeBinary(benchmark::State& state) { ArithDecode(state, 2, 0); }
void BM_ArithDecode16(benchmark::State& state) { ArithDecode(state, 16, 0); }
// The header describes 64 symbols, but each decode is restricted to the first 6.
void BM_ArithDecodeBelow(benchmark::State& state) { ArithDecode(state, 64, 6); }
BENCHMARK(BM_ArithDecodeBinary);
BENCHMARK(BM_ArithDecode16);
BENCHMARK(BM_ArithDecodeBelow);

void BM_ReadIndex(benchmark::State& state) {
    const int32_t n = static_cast<int32_t>(state.range(0));
    std::mt19937 rng(2);
    BitWriter w;
    // The index is written without its bound, so ReadIndex must be given the same n.
    for (int i = 0; i < kSymbols; ++i) vex::writer::WriteIndex(w, static_cast<int32_t>(rng() % n), n);
    Encoded data = Take(w);
    for (auto _ : state) {
        MemBitStream s;
        Attach(s, data);
        int64_t sum = 0;
        for (int i = 0; i < kSymbols; ++i) sum += vex::ReadIndex(s, n);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kSymbols);
}
// None of the bounds is a power of two.
BENCHMARK(BM_ReadIndex)->Arg(3)->Arg(1000)->Arg(100000);

// Clustered grid values, as quantised coordinates differences tend to be.
void BM_RangeDecodeWithGaps(benchmark::State& state) {
    std::mt19937 rng(3);
    std::vector<int32_t> values(kSymbols);
    // Eight clusters of 256 values start at 0, 4096 and so on up to 28672. Only 2048 of the 28928
    // values in the span occur, so about 11 bits per value are the ideal, against nearly 15 for
    // the span without its gaps.
    for (int32_t& v : values) v = static_cast<int32_t>(rng() % 8) * 4096 + static_cast<int32_t>(rng() % 256);
    // Built from the very values to be coded, so each of them has a code.
    RangeEncoder enc = RangeEncoder::ForValues(values);
    BitWriter w;
    enc.WriteHeader(w);
    for (int32_t v : values) enc.Encode(w, v);
    Encoded data = Take(w);
    for (auto _ : state) {
        MemBitStream s;
        Attach(s, data);
        RangeDecoder d;
        d.ReadHeader(s);
        int64_t sum = 0;
        for (int i = 0; i < kSymbols; ++i) sum += d.Decode(s);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kSymbols);
    state.counters["nodes"] = enc.nodeCount();
    state.counters["bits/value"] = static_cast<double>(data.bits) / kSymbols;
}
BENCHMARK(BM_RangeDecodeWithGaps);

} // namespace
