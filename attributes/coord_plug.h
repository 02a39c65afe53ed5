// The coordinate plug ("c"): gives every vertex of a compressed mesh its
// position on a regular grid inside the box of the plug's header. A vertex
// without parent reads its grid point absolutely, a vertex with a parent as
// the difference from the parent's grid point; all six integer streams are
// static range codes.
//
// Header, in stream order:
//   min x, y, z       three floats
//   max x, y, z       three floats
//   bits x, y, z      three 5-bit fields, grid resolution per axis
//   delta x, y, z     three range decoder headers
//   absolute x, y, z  three range decoder headers
// Position of grid point q on an axis: min + q * step, computed in double
// precision from the single-precision min and step = (max - min) / (2^bits - 1)
// and rounded once to a float.
#pragma once

#include <cstdint>

#include "display/du_triang.h"
#include "mesh/int_decoders.h"
#include "mesh/umf_compr_common.h"
#include "mesh/umf_plugs.h"
#include "runtime/array.h"
#include "runtime/geometry.h"

namespace vex {

class DuTrans;

// Empties arrays indexed by vertex number and gives each room for the
// vertices the body backs up front (see UMFMeshCounts::UpFrontVertices).
template <class... Arrays>
void ResetVertexArrays(const UMFMeshCounts& counts, Arrays&... arrays) {
    int32_t room = static_cast<int32_t>(counts.UpFrontVertices());
    auto reset = [room](auto& a) {
        a.SetCount(0);
        a.Reserve(room);
    };
    (reset(arrays), ...);
}

// Grid points add in 32-bit two's complement, wrapping like the format's
// integer arithmetic.
inline int32_t WrappingAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// Reads the grid point of `vertex` (N axes) and appends it to grid: the
// parent's plus the differences, or absolute without parent. Entry i
// belongs to vertex i, so vertices must come in index order. The parent's
// point lies anywhere in the grid (in a large mesh outside the cache): it
// is fetched first and read after the differences are decoded, so that the
// fetch overlaps the decoding instead of following each difference.
template <int32_t N, class Point>
const Point& ReadGridPoint(BitStream& bits, Array<Point>& grid, RangeDecoder (&delta)[N],
                           RangeDecoder (&absolute)[N], const DuVertex* parent, const DuVertex* vertex) {
    if (vertex && vertex->index != grid.count()) ThrowFileCorrupt();
    Point p;
    if (parent) {
        if (parent->index < 0 || parent->index >= grid.count()) ThrowFileCorrupt();
        const Point* from = &grid[parent->index];
        __builtin_prefetch(from);
        int32_t difference[N];
        for (int32_t axis = 0; axis < N; ++axis) difference[axis] = delta[axis].Decode(bits);
        for (int32_t axis = 0; axis < N; ++axis) p.q[axis] = WrappingAdd(from->q[axis], difference[axis]);
    } else {
        for (int32_t axis = 0; axis < N; ++axis) p.q[axis] = absolute[axis].Decode(bits);
    }
    grid.Append(p);
    return grid[grid.count() - 1];
}

// The value of grid point q: min + q * step in double precision from the
// single-precision min and step, rounded once to a float.
inline float GridValue(float min, int32_t q, float step) {
    return static_cast<float>(static_cast<double>(min) + static_cast<double>(q) * static_cast<double>(step));
}

// The grid of the positions.
struct UMFQuantiser {
    static constexpr int32_t kBitsFieldWidth = 5;

    float min[3] = {0.0f, 0.0f, 0.0f};
    float max[3] = {0.0f, 0.0f, 0.0f};
    int32_t bits[3] = {0, 0, 0};
    int32_t maxq[3] = {0, 0, 0};   // 2^bits - 1, the largest grid coordinate
    float step[3] = {0.0f, 0.0f, 0.0f};
    bool valid = false;

    // maxq and step from min, max and bits. An axis of 0 bits has a single
    // grid point, min.
    void Derive();
    float Position(int32_t axis, int32_t q) const { return GridValue(min[axis], q, step[axis]); }
    Vector3 Position(const int32_t q[3]) const { return Vector3{Position(0, q[0]), Position(1, q[1]), Position(2, q[2])}; }
};

class UMFICoordPlug : public UMFIPlug {
public:
    static constexpr const char* kDescription = "Coordinate Plugin";

    struct GridPoint {
        int32_t q[3];
    };

    UMFICoordPlug() = default;
    ~UMFICoordPlug() override;

    void ReadHeader(BitStream& bits, UMFMeshBuilder& builder, const UMFMeshCounts& counts) override;
    void ReadVertex(BitStream& bits, UMFMeshBuilder& builder, DuVertex* parent, DuVertex* vertex) override;
    const char* Description() const override { return kDescription; }

    void SetOutput(DuTrans* unit) { output_ = unit; }
    const UMFQuantiser& quantiser() const { return quantiser_; }
    const Array<GridPoint>& gridPoints() const { return gridPoints_; }

private:
    UMFQuantiser quantiser_;
    RangeDecoder delta_[3];
    RangeDecoder absolute_[3];
    DuTrans* output_ = nullptr;
    Array<GridPoint> gridPoints_;
};

// Installs a coordinate plug, given the output unit, as "c" in every body.
class UMFCoordFactory : public UMFPlugFactory {
public:
    void Install(RFIUMFPlug& umfPlug, DuTrans* outputUnit) override;
};

} // namespace vex
