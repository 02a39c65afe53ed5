// Versioned plugs and the two root plugs. A versioned plug's body starts
// with a version record:
//   version   packed unsigned integer, the writer's format version
//   flags     packed unsigned integer, feature bits used by the file
// A root plug ("vex", "qfx") follows its record, from the very next bit,
// with one nested tag read by its own RFIFile; the rest of the root's body
// is skipped.
#pragma once

#include <cstdint>

#include "container/plug.h"
#include "container/rfi_file.h"

namespace vex {

// Refuses records of a newer version or with unknown feature bits by an
// RFIFileX ("version too new"), which ends the whole read.
class RFIVersPlug : public RFIPlug {
public:
    RFIVersPlug();
    void Read(BitStream& stream, RFIFile& file) override;

    int32_t maxVersion = 0;   // highest version this class reads
    uint32_t knownFlags = 0;  // feature bits this class understands
    uint32_t flags = 0;       // as read from the file
    int32_t version = 0;      // as read from the file
    bool versionRead = false; // the record was read and accepted
};

// What "vex" and "qfx" share: the version record, then the nested level.
class RFIRootPlug : public RFIVersPlug {
public:
    void Read(BitStream& stream, RFIFile& file) override;

    RFIFile nested;  // reads the level inside the root's body
};

class RFIVexPlug : public RFIRootPlug {
public:
    static constexpr const char* kTagName = "vex";
    static constexpr int32_t kMaxVersion = 0;
    static constexpr uint32_t kKnownFlags = 0;
    RFIVexPlug();
};

class RFIQfxPlug : public RFIRootPlug {
public:
    static constexpr const char* kTagName = "qfx";
    static constexpr int32_t kMaxVersion = 0;
    // Bit 0: a display option of the component's output.
    static constexpr uint32_t kDisplayOptionFlag = 1;
    static constexpr uint32_t kKnownFlags = kDisplayOptionFlag;
    RFIQfxPlug();
};

} // namespace vex
