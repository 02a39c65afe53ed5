/*
 * Supplies the default plug behaviour: feeding is refused and nothing is read, so ReadBody passes
 * over a body of known length.
 */
#include "container/plug.h"

#include <cstring>

#include "streams/bitstream.h"

namespace vex {

void RFPlug::SetName(const char* text, bool copy) {
    int32_t withZero = static_cast<int32_t>(std::strlen(text)) + 1;
    if (copy) name.CopyFrom(text, withZero);
    // A borrowed name is never written through: the array only reads it.
    else name.Borrow(const_cast<char*>(text), withZero);
}

void RFIPlug::Read(BitStream& stream, RFIFile& file) {}

bool RFIPlug::BeginFeed(RFIFile& file) { return false; }

void RFIPlug::Feed(const uint8_t* data, int32_t nBytes) {}

void RFIPlug::EndFeed() {}

void RFIPlug::SetTag(const char* text, int32_t length) {
    // The name must be copied because ReadTag passes a local array that is gone when it returns.
    SetName(text, true);
    bodyLength = length;
}

RFISkipPlug::RFISkipPlug() { SetName("", false); }

void RFISkipPlug::Read(BitStream& stream, RFIFile& file) {
    // With length -1 or 0 the stream stays where it is.
    if (bodyLength > 0) stream.Skip(bodyLength);
}

} // namespace vex
