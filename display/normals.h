// Normals of a triangle container at its current level of detail: the
// rational arc tangent used for corner angles, angle-weighted smooth vertex
// normals, and crease normals per face corner.
#pragma once

#include <cmath>
#include <cstdint>

#include "runtime/array.h"
#include "runtime/geometry.h"

namespace vex {

class DuTriang;
struct DuFace;

// Four-quadrant arc tangent of y / x by a rational approximation of
// atan on [-1, 1] (error below 2.1e-4); exact on the axes. Inline, since
// every face of every normal computation takes three.
inline float Atan2(float y, float x) {
    constexpr double kPi = 3.1415927f;
    constexpr double kHalfPi = 1.5707964f;
    constexpr double kNumerator = 1.1907659f;
    constexpr double kPole = 1.9080535f;
    constexpr double kLinear = 0.37592638f;
    auto atanUnit = [](double t) { return t * (kNumerator / (t * t + kPole) + kLinear); };
    const double a = std::fabs(static_cast<double>(y));
    const double tiny = kTiny;
    double r;
    if (x > 0 && x >= a) {
        r = atanUnit(a / (x + tiny));             // within 45° of +x
    } else if ((x > 0 && x < a) || (x <= 0 && -x < a)) {
        r = kHalfPi - atanUnit(x / (a + tiny));   // within 45° of the y axis
    } else {
        r = kPi + atanUnit(a / (x + tiny));       // within 45° of -x
    }
    return static_cast<float>(y < 0 ? -r : r);
}

// SmoothNormals mode bits.
constexpr uint32_t kSmoothAngleWeighted = 0x1;  // always set by the display unit
constexpr uint32_t kSmoothUnnormalised = 0x2;   // leave the weighted sums as they are

// Angle-weighted vertex normals, one per position. A container without
// faces leaves normalsOut empty; a vertex no usable face reaches keeps (0, 0, 0).
void SmoothNormals(const DuTriang& t, const Array<Vector3>& positions, Array<Vector3>& normalsOut, uint32_t mode);

// Corner normals of a crease normal set, deduplicated through its table.
class CreaseNormalSet;
void CreaseNormals(CreaseNormalSet& set, const Array<Vector3>& positions);

// One normal per face corner, smooth across the edges that are not creases.
// Each face record holds three 32-bit indices into `normals`.
class CreaseNormalSet {
public:
    static constexpr float kDefaultCreaseAngle = 60.0f;  // degrees
    static constexpr float kDefaultMergeAngle = 2.0f;    // degrees
    static constexpr int32_t kCornerNormalBytes = 12;
    static constexpr int32_t kSmoothingGroupBytes = 4;

    CreaseNormalSet() = default;
    CreaseNormalSet(const CreaseNormalSet&) = delete;
    CreaseNormalSet& operator=(const CreaseNormalSet&) = delete;
    ~CreaseNormalSet() = default;

    // Reserves the corner indices (and the smoothing group mask) in every
    // face record of t. A container whose pools exist already gets no
    // reservation, and the set then computes nothing.
    void Attach(DuTriang* t);
    void Detach();
    void UseSmoothingGroups() { useSmoothingGroups = true; }

    // The corner indices and the smoothing group mask of a face record.
    int32_t* CornerNormals(DuFace* face) const;
    uint32_t& SmoothingGroup(DuFace* face) const;

    Array<Vector3> normals;
    DuTriang* triangulation = nullptr;
    float creaseAngle = kDefaultCreaseAngle;
    float mergeAngle = kDefaultMergeAngle;
    int32_t cornerNormalOffset = 0;
    int32_t smoothingGroupOffset = 0;
    bool useSmoothingGroups = false;
};

} // namespace vex
