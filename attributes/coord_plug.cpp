#include "attributes/coord_plug.h"

#include <algorithm>

#include "display/du_trans.h"
#include "mesh/umf_compr_common.h"
#include "mesh/umf_plug.h"
#include "streams/bitstream.h"

namespace vex {

namespace {

constexpr int32_t kAxes = 3;

} // namespace

void UMFQuantiser::Derive() {
    for (int32_t axis = 0; axis < kAxes; ++axis) {
        maxq[axis] = static_cast<int32_t>((uint32_t{1} << bits[axis]) - 1u);
        step[axis] = maxq[axis] > 0 ? (max[axis] - min[axis]) / static_cast<float>(maxq[axis]) : 0.0f;
    }
    valid = true;
}

UMFICoordPlug::~UMFICoordPlug() = default;

void UMFICoordPlug::ReadHeader(BitStream& bits, UMFMeshBuilder&, const UMFMeshCounts& counts) {
    for (float& v : quantiser_.min) v = bits.ReadFloat();
    for (float& v : quantiser_.max) v = bits.ReadFloat();
    for (int32_t& b : quantiser_.bits) b = static_cast<int32_t>(bits.ReadBits(UMFQuantiser::kBitsFieldWidth));
    quantiser_.Derive();
    for (RangeDecoder& d : delta_) d.ReadHeader(bits);
    for (RangeDecoder& d : absolute_) d.ReadHeader(bits);

    if (output_) ResetVertexArrays(counts, gridPoints_, output_->positions);
    else ResetVertexArrays(counts, gridPoints_);
}

void UMFICoordPlug::ReadVertex(BitStream& bits, UMFMeshBuilder&, DuVertex* parent, DuVertex* vertex) {
    if (!quantiser_.valid) ThrowFileCorrupt();
    const GridPoint& p = ReadGridPoint(bits, gridPoints_, delta_, absolute_, parent, vertex);
    if (output_) output_->positions.Append(quantiser_.Position(p.q));
}

void UMFCoordFactory::Install(RFIUMFPlug& umfPlug, DuTrans* outputUnit) {
    auto* plug = new UMFICoordPlug();
    plug->SetOutput(outputUnit);
    umfPlug.plugTable().Register(kPlugNameCoord, plug, true);
}

} // namespace vex
