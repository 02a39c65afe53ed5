// The bounding-box plug ("bbox"): the axis-aligned box of the scene in
// model coordinates. Body, 192 bits:
//   minimum x, y, z   3 x 32-bit IEEE single
//   maximum x, y, z   3 x 32-bit IEEE single
#pragma once

#include <cstdint>

#include "container/plug.h"
#include "runtime/geometry.h"

namespace vex {

class RFIBBoxPlug : public RFIPlug {
public:
    static constexpr const char* kTagName = "bbox";
    static constexpr int32_t kBodyBits = 6 * 32;

    RFIBBoxPlug();
    void Read(BitStream& stream, RFIFile& file) override;
    // Copies the box to out when it was read; otherwise leaves out alone.
    bool GetBox(Box& out) const;

    // The empty box until a body has been read; stored as read, unchecked.
    Vector3 minimum{kFloatMax, kFloatMax, kFloatMax};
    Vector3 maximum{-kFloatMax, -kFloatMax, -kFloatMax};
    bool valid = false;
};

} // namespace vex
