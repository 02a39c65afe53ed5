#include "display/normals.h"

#include <cmath>

namespace vex {

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kHalfPi = 1.5707964f;

// Rational approximation of atan(t) for t in [-1, 1].
constexpr double kAtanNumerator = 1.1907659f;
constexpr double kAtanPole = 1.9080535f;
constexpr double kAtanLinear = 0.37592638f;

double AtanUnit(double t) {
    return t * (kAtanNumerator / (t * t + kAtanPole) + kAtanLinear);
}

} // namespace

float Atan2(float y, float x) {
    const double a = std::fabs(static_cast<double>(y));
    const double tiny = kTiny;
    double r;
    if (x > 0 && x >= a) {
        r = AtanUnit(a / (x + tiny));                  // within 45° of +x
    } else if ((x > 0 && x < a) || (x <= 0 && -x < a)) {
        r = kHalfPi - AtanUnit(x / (a + tiny));        // within 45° of the y axis
    } else {
        r = kPi + AtanUnit(a / (x + tiny));            // within 45° of -x
    }
    if (y < 0) r = -r;
    return static_cast<float>(r);
}

} // namespace vex
