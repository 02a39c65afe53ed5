/*
 * Turns vertex positions into integer grid points and writes them in two passes. While planning,
 * WriteVertex only collects values; EndPlanning then builds the range codes from them, and the
 * next pass writes the header and the encoded values. Both passes must visit the same vertices
 * with the same parents, because the codes are fitted to exactly the values collected.
 */
#include "writer/coord_writer.h"

#include <algorithm>
#include <cmath>

#include "runtime/errors.h"

namespace vex {
namespace writer {

namespace {

constexpr const char* kWhere = "UMFCoordWriter";

float Axis(const Vector3& p, int32_t axis) { return axis == 0 ? p.x : axis == 1 ? p.y : p.z; }

} // namespace

UMFCoordWriter::UMFCoordWriter(const UMFQuantiser& quantiser, std::vector<UMFGridPoint> grid)
    : quantiser_(quantiser), grid_(std::move(grid)) {
    quantiser_.Derive();
}

UMFQuantiser UMFCoordWriter::FitQuantiser(const std::vector<Vector3>& positions, const std::array<int32_t, 3>& bits) {
    UMFQuantiser q;
    for (int32_t axis = 0; axis < kAxes; ++axis) {
        // With no positions both bounds stay 0 on each axis.
        float lo = 0.0f, hi = 0.0f;
        if (!positions.empty()) {
            lo = hi = Axis(positions[0], axis);
            for (const Vector3& p : positions) {
                lo = std::min(lo, Axis(p, axis));
                hi = std::max(hi, Axis(p, axis));
            }
        }
        q.min[axis] = lo;
        q.max[axis] = hi;
        q.bits[axis] = bits[static_cast<size_t>(axis)];
    }
    q.Derive();
    return q;
}

std::vector<UMFGridPoint> UMFCoordWriter::Quantise(const UMFQuantiser& quantiser, const std::vector<Vector3>& positions) {
    std::vector<UMFGridPoint> grid(positions.size());
    for (size_t i = 0; i < positions.size(); ++i) {
        for (int32_t axis = 0; axis < kAxes; ++axis) {
            double step = quantiser.step[axis];
            // A step of 0 gives grid value 0 instead of a division by zero. With min 1 and step
            // 0.5, position 2.3 lands at 2.6 and rounds to 3; the clamp then keeps it within 0 to
            // maxq.
            double at = step > 0.0 ? (Axis(positions[i], axis) - static_cast<double>(quantiser.min[axis])) / step : 0.0;
            double clamped = std::min(std::max(std::round(at), 0.0), static_cast<double>(quantiser.maxq[axis]));
            grid[i].q[axis] = static_cast<int32_t>(clamped);
        }
    }
    return grid;
}

const UMFGridPoint& UMFCoordWriter::Point(int32_t vertex) const {
    if (vertex < 0 || static_cast<size_t>(vertex) >= grid_.size()) throw ErrorX(kWhere, "vertex without grid point");
    return grid_[static_cast<size_t>(vertex)];
}

void UMFCoordWriter::WriteHeader(StreamLayout& layout, const UMFMeshCounts&) {
    // The range code headers need the encoders that EndPlanning builds.
    if (planning()) return;
    BitWriter& out = layout.plain();
    for (float v : quantiser_.min) out.WriteFloat(v);
    for (float v : quantiser_.max) out.WriteFloat(v);
    for (int32_t b : quantiser_.bits) out.WriteBits(static_cast<uint32_t>(b), UMFQuantiser::kBitsFieldWidth);
    codes_.WriteHeaders(out);
}

// A negative parent selects the absolute codes: grid value 7 goes out as 7, but under a parent at
// 10 as the difference -3.
void UMFCoordWriter::WriteVertex(StreamLayout& layout, int32_t parent, int32_t vertex) {
    const UMFGridPoint& p = Point(vertex);
    const UMFGridPoint* from = parent >= 0 ? &Point(parent) : nullptr;
    for (size_t axis = 0; axis < kAxes; ++axis) codes_.Code(planning(), layout.plain(), axis, p, from);
}

void UMFCoordWriter::EndPlanning() {
    UMFPlugWriter::EndPlanning();
    codes_.Fit();
}

} // namespace writer
} // namespace vex
