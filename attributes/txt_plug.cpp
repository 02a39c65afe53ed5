#include "attributes/txt_plug.h"

#include <algorithm>

#include "display/du_trans.h"
#include "mesh/umf_compr_common.h"
#include "mesh/umf_plug.h"
#include "streams/bitstream.h"
#include "textures/txt_cache.h"
#include "textures/txt_info.h"

namespace vex {

void ThrowNoObject() { throw ErrorX("Unknown", "no object"); }

void UMFTxtQuantiser::Derive() {
    for (int32_t axis = 0; axis < kAxes; ++axis) {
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
    if (number >= 0 && textures_) output_->SetTexture(textures_->Get(static_cast<int32_t>(std::min<int64_t>(number, INT32_MAX))));
    quantiser_.Read(bits);
    for (RangeDecoder& d : delta_) d.ReadHeader(bits);
    for (RangeDecoder& d : absolute_) d.ReadHeader(bits);

    int32_t room = static_cast<int32_t>(std::min(counts.maxVertices, kMaxUpFrontVertices));
    gridPoints_.SetCount(0);
    gridPoints_.Reserve(room);
    output_->texCoords.SetCount(0);
    output_->texCoords.Reserve(room);
}

void UMFITxtPlug::ReadVertex(BitStream& bits, UMFMeshBuilder&, DuVertex* parent, DuVertex* vertex) {
    // Entry i belongs to vertex i: vertices are read in index order.
    if (!quantiser_.valid || (vertex && vertex->index != gridPoints_.count())) ThrowFileCorrupt();
    GridPoint p;
    if (parent) {
        if (parent->index < 0 || parent->index >= gridPoints_.count()) ThrowFileCorrupt();
        const GridPoint& from = gridPoints_[parent->index];
        for (int32_t axis = 0; axis < UMFTxtQuantiser::kAxes; ++axis)
            p.q[axis] = WrappingAdd(from.q[axis], delta_[axis].Decode(bits));
    } else {
        for (int32_t axis = 0; axis < UMFTxtQuantiser::kAxes; ++axis) p.q[axis] = absolute_[axis].Decode(bits);
    }
    gridPoints_.Append(p);
    output_->texCoords.Append(quantiser_.Coordinate(p.q[0], p.q[1]));
}

void UMFTxtFactory::Install(RFIUMFPlug& umfPlug, DuTrans* outputUnit) {
    auto* plug = new UMFITxtPlug();
    plug->SetOutput(outputUnit);
    plug->SetTextures(umfPlug.textureAccess());
    umfPlug.plugTable().Register(kPlugNameTxt, plug, true);
}

} // namespace vex
