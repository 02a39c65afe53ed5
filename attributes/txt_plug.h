// The texture coordinate plug ("t"): one (u, v) pair per vertex and the
// single texture the mesh uses. The two-dimensional counterpart of the
// coordinate plug: grid points inside the rectangle of the header, absolute
// for vertices without parent, differences from the parent's grid point
// otherwise, all four integer streams static range codes.
//
// Header, in stream order:
//   texture number + 1   packed (0: no texture)
//   min u, v             two floats
//   max u, v             two floats
//   bits u, v            two 5-bit fields
//   delta u, v           two range decoder headers
//   absolute u, v        two range decoder headers
#pragma once

#include <cstdint>

#include "attributes/coord_plug.h"
#include "display/material_groups.h"
#include "mesh/int_decoders.h"
#include "mesh/umf_plugs.h"
#include "runtime/array.h"

namespace vex {

class DuTrans;
class TxtCacheAccess;

// Raised by the texture plugs when they have no output unit to fill.
[[noreturn]] void ThrowNoObject();

// The grid of texture coordinates. Unlike the coordinate grid it keeps a
// scale (grid points per unit) and derives the spacing from it; both guard
// their divisions with the smallest normal float, so an axis of 0 bits or
// of no extent still has a finite spacing and grid point 0 lies on min.
struct UMFTxtQuantiser {
    static constexpr int32_t kAxes = 2;
    static constexpr int32_t kBitsFieldWidth = 5;
    static constexpr float kGuard = 1.1754944e-38f;

    float min[kAxes] = {0.0f, 0.0f};
    float max[kAxes] = {0.0f, 0.0f};
    int32_t bits[kAxes] = {0, 0};
    int32_t maxq[kAxes] = {0, 0};  // 2^bits - 1
    float scale[kAxes] = {0.0f, 0.0f};  // maxq / ((max - min) + guard)
    float step[kAxes] = {0.0f, 0.0f};   // 1 / (scale + guard)
    bool valid = false;

    // maxq, scale and step from min, max and bits, in single precision.
    void Derive();
    // min u, min v, max u, max v, bits u, bits v; then Derive.
    void Read(BitStream& bits);
    float Value(int32_t axis, int32_t q) const { return GridValue(min[axis], q, step[axis]); }
    TexCoord Coordinate(int32_t qu, int32_t qv) const { return TexCoord{Value(0, qu), Value(1, qv)}; }
};

class UMFITxtPlug : public UMFIPlug {
public:
    static constexpr const char* kDescription = "Texture Coordinate Plugin";

    struct GridPoint {
        int32_t q[UMFTxtQuantiser::kAxes];
    };

    UMFITxtPlug() = default;
    ~UMFITxtPlug() override;

    void ReadHeader(BitStream& bits, UMFMeshBuilder& builder, const UMFMeshCounts& counts) override;
    void ReadVertex(BitStream& bits, UMFMeshBuilder& builder, DuVertex* parent, DuVertex* vertex) override;
    const char* Description() const override { return kDescription; }

    void SetOutput(DuTrans* unit) { output_ = unit; }
    // The streamed file's texture accessor (may be null: no texture is named).
    void SetTextures(TxtCacheAccess* textures) { textures_ = textures; }
    const UMFTxtQuantiser& quantiser() const { return quantiser_; }
    const Array<GridPoint>& gridPoints() const { return gridPoints_; }

private:
    RangeDecoder delta_[UMFTxtQuantiser::kAxes];
    RangeDecoder absolute_[UMFTxtQuantiser::kAxes];
    UMFTxtQuantiser quantiser_;
    DuTrans* output_ = nullptr;
    Array<GridPoint> gridPoints_;
    TxtCacheAccess* textures_ = nullptr;
};

// Installs a texture coordinate plug, given the output unit and the mesh
// plug's texture accessor, as "t" in every body.
class UMFTxtFactory : public UMFPlugFactory {
public:
    void Install(RFIUMFPlug& umfPlug, DuTrans* outputUnit) override;
};

} // namespace vex
