#include "container/bbox_plug.h"

#include "streams/bitstream.h"

namespace vex {

RFIBBoxPlug::RFIBBoxPlug() { SetName(kTagName, false); }

void RFIBBoxPlug::Read(BitStream& stream, RFIFile& file) {
    // A declared body too short for the box would make the floats run into
    // whatever follows it: refuse it before reading, so the box stays empty.
    if (bodyLength >= 0 && bodyLength < kBodyBits) throw ErrorX("RFIBBoxPlug", "Bounding box body too short");
    Vector3 low, high;
    low.x = stream.ReadFloat();
    low.y = stream.ReadFloat();
    low.z = stream.ReadFloat();
    high.x = stream.ReadFloat();
    high.y = stream.ReadFloat();
    high.z = stream.ReadFloat();
    minimum = low;
    maximum = high;
    valid = true;
}

bool RFIBBoxPlug::GetBox(Box& out) const {
    if (!valid) return false;
    out.minimum = minimum;
    out.maximum = maximum;
    return true;
}

} // namespace vex
