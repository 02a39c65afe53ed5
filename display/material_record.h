// A surface material as the mesh attributes carry it: four packed colours
// (red in bits 0-7, green 8-15, blue 16-23), presence flags and a power.
#pragma once

#include <cstdint>

namespace vex {

struct MaterialRecord {
    // Presence bits of `flags`; 0 means no material at all.
    static constexpr uint16_t kAmbient = 0x1;
    static constexpr uint16_t kDiffuse = 0x2;
    static constexpr uint16_t kSpecular = 0x4;
    static constexpr uint16_t kEmissive = 0x8;
    static constexpr uint16_t kPower = 0x10;
    static constexpr uint16_t kColours32 = 0x20;  // colours were read with 32 bits

    uint32_t ambient = 0;
    uint32_t diffuse = 0;
    uint32_t specular = 0;
    uint32_t emissive = 0;
    uint16_t flags = 0;
    uint16_t power = 0;

    bool operator==(const MaterialRecord& o) const {
        return ambient == o.ambient && diffuse == o.diffuse && specular == o.specular && emissive == o.emissive &&
               flags == o.flags && power == o.power;
    }
    bool operator!=(const MaterialRecord& o) const { return !(*this == o); }
};

} // namespace vex
