/*
 * Reads and checks a version record, then lets a root plug read its nested level from the same
 * stream.
 */
#include "container/vers_plug.h"

#include "streams/bitstream.h"

namespace vex {

RFIVersPlug::RFIVersPlug() { SetName("", false); }

void RFIVersPlug::Read(BitStream& stream, RFIFile& file) {
    // Both fields are stored before they are checked.
    version = static_cast<int32_t>(stream.ReadPackedUInt());
    flags = stream.ReadPackedUInt();
    // Masking drops unknown bits, so any such bit makes the values differ: knownFlags 1 and flags
    // 3 give 1 != 3.
    if (version > maxVersion || (flags & knownFlags) != flags)
        throw RFIFileX("RFIFile", "version too new", kVersionTooNew);
    versionRead = true;
}

void RFIRootPlug::Read(BitStream& stream, RFIFile& file) {
    // A refused record throws here, before nested is touched.
    RFIVersPlug::Read(stream, file);
    nested.ReadNested(stream, file);
}

RFIVexPlug::RFIVexPlug() {
    SetName(kTagName, false);
    maxVersion = kMaxVersion;
    knownFlags = kKnownFlags;
}

RFIQfxPlug::RFIQfxPlug() {
    SetName(kTagName, false);
    maxVersion = kMaxVersion;
    knownFlags = kKnownFlags;
}

} // namespace vex
