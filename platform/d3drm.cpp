/*
 * Implements the entry object of Retained Mode with the materials and textures it creates, and
 * converts between float colour channels and packed colour words. Direct3DRMCreate makes a factory
 * without state of its own; its mesh builders come from CreateTopMeshBuilder, while materials and
 * textures are the classes here. A material is plain storage. A texture is filled by locking the
 * surface, copying its rows and unlocking it, all before the caller receives a pointer, so a
 * failed copy is never handed out.
 */
#include "platform/d3drm.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "platform/com_object.h"
#include "platform/d3drm_mesh_builder.h"

namespace vex {
namespace platform {

namespace {

constexpr D3DVALUE kChannelMax = 255.0f;
constexpr DWORD kBitsPerByte = 8;

// Rounds to the nearest step: 0.5 gives 127.5, which lround takes to 128. The range tests come
// first so that the narrowing cast cannot wrap.
BYTE ChannelByte(D3DVALUE value) {
    if (!(value > 0.0f)) return 0;  // also NaN
    if (value >= 1.0f) return 0xFF;
    return static_cast<BYTE>(std::lround(value * kChannelMax));
}

// Divides by the same 255 that ChannelByte multiplies by, so a byte survives the trip to float and
// back. A float may not: 0.5 comes back as 128 / 255, about 0.502.
D3DVALUE ChannelValue(BYTE value) { return value / kChannelMax; }

struct Rgb {
    D3DVALUE r = 0, g = 0, b = 0;
    void Set(D3DVALUE red, D3DVALUE green, D3DVALUE blue) {
        r = red;
        g = green;
        b = blue;
    }
    // All three pointers are checked before the first write, so a null one leaves the other
    // outputs untouched.
    HRESULT Get(D3DVALUE* red, D3DVALUE* green, D3DVALUE* blue) const {
        if (!red || !green || !blue) return E_POINTER;
        *red = r;
        *green = g;
        *blue = b;
        return D3DRM_OK;
    }
};

class Material : public ComObjectRoot, public IDirect3DRMMaterial2 {
public:
    // Only the specular colour needs setting; the other two start black through the defaults of
    // Rgb.
    explicit Material(D3DVALUE power) : power_(power) { specular_.Set(1.0f, 1.0f, 1.0f); }

    void* GetInterface(REFIID iid) override {
        return FindInterface<InterfaceEntry<IDirect3DRMMaterial2>>(this, iid);
    }

    HRESULT SetPower(D3DVALUE power) override {
        power_ = power;
        return D3DRM_OK;
    }
    D3DVALUE GetPower() override { return power_; }
    HRESULT SetSpecular(D3DVALUE r, D3DVALUE g, D3DVALUE b) override { return Set(&specular_, r, g, b); }
    HRESULT GetSpecular(D3DVALUE* r, D3DVALUE* g, D3DVALUE* b) override { return specular_.Get(r, g, b); }
    HRESULT SetEmissive(D3DVALUE r, D3DVALUE g, D3DVALUE b) override { return Set(&emissive_, r, g, b); }
    HRESULT GetEmissive(D3DVALUE* r, D3DVALUE* g, D3DVALUE* b) override { return emissive_.Get(r, g, b); }
    HRESULT SetAmbient(D3DVALUE r, D3DVALUE g, D3DVALUE b) override { return Set(&ambient_, r, g, b); }
    HRESULT GetAmbient(D3DVALUE* r, D3DVALUE* g, D3DVALUE* b) override { return ambient_.Get(r, g, b); }

private:
    // Stores the channels as given: values outside [0, 1] are neither clamped nor refused.
    static HRESULT Set(Rgb* target, D3DVALUE r, D3DVALUE g, D3DVALUE b) {
        target->Set(r, g, b);
        return D3DRM_OK;
    }

    D3DVALUE power_;
    Rgb specular_, emissive_, ambient_;
};

// Keeps the surface's rows without their pitch padding.
class Texture : public ComObjectRoot, public IDirect3DRMTexture3 {
public:
    void* GetInterface(REFIID iid) override {
        return FindInterface<InterfaceEntry<IDirect3DRMTexture3>>(this, iid);
    }

    HRESULT CopyFrom(IDirectDrawSurface* surface) {
        DDSURFACEDESC desc{};
        // DirectDraw expects the caller to fill in the structure size before the call.
        desc.dwSize = sizeof desc;
        HRESULT hr = surface->Lock(nullptr, &desc, DDLOCK_WAIT | DDLOCK_READONLY, nullptr);
        if (FAILED(hr)) return hr;
        hr = CopyLocked(desc);
        // Runs whether or not the copy worked; returning early on a failed copy would leave the
        // surface locked.
        surface->Unlock(desc.lpSurface);
        return hr;
    }

    D3DRMIMAGE* GetImage() override { return &image_; }

private:
    HRESULT CopyLocked(const DDSURFACEDESC& desc) {
        const DDPIXELFORMAT& pf = desc.ddpfPixelFormat;
        // Bytes of pixels per row without padding: 3 pixels at 24 bits give 9, even where the
        // pitch is 12.
        const size_t row = size_t(desc.dwWidth) * (pf.dwRGBBitCount / kBitsPerByte);
        // The sign is tested before the cast, which would turn a negative pitch into a huge value
        // that passes the size test. With a pitch below row, the last memcpy would read past the
        // surface's rows.
        if (!desc.lpSurface || row == 0 || desc.lPitch < 0 || size_t(desc.lPitch) < row)
            return D3DRMERR_BADOBJECT;
        // Caught here so that CopyFrom gets a status code and still reaches its Unlock.
        try {
            pixels_.resize(row * desc.dwHeight);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        const auto* source = static_cast<const uint8_t*>(desc.lpSurface);
        // The source advances by the pitch and the copy by row: with a pitch of 12 and a row of 9,
        // row 2 is read at byte 24 and stored at byte 18.
        for (DWORD r = 0; r < desc.dwHeight; ++r)
            std::memcpy(pixels_.data() + r * row, source + size_t(r) * desc.lPitch, row);
        image_.width = static_cast<int>(desc.dwWidth);
        image_.height = static_cast<int>(desc.dwHeight);
        image_.depth = static_cast<int>(pf.dwRGBBitCount);
        image_.rgb = 1;
        image_.bytes_per_line = static_cast<int>(row);
        // Points into pixels_, so it holds only until that vector is resized or destroyed.
        image_.buffer1 = pixels_.data();
        image_.red_mask = pf.dwRBitMask;
        image_.green_mask = pf.dwGBitMask;
        image_.blue_mask = pf.dwBBitMask;
        image_.alpha_mask = (pf.dwFlags & DDPF_ALPHAPIXELS) ? pf.dwRGBAlphaBitMask : 0;
        return D3DRM_OK;
    }

    std::vector<uint8_t> pixels_;
    D3DRMIMAGE image_{};
};

// Objects made here get no pointer back to the factory, so they can outlive it.
class RetainedMode : public ComObjectRoot, public IDirect3DRM3 {
public:
    void* GetInterface(REFIID iid) override { return FindInterface<InterfaceEntry<IDirect3DRM3>>(this, iid); }

    HRESULT CreateMeshBuilder(IDirect3DRMMeshBuilder3** meshBuilder) override {
        return CreateTopMeshBuilder(meshBuilder);
    }

    HRESULT CreateMaterial(D3DVALUE power, IDirect3DRMMaterial2** material) override {
        return ComObject<Material, false>::CreateInstance(nullptr, IDirect3DRMMaterial2::kIid,
                                                          reinterpret_cast<void**>(material), power);
    }

    HRESULT CreateTextureFromSurface(IDirectDrawSurface* surface, IDirect3DRMTexture3** texture) override {
        if (!texture) return E_POINTER;
        *texture = nullptr;
        if (!surface) return D3DRMERR_BADOBJECT;
        auto* made = ComObject<Texture, false>::Create(nullptr);
        if (!made) return E_OUTOFMEMORY;
        // Owns the texture during the copy, so the failure return below also lets go of it.
        ComPtr<IDirect3DRMTexture3> held(made);
        const HRESULT hr = made->CopyFrom(surface);
        if (FAILED(hr)) return hr;
        *texture = held.Detach();
        return D3DRM_OK;
    }
};

}  // namespace

// For example (1, 0.5, 0, 1) gives 0xFFFF8000.
D3DCOLOR D3DRMCreateColorRGBA(D3DVALUE red, D3DVALUE green, D3DVALUE blue, D3DVALUE alpha) {
    return RGBA_MAKE(ChannelByte(red), ChannelByte(green), ChannelByte(blue), ChannelByte(alpha));
}
D3DCOLOR D3DRMCreateColorRGB(D3DVALUE red, D3DVALUE green, D3DVALUE blue) {
    return D3DRMCreateColorRGBA(red, green, blue, 1.0f);
}
D3DVALUE D3DRMColorGetRed(D3DCOLOR color) { return ChannelValue(RGBA_GETRED(color)); }
D3DVALUE D3DRMColorGetGreen(D3DCOLOR color) { return ChannelValue(RGBA_GETGREEN(color)); }
D3DVALUE D3DRMColorGetBlue(D3DCOLOR color) { return ChannelValue(RGBA_GETBLUE(color)); }
D3DVALUE D3DRMColorGetAlpha(D3DCOLOR color) { return ChannelValue(RGBA_GETALPHA(color)); }

HRESULT Direct3DRMCreate(IDirect3DRM3** d3drm) {
    return ComObject<RetainedMode, false>::CreateInstance(nullptr, IDirect3DRM3::kIid,
                                                          reinterpret_cast<void**>(d3drm));
}

}  // namespace platform
}  // namespace vex
