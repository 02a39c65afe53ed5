// Writers of the container's records: tags, version records, the "vex" and
// "qfx" roots, bounding boxes and the DirectX .x wrapper around a scene.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/geometry.h"
#include "writer/bit_writer.h"

namespace vex {
namespace writer {

// Writes one tag: its header, the body written by body(w), the length patch
// and the fill after the body.
template <class Body>
void WriteTag(BitWriter& w, std::string_view name, Body&& body) {
    BitWriter::TagMark mark = w.BeginTag(name);
    body(w);
    w.EndTag(mark);
}

// A tag whose body is the given bits exactly (none by default).
void WriteRawTag(BitWriter& w, std::string_view name, const BitWriter& body = BitWriter());

// Version record: version and flags as packed unsigned integers.
void WriteVersionRecord(BitWriter& w, uint32_t version, uint32_t flags);

constexpr const char* kVexSignature = "vex";
constexpr const char* kQfxSignature = "qfx";

// A root tag: the version record, then the one nested tag that nested(w)
// writes, starting at the very next bit.
template <class Nested>
void WriteRoot(BitWriter& w, std::string_view signature, uint32_t version, uint32_t flags, Nested&& nested) {
    WriteTag(w, signature, [&](BitWriter& body) {
        WriteVersionRecord(body, version, flags);
        nested(body);
    });
}

// The body of a "bbox" tag: minimum x, y, z then maximum x, y, z.
void WriteBBoxBody(BitWriter& w, const Box& box);
// A whole "bbox" tag.
void WriteBBox(BitWriter& w, const Box& box);

// Texts of a DirectX .x wrapper: header, then lead, "Quillframe", middle,
// "BINARY_RESOURCE", and the scene right after it.
struct XWrapperText {
    std::string header = "xof 0303txt 0032\n";  // must start with "xof "
    std::string lead = "template ";
    std::string middle = " {\n ";
};
// Writes the wrapper up to the byte where the scene starts.
void WriteXPrefix(BitWriter& w, const XWrapperText& text = XWrapperText());
// The scene's bytes inside a .x wrapper.
std::vector<uint8_t> WrapInXFile(const BitWriter& scene, const XWrapperText& text = XWrapperText());

} // namespace writer
} // namespace vex
