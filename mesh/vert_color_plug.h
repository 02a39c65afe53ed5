// The vertex-colour plug ("vc"): one packed colour per vertex in the output
// unit's vertexColors. Every compressed mesh plug carries one and registers
// it, not owned, at the start of every body; it reads only when the body's
// plugin table names it.
//
// Header: six adaptive arithmetic decoder headers, the parent differences
// of red, green, blue (d0..d2), then the absolute red, green, blue (a0..a2).
// A vertex with a parent reads its three differences from the parent's
// channels; one without reads its channels absolutely.
#pragma once

#include <cstdint>

#include "mesh/int_decoders.h"
#include "mesh/umf_plugs.h"

namespace vex {

// Packed colour: red in bits 0-7, green in bits 8-15, blue in bits 16-23.
constexpr int32_t kColorChannels = 3;
constexpr int32_t kColorChannelBits = 8;
constexpr uint32_t kColorChannelMask = 0xFF;

inline uint32_t ColorChannel(uint32_t word, int32_t channel) {
    return (word >> (kColorChannelBits * channel)) & kColorChannelMask;
}
// r OR g * 256 OR b * 65536 in 32-bit two's complement: channel values
// outside 0..255 (only damaged data has them) spill into their neighbours.
inline uint32_t PackChannels(uint32_t r, uint32_t g, uint32_t b) {
    return r | (g << kColorChannelBits) | (b << (2 * kColorChannelBits));
}

class UMFIVertColorPlug : public UMFIPlug {
public:
    static constexpr const char* kDescription = "Vertex Color Plugin";

    UMFIVertColorPlug() = default;
    ~UMFIVertColorPlug() override;

    void ReadHeader(BitStream& bits, UMFMeshBuilder& builder, const UMFMeshCounts& counts) override;
    void ReadVertex(BitStream& bits, UMFMeshBuilder& builder, DuVertex* parent, DuVertex* vertex) override;
    const char* Description() const override { return kDescription; }

    // The unit whose vertexColors the plug fills; set before registering.
    void SetOutput(DuTrans* unit) { output_ = unit; }
    DuTrans* output() const { return output_; }

private:
    ArithIntDecoder delta_[kColorChannels];     // d0, d1, d2
    ArithIntDecoder absolute_[kColorChannels];  // a0, a1, a2
    DuTrans* output_ = nullptr;
};

} // namespace vex
