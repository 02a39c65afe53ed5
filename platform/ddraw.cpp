/*
 * Makes texture surfaces in ordinary memory and lends their pixels to callers. DirectDrawCreate
 * gives the factory object, whose CreateSurface checks the description and then has a new Surface
 * work out its pitch and allocate zeroed pixels. From then on the surface keeps one completed
 * description, which Lock and GetSurfaceDesc copy out. Lock and Unlock share a flag and the
 * address handed out, so a second Lock fails until the first is ended.
 */
#include "platform/ddraw.h"

#include <cstring>
#include <new>
#include <vector>

#include "platform/com_object.h"

namespace vex {
namespace platform {

namespace {

// Rows start on this many bytes, so a pitch is usually wider than a row.
constexpr DWORD kPitchAlignment = 16;
constexpr DWORD kRequiredFields = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
constexpr DWORD kSupportedCaps = DDSCAPS_SYSTEMMEMORY | DDSCAPS_TEXTURE;
constexpr DWORD kBitsPerByte = 8;

// The test for 32 bits comes first because shifting a 32-bit value by 32 is undefined in C++.
bool MaskFits(DWORD mask, DWORD bits) { return bits >= 32 || (mask >> bits) == 0; }

// Channel masks must be non-zero, lie within the pixel and not overlap each other or alpha. The
// alpha mask counts when DDPF_ALPHAPIXELS is set and may be zero.
bool ValidPixelFormat(const DDPIXELFORMAT& pf) {
    if (pf.dwSize != sizeof(DDPIXELFORMAT) || !(pf.dwFlags & DDPF_RGB)) return false;
    if (pf.dwRGBBitCount != 24 && pf.dwRGBBitCount != 32) return false;
    const DWORD alpha = (pf.dwFlags & DDPF_ALPHAPIXELS) ? pf.dwRGBAlphaBitMask : 0;
    const DWORD masks[] = {pf.dwRBitMask, pf.dwGBitMask, pf.dwBBitMask};
    // Starting from alpha makes the loop catch a colour channel that overlaps it. With alpha
    // 0xFF000000 and red 0x00FF0000, seen becomes 0xFFFF0000, so a green mask of 0x00FF0000 is
    // refused.
    DWORD seen = alpha;
    if (!MaskFits(alpha, pf.dwRGBBitCount)) return false;
    for (DWORD mask : masks) {
        if (mask == 0 || (seen & mask) || !MaskFits(mask, pf.dwRGBBitCount)) return false;
        seen |= mask;
    }
    return true;
}

// A surface description's checks; DD_OK when a surface can be made of it.
HRESULT CheckSurfaceDesc(const DDSURFACEDESC& desc) {
    if (desc.dwSize != sizeof(DDSURFACEDESC)) return DDERR_INVALIDPARAMS;
    if ((desc.dwFlags & kRequiredFields) != kRequiredFields) return DDERR_INVALIDPARAMS;
    const DWORD caps = desc.ddsCaps.dwCaps;
    // DDSCAPS_TEXTURE must be given, while DDSCAPS_SYSTEMMEMORY may be left out, since Init adds
    // it.
    if ((caps & ~kSupportedCaps) != 0 || !(caps & DDSCAPS_TEXTURE)) return DDERR_INVALIDCAPS;
    if (desc.dwWidth == 0 || desc.dwHeight == 0 || desc.dwWidth > kMaxSurfaceSide ||
        desc.dwHeight > kMaxSurfaceSide)
        return DDERR_INVALIDPARAMS;
    if (!ValidPixelFormat(desc.ddpfPixelFormat)) return DDERR_INVALIDPIXELFORMAT;
    return DD_OK;
}

class Surface : public ComObjectRoot, public IDirectDrawSurface {
public:
    // desc has passed CheckSurfaceDesc; false when the pixels cannot be had.
    bool Init(const DDSURFACEDESC& desc) {
        desc_ = desc;
        // The caller's flags are replaced, so optional fields it marked as given are not reported
        // back as valid.
        desc_.dwFlags = kRequiredFields | DDSD_PITCH;
        desc_.ddsCaps.dwCaps |= DDSCAPS_SYSTEMMEMORY;
        desc_.lpSurface = nullptr;
        bytesPerPixel_ = desc.ddpfPixelFormat.dwRGBBitCount / kBitsPerByte;
        // Computed in 64 bits and rounded up to the alignment: a 24-bit row of 6 pixels is 18
        // bytes and gets a pitch of 32. Sides within their limit can still exceed the byte limit:
        // 16384 x 16384 at 4 bytes is 1 GiB, refused before anything is allocated.
        const uint64_t row = uint64_t(desc.dwWidth) * bytesPerPixel_;
        const uint64_t pitch = (row + kPitchAlignment - 1) / kPitchAlignment * kPitchAlignment;
        if (pitch * desc.dwHeight > kMaxSurfaceBytes) return false;
        desc_.lPitch = static_cast<LONG>(pitch);
        pixels_.assign(pitch * desc.dwHeight, 0);
        return true;
    }

    void* GetInterface(REFIID iid) override {
        return FindInterface<InterfaceEntry<IDirectDrawSurface>>(this, iid);
    }

    HRESULT Lock(RECT* rect, DDSURFACEDESC* desc, DWORD flags, HANDLE event) override {
        if (!desc || desc->dwSize != sizeof(DDSURFACEDESC)) return DDERR_INVALIDPARAMS;
        if (locked_) return DDERR_SURFACEBUSY;
        size_t offset = 0;
        if (rect) {
            if (!ValidRect(*rect)) return DDERR_INVALIDRECT;
            // The offset leads to the rectangle's top left pixel. The reported pitch and size
            // remain those of the whole surface, so stepping by lPitch still reaches the next row.
            offset = size_t(rect->top) * desc_.lPitch + size_t(rect->left) * bytesPerPixel_;
        }
        *desc = desc_;
        desc->dwFlags |= DDSD_LPSURFACE;
        desc->lpSurface = pixels_.data() + offset;
        locked_ = true;
        lockedAt_ = desc->lpSurface;
        return DD_OK;
    }

    HRESULT Unlock(void* surfaceData) override {
        if (!locked_) return DDERR_NOTLOCKED;
        // Null ends whichever lock is held; any other pointer must be the address Lock gave, which
        // for a rectangle is not the start of the pixels.
        if (surfaceData && surfaceData != lockedAt_) return DDERR_INVALIDPARAMS;
        locked_ = false;
        lockedAt_ = nullptr;
        return DD_OK;
    }

    HRESULT GetSurfaceDesc(DDSURFACEDESC* desc) override {
        if (!desc || desc->dwSize != sizeof(DDSURFACEDESC)) return DDERR_INVALIDPARAMS;
        *desc = desc_;
        return DD_OK;
    }

private:
    // Right and bottom are exclusive, so {0, 0, width, height} is accepted and an empty rectangle
    // is not. The sign checks come first so that the casts to DWORD see no negative value.
    bool ValidRect(const RECT& r) const {
        return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom &&
               DWORD(r.right) <= desc_.dwWidth && DWORD(r.bottom) <= desc_.dwHeight;
    }

    DDSURFACEDESC desc_{};
    DWORD bytesPerPixel_ = 0;
    std::vector<uint8_t> pixels_;
    bool locked_ = false;
    void* lockedAt_ = nullptr;
};

class DirectDraw : public ComObjectRoot, public IDirectDraw {
public:
    void* GetInterface(REFIID iid) override { return FindInterface<InterfaceEntry<IDirectDraw>>(this, iid); }

    HRESULT CreateSurface(DDSURFACEDESC* desc, IDirectDrawSurface** surface, IUnknown* outer) override {
        if (!surface) return DDERR_INVALIDPARAMS;
        *surface = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        if (!desc) return DDERR_INVALIDPARAMS;
        const HRESULT checked = CheckSurfaceDesc(*desc);
        if (FAILED(checked)) return checked;
        auto* made = ComObject<Surface, false>::Create(nullptr);
        if (!made) return DDERR_OUTOFMEMORY;
        // Holds the surface during Init, so the early returns release it; Detach then passes the
        // count to the caller.
        ComPtr<IDirectDrawSurface> held(made);
        // The pixel vector reports lack of memory by throwing, which must become an HRESULT before
        // it leaves this COM method.
        try {
            if (!made->Init(*desc)) return DDERR_OUTOFMEMORY;
        } catch (const std::bad_alloc&) {
            return DDERR_OUTOFMEMORY;
        }
        *surface = held.Detach();
        return DD_OK;
    }
};

}  // namespace

HRESULT DirectDrawCreate(GUID* driver, IDirectDraw** directDraw, IUnknown* outer) {
    if (!directDraw) return DDERR_INVALIDPARAMS;
    *directDraw = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    if (driver) return DDERR_INVALIDPARAMS;
    return ComObject<DirectDraw, false>::CreateInstance(nullptr, IDirectDraw::kIid,
                                                        reinterpret_cast<void**>(directDraw));
}

}  // namespace platform
}  // namespace vex
