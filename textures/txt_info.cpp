/*
 * Ties a texture to its cache and its pixel buffer. Changing caches and destruction both go
 * through the old cache's Forget, so that its table drops the pointer, and AllocateImage replaces
 * the buffer together with the picture size and scales.
 */
#include "textures/txt_info.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "textures/image.h"
#include "textures/txt_cache.h"

namespace vex {

int32_t CeilPowerOfTwo(int32_t n) {
    int64_t p = 1;
    while (p < n) p <<= 1;
    // Beyond 2^30 no power of two fits; such a buffer cannot be made anyway.
    return p > INT32_MAX ? INT32_MAX : static_cast<int32_t>(p);
}

TxtInfo::~TxtInfo() {
    if (cache != nullptr) cache->Forget(this);
    if (pixelsOwned) delete pixels;
}

void TxtInfo::SetName(const char* text) {
    name.CopyFrom(text, static_cast<int32_t>(std::strlen(text)) + 1);
}

void TxtInfo::SetCache(TxtCache* newCache) {
    if (cache != nullptr) cache->Forget(this);
    cache = newCache;
}

void TxtInfo::Changed() {
    assert(cache != nullptr);
    if (cache != nullptr) cache->Changed(this);
}

Image* TxtInfo::AllocateImage(int32_t width_, int32_t height_, int32_t components) {
    assert(width_ >= 0 && height_ >= 0);
    int32_t bw = width_;
    int32_t bh = height_;
    // With powerOfTwo alone a 300 x 200 picture gets a 512 x 256 buffer, so uScale is 300 / 512 =
    // 0.586 and vScale 200 / 256 = 0.781. With square as well the buffer is 512 x 512 and vScale
    // falls to 0.391.
    if (powerOfTwo) {
        bw = CeilPowerOfTwo(width_);
        bh = CeilPowerOfTwo(height_);
    }
    if (square) bw = bh = std::max(bw, bh);
    Image* buffer = new Image(bw, bh, 0, components);
    if (pixelsOwned && pixels != buffer) delete pixels;
    pixels = buffer;
    pixelsOwned = true;
    width = width_;
    height = height_;
    // An empty picture keeps its scales rather than dividing by zero.
    if (bw > 0) uScale = static_cast<float>(static_cast<double>(width_) / bw);
    if (bh > 0) vScale = static_cast<float>(static_cast<double>(height_) / bh);
    return buffer;
}

} // namespace vex
