/*
 * Decodes vertex positions stored as integer grid points. ReadHeader has to run first: it derives
 * the grid and readies the decoders and arrays that ReadVertex uses. Each decoded point stays in
 * gridPoints_, where later vertices look up their parent's, and its float position goes to the
 * output unit if there is one.
 */
#include "attributes/coord_plug.h"

#include <algorithm>

#include "display/du_trans.h"
#include "mesh/umf_compr_common.h"
#include "mesh/umf_plug.h"
#include "streams/bitstream.h"

namespace vex {

namespace {

constexpr int32_t kAxes = 3;

// Grid points add in 32-bit two's complement, wrapping like the format's
// integer arithmetic.
int32_t WrappingAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

} // namespace

void UMFQuantiser::Derive() {
    for (int32_t axis = 0; axis < kAxes; ++axis) {
        // The 5-bit field keeps the shift at 31 or less, so maxq fits an int32_t: 10 bits give
        // 1023.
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

    int32_t room = static_cast<int32_t>(std::min(counts.maxVertices, kMaxUpFrontVertices));
    gridPoints_.SetCount(0);
    gridPoints_.Reserve(room);
    if (output_) {
        output_->positions.SetCount(0);
        output_->positions.Reserve(room);
    }
}

void UMFICoordPlug::ReadVertex(BitStream& bits, UMFMeshBuilder&, DuVertex* parent, DuVertex* vertex) {
    // Entry i belongs to vertex i: vertices are read in index order.
    if (!quantiser_.valid || (vertex && vertex->index != gridPoints_.count())) ThrowFileCorrupt();
    GridPoint p;
    if (parent) {
        // A parent needs its grid point already stored: with 5 entries, indices 0 to 4 pass.
        if (parent->index < 0 || parent->index >= gridPoints_.count()) ThrowFileCorrupt();
        const GridPoint& from = gridPoints_[parent->index];
        // Differences add to the parent's integers, not its rounded floats, so rounding doesn't
        // build up along a chain.
        for (int32_t axis = 0; axis < kAxes; ++axis) p.q[axis] = WrappingAdd(from.q[axis], delta_[axis].Decode(bits));
    } else {
        for (int32_t axis = 0; axis < kAxes; ++axis) p.q[axis] = absolute_[axis].Decode(bits);
    }
    // Appended even without an output unit: later parents and the index check rely on it.
    gridPoints_.Append(p);
    if (output_) output_->positions.Append(quantiser_.Position(p.q));
}

void UMFCoordFactory::Install(RFIUMFPlug& umfPlug, DuTrans* outputUnit) {
    auto* plug = new UMFICoordPlug();
    plug->SetOutput(outputUnit);
    // The table owns the plug from here.
    umfPlug.plugTable().Register(kPlugNameCoord, plug, true);
}

} // namespace vex
