// Retained Mode materials and textures made from DirectDraw surfaces.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/d3drm.h"
#include "platform/ddraw.h"

namespace vex {
namespace platform {
namespace {

class TextureTest : public ::testing::Test {
protected:
    // Each test gets fresh objects from both libraries: DirectDraw makes the surfaces and Retained
    // Mode makes textures from them.
    void SetUp() override {
        ASSERT_EQ(Direct3DRMCreate(d3drm.ReleaseAndGetAddressOf()), D3DRM_OK);
        ASSERT_EQ(DirectDrawCreate(nullptr, directDraw.ReleaseAndGetAddressOf(), nullptr), DD_OK);
    }

    // A 3 x 2 24-bit surface whose byte at (row r, byte b) is 16 r + b.
    ComPtr<IDirectDrawSurface> PatternSurface() {
        DDSURFACEDESC desc{};
        desc.dwSize = sizeof desc;
        desc.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT;
        desc.dwWidth = 3;
        desc.dwHeight = 2;
        desc.ddsCaps.dwCaps = DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY;
        // The fields are given by position: size, flags, four-character code, bit count, then the
        // red, green, blue and alpha masks. Red has the lowest byte, so on a little-endian machine
        // a pixel lies in memory as red, green, blue.
        desc.ddpfPixelFormat = {sizeof(DDPIXELFORMAT), DDPF_RGB, 0, 24, 0x0000FF, 0x00FF00, 0xFF0000, 0};
        ComPtr<IDirectDrawSurface> surface;
        EXPECT_EQ(directDraw->CreateSurface(&desc, surface.ReleaseAndGetAddressOf(), nullptr), DD_OK);
        DDSURFACEDESC locked{};
        locked.dwSize = sizeof locked;
        // Lock fills in the pitch and the address. Rows lie lPitch bytes apart, which may be more
        // than the 9 bytes that three pixels need.
        EXPECT_EQ(surface->Lock(nullptr, &locked, DDLOCK_WAIT | DDLOCK_WRITEONLY, nullptr), DD_OK);
        auto* bytes = static_cast<uint8_t*>(locked.lpSurface);
        // The pattern uses only the values 0 to 8 and 16 to 24, so a 0xEE found in a texture would
        // be padding.
        std::memset(bytes, 0xEE, size_t(locked.lPitch) * 2);  // padding a copy must not take
        for (int r = 0; r < 2; ++r)
            for (int b = 0; b < 9; ++b) bytes[r * locked.lPitch + b] = uint8_t(16 * r + b);
        // The surface has to be unlocked before it is returned, because no texture can be made
        // from a locked one.
        EXPECT_EQ(surface->Unlock(nullptr), DD_OK);
        return surface;
    }

    ComPtr<IDirect3DRM3> d3drm;
    ComPtr<IDirectDraw> directDraw;
};

TEST_F(TextureTest, KeepsACopyOfTheSurfaceRowsWithoutPitchPadding) {
    ComPtr<IDirectDrawSurface> surface = PatternSurface();
    ComPtr<IDirect3DRMTexture3> texture;
    ASSERT_EQ(d3drm->CreateTextureFromSurface(surface.Get(), texture.ReleaseAndGetAddressOf()), D3DRM_OK);

    // Changing or dropping the surface afterwards leaves the texture as it was.
    DDSURFACEDESC locked{};
    locked.dwSize = sizeof locked;
    ASSERT_EQ(surface->Lock(nullptr, &locked, DDLOCK_WAIT, nullptr), DD_OK);
    std::memset(locked.lpSurface, 0, size_t(locked.lPitch) * 2);
    ASSERT_EQ(surface->Unlock(nullptr), DD_OK);
    // Drops the test's only count on the surface, so the pixels checked below must be the
    // texture's own.
    surface.Reset();

    const D3DRMIMAGE* image = texture->GetImage();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width, 3);
    EXPECT_EQ(image->height, 2);
    EXPECT_EQ(image->depth, 24);
    // Three pixels of 3 bytes make 9, with no gap between rows. Row 1 therefore starts at byte 9
    // and its last byte, at index 17, is 16 + 8 = 24.
    EXPECT_EQ(image->bytes_per_line, 9);
    EXPECT_EQ(image->red_mask, 0x0000FFu);
    EXPECT_EQ(image->blue_mask, 0xFF0000u);
    EXPECT_EQ(image->alpha_mask, 0u);
    const auto* pixels = static_cast<const uint8_t*>(image->buffer1);
    for (int r = 0; r < 2; ++r)
        for (int b = 0; b < 9; ++b) EXPECT_EQ(pixels[r * 9 + b], 16 * r + b) << r << "," << b;
}

TEST_F(TextureTest, LockedOrMissingSurfaceMakesNoTexture) {
    ComPtr<IDirectDrawSurface> surface = PatternSurface();
    DDSURFACEDESC locked{};
    locked.dwSize = sizeof locked;
    ASSERT_EQ(surface->Lock(nullptr, &locked, DDLOCK_WAIT, nullptr), DD_OK);
    ComPtr<IDirect3DRMTexture3> texture;
    // Creation has to read the surface's pixels, and a lock held by someone else prevents that.
    EXPECT_EQ(d3drm->CreateTextureFromSurface(surface.Get(), texture.ReleaseAndGetAddressOf()), DDERR_SURFACEBUSY);
    EXPECT_FALSE(texture);
    // With the lock gone, the failures below can only come from their own null arguments.
    ASSERT_EQ(surface->Unlock(nullptr), DD_OK);
    EXPECT_EQ(d3drm->CreateTextureFromSurface(nullptr, texture.ReleaseAndGetAddressOf()), D3DRMERR_BADOBJECT);
    EXPECT_EQ(d3drm->CreateTextureFromSurface(surface.Get(), nullptr), E_POINTER);
}

TEST_F(TextureTest, MaterialKeepsPowerAndColours) {
    ComPtr<IDirect3DRMMaterial2> material;
    ASSERT_EQ(d3drm->CreateMaterial(25.0f, material.ReleaseAndGetAddressOf()), D3DRM_OK);
    EXPECT_EQ(material->GetPower(), 25.0f);
    // Starting at -1 makes an output that was never written show up: left alone, the three would
    // add up to -3 and not 0.
    D3DVALUE r = -1, g = -1, b = -1;
    ASSERT_EQ(material->GetEmissive(&r, &g, &b), D3DRM_OK);
    EXPECT_EQ(r + g + b, 0.0f);
    // Three different values, so that swapped channels would be noticed.
    ASSERT_EQ(material->SetEmissive(1, 0.5f, 0.25f), D3DRM_OK);
    ASSERT_EQ(material->SetSpecular(0.1f, 0.2f, 0.3f), D3DRM_OK);
    ASSERT_EQ(material->SetAmbient(0.05f, 0.05f, 0.05f), D3DRM_OK);
    ASSERT_EQ(material->GetEmissive(&r, &g, &b), D3DRM_OK);
    EXPECT_EQ(g, 0.5f);
    EXPECT_EQ(b, 0.25f);
    // Reading each colour back after all three were set shows that they are stored separately.
    ASSERT_EQ(material->GetSpecular(&r, &g, &b), D3DRM_OK);
    EXPECT_EQ(b, 0.3f);
    ASSERT_EQ(material->GetAmbient(&r, &g, &b), D3DRM_OK);
    EXPECT_EQ(r, 0.05f);
    // One null output is enough for the call to be refused.
    EXPECT_EQ(material->GetAmbient(nullptr, &g, &b), E_POINTER);
}

}  // namespace
}  // namespace platform
}  // namespace vex
