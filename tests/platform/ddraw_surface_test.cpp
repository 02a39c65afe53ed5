// DirectDraw surfaces: what CreateSurface accepts and refuses, and Lock /
// Unlock handing out the pixels with a pitch.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/ddraw.h"

namespace vex {
namespace platform {
namespace {

// The description a texture cache gives: a system-memory texture, 24-bit RGB
// with red in the low byte.
DDSURFACEDESC TextureDesc(DWORD width, DWORD height) {
    // Starts from zero, so that fields not set below hold no stray values. The tests alter single
    // fields of this accepted description.
    DDSURFACEDESC desc{};
    desc.dwSize = sizeof desc;
    // The flags say which fields carry a value; a missing pixel format flag gets the whole
    // description refused.
    desc.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT;
    desc.dwWidth = width;
    desc.dwHeight = height;
    desc.ddsCaps.dwCaps = DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY;
    // The nested structure has a size field of its own, and it is checked separately from the
    // outer one.
    desc.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
    desc.ddpfPixelFormat.dwFlags = DDPF_RGB;
    desc.ddpfPixelFormat.dwRGBBitCount = 24;
    desc.ddpfPixelFormat.dwRBitMask = 0x0000FF;
    desc.ddpfPixelFormat.dwGBitMask = 0x00FF00;
    desc.ddpfPixelFormat.dwBBitMask = 0xFF0000;
    return desc;
}

class SurfaceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(DirectDrawCreate(nullptr, directDraw.ReleaseAndGetAddressOf(), nullptr), DD_OK); }

    // Takes the description by value, so the caller's copy is not affected by the call.
    // ReleaseAndGetAddressOf empties *surface first, which leaves it null when creation fails.
    HRESULT Create(DDSURFACEDESC desc, ComPtr<IDirectDrawSurface>* surface) {
        return directDraw->CreateSurface(&desc, surface->ReleaseAndGetAddressOf(), nullptr);
    }

    ComPtr<IDirectDraw> directDraw;
};

TEST_F(SurfaceTest, TextureSurfaceLocksWithAPitchCoveringEveryRow) {
    ComPtr<IDirectDrawSurface> surface;
    ASSERT_EQ(Create(TextureDesc(5, 3), &surface), DD_OK);
    // Pins the numeric values of the flags, which callers may have compiled in: 0x1000 with 0x800
    // here, and 0x01 with 0x20 below.
    EXPECT_EQ(0x1800u, DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY);
    EXPECT_EQ(0x21u, DDLOCK_WAIT | DDLOCK_WRITEONLY);

    DDSURFACEDESC locked{};
    locked.dwSize = sizeof locked;
    ASSERT_EQ(surface->Lock(nullptr, &locked, DDLOCK_WAIT | DDLOCK_WRITEONLY, nullptr), DD_OK);
    EXPECT_EQ(locked.dwWidth, 5u);
    EXPECT_EQ(locked.dwHeight, 3u);
    // Five pixels of 3 bytes need 15. The pitch may be larger, so code that walks the rows must
    // step by lPitch and not by the width.
    EXPECT_GE(locked.lPitch, 15);
    EXPECT_NE(locked.lpSurface, nullptr);
    EXPECT_TRUE(locked.dwFlags & DDSD_PITCH);
    EXPECT_EQ(locked.ddpfPixelFormat.dwRGBBitCount, 24u);
    EXPECT_EQ(locked.ddpfPixelFormat.dwRBitMask, 0x0000FFu);
    // The whole pitch of every row is writable (ASan watches this).
    std::memset(locked.lpSurface, 0xAB, size_t(locked.lPitch) * 3);

    DDSURFACEDESC again{};
    again.dwSize = sizeof again;
    // A surface takes one lock at a time. DDLOCK_WAIT doesn't change that here: the call returns
    // at once with the busy code.
    EXPECT_EQ(surface->Lock(nullptr, &again, DDLOCK_WAIT, nullptr), DDERR_SURFACEBUSY);
    // Unlock accepts the address that Lock gave, or null as in other tests. The second call fails
    // because the first has already ended the lock.
    EXPECT_EQ(surface->Unlock(locked.lpSurface), DD_OK);
    EXPECT_EQ(surface->Unlock(nullptr), DDERR_NOTLOCKED);

    DDSURFACEDESC described{};
    described.dwSize = sizeof described;
    ASSERT_EQ(surface->GetSurfaceDesc(&described), DD_OK);
    // The pitch can be read without a lock and is the same as during one.
    EXPECT_EQ(described.lPitch, locked.lPitch);
    EXPECT_EQ(described.ddsCaps.dwCaps, DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY);
}

TEST_F(SurfaceTest, LockOfARectangleStartsAtItsFirstPixel) {
    ComPtr<IDirectDrawSurface> surface;
    ASSERT_EQ(Create(TextureDesc(8, 4), &surface), DD_OK);
    DDSURFACEDESC whole{};
    whole.dwSize = sizeof whole;
    // This lock only serves to learn the base address and pitch. The comparison below relies on
    // both staying the same in the next lock.
    ASSERT_EQ(surface->Lock(nullptr, &whole, DDLOCK_WAIT, nullptr), DD_OK);
    ASSERT_EQ(surface->Unlock(nullptr), DD_OK);

    // Left 2, top 1, right 5, bottom 3, with right and bottom just outside the area. Its first
    // pixel lies one row down and two pixels in: one pitch plus 2 * 3 bytes.
    RECT rect{2, 1, 5, 3};
    DDSURFACEDESC part{};
    part.dwSize = sizeof part;
    ASSERT_EQ(surface->Lock(&rect, &part, DDLOCK_WAIT, nullptr), DD_OK);
    EXPECT_EQ(static_cast<uint8_t*>(part.lpSurface), static_cast<uint8_t*>(whole.lpSurface) + whole.lPitch + 2 * 3);
    ASSERT_EQ(surface->Unlock(part.lpSurface), DD_OK);

    // On an 8 x 4 surface these are, in order, one column too wide, without width, starting left
    // of the edge, and ending one row too low. A refused lock leaves nothing to unlock.
    for (RECT bad : {RECT{0, 0, 9, 1}, RECT{3, 0, 3, 1}, RECT{-1, 0, 2, 2}, RECT{0, 2, 1, 5}}) {
        EXPECT_EQ(surface->Lock(&bad, &part, DDLOCK_WAIT, nullptr), DDERR_INVALIDRECT)
            << bad.left << "," << bad.top << "," << bad.right << "," << bad.bottom;
    }
}

TEST_F(SurfaceTest, BadDescriptionsAreRefused) {
    // Each case spoils one field of a good description, so the expected code belongs to that
    // field's check. Lambdas without captures convert to the plain function pointer.
    struct Case {
        const char* name;
        void (*damage)(DDSURFACEDESC*);
        HRESULT expected;
    };
    // The wide green mask 0x0001FF00 shares bit 16 with blue's 0xFF0000. The blue mask 0xFF000000
    // starts at bit 24, while a 24-bit pixel ends at bit 23.
    const Case cases[] = {
        {"size", [](DDSURFACEDESC* d) { d->dwSize = 108; }, DDERR_INVALIDPARAMS},
        {"no pixel format flag", [](DDSURFACEDESC* d) { d->dwFlags &= ~DDSD_PIXELFORMAT; }, DDERR_INVALIDPARAMS},
        {"zero width", [](DDSURFACEDESC* d) { d->dwWidth = 0; }, DDERR_INVALIDPARAMS},
        {"too high", [](DDSURFACEDESC* d) { d->dwHeight = kMaxSurfaceSide + 1; }, DDERR_INVALIDPARAMS},
        {"primary surface", [](DDSURFACEDESC* d) { d->ddsCaps.dwCaps = 0x200; }, DDERR_INVALIDCAPS},
        {"not a texture", [](DDSURFACEDESC* d) { d->ddsCaps.dwCaps = DDSCAPS_SYSTEMMEMORY; }, DDERR_INVALIDCAPS},
        {"16 bits", [](DDSURFACEDESC* d) { d->ddpfPixelFormat.dwRGBBitCount = 16; }, DDERR_INVALIDPIXELFORMAT},
        {"not RGB", [](DDSURFACEDESC* d) { d->ddpfPixelFormat.dwFlags = 0; }, DDERR_INVALIDPIXELFORMAT},
        {"format size", [](DDSURFACEDESC* d) { d->ddpfPixelFormat.dwSize = 0; }, DDERR_INVALIDPIXELFORMAT},
        {"overlapping masks", [](DDSURFACEDESC* d) { d->ddpfPixelFormat.dwGBitMask = 0x0001FF00; },
         DDERR_INVALIDPIXELFORMAT},
        {"mask past 24 bits", [](DDSURFACEDESC* d) { d->ddpfPixelFormat.dwBBitMask = 0xFF000000; },
         DDERR_INVALIDPIXELFORMAT},
        {"empty mask", [](DDSURFACEDESC* d) { d->ddpfPixelFormat.dwRBitMask = 0; }, DDERR_INVALIDPIXELFORMAT},
    };
    for (const Case& c : cases) {
        // A fresh description for every case, so that damage from one doesn't carry over to the
        // next.
        DDSURFACEDESC desc = TextureDesc(4, 4);
        c.damage(&desc);
        ComPtr<IDirectDrawSurface> surface;
        EXPECT_EQ(Create(desc, &surface), c.expected) << c.name;
        EXPECT_FALSE(surface) << c.name;
    }
    ComPtr<IDirectDrawSurface> surface;
    DDSURFACEDESC desc = TextureDesc(4, 4);
    EXPECT_EQ(directDraw->CreateSurface(nullptr, surface.ReleaseAndGetAddressOf(), nullptr), DDERR_INVALIDPARAMS);
    EXPECT_EQ(directDraw->CreateSurface(&desc, surface.ReleaseAndGetAddressOf(), directDraw.Get()),
              CLASS_E_NOAGGREGATION);
    // Square at the largest side is still too many bytes.
    desc.dwWidth = desc.dwHeight = kMaxSurfaceSide;
    // Each side is within its own limit, so the refusal comes from the total size and has a
    // different code from a side that is too long.
    EXPECT_EQ(Create(desc, &surface), DDERR_OUTOFMEMORY);
}

TEST_F(SurfaceTest, ThirtyTwoBitFormatWithAlphaIsAccepted) {
    DDSURFACEDESC desc = TextureDesc(2, 2);
    // The colour masks fill the low 24 bits, which leaves the top byte of a 32-bit pixel free for
    // alpha.
    desc.ddpfPixelFormat.dwRGBBitCount = 32;
    desc.ddpfPixelFormat.dwFlags |= DDPF_ALPHAPIXELS;
    desc.ddpfPixelFormat.dwRGBAlphaBitMask = 0xFF000000;
    ComPtr<IDirectDrawSurface> surface;
    EXPECT_EQ(Create(desc, &surface), DD_OK);
    desc.ddpfPixelFormat.dwRGBAlphaBitMask = 0x000000FF;  // overlaps red
    EXPECT_EQ(Create(desc, &surface), DDERR_INVALIDPIXELFORMAT);
}

TEST(DirectDrawCreateTest, RefusesDriverAndOuterObject) {
    ComPtr<IDirectDraw> dd;
    GUID driver = GUID_NULL;
    // A non-null driver pointer is refused; the tests that succeed pass null.
    EXPECT_EQ(DirectDrawCreate(&driver, dd.ReleaseAndGetAddressOf(), nullptr), DDERR_INVALIDPARAMS);
    EXPECT_EQ(DirectDrawCreate(nullptr, nullptr, nullptr), DDERR_INVALIDPARAMS);
    ASSERT_EQ(DirectDrawCreate(nullptr, dd.ReleaseAndGetAddressOf(), nullptr), DD_OK);
    ComPtr<IDirectDrawSurface> notThat;
    // The surface interface belongs to the objects CreateSurface makes, so the DirectDraw object
    // itself doesn't answer to it.
    EXPECT_EQ(dd.As(&notThat), E_NOINTERFACE);
}

}  // namespace
}  // namespace platform
}  // namespace vex
