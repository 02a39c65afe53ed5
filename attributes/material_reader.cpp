/*
 * Decodes one material record from a bit stream. The flag field decides which colours and whether
 * a power follow and how wide each colour is, and record.flags is built up from the parts really
 * read instead of being copied from the stream.
 */
#include "attributes/material_reader.h"

#include "streams/bitstream.h"

namespace vex {

void ReadMaterial(BitStream& bits, MaterialRecord& record) {
    record = MaterialRecord();
    uint32_t flags = bits.ReadBits(kMaterialFlagBits);
    if (flags & kMaterialEmptyFlag) return;
    int32_t width = kMaterialColourBits24;
    if (flags & MaterialRecord::kColours32) {
        width = kMaterialColourBits32;
        record.flags |= MaterialRecord::kColours32;
    }
    struct Colour {
        uint16_t bit;
        uint32_t MaterialRecord::*field;
    };
    // The order of this table is the order of the colours in the stream, so moving an entry would
    // put colours into the wrong fields.
    static constexpr Colour kColours[] = {
        {MaterialRecord::kAmbient, &MaterialRecord::ambient},
        {MaterialRecord::kDiffuse, &MaterialRecord::diffuse},
        {MaterialRecord::kSpecular, &MaterialRecord::specular},
        {MaterialRecord::kEmissive, &MaterialRecord::emissive},
    };
    for (const Colour& c : kColours) {
        if (!(flags & c.bit)) continue;
        record.*c.field = bits.ReadBits(width);
        record.flags |= c.bit;
    }
    if (flags & MaterialRecord::kPower) {
        // Seven bits are always below 128, the largest power.
        record.power = static_cast<uint16_t>(bits.ReadBits(kMaterialPowerBits));
        record.flags |= MaterialRecord::kPower;
    }
}

} // namespace vex
