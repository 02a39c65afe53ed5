// Quantised table of unit normals: near-equal normals share one entry.
// Each component c of a unit vector is quantised to trunc((c + 1) × scale)
// in 0..1023 and the three 10-bit values form the key; the first normal that
// produced a key keeps its entry for every later one with the same key.
#pragma once

#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "runtime/array.h"
#include "runtime/geometry.h"
#include "runtime/hashmap.h"

namespace vex {

class NormalTable {
public:
    // Largest quantisation scale: a merge angle near 0 still merges normals
    // that agree in their first ten bits.
    static constexpr float kMaxScale = 512.0f;
    static constexpr int32_t kBitsPerComponent = 10;
    static constexpr uint32_t kMaxLevel = (1u << kBitsPerComponent) - 1;

    // The table appends new normals to `normals`, which it does not own.
    NormalTable(Array<Vector3>& normals, float mergeAngleRadians);
    NormalTable(const NormalTable&) = delete;
    NormalTable& operator=(const NormalTable&) = delete;

    // Quantisation scale for normals closer than about mergeAngleRadians:
    // 1.73205 / (2 sin(θ / 2)), at most kMaxScale.
    static float ScaleFor(float mergeAngleRadians);
    // Key of a unit vector at this scale. Inline and without branches:
    // every crease group of every record looks one up.
    static uint32_t KeyOf(const Vector3& unit, float scale) {
        return (Level(unit.x, scale) << (2 * kBitsPerComponent)) + (Level(unit.y, scale) << kBitsPerComponent) +
               Level(unit.z, scale);
    }

    // Index in `normals` of the entry for this unit vector; a new key
    // appends the vector.
    int32_t Lookup(const Vector3& unit) { return LookupKey(KeyOf(unit, scale_), unit); }
    // The same with the vector's key at this table's scale known.
    int32_t LookupKey(uint32_t key, const Vector3& unit);

    float scale() const { return scale_; }
    Array<Vector3>& normals() { return normals_; }

private:
    // trunc((c + 1) × scale) clamped to 0..kMaxLevel by max and min; NaN
    // goes to 0 (the max answers its second operand when unordered).
    static uint32_t Level(float component, float scale) {
        const double x = (static_cast<double>(component) + 1.0) * scale;
#if defined(__SSE2__)
        const __m128d low = _mm_max_sd(_mm_set_sd(x), _mm_setzero_pd());
        const __m128d clamped = _mm_min_sd(low, _mm_set_sd(kMaxLevel));
        return static_cast<uint32_t>(_mm_cvttsd_si32(clamped));
#else
        if (!(x > 0.0)) return 0u;
        if (!(x < kMaxLevel)) return kMaxLevel;
        return static_cast<uint32_t>(x);
#endif
    }

    Array<Vector3>& normals_;
    float scale_;
    HashMap<uint32_t, int32_t> indexOfKey_;
};

} // namespace vex
