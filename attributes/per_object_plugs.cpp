/*
 * Reads the settings that belong to a whole object and puts them into the output unit during the
 * header phase. Display settings and material come straight from the shared stream, while the
 * transform goes through a base class that cuts a length-prefixed block out of it and hands that
 * block to ReadHeaderBlock. Nothing is kept in the plugs between calls.
 */
#include "attributes/per_object_plugs.h"

#include <memory>

#include "attributes/material_reader.h"
#include "display/du_trans.h"
#include "streams/bitstream.h"

namespace vex {

// ---------------------------------------------------------------- display settings

UMFIDispSettingsPlug::~UMFIDispSettingsPlug() = default;

void UMFIDispSettingsPlug::ReadHeader(BitStream& bits, UMFMeshBuilder&, const UMFMeshCounts&) {
    uint32_t s = bits.ReadPackedUInt();
    // Bits only switch settings on: a clear bit leaves the unit's setting as it was.
    if (s & kFlatShading) object->SetFlatShading(true);
    if (s & kSetting1) object->flags |= DuTrans::DisplaySetting1;
    if (s & kSetting2) object->flags |= DuTrans::DisplaySetting2;
    if (s & kNormalsValid) object->flags |= DuTrans::NormalsValid;
}

// ---------------------------------------------------------------- overall material

UMFIOverallMatPlug::~UMFIOverallMatPlug() = default;

void UMFIOverallMatPlug::ReadHeader(BitStream& bits, UMFMeshBuilder&, const UMFMeshCounts&) {
    // The unique_ptr owns the record during the read, so an exception on the way frees it.
    auto record = std::make_unique<MaterialRecord>();
    ReadMaterial(bits, *record);
    object->overallMaterial = record.release();
}

// ---------------------------------------------------------------- skippable header

UMFISkippableHeaderPlug::~UMFISkippableHeaderPlug() = default;

void UMFISkippableHeaderPlug::ReadHeader(BitStream& bits, UMFMeshBuilder& builder, const UMFMeshCounts& counts) {
    // Loaded like a chunk of the blocking reader: the source moves past the
    // block before the block is read.
    MemBitStream block;
    int32_t length = static_cast<int32_t>(bits.ReadPackedUInt());
    bits.Provide(length);
    // The window starts where the source stands, so it must be attached before Skip moves the
    // source on.
    block.AttachWindow(bits, length);
    bits.Skip(length);
    ReadHeaderBlock(block, builder, counts);
}

// ---------------------------------------------------------------- transform

UMFICTransformPlug::~UMFICTransformPlug() = default;

void UMFICTransformPlug::ReadHeaderBlock(BitStream& block, UMFMeshBuilder&, const UMFMeshCounts&) {
    DuTransform record;
    // One statement per float fixes the order of the reads, which has to match the order in the
    // block.
    record.rotation.x = block.ReadFloat();
    record.rotation.y = block.ReadFloat();
    record.rotation.z = block.ReadFloat();
    record.rotation.w = block.ReadFloat();
    record.translation.x = block.ReadFloat();
    record.translation.y = block.ReadFloat();
    record.translation.z = block.ReadFloat();
    record.scale = block.ReadFloat();
    // Handed over only after the last float, so a read that throws leaves the unit's transform
    // alone.
    object->SetTransform(record);
}

// ---------------------------------------------------------------- factories

void UMFPerObjectFactory::Install(RFIUMFPlug& umfPlug, DuTrans* outputUnit) {
    InstallCommonPlug<UMFIDispSettingsPlug>(umfPlug, outputUnit, kPlugNameDispSettings);
    InstallCommonPlug<UMFIOverallMatPlug>(umfPlug, outputUnit, kPlugNameOverallMat);
    InstallCommonPlug<UMFICTransformPlug>(umfPlug, outputUnit, kPlugNameTransform);
}

void UMFQualCurveFactory::Install(RFIUMFPlug&, DuTrans*) {}

} // namespace vex
