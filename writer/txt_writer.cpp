/*
 * Snaps texture coordinates to an integer grid and writes them to the mesh stream. FitTxtQuantiser
 * lays the grid, QuantiseTexCoord finds a coordinate's point on it, and the finished points go
 * into a UMFTxtWriter. Vertices pass through the writer twice: the planning pass feeds the codes,
 * EndPlanning fits them, and the second pass writes the header and then the values.
 */
#include "writer/txt_writer.h"

#include <algorithm>
#include <cmath>

#include "runtime/errors.h"

namespace vex {
namespace writer {

namespace {

constexpr const char* kWhere = "UMFTxtWriter";

float Axis(TexCoord uv, int32_t axis) { return axis == 0 ? uv.u : uv.v; }

} // namespace

UMFTxtQuantiser FitTxtQuantiser(const std::vector<TexCoord>& coords, const std::array<int32_t, kTxtAxes>& bits) {
    UMFTxtQuantiser q;
    for (int32_t axis = 0; axis < kTxtAxes; ++axis) {
        float lo = 0.0f, hi = 0.0f;
        if (!coords.empty()) {
            // Starting from the first coordinate keeps the origin out of the box: values from 0.5
            // to 0.75 give min 0.5, not 0. With no coordinates both ends stay 0.
            lo = hi = Axis(coords[0], axis);
            for (TexCoord uv : coords) {
                lo = std::min(lo, Axis(uv, axis));
                hi = std::max(hi, Axis(uv, axis));
            }
        }
        q.min[axis] = lo;
        q.max[axis] = hi;
        q.bits[axis] = bits[static_cast<size_t>(axis)];
    }
    q.Derive();
    return q;
}

UMFTxtGridPoint QuantiseTexCoord(const UMFTxtQuantiser& quantiser, TexCoord uv) {
    UMFTxtGridPoint p;
    for (int32_t axis = 0; axis < kTxtAxes; ++axis) {
        // An axis without extent has the one grid point min.
        if (!(quantiser.step[axis] > 0.0f)) {
            p.q[axis] = 0;
            continue;
        }
        double at = (static_cast<double>(Axis(uv, axis)) - quantiser.min[axis]) / static_cast<double>(quantiser.step[axis]);
        // Clamping before the cast puts outliers on the border: with min 0, step 0.25 and maxq 3,
        // 0.6 gives 2.4 and so point 2, while 2.0 gives 8 and so point 3.
        double clamped = std::min(std::max(std::round(at), 0.0), static_cast<double>(quantiser.maxq[axis]));
        p.q[axis] = static_cast<int32_t>(clamped);
    }
    return p;
}

void WriteTxtQuantiser(BitWriter& out, const UMFTxtQuantiser& quantiser) {
    for (float v : quantiser.min) out.WriteFloat(v);
    for (float v : quantiser.max) out.WriteFloat(v);
    for (int32_t b : quantiser.bits) out.WriteBits(static_cast<uint32_t>(b), UMFTxtQuantiser::kBitsFieldWidth);
}

UMFTxtWriter::UMFTxtWriter(int32_t texture, const UMFTxtQuantiser& quantiser, std::vector<UMFTxtGridPoint> grid)
    : texture_(texture), quantiser_(quantiser), grid_(std::move(grid)) {
    // The header stores the number plus one as unsigned, so -2 would wrap to a huge value there.
    if (texture_ < -1) throw ErrorX(kWhere, "texture number below -1");
    quantiser_.Derive();
}

const UMFTxtGridPoint& UMFTxtWriter::Point(int32_t vertex) const {
    if (vertex < 0 || static_cast<size_t>(vertex) >= grid_.size()) throw ErrorX(kWhere, "vertex without grid point");
    return grid_[static_cast<size_t>(vertex)];
}

TexCoord UMFTxtWriter::DecodedCoordinate(int32_t vertex) const {
    const UMFTxtGridPoint& p = Point(vertex);
    return quantiser_.Coordinate(p.q[0], p.q[1]);
}

void UMFTxtWriter::WriteHeader(StreamLayout& layout, const UMFMeshCounts&) {
    if (planning()) return;
    BitWriter& out = layout.plain();
    // Stored plus one: 0 names no texture.
    out.WritePackedUInt(static_cast<uint32_t>(texture_ + 1));
    WriteTxtQuantiser(out, quantiser_);
    codes_.WriteHeaders(out);
}

void UMFTxtWriter::WriteVertex(StreamLayout& layout, int32_t parent, int32_t vertex) {
    const UMFTxtGridPoint& p = Point(vertex);
    // A vertex without a parent is coded absolutely. Differences are taken between integer grid
    // points, so no rounding error builds up from parent to child.
    const UMFTxtGridPoint* from = parent >= 0 ? &Point(parent) : nullptr;
    for (size_t axis = 0; axis < kTxtAxes; ++axis) codes_.Code(planning(), layout.plain(), axis, p, from);
}

void UMFTxtWriter::EndPlanning() {
    UMFPlugWriter::EndPlanning();
    codes_.Fit();
}

} // namespace writer
} // namespace vex
