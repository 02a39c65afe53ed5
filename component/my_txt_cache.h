// The component's texture cache: besides the pictures it keeps one device
// texture per texture index, made from the picture on first use and kept
// until the picture changes, the texture dies, the cache is cleared or the
// transform gets new devices.
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/com_base.h"
#include "runtime/array.h"
#include "textures/txt_cache.h"

namespace vex {

namespace platform {
struct IDirectDraw;
struct IDirect3DRM3;
struct IDirect3DRMTexture3;
}  // namespace platform

class Image;

class MyTxtCache : public TxtCache {
public:
    MyTxtCache();
    ~MyTxtCache() override;

    void Forget(TxtInfo* txt) override;
    void Changed(TxtInfo* txt) override;
    void Clear() override;

    // Keeps both devices (counted) and drops every device texture.
    void SetInterfaces(platform::IDirectDraw* directDraw, platform::IDirect3DRM3* d3drm);
    // txt's device texture (not counted: the cache keeps it), made from its
    // picture when there is none yet; null without devices, without a
    // picture, or when a device call fails.
    platform::IDirect3DRMTexture3* GetTexture(TxtInfo* txt);

    // Device textures by texture index (null where none is made).
    int32_t EntryCount() const { return entries.count(); }

private:
    void ReleaseEntry(int32_t index);
    void ReleaseEntries();
    platform::IDirect3DRMTexture3* MakeTexture(const Image& picture);

    // Guards entries: a texture may die, or change its pixels, on a parse
    // thread while an execution builds device textures.
    std::mutex entriesLock;
    // Raw counted pointers: Array holds plain values.
    Array<platform::IDirect3DRMTexture3*> entries;
    platform::ComPtr<platform::IDirectDraw> directDraw;
    platform::ComPtr<platform::IDirect3DRM3> d3drm;
};

}  // namespace vex
