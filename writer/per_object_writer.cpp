/*
 * Writes per-object data into the plain stream: a settings word, a material record, a transform
 * block, and filler shaped like the data of a plugin that readers skip. The first three write in
 * WriteHeader alone, while the skipped plug sends all its slots through Fill, which varies the
 * data by a running call count.
 */
#include "writer/per_object_writer.h"

#include <algorithm>

#include "runtime/errors.h"
#include "writer/material_writer.h"

namespace vex {
namespace writer {

namespace {

constexpr const char* kWhere = "UMFTransformWriter";
// Length of the varying filler blocks: 1 to kFillerSpread bits.
constexpr uint32_t kFillerSpread = 40;
constexpr uint32_t kFillerPattern = 0x9E3779B9u;
constexpr int32_t kFieldBits = 32;

// n bits of a pattern that depends on seed.
void WriteFiller(BitWriter& out, uint32_t seed, int64_t n) {
    // Unsigned arithmetic wraps, so the same seed gives the same bits each time. With n = 40 the
    // loop writes 32 bits, then 8.
    uint32_t word = kFillerPattern * (seed + 1);
    for (int64_t left = n; left > 0; left -= kFieldBits) {
        int32_t k = static_cast<int32_t>(std::min<int64_t>(left, kFieldBits));
        // A full word is passed unmasked because shifting a 32-bit value by 32 is undefined.
        out.WriteBits(k == kFieldBits ? word : word & ((1u << k) - 1u), k);
        word = word * kFillerPattern + 1;
    }
}

} // namespace

void UMFDispSettingsWriter::WriteHeader(StreamLayout& layout, const UMFMeshCounts&) {
    layout.plain().WritePackedUInt(settings_);
}

void UMFOverallMatWriter::WriteHeader(StreamLayout& layout, const UMFMeshCounts&) {
    WriteMaterial(layout.plain(), record_);
}

BitWriter UMFTransformWriter::Block() const {
    if (block_.floats < 0 || block_.floats > 8 || block_.extraBits < 0) throw ErrorX(kWhere, "bad block shape");
    const DuTransform& t = block_.record;
    const float values[] = {t.rotation.x,    t.rotation.y,    t.rotation.z,    t.rotation.w,
                            t.translation.x, t.translation.y, t.translation.z, t.scale};
    BitWriter out;
    // The floats are a prefix of the list: with floats = 3 only rotation x, y and z are written.
    for (int32_t i = 0; i < block_.floats; ++i) out.WriteFloat(values[i]);
    for (int32_t left = block_.extraBits; left > 0; left -= kFieldBits) out.WriteBits(0, std::min(left, kFieldBits));
    return out;
}

void UMFTransformWriter::WriteHeader(StreamLayout& layout, const UMFMeshCounts&) {
    BitWriter block = Block();
    if (block_.ownPrefix) WriteSkippableData(layout.plain(), StoredSkip::kPackedLength, block);
    else layout.plain().Append(block);
}

void UMFSkippedPlugWriter::Fill(StreamLayout& layout, uint32_t storedCode) {
    // Counted even when the code writes nothing, so a slot's filler depends on all calls before
    // it.
    uint32_t seed = calls_++;
    BitWriter& out = layout.plain();
    switch (storedCode) {
    case StoredSkip::kPackedLength:
    case StoredSkip::kPackedLength4:
        // Only the bits go out here, without a length. Seed 39 gives 40 bits and seed 40 gives 1
        // again.
        WriteFiller(out, seed, 1 + seed % kFillerSpread);
        return;
    case StoredSkip::kPackedValue:
        out.WritePackedUInt(seed * kFillerSpread + 1);
        return;
    default:
        // The distance from Fixed(0) is the bit count; codes below it that have no case above
        // write nothing.
        if (storedCode >= StoredSkip::Fixed(0)) WriteFiller(out, seed, storedCode - StoredSkip::Fixed(0));
        return;
    }
}

} // namespace writer
} // namespace vex
