// Our DirectDraw: the part of it that makes textures. A DirectDraw object
// creates system-memory surfaces from a surface description (size, caps and
// an RGB pixel format given by bit count and channel masks); a surface hands
// out its pixels between Lock and Unlock, rows a pitch apart. Direct3D
// Retained Mode (platform/d3drm.h) reads a surface through the same calls
// when it makes a texture of it.
#pragma once

#include <cstdint>

#include "platform/com_base.h"
#include "platform/win_types.h"

namespace vex {
namespace platform {

using HANDLE = void*;

// ---- Status codes (facility 0x876) ------------------------------------------
constexpr HRESULT MakeDirectDrawHresult(uint32_t code) { return MakeHresult(0x88760000u | code); }

constexpr HRESULT DD_OK = S_OK;
constexpr HRESULT DDERR_INVALIDPARAMS = E_INVALIDARG;
constexpr HRESULT DDERR_OUTOFMEMORY = E_OUTOFMEMORY;
constexpr HRESULT DDERR_INVALIDCAPS = MakeDirectDrawHresult(100);
constexpr HRESULT DDERR_INVALIDPIXELFORMAT = MakeDirectDrawHresult(145);
constexpr HRESULT DDERR_INVALIDRECT = MakeDirectDrawHresult(150);
constexpr HRESULT DDERR_SURFACEBUSY = MakeDirectDrawHresult(430);
constexpr HRESULT DDERR_NOTLOCKED = MakeDirectDrawHresult(584);

// ---- Surface description ----------------------------------------------------
// Which fields of DDSURFACEDESC are given (dwFlags).
constexpr DWORD DDSD_CAPS = 0x00000001;
constexpr DWORD DDSD_HEIGHT = 0x00000002;
constexpr DWORD DDSD_WIDTH = 0x00000004;
constexpr DWORD DDSD_PITCH = 0x00000008;
constexpr DWORD DDSD_LPSURFACE = 0x00000800;
constexpr DWORD DDSD_PIXELFORMAT = 0x00001000;

// Surface capabilities (ddsCaps.dwCaps). Only system-memory textures exist
// here; other capabilities are refused with DDERR_INVALIDCAPS.
constexpr DWORD DDSCAPS_SYSTEMMEMORY = 0x00000800;
constexpr DWORD DDSCAPS_TEXTURE = 0x00001000;

// Pixel format flags (ddpfPixelFormat.dwFlags).
constexpr DWORD DDPF_ALPHAPIXELS = 0x00000001;
constexpr DWORD DDPF_RGB = 0x00000040;

// Lock flags.
constexpr DWORD DDLOCK_WAIT = 0x00000001;
constexpr DWORD DDLOCK_READONLY = 0x00000010;
constexpr DWORD DDLOCK_WRITEONLY = 0x00000020;

struct DDCOLORKEY {
    DWORD dwColorSpaceLowValue;
    DWORD dwColorSpaceHighValue;
};

// An RGB pixel format: bits per pixel (24 or 32) and one mask per channel
// over the pixel's little-endian value. 32 bytes.
struct DDPIXELFORMAT {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwFourCC;
    DWORD dwRGBBitCount;
    DWORD dwRBitMask;
    DWORD dwGBitMask;
    DWORD dwBBitMask;
    DWORD dwRGBAlphaBitMask;
};
static_assert(sizeof(DDPIXELFORMAT) == 32, "the pixel format is 32 bytes");

struct DDSCAPS {
    DWORD dwCaps;
};

// dwSize must be sizeof(DDSURFACEDESC). Lock fills lPitch and lpSurface.
struct DDSURFACEDESC {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwHeight;
    DWORD dwWidth;
    LONG lPitch;
    DWORD dwBackBufferCount;
    DWORD dwMipMapCount;
    DWORD dwAlphaBitDepth;
    DWORD dwReserved;
    void* lpSurface;
    DDCOLORKEY ddckCKDestOverlay;
    DDCOLORKEY ddckCKDestBlt;
    DDCOLORKEY ddckCKSrcOverlay;
    DDCOLORKEY ddckCKSrcBlt;
    DDPIXELFORMAT ddpfPixelFormat;
    DDSCAPS ddsCaps;
};

// Largest surface side, and the largest surface, that CreateSurface accepts.
constexpr DWORD kMaxSurfaceSide = 16384;
constexpr uint64_t kMaxSurfaceBytes = uint64_t(256) << 20;

// ---- Interfaces -------------------------------------------------------------
struct IDirectDrawSurface : IUnknown {
    static constexpr IID kIid = {0x11D18DDD, 0xC3C2, 0x499B, {0x94, 0xD9, 0x61, 0xAE, 0x9A, 0x08, 0xF8, 0x49}};
    // Gives the pixels of `rect` (null: the whole surface) in desc->lpSurface,
    // rows desc->lPitch bytes apart, with the rest of the description filled.
    // One lock at a time: a second gives DDERR_SURFACEBUSY.
    virtual HRESULT Lock(RECT* rect, DDSURFACEDESC* desc, DWORD flags, HANDLE event) = 0;
    // Ends the lock; DDERR_NOTLOCKED when none is held.
    virtual HRESULT Unlock(void* surfaceData) = 0;
    // The surface's description (size, caps, pixel format, pitch).
    virtual HRESULT GetSurfaceDesc(DDSURFACEDESC* desc) = 0;
};

struct IDirectDraw : IUnknown {
    static constexpr IID kIid = {0x97052A4B, 0x4543, 0x4377, {0xAE, 0xD9, 0x71, 0x5E, 0x79, 0x11, 0x99, 0xB3}};
    // A system-memory texture surface from `desc`: caps, width, height and
    // pixel format must be given (DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT |
    // DDSD_PIXELFORMAT). Pixels start as zero. `outer` must be null.
    virtual HRESULT CreateSurface(DDSURFACEDESC* desc, IDirectDrawSurface** surface, IUnknown* outer) = 0;
};

// A new DirectDraw object (one count). `driver` and `outer` must be null.
HRESULT DirectDrawCreate(GUID* driver, IDirectDraw** directDraw, IUnknown* outer);

}  // namespace platform
}  // namespace vex
