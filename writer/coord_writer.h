// Writer of the coordinate plug ("c"), the mirror of attributes/coord_plug.h:
// the quantiser header, then per vertex the grid point, as a difference from
// the parent's grid point or absolutely, in six static range codes whose gap
// trees are fitted to the values during the planning pass.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "attributes/coord_plug.h"
#include "runtime/geometry.h"
#include "writer/int_encoders.h"
#include "writer/umf_writer.h"

namespace vex {
namespace writer {

using UMFGridPoint = UMFICoordPlug::GridPoint;

// The reader adds grid differences in 32-bit two's complement.
inline int32_t WrappingDifference(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

class UMFCoordWriter : public UMFPlugWriter {
public:
    // The grid and the grid point of every vertex of the full mesh, by
    // vertex number.
    UMFCoordWriter(const UMFQuantiser& quantiser, std::vector<UMFGridPoint> grid);

    // The grid over the positions' bounding box with the given resolution
    // per axis, and every position's nearest grid point.
    static UMFQuantiser FitQuantiser(const std::vector<Vector3>& positions, const std::array<int32_t, 3>& bits);
    static std::vector<UMFGridPoint> Quantise(const UMFQuantiser& quantiser, const std::vector<Vector3>& positions);

    void WriteHeader(StreamLayout& layout, const UMFMeshCounts& counts) override;
    void WriteVertex(StreamLayout& layout, int32_t parent, int32_t vertex) override;
    void EndPlanning() override;

    const UMFQuantiser& quantiser() const { return quantiser_; }
    // The position the reader computes for a vertex.
    Vector3 DecodedPosition(int32_t vertex) const { return quantiser_.Position(grid_[static_cast<size_t>(vertex)].q); }

private:
    static constexpr int32_t kAxes = 3;

    const UMFGridPoint& Point(int32_t vertex) const;

    UMFQuantiser quantiser_;
    std::vector<UMFGridPoint> grid_;
    // Values seen during planning, per axis.
    std::array<std::vector<int32_t>, kAxes> deltaValues_;
    std::array<std::vector<int32_t>, kAxes> absoluteValues_;
    std::array<std::unique_ptr<RangeEncoder>, kAxes> delta_;
    std::array<std::unique_ptr<RangeEncoder>, kAxes> absolute_;
};

} // namespace writer
} // namespace vex
