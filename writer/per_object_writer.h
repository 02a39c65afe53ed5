// Writers of the per-object plugs, the mirrors of attributes/per_object_plugs.h
// ("ds", "m", "xf"), and of the data of a plugin that readers only skip
// (a quality curve, say), in the shapes its skip codes declare.
#pragma once

#include <cstdint>

#include "display/du_trans.h"
#include "display/material_record.h"
#include "writer/umf_plugs_writer.h"
#include "writer/umf_writer.h"

namespace vex {
namespace writer {

// "ds": the settings word as one packed integer.
class UMFDispSettingsWriter : public UMFPlugWriter {
public:
    explicit UMFDispSettingsWriter(uint32_t settings) : settings_(settings) {}
    void WriteHeader(StreamLayout& layout, const UMFMeshCounts& counts) override;

private:
    uint32_t settings_;
};

// "m": one material record.
class UMFOverallMatWriter : public UMFPlugWriter {
public:
    explicit UMFOverallMatWriter(const MaterialRecord& record) : record_(record) {}
    void WriteHeader(StreamLayout& layout, const UMFMeshCounts& counts) override;

private:
    MaterialRecord record_;
};

// "xf": the transform as a length-prefixed block.
struct UMFTransformBlock {
    DuTransform record;
    // Floats of the block written (rotation x, y, z, w, translation x, y, z,
    // scale; fewer make a short block) and zero bits after them.
    int32_t floats = 8;
    int32_t extraBits = 0;
    // The writer writes the length prefix itself; off for an entry listed
    // as skippable with the packed-length code, whose prefix the body
    // writer adds.
    bool ownPrefix = true;
};

class UMFTransformWriter : public UMFPlugWriter {
public:
    explicit UMFTransformWriter(const UMFTransformBlock& block) : block_(block) {}
    void WriteHeader(StreamLayout& layout, const UMFMeshCounts& counts) override;
    // The block without its prefix.
    BitWriter Block() const;

private:
    UMFTransformBlock block_;
};

// The data of a plugin no reader has, listed skippable with `codes`: at
// every slot some data in the shape the slot's code declares (bits behind a
// length for codes 0 and 1, one packed integer for code 2, exactly k bits
// for 8 + k, nothing for 3 to 7). The values vary from call to call.
class UMFSkippedPlugWriter : public UMFPlugWriter {
public:
    explicit UMFSkippedPlugWriter(const PlugSkipCodes& codes) : codes_(codes) {}

    void WriteHeader(StreamLayout& layout, const UMFMeshCounts& counts) override { Fill(layout, codes_.header); }
    void WriteEndBaseMesh(StreamLayout& layout, const UMFMeshCounts& counts) override { Fill(layout, codes_.endBase); }
    void WriteVertex(StreamLayout& layout, int32_t parent, int32_t vertex) override { Fill(layout, codes_.vertex); }
    void WriteFace(StreamLayout& layout, int32_t face) override { Fill(layout, codes_.face); }
    void WriteRecord(StreamLayout& layout, UMFMeshBuilder& builder, UMFRecordInfo& info) override {
        Fill(layout, codes_.record);
    }
    void WriteTrailer(StreamLayout& layout) override { Fill(layout, codes_.trailer); }

private:
    void Fill(StreamLayout& layout, uint32_t storedCode);

    PlugSkipCodes codes_;
    uint32_t calls_ = 0;
};

} // namespace writer
} // namespace vex
