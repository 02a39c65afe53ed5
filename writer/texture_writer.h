// Writers of texture maps ("txm") with their nested image, and of JPEG
// image bodies ("jpeg"): the mirror of the texture map and image plugs.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "writer/bit_writer.h"
#include "writer/container_writer.h"

namespace vex {
namespace writer {

constexpr const char* kTxmTagName = "txm";
constexpr const char* kJpegTagName = "jpeg";

// What a texture map says of its texture, in the texture's own terms.
struct TextureMapHeader {
    uint32_t number = 0;  // meshes name this texture with number + 1
    // The six attribute bits in the texture's field order (index 0 is
    // mapBit3, then mapBit1, mapBit2, keepsMaterialColors, mapBit4, mapBit5); the defaults are
    // those of a texture no map describes.
    std::array<bool, 6> attributes{{false, false, false, false, true, true}};
    uint32_t mapValue = 85;
    std::string name;
};

// The body of a "jpeg" tag: the JPEG file's bytes. A tag body starts on a
// byte boundary; elsewhere this raises ErrorX.
void WriteJpegBody(BitWriter& w, const std::vector<uint8_t>& jpeg);
// A whole "jpeg" tag.
void WriteJpeg(BitWriter& w, const std::vector<uint8_t>& jpeg);

// The fields of a texture map in front of its image tag: the six attribute
// bits in stream order, the number, the attribute value and the name.
void WriteTextureMapHeader(BitWriter& w, const TextureMapHeader& header);

// The body of a "txm" tag whose nested tag image(w) writes (normally a
// "jpeg"; fixtures of wrong maps write others).
template <class Image>
void WriteTextureMapBody(BitWriter& w, const TextureMapHeader& header, Image&& image) {
    WriteTextureMapHeader(w, header);
    image(w);
}
// The body of a "txm" tag with a nested "jpeg" of the given picture.
void WriteTextureMapBody(BitWriter& w, const TextureMapHeader& header, const std::vector<uint8_t>& jpeg);
// A whole "txm" tag with a nested "jpeg" of the given picture.
void WriteTextureMap(BitWriter& w, const TextureMapHeader& header, const std::vector<uint8_t>& jpeg);

} // namespace writer
} // namespace vex
