// Three-component single-precision vectors, quaternions and boxes.
// Intermediate arithmetic runs in double precision and is stored as float.
#pragma once

#include <cmath>

namespace vex {

struct Vector3 {
    float x, y, z;
};
static_assert(sizeof(Vector3) == 12, "x, y, z in that order");

struct Quaternion {
    float x, y, z, w;
};

// Largest finite single (bits 0x7F7FFFFF): the empty box's corners.
constexpr float kFloatMax = 3.4028235e38f;
// Smallest normal single (bits 0x00800000), the guard added to divisors.
constexpr float kTiny = 1.1754944e-38f;

struct Box {
    Vector3 minimum{kFloatMax, kFloatMax, kFloatMax};
    Vector3 maximum{-kFloatMax, -kFloatMax, -kFloatMax};
};

inline Vector3 Set(float x, float y, float z) { return Vector3{x, y, z}; }
inline Vector3 Copy(const Vector3& v) { return v; }
inline Vector3 Add(const Vector3& a, const Vector3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vector3 Subtract(const Vector3& a, const Vector3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vector3 Scale(const Vector3& a, double s) {
    return {static_cast<float>(s * a.x), static_cast<float>(s * a.y), static_cast<float>(s * a.z)};
}
inline double Dot(const Vector3& a, const Vector3& b) {
    return static_cast<double>(a.x) * b.x + static_cast<double>(a.y) * b.y + static_cast<double>(a.z) * b.z;
}
inline Vector3 Cross(const Vector3& a, const Vector3& b) {
    return {static_cast<float>(static_cast<double>(a.y) * b.z - static_cast<double>(a.z) * b.y),
            static_cast<float>(static_cast<double>(a.z) * b.x - static_cast<double>(a.x) * b.z),
            static_cast<float>(static_cast<double>(a.x) * b.y - static_cast<double>(a.y) * b.x)};
}
inline double Length(const Vector3& a) { return std::sqrt(Dot(a, a)); }
// a scaled to length sqrt(target); a zero vector stays zero.
inline Vector3 Normalize(const Vector3& a, double target = 1.0) {
    return Scale(a, std::sqrt(target / (Dot(a, a) + kTiny)));
}
// Not normalised: its length is twice the triangle's area.
inline Vector3 TriangleNormal(const Vector3& p0, const Vector3& p1, const Vector3& p2) {
    return Cross(Subtract(p1, p0), Subtract(p2, p0));
}
inline void MinInto(Vector3& minimum, const Vector3& v) {
    if (v.x < minimum.x) minimum.x = v.x;
    if (v.y < minimum.y) minimum.y = v.y;
    if (v.z < minimum.z) minimum.z = v.z;
}
inline void MaxInto(Vector3& maximum, const Vector3& v) {
    if (v.x > maximum.x) maximum.x = v.x;
    if (v.y > maximum.y) maximum.y = v.y;
    if (v.z > maximum.z) maximum.z = v.z;
}
inline void Accumulate(Box& box, const Vector3& p) {
    MinInto(box.minimum, p);
    MaxInto(box.maximum, p);
}
// Union of two boxes; an empty other box changes nothing.
inline void Accumulate(Box& box, const Box& other) {
    MinInto(box.minimum, other.minimum);
    MaxInto(box.maximum, other.maximum);
}
inline float MaxComponent(const Vector3& v) {
    float m = v.x;
    if (v.y > m) m = v.y;
    if (v.z > m) m = v.z;
    return m;
}
inline Quaternion QuaternionIdentity() { return {0.0f, 0.0f, 0.0f, 1.0f}; }

} // namespace vex
