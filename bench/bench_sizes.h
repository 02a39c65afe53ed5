// The mesh sizes every record and decoding benchmark runs at, so that each
// figure stands beside its peer of the same size in one run: an octahedron
// grown by N random simple splits has about 2N faces.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <memory>

namespace quillframe_bench {

constexpr uint64_t kSeed = 20240611;
constexpr int32_t kLargeRecords = 500000;   // ~1,000,000 faces
constexpr int32_t kTypicalRecords = 37500;  // ~75,000 faces, a typical model
constexpr int32_t kSmallRecords = 2000;     // stays in cache

inline void RecordSizes(benchmark::internal::Benchmark* b) {
    b->Arg(kLargeRecords)->Arg(kTypicalRecords)->Arg(kSmallRecords);
}

// The value cached under key, made by make() on first use. Inputs of the
// benchmarks are built once per process and size.
template <class Key, class T, class Make>
const T& Cached(std::map<Key, std::unique_ptr<T>>& cache, const Key& key, Make&& make) {
    std::unique_ptr<T>& value = cache[key];
    if (!value) value = std::make_unique<T>(make());
    return *value;
}

} // namespace quillframe_bench
