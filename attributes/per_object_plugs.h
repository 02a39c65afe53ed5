// Per-object settings: plugs that read once, in the header phase, and
// write straight into the output unit.
//   "ds" display settings: one packed word; 0x1 flat shading,
//        0x2 DisplaySetting1, 0x4 DisplaySetting2, 0x8 normals count as
//        up to date (NormalsValid); other bits are ignored.
//   "m"  overall material: one material record.
//   "xf" transform: a length-prefixed block (packed length L in bits, then
//        L bits) holding rotation x, y, z, w, translation x, y, z and scale
//        as floats; bits behind them are passed over with the block, so a
//        reader without the plug skips the header with skip code 0.
// UMFPerObjectFactory installs the three; UMFQualCurveFactory installs
// nothing, so a quality-curve entry must be skippable.
#pragma once

#include <cstdint>

#include "attributes/common_plug.h"

namespace vex {

class UMFIDispSettingsPlug : public UMFICommonPlug {
public:
    static constexpr const char* kDescription = "Display Settings Plugin";
    static constexpr uint32_t kFlatShading = 0x1;
    static constexpr uint32_t kSetting1 = 0x2;
    static constexpr uint32_t kSetting2 = 0x4;
    static constexpr uint32_t kNormalsValid = 0x8;

    ~UMFIDispSettingsPlug() override;
    void ReadHeader(BitStream& bits, UMFMeshBuilder& builder, const UMFMeshCounts& counts) override;
    const char* Description() const override { return kDescription; }
};

class UMFIOverallMatPlug : public UMFICommonPlug {
public:
    static constexpr const char* kDescription = "Overall Material Plugin";

    ~UMFIOverallMatPlug() override;
    // The unit gets the record once it is read whole: a damaged one leaves
    // the unit's material as it was.
    void ReadHeader(BitStream& bits, UMFMeshBuilder& builder, const UMFMeshCounts& counts) override;
    const char* Description() const override { return kDescription; }
};

// A plug whose header is a length-prefixed block, read from a stream of
// its own: what the block holds beyond what the plug reads is ignored.
class UMFISkippableHeaderPlug : public UMFICommonPlug {
public:
    ~UMFISkippableHeaderPlug() override;
    void ReadHeader(BitStream& bits, UMFMeshBuilder& builder, const UMFMeshCounts& counts) override;
    // The block's contents.
    virtual void ReadHeaderBlock(BitStream& block, UMFMeshBuilder& builder, const UMFMeshCounts& counts) = 0;
};

class UMFICTransformPlug : public UMFISkippableHeaderPlug {
public:
    static constexpr const char* kDescription = "Transform Plugin";
    // Rotation (4), translation (3), scale (1).
    static constexpr int32_t kBlockFloats = 8;

    ~UMFICTransformPlug() override;
    void ReadHeaderBlock(BitStream& block, UMFMeshBuilder& builder, const UMFMeshCounts& counts) override;
    const char* Description() const override { return kDescription; }
};

// Installs "ds", "m" and "xf", in this order, in every body.
class UMFPerObjectFactory : public UMFPlugFactory {
public:
    void Install(RFIUMFPlug& umfPlug, DuTrans* outputUnit) override;
};

// Installs nothing.
class UMFQualCurveFactory : public UMFPlugFactory {
public:
    void Install(RFIUMFPlug& umfPlug, DuTrans* outputUnit) override;
};

} // namespace vex
