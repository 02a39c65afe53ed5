/*
 * Writes one material record as a flag field followed by only the colours and the power that the
 * flags announce. Every check throws, and those on colours and power come after the flags are
 * written, so the output must be dropped when one fails.
 */
#include "writer/material_writer.h"

#include <utility>

#include "attributes/material_reader.h"
#include "runtime/errors.h"

namespace vex {
namespace writer {

void WriteMaterial(BitWriter& out, const MaterialRecord& record) {
    constexpr uint16_t kKnown = MaterialRecord::kAmbient | MaterialRecord::kDiffuse | MaterialRecord::kSpecular |
                                MaterialRecord::kEmissive | MaterialRecord::kPower | MaterialRecord::kColours32;
    if (record.flags & ~kKnown) throw ErrorX("material writer", "unknown material flags");
    if (record.flags == 0) {
        out.WriteBits(kMaterialEmptyFlag, kMaterialFlagBits);
        return;
    }
    out.WriteBits(record.flags, kMaterialFlagBits);
    const bool wide = (record.flags & MaterialRecord::kColours32) != 0;
    const int width = wide ? kMaterialColourBits32 : kMaterialColourBits24;
    const uint32_t mask = wide ? 0xFFFFFFFFu : 0x00FFFFFFu;
    // The order of this table is the order of the fields in the stream.
    const std::pair<uint16_t, uint32_t> colours[] = {
        {MaterialRecord::kAmbient, record.ambient},
        {MaterialRecord::kDiffuse, record.diffuse},
        {MaterialRecord::kSpecular, record.specular},
        {MaterialRecord::kEmissive, record.emissive},
    };
    for (const auto& c : colours) {
        if (!(record.flags & c.first)) continue;
        // Without kColours32 a value such as 0xFF102030 is refused, not cut to 0x102030.
        if (c.second & ~mask) throw ErrorX("material writer", "colour wider than its field");
        out.WriteBits(c.second, width);
    }
    if (record.flags & MaterialRecord::kPower) {
        // An oversized power would lose its high bits in the field, so it is refused first.
        if (record.power >= (1u << kMaterialPowerBits)) throw ErrorX("material writer", "power above 127");
        out.WriteBits(record.power, kMaterialPowerBits);
    }
}

} // namespace writer
} // namespace vex
