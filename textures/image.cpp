/*
 * Makes, clears and frees the memory behind a picture and finds rows in it. The constructor works
 * out row length and total size in 64 bits and checks both before it allocates; Row relies on the
 * stride stored there.
 */
#include "textures/image.h"

#include <cassert>
#include <cstring>

#include "runtime/errors.h"
#include "runtime/memory.h"

namespace vex {

namespace {
// Rounds up to the alignment: 5 pixels of 3 bytes take 15 bytes, and (15 + 3) / 4 * 4 gives 16.
int64_t AlignedRow(int32_t width, int32_t bytesPerPixel) {
    const int64_t bytes = static_cast<int64_t>(width) * bytesPerPixel;
    return (bytes + Image::kRowAlignment - 1) / Image::kRowAlignment * Image::kRowAlignment;
}

// Saturates, so that a size beyond 32 bits is not reported as a small wrapped number.
uint32_t ClampedSize(int64_t size) {
    return size > static_cast<int64_t>(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(size);
}
} // namespace

Image::Image(int32_t width_, int32_t height_, int32_t stride_, int32_t bytesPerPixel_) {
    assert(width_ >= 0 && height_ >= 0 && stride_ >= 0 && bytesPerPixel_ > 0);
    const int64_t rowBytes = stride_ != 0 ? stride_ : AlignedRow(width_, bytesPerPixel_);
    const int64_t size = rowBytes * height_;
    // The record counts bytes in 32 bits; a larger picture cannot be held.
    if (rowBytes > INT32_MAX || size > INT32_MAX) throw MemErrorX("Image", "image too large", ClampedSize(size));
    data = static_cast<uint8_t*>(Alloc(static_cast<size_t>(size)));
    if (size > 0) std::memset(data, 0, static_cast<size_t>(size));
    width = width_;
    height = height_;
    stride = static_cast<int32_t>(rowBytes);
    bytesPerPixel = bytesPerPixel_;
    owned = true;
}

Image::~Image() {
    if (owned) Free(data);
}

uint8_t* Image::Row(int32_t y) const {
    assert(y >= 0 && y < height);
    return data + static_cast<size_t>(y) * static_cast<size_t>(stride);
}

} // namespace vex
