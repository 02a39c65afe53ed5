#include "display/normal_table.h"

#include <cmath>

namespace vex {

namespace {

// √3, the diagonal of a unit cell: a quantisation cell at scale s has the
// diagonal √3 / s, which equals the chord 2 sin(θ / 2) of the merge angle θ.
constexpr double kCellDiagonal = 1.73205;

} // namespace

NormalTable::NormalTable(Array<Vector3>& normals, float mergeAngleRadians)
    : normals_(normals), scale_(ScaleFor(mergeAngleRadians)) {}

float NormalTable::ScaleFor(float mergeAngleRadians) {
    double chord = 2.0 * std::sin(static_cast<double>(mergeAngleRadians) / 2.0);
    double scale = kCellDiagonal / chord;
    // A zero angle divides by zero (+inf) and lands on the limit too.
    if (!(scale < kMaxScale)) return kMaxScale;
    return static_cast<float>(scale);
}

int32_t NormalTable::LookupKey(uint32_t key, const Vector3& unit) {
    if (auto* node = indexOfKey_.Find(key)) return node->value;
    int32_t index = normals_.count();
    normals_.Append(unit);
    indexOfKey_.Insert(key, index);
    return index;
}

} // namespace vex
