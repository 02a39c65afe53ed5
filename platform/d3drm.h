// Our Direct3D Retained Mode: the objects a transform builds its output
// with, and that a host reads back to draw or export it. Nothing is drawn
// here; every object keeps exactly what it is given.
//
// A mesh builder holds vertices (positions with a texture coordinate and a
// vertex colour each), normals, faces whose corners are (vertex, normal)
// index pairs, and sub-meshes. A sub-mesh shares the vertex and normal lists
// of the mesh builder it was created from (and of that one's parent, up to
// the top): its faces index into those shared lists. Each builder has its
// own look: colour source, material, texture, perspective and texture
// topology. A material carries the power and the specular, emissive and
// ambient colours; the diffuse colour of a face is its face colour (or its
// vertices' colours, by the colour source). A texture keeps a copy of the
// pixels of the surface it was made from.
#pragma once

#include <cstdint>

#include "platform/com_base.h"
#include "platform/ddraw.h"
#include "platform/win_types.h"

namespace vex {
namespace platform {

using D3DVALUE = float;
// 0xAARRGGBB.
using D3DCOLOR = DWORD;

struct D3DVECTOR {
    D3DVALUE x;
    D3DVALUE y;
    D3DVALUE z;
};

enum D3DRMCOLORSOURCE : DWORD {
    D3DRMCOLOR_FROMFACE = 0,
    D3DRMCOLOR_FROMVERTEX = 1,
};

// ---- Status codes (facility 0x876) ------------------------------------------
constexpr HRESULT D3DRM_OK = S_OK;
constexpr HRESULT D3DRMERR_BADOBJECT = MakeDirectDrawHresult(781);
constexpr HRESULT D3DRMERR_BADTYPE = MakeDirectDrawHresult(782);
constexpr HRESULT D3DRMERR_BADALLOC = MakeDirectDrawHresult(783);
constexpr HRESULT D3DRMERR_FACEUSED = MakeDirectDrawHresult(784);
constexpr HRESULT D3DRMERR_NOTFOUND = MakeDirectDrawHresult(785);
constexpr HRESULT D3DRMERR_BADVALUE = MakeDirectDrawHresult(790);

// ---- Colours ----------------------------------------------------------------
constexpr D3DCOLOR RGBA_MAKE(BYTE r, BYTE g, BYTE b, BYTE a) {
    return (D3DCOLOR(a) << 24) | (D3DCOLOR(r) << 16) | (D3DCOLOR(g) << 8) | D3DCOLOR(b);
}
// Opaque.
constexpr D3DCOLOR RGB_MAKE(BYTE r, BYTE g, BYTE b) { return RGBA_MAKE(r, g, b, 0xFF); }
constexpr BYTE RGBA_GETALPHA(D3DCOLOR c) { return BYTE(c >> 24); }
constexpr BYTE RGBA_GETRED(D3DCOLOR c) { return BYTE(c >> 16); }
constexpr BYTE RGBA_GETGREEN(D3DCOLOR c) { return BYTE(c >> 8); }
constexpr BYTE RGBA_GETBLUE(D3DCOLOR c) { return BYTE(c); }

// Channels in [0, 1] (clamped) <-> colour words.
D3DCOLOR D3DRMCreateColorRGB(D3DVALUE red, D3DVALUE green, D3DVALUE blue);
D3DCOLOR D3DRMCreateColorRGBA(D3DVALUE red, D3DVALUE green, D3DVALUE blue, D3DVALUE alpha);
D3DVALUE D3DRMColorGetRed(D3DCOLOR color);
D3DVALUE D3DRMColorGetGreen(D3DCOLOR color);
D3DVALUE D3DRMColorGetBlue(D3DCOLOR color);
D3DVALUE D3DRMColorGetAlpha(D3DCOLOR color);

// ---- Face data --------------------------------------------------------------
// AddFacesIndexed flags: with VERTICESONLY the face data holds vertex
// indices only (corners get no normal), otherwise (vertex, normal) pairs.
constexpr DWORD D3DRMADDFACES_VERTICESONLY = 0x00000001;
// The normal index of a corner that has none.
constexpr DWORD D3DRM_NO_NORMAL = 0xFFFFFFFFu;
// Most corners one face may have.
constexpr DWORD kMaxFaceCorners = 1024;

// ---- Read-back records (for hosts) ------------------------------------------
struct D3DRMCORNER {
    DWORD vertex;
    DWORD normal;  // D3DRM_NO_NORMAL when the corner has none
};

struct D3DRMTEXCOORD {
    D3DVALUE u;
    D3DVALUE v;
};

// What a mesh builder holds, as arrays that stay valid until the builder (or
// any builder sharing its lists) is changed or released. Vertex arrays are
// the shared lists; faces are this builder's own: face f has the corners
// corners[faceStarts[f]] up to corners[faceStarts[f + 1]].
struct D3DRMMESHVIEW {
    DWORD vertexCount;
    const D3DVECTOR* vertices;
    const D3DRMTEXCOORD* texCoords;  // vertexCount entries, (0, 0) where not set
    const D3DCOLOR* vertexColors;    // vertexCount entries, white where not set
    DWORD normalCount;
    const D3DVECTOR* normals;
    DWORD faceCount;
    const DWORD* faceStarts;  // faceCount + 1 entries
    const D3DRMCORNER* corners;
    const D3DCOLOR* faceColors;  // faceCount entries
};

// A texture's pixels: the surface it was made from, row 0 first, rows
// bytes_per_line apart; depth bits per pixel (24 or 32) with one mask per
// channel over the pixel's little-endian value (alpha_mask 0: opaque).
struct D3DRMIMAGE {
    int width;
    int height;
    int depth;
    BOOL rgb;
    int bytes_per_line;
    void* buffer1;
    DWORD red_mask;
    DWORD green_mask;
    DWORD blue_mask;
    DWORD alpha_mask;
};

// ---- Interfaces -------------------------------------------------------------
struct IDirect3DRMFaceArray;

struct IDirect3DRMMaterial2 : IUnknown {
    static constexpr IID kIid = {0xC8D83E29, 0x1AEE, 0x4A3C, {0xB1, 0x24, 0x26, 0x75, 0x0C, 0x27, 0x3D, 0xCE}};
    virtual HRESULT SetPower(D3DVALUE power) = 0;
    virtual D3DVALUE GetPower() = 0;
    virtual HRESULT SetSpecular(D3DVALUE red, D3DVALUE green, D3DVALUE blue) = 0;
    virtual HRESULT GetSpecular(D3DVALUE* red, D3DVALUE* green, D3DVALUE* blue) = 0;
    virtual HRESULT SetEmissive(D3DVALUE red, D3DVALUE green, D3DVALUE blue) = 0;
    virtual HRESULT GetEmissive(D3DVALUE* red, D3DVALUE* green, D3DVALUE* blue) = 0;
    virtual HRESULT SetAmbient(D3DVALUE red, D3DVALUE green, D3DVALUE blue) = 0;
    virtual HRESULT GetAmbient(D3DVALUE* red, D3DVALUE* green, D3DVALUE* blue) = 0;
};

struct IDirect3DRMTexture3 : IUnknown {
    static constexpr IID kIid = {0x968F8F3D, 0x8E7B, 0x4A53, {0x9A, 0xB8, 0x12, 0xF3, 0x86, 0x7A, 0xCD, 0x25}};
    // The pixels copied from the surface; owned by the texture.
    virtual D3DRMIMAGE* GetImage() = 0;
};

struct IDirect3DRMFace2 : IUnknown {
    static constexpr IID kIid = {0xA8878504, 0x8B08, 0x422F, {0xA0, 0xB1, 0x93, 0x12, 0xBE, 0x79, 0x77, 0x3D}};
    // D3DRMERR_BADOBJECT once the face no longer exists (its builder emptied).
    virtual HRESULT SetColor(D3DCOLOR color) = 0;
    virtual HRESULT SetColorRGB(D3DVALUE red, D3DVALUE green, D3DVALUE blue) = 0;
    // 0 once the face no longer exists.
    virtual D3DCOLOR GetColor() = 0;
    virtual int GetVertexCount() = 0;
};

struct IDirect3DRMMeshBuilder3 : IUnknown {
    static constexpr IID kIid = {0x6D91D764, 0xB14D, 0x47AF, {0x90, 0x0C, 0x62, 0x32, 0x7B, 0xBF, 0xAE, 0xA1}};

    // Removes every vertex, normal, face and sub-mesh and resets the look.
    // On a sub-mesh: its faces and sub-meshes (the shared lists stay).
    virtual HRESULT Empty(DWORD flags) = 0;
    // Room for this many more vertices, normals and faces.
    virtual HRESULT ReserveSpace(DWORD vertexCount, DWORD normalCount, DWORD faceCount) = 0;
    // Appends vertices and normals to the shared lists and, from faceData
    // (null or a lone 0: none), faces: per face a corner count followed by
    // (vertex, normal) index pairs, or vertex indices alone when
    // normalCount is 0, relative to the arrays given here; a 0 count ends
    // the data. faceArray must be null. Nothing is added when the data is bad.
    virtual HRESULT AddFaces(DWORD vertexCount, const D3DVECTOR* vertices, DWORD normalCount,
                             const D3DVECTOR* normals, const DWORD* faceData,
                             IDirect3DRMFaceArray** faceArray) = 0;
    // A new, empty sub-mesh (one count, as IUnknown) sharing this builder's lists.
    virtual HRESULT CreateSubMesh(IUnknown** subMesh) = 0;
    // Appends faces from face data (per face a corner count >= 3 followed by
    // (vertex, normal) pairs, or vertex indices with VERTICESONLY; a 0 count
    // ends it) whose indices are into the shared lists. Every index is
    // checked first: a bad one gives D3DRMERR_BADVALUE and adds nothing.
    // indexFirst and count (either may be null) get the first new face's
    // position and the number of faces added.
    virtual HRESULT AddFacesIndexed(DWORD flags, const DWORD* faceData, DWORD* indexFirst, DWORD* count) = 0;
    virtual HRESULT SetTextureCoordinates(DWORD vertexIndex, D3DVALUE u, D3DVALUE v) = 0;
    virtual HRESULT SetVertexColor(DWORD vertexIndex, D3DCOLOR color) = 0;
    virtual HRESULT SetColorSource(D3DRMCOLORSOURCE source) = 0;
    // Face `index` of this builder (one count).
    virtual HRESULT GetFace(DWORD index, IDirect3DRMFace2** face) = 0;
    virtual HRESULT SetPerspective(BOOL perspective) = 0;
    // Null removes the texture.
    virtual HRESULT SetTexture(IDirect3DRMTexture3* texture) = 0;
    virtual HRESULT SetTextureTopology(BOOL wrapU, BOOL wrapV) = 0;
    // Colours every face this builder holds now, and the faces it gets later.
    virtual HRESULT SetColor(D3DCOLOR color) = 0;
    virtual HRESULT SetColorRGB(D3DVALUE red, D3DVALUE green, D3DVALUE blue) = 0;
    // Null removes the material.
    virtual HRESULT SetMaterial(IDirect3DRMMaterial2* material) = 0;

    // ---- Read-back ----
    virtual DWORD GetVertexCount() = 0;
    virtual DWORD GetFaceCount() = 0;
    virtual D3DRMCOLORSOURCE GetColorSource() = 0;
    virtual BOOL GetPerspective() = 0;
    virtual HRESULT GetTextureTopology(BOOL* wrapU, BOOL* wrapV) = 0;
    // One count each; null when none is set.
    virtual HRESULT GetTexture(IDirect3DRMTexture3** texture) = 0;
    virtual HRESULT GetMaterial(IDirect3DRMMaterial2** material) = 0;
    // With subMeshes null, *count = the number of sub-meshes. Otherwise
    // *count gives the room in subMeshes; each entry gets one count, in
    // creation order (D3DRMERR_BADVALUE and nothing filled when too small).
    virtual HRESULT GetSubMeshes(DWORD* count, IUnknown** subMeshes) = 0;
    virtual HRESULT GetView(D3DRMMESHVIEW* view) = 0;
};

struct IDirect3DRM3 : IUnknown {
    static constexpr IID kIid = {0xD91A8861, 0x24AF, 0x4090, {0xAE, 0x65, 0xFA, 0x27, 0x5D, 0x83, 0xC5, 0x11}};
    virtual HRESULT CreateMeshBuilder(IDirect3DRMMeshBuilder3** meshBuilder) = 0;
    // Specular exponent `power`; emissive and ambient black, specular white.
    virtual HRESULT CreateMaterial(D3DVALUE power, IDirect3DRMMaterial2** material) = 0;
    // Copies the surface's pixels (24- or 32-bit RGB) into a new texture;
    // the surface may be released afterwards. DDERR_SURFACEBUSY while locked.
    virtual HRESULT CreateTextureFromSurface(IDirectDrawSurface* surface, IDirect3DRMTexture3** texture) = 0;
};

// A new Retained Mode object (one count).
HRESULT Direct3DRMCreate(IDirect3DRM3** d3drm);

}  // namespace platform
}  // namespace vex
