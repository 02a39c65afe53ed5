/*
 * Writes a texture map as nested tags: the outer body holds the header fields, then an inner image
 * tag around the JPEG bytes. Each whole-tag function passes its body writer to WriteTag as a
 * callback.
 */
#include "writer/texture_writer.h"

#include "runtime/errors.h"
#include "textures/txm_plug.h"

namespace vex {
namespace writer {

namespace {
constexpr const char* kWhere = "texture writer";
constexpr int64_t kByteBits = 8;
static_assert(kTxmAttributeBits == std::tuple_size<decltype(TextureMapHeader::attributes)>::value,
              "one attribute bit per texture attribute");
} // namespace

void WriteJpegBody(BitWriter& w, const std::vector<uint8_t>& jpeg) {
    // The image plug hands its body to the decoder as whole bytes.
    if (w.Tell() % kByteBits != 0) throw ErrorX(kWhere, "JPEG body must start on a byte boundary");
    w.WriteBytes(jpeg.data(), jpeg.size());
}

void WriteJpeg(BitWriter& w, const std::vector<uint8_t>& jpeg) {
    WriteTag(w, kJpegTagName, [&](BitWriter& body) { WriteJpegBody(body, jpeg); });
}

void WriteTextureMapHeader(BitWriter& w, const TextureMapHeader& header) {
    // The table lists attributes in stream order, numbered from 1, so number 1 reads
    // attributes[0].
    for (int32_t attribute : kTxmBitAttributes) w.WriteBit(header.attributes[attribute - 1]);
    w.WritePackedUInt(header.number);
    w.WritePackedUInt(header.mapValue);
    w.WriteString(header.name, true);
}

void WriteTextureMapBody(BitWriter& w, const TextureMapHeader& header, const std::vector<uint8_t>& jpeg) {
    // A lambda does not convert to a byte vector, so this call picks the template overload and
    // does not recurse.
    WriteTextureMapBody(w, header, [&](BitWriter& out) { WriteJpeg(out, jpeg); });
}

void WriteTextureMap(BitWriter& w, const TextureMapHeader& header, const std::vector<uint8_t>& jpeg) {
    WriteTag(w, kTxmTagName, [&](BitWriter& body) { WriteTextureMapBody(body, header, jpeg); });
}

} // namespace writer
} // namespace vex
