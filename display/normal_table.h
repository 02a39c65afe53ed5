// Quantised table of unit normals: near-equal normals share one entry.
// Each component c of a unit vector is quantised to trunc((c + 1) × scale)
// in 0..1023 and the three 10-bit values form the key; the first normal that
// produced a key keeps its entry for every later one with the same key.
#pragma once

#include <cstdint>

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
    // Key of a unit vector at this scale.
    static uint32_t KeyOf(const Vector3& unit, float scale);

    // Index in `normals` of the entry for this unit vector; a new key
    // appends the vector.
    int32_t Lookup(const Vector3& unit) { return LookupKey(KeyOf(unit, scale_), unit); }
    // The same with the vector's key at this table's scale known.
    int32_t LookupKey(uint32_t key, const Vector3& unit);

    float scale() const { return scale_; }
    Array<Vector3>& normals() { return normals_; }

private:
    Array<Vector3>& normals_;
    float scale_;
    HashMap<uint32_t, int32_t> indexOfKey_;
};

} // namespace vex
