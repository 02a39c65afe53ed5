#include "mesh/vert_color_plug.h"

#include <algorithm>

#include "display/du_trans.h"
#include "display/du_triang.h"
#include "mesh/umf_compr_common.h"
#include "runtime/errors.h"
#include "streams/bitstream.h"

namespace vex {

UMFIVertColorPlug::~UMFIVertColorPlug() = default;

void UMFIVertColorPlug::ReadHeader(BitStream& bits, UMFMeshBuilder&, const UMFMeshCounts& counts) {
    if (!output_) throw ErrorX(kUnknownWhere, kNoObject);
    for (ArithIntDecoder& d : delta_) d.ReadHeader(bits);
    for (ArithIntDecoder& d : absolute_) d.ReadHeader(bits);
    Array<uint32_t>& colors = output_->vertexColors;
    colors.SetCount(0);
    colors.Reserve(static_cast<int32_t>(counts.UpFrontVertices()));
}

void UMFIVertColorPlug::ReadVertex(BitStream& bits, UMFMeshBuilder&, DuVertex* parent, DuVertex* vertex) {
    Array<uint32_t>& colors = output_->vertexColors;
    // Entry i belongs to vertex i: vertices are read in index order. Colours
    // of a record that was taken back stay behind the vertex count, and the
    // reader reads nothing after such a record.
    if (vertex && vertex->index != colors.count()) ThrowFileCorrupt();
    uint32_t word;
    if (parent) {
        if (parent->index < 0 || parent->index >= colors.count()) ThrowFileCorrupt();
        uint32_t r = static_cast<uint32_t>(delta_[0].Decode(bits));
        uint32_t g = static_cast<uint32_t>(delta_[1].Decode(bits));
        uint32_t b = static_cast<uint32_t>(delta_[2].Decode(bits));
        uint32_t p = colors[parent->index];
        word = PackChannels(ColorChannel(p, 0) + r, ColorChannel(p, 1) + g, ColorChannel(p, 2) + b);
    } else {
        uint32_t r = static_cast<uint32_t>(absolute_[0].Decode(bits));
        uint32_t g = static_cast<uint32_t>(absolute_[1].Decode(bits));
        uint32_t b = static_cast<uint32_t>(absolute_[2].Decode(bits));
        word = PackChannels(r, g, b);
    }
    colors.Append(word);
}

} // namespace vex
