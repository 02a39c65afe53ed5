// Texture descriptions. Meshes name textures by number, texture maps fill
// those numbers with pictures, and the display side turns the pictures into
// device textures; all three meet in a texture cache, a table of TxtInfo
// by number. A texture is shared by counted references; the table does
// not count, and a texture leaves its slot when its last reference goes.
#pragma once

#include <cstdint>

#include "runtime/array.h"
#include "runtime/refobj.h"

namespace vex {

class Image;
class TxtCache;

class TxtInfo : public refobj {
public:
    TxtInfo() = default;
    TxtInfo(const TxtInfo&) = delete;
    TxtInfo& operator=(const TxtInfo&) = delete;
    ~TxtInfo() override;

    // name = a copy of text and its terminating zero.
    void SetName(const char* text);
    const char* Name() const { return name.count() > 0 ? name.data() : ""; }
    // Leaves the previous cache (its Forget) and belongs to the new one.
    void SetCache(TxtCache* newCache);
    // Tells the cache that the pixels changed.
    void Changed();
    // Gives the texture a cleared buffer for a picture of this size,
    // rounded up to powers of two and made square as the flags ask, and
    // sets the scales from picture to buffer. Returns the buffer.
    Image* AllocateImage(int32_t width, int32_t height, int32_t components);

    Array<char> name;
    TxtCache* cache = nullptr;  // not counted
    Image* pixels = nullptr;
    bool pixelsOwned = false;
    int32_t width = 0;
    int32_t height = 0;
    bool powerOfTwo = true;
    bool square = false;
    int32_t index = -1;
    // What the texture map says of the texture: its attribute bits a1 to a5
    // and its attribute value, stored only, and its sixth bit: 1 keeps a
    // textured sub-mesh's own material colours when the output lights
    // textures by themselves. Fields in their order of the texture's terms
    // (the map's third bit first), which texture maps and writers number.
    uint32_t mapBit3 = 0;
    uint32_t mapBit1 = 0;
    uint32_t mapBit2 = 0;
    uint32_t keepsMaterialColors = 0;
    uint32_t mapBit4 = 1;
    uint32_t mapBit5 = 1;
    int32_t mapValue = 85;
    float uScale = 1.0f;  // picture width / buffer width
    float vScale = 1.0f;  // picture height / buffer height
};

// The smallest power of two >= n (1 for n <= 1).
int32_t CeilPowerOfTwo(int32_t n);

} // namespace vex
