/*
 * Turns the texture coordinate stream of a mesh into floats in the output unit. ReadHeader must
 * come first: it selects the texture, derives the grid and readies the decoders and arrays on
 * which each ReadVertex call then relies.
 */
#include "attributes/txt_plug.h"

#include <algorithm>

#include "display/du_trans.h"
#include "mesh/umf_compr_common.h"
#include "mesh/umf_plug.h"
#include "streams/bitstream.h"
#include "textures/txt_cache.h"
#include "textures/txt_info.h"

namespace vex {

void ThrowNoObject() { throw ErrorX(kUnknownWhere, kNoTextureObject); }

void UMFTxtQuantiser::Derive() {
    for (int32_t axis = 0; axis < kAxes; ++axis) {
        // The shift is unsigned because the 5-bit field allows 31 bits, giving 2147483647, the
        // largest int32_t. With 10 bits over 0 to 1, maxq is 1023 and step about 1/1023.
        maxq[axis] = static_cast<int32_t>((uint32_t{1} << bits[axis]) - 1u);
        scale[axis] = static_cast<float>(maxq[axis]) / ((max[axis] - min[axis]) + kGuard);
        step[axis] = 1.0f / (scale[axis] + kGuard);
    }
    valid = true;
}

void UMFTxtQuantiser::Read(BitStream& in) {
    for (float& v : min) v = in.ReadFloat();
    for (float& v : max) v = in.ReadFloat();
    for (int32_t& b : bits) b = static_cast<int32_t>(in.ReadBits(kBitsFieldWidth));
    Derive();
}

UMFITxtPlug::~UMFITxtPlug() = default;

void UMFITxtPlug::ReadHeader(BitStream& bits, UMFMeshBuilder&, const UMFMeshCounts& counts) {
    if (!output_) ThrowNoObject();
    // The number is stored plus one; 0 names no texture.
    int64_t number = static_cast<int64_t>(bits.ReadPackedUInt()) - 1;
    // The packed number can exceed the int32_t range, so it is capped before the cast instead of
    // wrapping to a negative index.
    if (number >= 0 && textures_) output_->SetTexture(textures_->Get(static_cast<int32_t>(std::min<int64_t>(number, INT32_MAX))));
    quantiser_.Read(bits);
    for (RangeDecoder& d : delta_) d.ReadHeader(bits);
    for (RangeDecoder& d : absolute_) d.ReadHeader(bits);

    ResetVertexArrays(counts, gridPoints_, output_->texCoords);
}

void UMFITxtPlug::ReadVertex(BitStream& bits, UMFMeshBuilder&, DuVertex* parent, DuVertex* vertex) {
    if (!quantiser_.valid) ThrowFileCorrupt();
    const GridPoint& p = ReadGridPoint(bits, gridPoints_, delta_, absolute_, parent, vertex);
    // Coordinates are appended, so their order is the order of the ReadVertex calls.
    output_->texCoords.Append(quantiser_.Coordinate(p.q[0], p.q[1]));
}

void UMFTxtFactory::Install(RFIUMFPlug& umfPlug, DuTrans* outputUnit) {
    auto* plug = new UMFITxtPlug();
    plug->SetOutput(outputUnit);
    plug->SetTextures(umfPlug.textureAccess());
    umfPlug.plugTable().Register(kPlugNameTxt, plug, true);
}

} // namespace vex
