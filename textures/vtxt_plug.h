// Texture plugs: plugs that fill a texture of the cache with a picture and
// are driven by the texture load manager, a decoding step at a time.
#pragma once

#include <cstdint>

#include "container/plug.h"

namespace vex {

class TxtCacheAccess;
class TxtInfo;

class RFIVtxtPlug : public RFIPlug {
public:
    // The texture this plug fills (no new reference), or null.
    virtual TxtInfo* Texture() = 0;
    // The accessor through which the plug reaches the cache.
    virtual void SetTextureAccess(TxtCacheAccess* accessor) = 0;
    // Renders what arrived since the last step, telling the texture
    // when its pixels changed; true when they did.
    virtual bool DecodeStep() = 0;
    // The picture's size and components once its header is decoded.
    virtual bool ImageInfo(int32_t& width, int32_t& height, int32_t& components) = 0;
    // Every byte of the picture has arrived (the image's
    // InputComplete), so one more step renders all there will be.
    virtual bool IsComplete() = 0;
};

} // namespace vex
