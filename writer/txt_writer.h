// Writer of the texture coordinate plug ("t"), the mirror of
// attributes/txt_plug.h: the texture number, the quantiser header, then per
// vertex its grid point, as a difference from the parent's grid point or
// absolutely, in four static range codes fitted to the values during the
// planning pass.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "attributes/txt_plug.h"
#include "writer/coord_writer.h"
#include "writer/int_encoders.h"
#include "writer/umf_writer.h"

namespace vex {
namespace writer {

using UMFTxtGridPoint = UMFITxtPlug::GridPoint;
constexpr int32_t kTxtAxes = UMFTxtQuantiser::kAxes;

// The grid over the coordinates' bounding rectangle with the given bits per axis.
UMFTxtQuantiser FitTxtQuantiser(const std::vector<TexCoord>& coords, const std::array<int32_t, kTxtAxes>& bits);
// The nearest grid point of uv, inside the grid.
UMFTxtGridPoint QuantiseTexCoord(const UMFTxtQuantiser& quantiser, TexCoord uv);
// min u, v, max u, v, bits u, v: the fields UMFTxtQuantiser::Read reads.
void WriteTxtQuantiser(BitWriter& out, const UMFTxtQuantiser& quantiser);

class UMFTxtWriter : public UMFPlugWriter {
public:
    // texture: the cache number of the mesh's texture, -1 for none; the
    // grid point of every vertex of the full mesh, by vertex number.
    UMFTxtWriter(int32_t texture, const UMFTxtQuantiser& quantiser, std::vector<UMFTxtGridPoint> grid);

    void WriteHeader(StreamLayout& layout, const UMFMeshCounts& counts) override;
    void WriteVertex(StreamLayout& layout, int32_t parent, int32_t vertex) override;
    void EndPlanning() override;

    const UMFTxtQuantiser& quantiser() const { return quantiser_; }
    // The coordinate the reader computes for a vertex.
    TexCoord DecodedCoordinate(int32_t vertex) const;

private:
    const UMFTxtGridPoint& Point(int32_t vertex) const;

    int32_t texture_;
    UMFTxtQuantiser quantiser_;
    std::vector<UMFTxtGridPoint> grid_;
    UMFGridCodes<kTxtAxes> codes_;
};

} // namespace writer
} // namespace vex
