// The pixel buffer that a decoded picture is written into: rows of
// bytesPerPixel-byte pixels (grey, or red, green, blue), stride bytes apart.
#pragma once

#include <cstdint>

namespace vex {

// The texture size limit: a picture wider or taller than this is refused
// before anything is made for it. A texture buffer (rounded up to powers of
// two, or square) is then at most 4096 × 4096 pixels: 48 MiB in colour.
constexpr int32_t kMaxTextureSide = 4096;

class Image {
public:
    // Rows of a buffer made with stride 0 are padded to a multiple of this.
    static constexpr int32_t kRowAlignment = 4;

    // Allocates stride × height bytes, cleared, owned by the image. A stride
    // of 0 means width × bytesPerPixel rounded up to kRowAlignment. Sizes
    // whose buffer cannot be addressed with 32-bit counts raise MemErrorX.
    Image(int32_t width, int32_t height, int32_t stride, int32_t bytesPerPixel);
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    ~Image();

    // First byte of row y (row 0 is the first row in memory).
    uint8_t* Row(int32_t y) const;
    // Bytes of the buffer: stride × height.
    int32_t Size() const { return stride * height; }

    uint8_t* data = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;
    int32_t bytesPerPixel = 0;
    bool owned = false;
};

} // namespace vex
