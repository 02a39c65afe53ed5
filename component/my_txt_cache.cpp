/*
 * Turns cached pictures into Direct3D retained-mode textures, kept one per texture index.
 * GetTexture looks in entries first; on a miss MakeTexture copies the picture into a DirectDraw
 * surface and wraps it. Forget, Changed, Clear and SetInterfaces drop entries, so the next
 * GetTexture builds afresh. SetInterfaces must have supplied both devices before a texture can be
 * made. Threads share entries under entriesLock, which is not held while a texture is built.
 */
#include "component/my_txt_cache.h"

#include <cstring>

#include "platform/d3drm.h"
#include "platform/ddraw.h"
#include "textures/image.h"
#include "textures/txt_info.h"

namespace vex {

using namespace platform;

namespace {

// The surface every device texture is made from: system memory, 24-bit RGB
// with red in the lowest byte.
constexpr DWORD kTextureCaps = DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY;  // 0x1800
constexpr DWORD kSurfaceBytesPerPixel = 3;
constexpr DWORD kLockFlags = DDLOCK_WAIT | DDLOCK_WRITEONLY;  // 0x21

// Zeroing comes first so that fields left out of dwFlags stay zero; DirectDraw requires dwSize in
// both structures. The masks put red in bits 0 to 7, byte 0 of a pixel in little-endian memory,
// which is the order CopyRow writes.
DDSURFACEDESC TextureSurfaceDesc(const Image& picture) {
    DDSURFACEDESC desc;
    std::memset(&desc, 0, sizeof desc);
    desc.dwSize = sizeof desc;
    desc.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT;
    desc.ddsCaps.dwCaps = kTextureCaps;
    desc.dwWidth = static_cast<DWORD>(picture.width);
    desc.dwHeight = static_cast<DWORD>(picture.height);
    desc.ddpfPixelFormat.dwSize = sizeof desc.ddpfPixelFormat;
    desc.ddpfPixelFormat.dwFlags = DDPF_RGB;
    desc.ddpfPixelFormat.dwRGBBitCount = 8 * kSurfaceBytesPerPixel;
    desc.ddpfPixelFormat.dwRBitMask = 0x0000FF;
    desc.ddpfPixelFormat.dwGBitMask = 0x00FF00;
    desc.ddpfPixelFormat.dwBBitMask = 0xFF0000;
    desc.ddpfPixelFormat.dwRGBAlphaBitMask = 0;
    return desc;
}

// One picture row into one surface row of three bytes per pixel: colour
// rows are copied as they are, a grey row gives each byte to all three
// channels.
void CopyRow(const uint8_t* from, int32_t width, int32_t bytesPerPixel, uint8_t* to) {
    if (bytesPerPixel == static_cast<int32_t>(kSurfaceBytesPerPixel)) {
        std::memcpy(to, from, static_cast<size_t>(width) * kSurfaceBytesPerPixel);
        return;
    }
    // A grey row of two pixels 10, 200 becomes 10 10 10 200 200 200. With four bytes per pixel the
    // first three are copied and the fourth is stepped over.
    for (int32_t x = 0; x < width; ++x, from += bytesPerPixel, to += kSurfaceBytesPerPixel) {
        if (bytesPerPixel >= 3) {
            to[0] = from[0], to[1] = from[1], to[2] = from[2];
        } else {
            to[0] = to[1] = to[2] = from[0];
        }
    }
}

}  // namespace

MyTxtCache::MyTxtCache() = default;

MyTxtCache::~MyTxtCache() {
    // The base destructor would only run the base Clear.
    MyTxtCache::Clear();
}

void MyTxtCache::Forget(TxtInfo* txt) {
    TxtCache::Forget(txt);
    ReleaseEntry(txt->index);
}

void MyTxtCache::Changed(TxtInfo* txt) { ReleaseEntry(txt->index); }

void MyTxtCache::Clear() {
    TxtCache::Clear();
    ReleaseEntries();
}

// Textures made with the old devices must not be handed out with the new ones, so all of them go.
void MyTxtCache::SetInterfaces(IDirectDraw* newDirectDraw, IDirect3DRM3* newD3drm) {
    directDraw = ComPtr<IDirectDraw>(newDirectDraw);
    d3drm = ComPtr<IDirect3DRM3>(newD3drm);
    ReleaseEntries();
}

void MyTxtCache::ReleaseEntry(int32_t index) {
    IDirect3DRMTexture3* texture = nullptr;
    {
        std::lock_guard<std::mutex> guard(entriesLock);
        if (index < 0 || index >= entries.count()) return;
        // The pointer leaves the array under the lock but is released after it, so the texture's
        // Release does not run with the mutex held.
        std::swap(texture, entries[index]);
    }
    if (texture) texture->Release();
}

void MyTxtCache::ReleaseEntries() {
    Array<IDirect3DRMTexture3*> old;
    {
        std::lock_guard<std::mutex> guard(entriesLock);
        old = std::move(entries);
        entries = Array<IDirect3DRMTexture3*>();
    }
    for (IDirect3DRMTexture3* texture : old)
        if (texture) texture->Release();
}

IDirect3DRMTexture3* MyTxtCache::GetTexture(TxtInfo* txt) {
    if (!txt || !directDraw || !d3drm || txt->index < 0) return nullptr;
    {
        // Nulls fill the array up to the index: with two entries, index 4 appends three.
        std::lock_guard<std::mutex> guard(entriesLock);
        while (entries.count() <= txt->index) entries.Append(nullptr);
        if (entries[txt->index]) return entries[txt->index];
    }
    if (!txt->pixels || txt->pixels->width <= 0 || txt->pixels->height <= 0) return nullptr;
    IDirect3DRMTexture3* texture = MakeTexture(*txt->pixels);
    if (!texture) return nullptr;
    // The lock was off during MakeTexture, so the array may have been emptied or the slot filled
    // meanwhile; both are checked again.
    std::lock_guard<std::mutex> guard(entriesLock);
    while (entries.count() <= txt->index) entries.Append(nullptr);
    if (entries[txt->index]) entries[txt->index]->Release();
    entries[txt->index] = texture;
    return texture;
}

IDirect3DRMTexture3* MyTxtCache::MakeTexture(const Image& picture) {
    DDSURFACEDESC desc = TextureSurfaceDesc(picture);
    ComPtr<IDirectDrawSurface> surface;
    if (FAILED(directDraw->CreateSurface(&desc, surface.ReleaseAndGetAddressOf(), nullptr))) return nullptr;
    DDSURFACEDESC locked;
    std::memset(&locked, 0, sizeof locked);
    locked.dwSize = sizeof locked;
    if (FAILED(surface->Lock(nullptr, &locked, kLockFlags, nullptr))) return nullptr;
    const size_t rowBytes = static_cast<size_t>(picture.width) * kSurfaceBytesPerPixel;
    // The sign is tested before the cast, since a negative pitch would become a huge size_t and
    // pass the comparison. A pitch may exceed the row: five pixels need 15 bytes, and with a pitch
    // of 16 row 2 starts at byte 32.
    if (locked.lpSurface && locked.lPitch >= 0 && static_cast<size_t>(locked.lPitch) >= rowBytes) {
        auto* to = static_cast<uint8_t*>(locked.lpSurface);
        for (int32_t r = 0; r < picture.height; ++r)
            CopyRow(picture.Row(r), picture.width, picture.bytesPerPixel,
                    to + static_cast<size_t>(r) * static_cast<size_t>(locked.lPitch));
    }
    surface->Unlock(locked.lpSurface);
    IDirect3DRMTexture3* texture = nullptr;
    if (FAILED(d3drm->CreateTextureFromSurface(surface.Get(), &texture))) return nullptr;
    return texture;
}

}  // namespace vex
