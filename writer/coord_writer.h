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

// The range codes of a grid of N axes: per axis one for differences from
// the parent's grid point and one for absolute grid points. The planning
// pass collects the values, Fit builds codes for them, then they write.
template <size_t N>
class UMFGridCodes {
public:
    // The grid point of `vertex` on `axis`, relative to `parent`'s (parent
    // >= 0) or absolute.
    template <class Point>
    void Code(bool planning, BitWriter& out, size_t axis, const Point& vertex, const Point* parent) {
        int32_t value = parent ? WrappingDifference(vertex.q[axis], parent->q[axis]) : vertex.q[axis];
        if (planning) (parent ? deltaValues_ : absoluteValues_)[axis].push_back(value);
        else (parent ? delta_ : absolute_)[axis]->Encode(out, value);
    }
    void Fit() {
        FitRangeEncoders(deltaValues_, delta_);
        FitRangeEncoders(absoluteValues_, absolute_);
    }
    // The difference codes' headers, then the absolute codes', by axis.
    void WriteHeaders(BitWriter& out) const {
        for (const auto& e : delta_) e->WriteHeader(out);
        for (const auto& e : absolute_) e->WriteHeader(out);
    }

private:
    std::array<std::vector<int32_t>, N> deltaValues_;
    std::array<std::vector<int32_t>, N> absoluteValues_;
    std::array<std::unique_ptr<RangeEncoder>, N> delta_;
    std::array<std::unique_ptr<RangeEncoder>, N> absolute_;
};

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

private:
    static constexpr int32_t kAxes = 3;

    const UMFGridPoint& Point(int32_t vertex) const;

    UMFQuantiser quantiser_;
    std::vector<UMFGridPoint> grid_;
    UMFGridCodes<kAxes> codes_;
};

} // namespace writer
} // namespace vex
