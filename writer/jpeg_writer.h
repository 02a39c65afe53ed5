// Pictures compressed with the JPEG library, for texture maps written by
// the authoring side (and for test pictures).
#pragma once

#include <cstdint>
#include <vector>

namespace vex {
namespace writer {

enum class JpegKind { kGrey, kColour, kCmyk };

struct JpegSpec {
    int32_t width = 16;
    int32_t height = 16;
    JpegKind kind = JpegKind::kColour;
    bool progressive = false;  // the library's simple progression
    int32_t quality = 90;
    int32_t restartInterval = 0;  // MCUs between restart markers; 0 = none
    int32_t appPadding = 0;       // bytes of an APP15 marker the decoder skips (at most 65533)
};

// Bytes per pixel of a picture of this kind.
int32_t ComponentsOf(JpegKind kind);

// Compresses pixels (rows top-down, tightly packed, ComponentsOf(kind)
// bytes per pixel); empty when the library refuses the picture.
std::vector<uint8_t> CompressJpeg(const JpegSpec& spec, const std::vector<uint8_t>& pixels);

// An abbreviated stream that holds only tables, no picture.
std::vector<uint8_t> CompressJpegTables();

} // namespace writer
} // namespace vex
