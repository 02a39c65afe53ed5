// A mesh builder filled as the transform fills its output: shared vertices
// and normals on the top builder, sub-meshes indexing them with their own
// look. Three parts:
//   0: two triangles with face colours red and green, normals (0, 0, 2),
//      a material of power 25;
//   1: one textured triangle coloured by its vertices, normal (3, 4, 0),
//      texture topology off, a self-lit material (emissive white);
//   2: a quad without normals, all blue.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/stat.h>

#include "platform/d3drm.h"
#include "platform/ddraw.h"

namespace quillframe {
namespace testing {

namespace d3d = vex::platform;

constexpr d3d::D3DCOLOR kRed = 0xFFFF0000u, kGreen = 0xFF00FF00u, kBlue = 0xFF0000FFu;
constexpr d3d::D3DCOLOR kVertexColor1 = 0xFF102030u, kVertexColor2 = 0xFF405060u;
constexpr int kTextureWidth = 4, kTextureHeight = 2;

// Texel (x, row r of the surface) of the fixture's texture: R = 10 x + r,
// G = 100 + r, B = 200.
inline void TexelOf(int x, int r, uint8_t rgb[3]) {
    rgb[0] = uint8_t(10 * x + r);
    rgb[1] = uint8_t(100 + r);
    rgb[2] = 200;
}

inline const d3d::D3DVECTOR* FixtureVertices() {
    static const d3d::D3DVECTOR v[] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.1f, 1e-7f, -3.25f}};
    return v;
}
constexpr int kFixtureVertexCount = 5;

class ExportFixture {
public:
    ExportFixture() {
        EXPECT_EQ(d3d::Direct3DRMCreate(d3drm.ReleaseAndGetAddressOf()), d3d::D3DRM_OK);
        EXPECT_EQ(d3d::DirectDrawCreate(nullptr, directDraw.ReleaseAndGetAddressOf(), nullptr), d3d::DD_OK);
        EXPECT_EQ(d3drm->CreateMeshBuilder(top.ReleaseAndGetAddressOf()), d3d::D3DRM_OK);
        const d3d::D3DVECTOR normals[] = {{0, 0, 2}, {0, 0, -1}, {3, 4, 0}};
        const d3d::DWORD none[] = {0};
        EXPECT_EQ(top->AddFaces(kFixtureVertexCount, FixtureVertices(), 3, normals, none, nullptr), d3d::D3DRM_OK);
        AddColouredPart();
        AddTexturedPart();
        AddPlainQuad();
    }

    d3d::ComPtr<d3d::IDirect3DRMMeshBuilder3> SubMesh() {
        d3d::ComPtr<d3d::IUnknown> unknown;
        EXPECT_EQ(top->CreateSubMesh(unknown.ReleaseAndGetAddressOf()), d3d::D3DRM_OK);
        d3d::ComPtr<d3d::IDirect3DRMMeshBuilder3> sub;
        EXPECT_EQ(unknown.As(&sub), d3d::S_OK);
        return sub;
    }

    d3d::ComPtr<d3d::IDirect3DRM3> d3drm;
    d3d::ComPtr<d3d::IDirectDraw> directDraw;
    d3d::ComPtr<d3d::IDirect3DRMMeshBuilder3> top;

private:
    void AddColouredPart() {
        auto sub = SubMesh();
        const d3d::DWORD faces[] = {3, 0, 0, 1, 0, 2, 0, 3, 0, 0, 2, 0, 3, 0, 0};
        EXPECT_EQ(sub->AddFacesIndexed(0, faces, nullptr, nullptr), d3d::D3DRM_OK);
        d3d::ComPtr<d3d::IDirect3DRMMaterial2> material;
        EXPECT_EQ(d3drm->CreateMaterial(25, material.ReleaseAndGetAddressOf()), d3d::D3DRM_OK);
        material->SetSpecular(0.5f, 0.5f, 0.5f);
        material->SetEmissive(0, 0, 0);
        sub->SetColor(kRed);
        sub->SetMaterial(material.Get());
        d3d::ComPtr<d3d::IDirect3DRMFace2> face;
        EXPECT_EQ(sub->GetFace(1, face.ReleaseAndGetAddressOf()), d3d::D3DRM_OK);
        face->SetColor(kGreen);
    }

    void AddTexturedPart() {
        auto sub = SubMesh();
        const d3d::DWORD faces[] = {3, 1, 2, 2, 2, 4, 2, 0};
        EXPECT_EQ(sub->AddFacesIndexed(0, faces, nullptr, nullptr), d3d::D3DRM_OK);
        top->SetVertexColor(1, kVertexColor1);
        top->SetVertexColor(2, kVertexColor2);
        top->SetTextureCoordinates(1, 0.25f, 0.75f);
        top->SetTextureCoordinates(2, 1.0f, 0.0f);
        top->SetTextureCoordinates(4, 0.5f, 0.5f);
        sub->SetColorSource(d3d::D3DRMCOLOR_FROMVERTEX);
        d3d::ComPtr<d3d::IDirect3DRMTexture3> texture = MakeTexture();
        sub->SetPerspective(1);
        sub->SetTexture(texture.Get());
        sub->SetTextureTopology(0, 0);
        d3d::ComPtr<d3d::IDirect3DRMMaterial2> material;
        EXPECT_EQ(d3drm->CreateMaterial(25, material.ReleaseAndGetAddressOf()), d3d::D3DRM_OK);
        material->SetEmissive(1, 1, 1);
        material->SetSpecular(0, 0, 0);
        sub->SetColor(0xFFFFFFFFu);
        sub->SetMaterial(material.Get());
    }

    void AddPlainQuad() {
        auto sub = SubMesh();
        const d3d::DWORD quad[] = {4, 0, 1, 2, 3, 0};
        EXPECT_EQ(sub->AddFacesIndexed(d3d::D3DRMADDFACES_VERTICESONLY, quad, nullptr, nullptr), d3d::D3DRM_OK);
        sub->SetColor(kBlue);
    }

    // A 24-bit surface with red in the low byte, as the texture cache makes.
    d3d::ComPtr<d3d::IDirect3DRMTexture3> MakeTexture() {
        d3d::DDSURFACEDESC desc{};
        desc.dwSize = sizeof desc;
        desc.dwFlags = d3d::DDSD_CAPS | d3d::DDSD_HEIGHT | d3d::DDSD_WIDTH | d3d::DDSD_PIXELFORMAT;
        desc.dwWidth = kTextureWidth;
        desc.dwHeight = kTextureHeight;
        desc.ddsCaps.dwCaps = d3d::DDSCAPS_TEXTURE | d3d::DDSCAPS_SYSTEMMEMORY;
        desc.ddpfPixelFormat = {sizeof(d3d::DDPIXELFORMAT), d3d::DDPF_RGB, 0, 24, 0x0000FF, 0x00FF00, 0xFF0000, 0};
        d3d::ComPtr<d3d::IDirectDrawSurface> surface;
        EXPECT_EQ(directDraw->CreateSurface(&desc, surface.ReleaseAndGetAddressOf(), nullptr), d3d::DD_OK);
        d3d::DDSURFACEDESC locked{};
        locked.dwSize = sizeof locked;
        EXPECT_EQ(surface->Lock(nullptr, &locked, d3d::DDLOCK_WAIT | d3d::DDLOCK_WRITEONLY, nullptr), d3d::DD_OK);
        for (int r = 0; r < kTextureHeight; ++r)
            for (int x = 0; x < kTextureWidth; ++x)
                TexelOf(x, r, static_cast<uint8_t*>(locked.lpSurface) + r * locked.lPitch + 3 * x);
        surface->Unlock(nullptr);
        d3d::ComPtr<d3d::IDirect3DRMTexture3> texture;
        EXPECT_EQ(d3drm->CreateTextureFromSurface(surface.Get(), texture.ReleaseAndGetAddressOf()), d3d::D3DRM_OK);
        return texture;
    }
};

// A fresh, empty folder for one test's output files.
inline std::string OutputFolder(const std::string& name) {
    const std::string dir = std::string(::testing::TempDir()) + "quillframe-export-" + name;
    std::string command = "rm -rf '" + dir + "' && mkdir -p '" + dir + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return dir;
}

// Where a test's glTF output goes: the folder the test command validates.
inline std::string GltfOutputPath(const std::string& name) {
    const std::string dir = QF_GLTF_OUT_DIR;
    EXPECT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
    return dir + "/" + name;
}

inline bool FileExists(const std::string& path) {
    struct stat s;
    return stat(path.c_str(), &s) == 0;
}

}  // namespace testing
}  // namespace quillframe
