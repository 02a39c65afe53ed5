/*
 * Builds tag bodies and the text wrapper of an X file on top of BitWriter. WrapInXFile writes the
 * wrapper's prefix into a fresh writer, appends the finished scene bit for bit and hands out the
 * bytes.
 */
#include "writer/container_writer.h"

#include <cassert>

namespace vex {
namespace writer {

namespace {
constexpr std::string_view kXMagic = "xof ";
constexpr std::string_view kXSceneName = "Quillframe";
constexpr std::string_view kXResourceMarker = "BINARY_RESOURCE";

void WriteText(BitWriter& w, std::string_view text) { w.WriteBytes(text.data(), text.size()); }
} // namespace

void WriteRawTag(BitWriter& w, std::string_view name, const BitWriter& body) {
    WriteTag(w, name, [&](BitWriter& out) { out.Append(body); });
}

// Both numbers are packed, so the record's length varies with the values and may end inside a
// byte.
void WriteVersionRecord(BitWriter& w, uint32_t version, uint32_t flags) {
    w.WritePackedUInt(version);
    w.WritePackedUInt(flags);
}

void WriteBBoxBody(BitWriter& w, const Box& box) {
    w.WriteFloat(box.minimum.x);
    w.WriteFloat(box.minimum.y);
    w.WriteFloat(box.minimum.z);
    w.WriteFloat(box.maximum.x);
    w.WriteFloat(box.maximum.y);
    w.WriteFloat(box.maximum.z);
}

void WriteBBox(BitWriter& w, const Box& box) {
    WriteTag(w, "bbox", [&](BitWriter& body) { WriteBBoxBody(body, box); });
}

void WriteXPrefix(BitWriter& w, const XWrapperText& text) {
    assert(text.header.compare(0, kXMagic.size(), kXMagic) == 0);
    // The scene's tags align on absolute byte boundaries: it must start on one.
    assert(w.Tell() % 8 == 0);
    WriteText(w, text.header);
    WriteText(w, text.lead);
    WriteText(w, kXSceneName);
    WriteText(w, text.middle);
    WriteText(w, kXResourceMarker);
}

std::vector<uint8_t> WrapInXFile(const BitWriter& scene, const XWrapperText& text) {
    BitWriter w;
    WriteXPrefix(w, text);
    // The prefix is whole bytes, so every position in the scene moves by a multiple of 8 bits and
    // its string alignment still holds.
    w.Append(scene);
    return w.TakeBytes();
}

} // namespace writer
} // namespace vex
