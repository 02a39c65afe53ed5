// Retained Mode mesh builders: shared vertex lists between a builder and its
// sub-meshes, face data with its checks, faces, look and read-back.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "platform/d3drm.h"

namespace vex {
namespace platform {
namespace {

// A unit square in the z = 0 plane with its corners in order around the edge. Some tests pass only
// the first few entries or start at the second.
const D3DVECTOR kSquare[] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
const D3DVECTOR kUp[] = {{0, 0, 1}, {0, 0, -1}};
// Face data is a run of faces, each led by its corner count, and a count of 0 ends it. A lone 0 is
// therefore a valid list without faces.
const DWORD kNoFaces[] = {0};

struct Corner {
    DWORD vertex, normal;
    // EXPECT_EQ on vectors of corners compares them element by element with this operator.
    bool operator==(const Corner& o) const { return vertex == o.vertex && normal == o.normal; }
};

// Face f of a view as its corners.
std::vector<Corner> FaceCorners(const D3DRMMESHVIEW& view, DWORD f) {
    std::vector<Corner> out;
    // faceStarts has one entry more than there are faces, so the last face has an end too. Faces
    // of 3, 4 and 3 corners give starts 0, 3, 7 and 10, and face 1 covers corners 3 to 6.
    for (DWORD c = view.faceStarts[f]; c < view.faceStarts[f + 1]; ++c)
        out.push_back({view.corners[c].vertex, view.corners[c].normal});
    return out;
}

// The view points into the builder's lists and copies nothing, so the tests take a fresh one after
// they change a mesh. The check is an EXPECT because ASSERT can't be used in a function that
// returns a value.
D3DRMMESHVIEW ViewOf(IDirect3DRMMeshBuilder3* mesh) {
    D3DRMMESHVIEW view{};
    EXPECT_EQ(mesh->GetView(&view), D3DRM_OK);
    return view;
}

class MeshBuilderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(Direct3DRMCreate(d3drm.ReleaseAndGetAddressOf()), D3DRM_OK);
        ASSERT_EQ(d3drm->CreateMeshBuilder(mesh.ReleaseAndGetAddressOf()), D3DRM_OK);
    }

    ComPtr<IDirect3DRMMeshBuilder3> NewSubMesh(IDirect3DRMMeshBuilder3* parent) {
        ComPtr<IUnknown> unknown;
        // CreateSubMesh hands out a plain IUnknown, so the builder interface has to be queried
        // from it.
        EXPECT_EQ(parent->CreateSubMesh(unknown.ReleaseAndGetAddressOf()), D3DRM_OK);
        ComPtr<IDirect3DRMMeshBuilder3> sub;
        EXPECT_EQ(unknown.As(&sub), S_OK);
        return sub;
    }

    // Declared before mesh, so it is released after it: members are destroyed in reverse order.
    ComPtr<IDirect3DRM3> d3drm;
    ComPtr<IDirect3DRMMeshBuilder3> mesh;
};

TEST_F(MeshBuilderTest, SubMeshFacesIndexTheSharedLists) {
    // Both calls append, giving 4 + 2 vertices and 2 + 1 normals. Vertices 4 and 5 repeat the
    // first two corners of the square, and normal 2 repeats normal 0.
    ASSERT_EQ(mesh->AddFaces(4, kSquare, 2, kUp, kNoFaces, nullptr), D3DRM_OK);
    ASSERT_EQ(mesh->AddFaces(2, kSquare, 1, kUp, kNoFaces, nullptr), D3DRM_OK);
    EXPECT_EQ(mesh->GetVertexCount(), 6u);
    EXPECT_EQ(mesh->GetFaceCount(), 0u);

    ComPtr<IDirect3DRMMeshBuilder3> first = NewSubMesh(mesh.Get());
    ComPtr<IDirect3DRMMeshBuilder3> second = NewSubMesh(mesh.Get());
    // Each corner is a vertex index followed by a normal index. This reads as 3 corners 0/0, 1/0,
    // 2/0, then 4 corners 5/2, 4/2, 3/1, 2/1, then the closing 0.
    const DWORD quadAndTriangle[] = {3, 0, 0, 1, 0, 2, 0, 4, 5, 2, 4, 2, 3, 1, 2, 1, 0};
    DWORD firstFace = 99, added = 99;
    ASSERT_EQ(first->AddFacesIndexed(0, quadAndTriangle, &firstFace, &added), D3DRM_OK);
    EXPECT_EQ(firstFace, 0u);
    EXPECT_EQ(added, 2u);
    const DWORD oneMore[] = {3, 3, 2, 4, 2, 5, 2, 0};
    ASSERT_EQ(first->AddFacesIndexed(0, oneMore, &firstFace, &added), D3DRM_OK);
    // The new face goes after the two already there, so its index is 2, while added counts this
    // call alone.
    EXPECT_EQ(firstFace, 2u);
    EXPECT_EQ(added, 1u);
    // With the vertices-only flag a corner is a single number. The view then shows D3DRM_NO_NORMAL
    // in place of a normal index.
    const DWORD verticesOnly[] = {3, 5, 4, 3, 0};
    ASSERT_EQ(second->AddFacesIndexed(D3DRMADDFACES_VERTICESONLY, verticesOnly, nullptr, nullptr), D3DRM_OK);

    const D3DRMMESHVIEW view = ViewOf(first.Get());
    EXPECT_EQ(view.vertexCount, 6u);
    EXPECT_EQ(view.normalCount, 3u);
    EXPECT_EQ(view.vertices[4].x, 0.0f);
    EXPECT_EQ(view.vertices[5].x, 1.0f);
    EXPECT_EQ(view.normals[2].z, 1.0f);
    ASSERT_EQ(view.faceCount, 3u);
    EXPECT_EQ(FaceCorners(view, 0), (std::vector<Corner>{{0, 0}, {1, 0}, {2, 0}}));
    EXPECT_EQ(FaceCorners(view, 1), (std::vector<Corner>{{5, 2}, {4, 2}, {3, 1}, {2, 1}}));
    EXPECT_EQ(FaceCorners(view, 2), (std::vector<Corner>{{3, 2}, {4, 2}, {5, 2}}));
    const D3DRMMESHVIEW other = ViewOf(second.Get());
    // Compares the pointers, not the contents: both sub-meshes use the one list of their parent.
    EXPECT_EQ(other.vertices, view.vertices);
    EXPECT_EQ(FaceCorners(other, 0), (std::vector<Corner>{{5, D3DRM_NO_NORMAL}, {4, D3DRM_NO_NORMAL},
                                                           {3, D3DRM_NO_NORMAL}}));

    DWORD count = 0;
    ASSERT_EQ(mesh->GetSubMeshes(&count, nullptr), D3DRM_OK);
    EXPECT_EQ(count, 2u);
    IUnknown* subs[2] = {};
    // Room for one pointer is too little for two sub-meshes, so the call is refused and writes no
    // pointer. It does store the needed number in count, which is why the same call succeeds when
    // repeated below.
    count = 1;
    EXPECT_EQ(mesh->GetSubMeshes(&count, subs), D3DRMERR_BADVALUE);
    EXPECT_EQ(subs[0], nullptr);
    ASSERT_EQ(mesh->GetSubMeshes(&count, subs), D3DRM_OK);
    // COM promises a stable pointer only for IUnknown, so identity is compared through that
    // interface.
    ComPtr<IUnknown> firstUnknown;
    ASSERT_EQ(first.As(&firstUnknown), S_OK);
    EXPECT_EQ(subs[0], firstUnknown.Get());
    // Each returned pointer carries a count, and a raw array won't release it.
    for (IUnknown* s : subs) s->Release();
}

TEST_F(MeshBuilderTest, AddFacesDataIsRelativeToTheVerticesItAdds) {
    ASSERT_EQ(mesh->AddFaces(2, kSquare, 0, nullptr, kNoFaces, nullptr), D3DRM_OK);
    // Corners 0/1, 1/0 and 2/1 count from the first vertex this call adds. Two vertices are
    // already there, so the vertices become 2, 3 and 4. No normals came before, so the normal
    // indices stay as they are.
    const DWORD face[] = {3, 0, 1, 1, 0, 2, 1, 0};
    ASSERT_EQ(mesh->AddFaces(3, kSquare + 1, 2, kUp, face, nullptr), D3DRM_OK);
    const D3DRMMESHVIEW view = ViewOf(mesh.Get());
    ASSERT_EQ(view.faceCount, 1u);
    EXPECT_EQ(FaceCorners(view, 0), (std::vector<Corner>{{2, 1}, {3, 0}, {4, 1}}));
    // Vertices start out opaque white with texture coordinates of zero.
    EXPECT_EQ(view.vertexColors[4], 0xFFFFFFFFu);
    EXPECT_EQ(view.texCoords[4].u, 0.0f);
}

TEST_F(MeshBuilderTest, BadFaceDataAddsNothing) {
    ASSERT_EQ(mesh->AddFaces(4, kSquare, 2, kUp, kNoFaces, nullptr), D3DRM_OK);
    ComPtr<IDirect3DRMMeshBuilder3> sub = NewSubMesh(mesh.Get());
    const DWORD good[] = {3, 0, 0, 1, 0, 2, 0, 0};
    ASSERT_EQ(sub->AddFacesIndexed(0, good, nullptr, nullptr), D3DRM_OK);
    struct Case {
        const char* name;
        std::vector<DWORD> data;
        DWORD flags;
    };
    // The parent has vertices 0 to 3 and normals 0 and 1. The first case puts a valid triangle
    // before the bad one, so a builder that appended faces as it read them would end up with an
    // extra face. The corner count above the limit must be refused on its own, since no corners
    // follow it in the array.
    const Case cases[] = {
        {"vertex past the list", {3, 0, 0, 1, 0, 2, 0, 3, 0, 0, 1, 0, 4, 0, 0}, 0},
        {"normal past the list", {3, 0, 0, 1, 0, 2, 2, 0}, 0},
        {"two corners", {3, 0, 0, 1, 0, 2, 0, 2, 0, 0, 1, 0, 0}, 0},
        {"too many corners", {kMaxFaceCorners + 1, 0}, 0},
        {"vertices only, index too big", {3, 0, 1, 4, 0}, D3DRMADDFACES_VERTICESONLY},
        {"unknown flag", {3, 0, 0, 1, 0, 2, 0, 0}, 0x80},
    };
    for (const Case& c : cases) {
        DWORD added = 77;
        EXPECT_EQ(sub->AddFacesIndexed(c.flags, c.data.data(), nullptr, &added), D3DRMERR_BADVALUE) << c.name;
        // Output values are left alone on failure, so a caller can't take them for a result.
        EXPECT_EQ(added, 77u) << c.name;
        const D3DRMMESHVIEW view = ViewOf(sub.Get());
        EXPECT_EQ(view.faceCount, 1u) << c.name;
        // The first face still ends at corner 3, so its range was not disturbed either.
        EXPECT_EQ(view.faceStarts[1], 3u) << c.name;
    }
    // AddFaces refuses its own face data before touching the lists.
    const DWORD outside[] = {3, 0, 0, 1, 0, 2, 1, 0};
    // The last corner names normal 1, but this call brings only normal 0. The two normals already
    // in the mesh don't help, because indices count within what the call adds.
    EXPECT_EQ(mesh->AddFaces(3, kSquare, 1, kUp, outside, nullptr), D3DRMERR_BADVALUE);
    EXPECT_EQ(mesh->GetVertexCount(), 4u);
    EXPECT_EQ(mesh->GetFaceCount(), 0u);
    // A null list is refused when its count is 1. With a count of 0 it is accepted, as the null
    // normals in other tests show.
    EXPECT_EQ(mesh->AddFaces(1, nullptr, 0, nullptr, kNoFaces, nullptr), E_POINTER);
    EXPECT_EQ(sub->AddFacesIndexed(0, nullptr, nullptr, nullptr), E_POINTER);
}

TEST_F(MeshBuilderTest, VertexAttributesAreSetByIndexWithinTheList) {
    ASSERT_EQ(mesh->AddFaces(4, kSquare, 0, nullptr, kNoFaces, nullptr), D3DRM_OK);
    EXPECT_EQ(mesh->SetTextureCoordinates(3, 0.25f, 0.75f), D3DRM_OK);
    EXPECT_EQ(mesh->SetVertexColor(2, RGB_MAKE(1, 2, 3)), D3DRM_OK);
    // Four vertices allow indices 0 to 3, so 4 is the first one past the end.
    EXPECT_EQ(mesh->SetTextureCoordinates(4, 0, 0), D3DRMERR_BADVALUE);
    EXPECT_EQ(mesh->SetVertexColor(4, 0), D3DRMERR_BADVALUE);
    // A sub-mesh sets the same shared entries.
    ComPtr<IDirect3DRMMeshBuilder3> sub = NewSubMesh(mesh.Get());
    EXPECT_EQ(sub->SetVertexColor(0, RGB_MAKE(9, 9, 9)), D3DRM_OK);
    const D3DRMMESHVIEW view = ViewOf(mesh.Get());
    EXPECT_EQ(view.texCoords[3].u, 0.25f);
    EXPECT_EQ(view.texCoords[3].v, 0.75f);
    // RGB_MAKE sets the alpha byte to 0xFF, so the components 1, 2, 3 become 0xFF010203.
    EXPECT_EQ(view.vertexColors[2], 0xFF010203u);
    EXPECT_EQ(view.vertexColors[0], 0xFF090909u);
    EXPECT_EQ(view.vertexColors[1], 0xFFFFFFFFu);
}

TEST_F(MeshBuilderTest, FaceColoursFollowSetColorThenSingleFaces) {
    ASSERT_EQ(mesh->AddFaces(4, kSquare, 1, kUp, kNoFaces, nullptr), D3DRM_OK);
    ComPtr<IDirect3DRMMeshBuilder3> sub = NewSubMesh(mesh.Get());
    // Two triangles that split the square along the diagonal from corner 0 to corner 2.
    const DWORD two[] = {3, 0, 0, 1, 0, 2, 0, 3, 0, 0, 2, 0, 3, 0, 0};
    ASSERT_EQ(sub->AddFacesIndexed(0, two, nullptr, nullptr), D3DRM_OK);
    EXPECT_EQ(ViewOf(sub.Get()).faceColors[0], 0xFFFFFFFFu);
    // Recolours the faces already there and also sets the colour that faces added later start
    // with.
    ASSERT_EQ(sub->SetColor(0xFF112233), D3DRM_OK);
    ComPtr<IDirect3DRMFace2> face;
    ASSERT_EQ(sub->GetFace(1, face.ReleaseAndGetAddressOf()), D3DRM_OK);
    EXPECT_EQ(face->GetColor(), 0xFF112233u);
    EXPECT_EQ(face->GetVertexCount(), 3);
    // Changes face 1 alone; face 0 and the builder's own colour stay as they are.
    ASSERT_EQ(face->SetColor(0xFF445566), D3DRM_OK);
    const DWORD third[] = {3, 1, 0, 2, 0, 3, 0, 0};
    ASSERT_EQ(sub->AddFacesIndexed(0, third, nullptr, nullptr), D3DRM_OK);
    D3DRMMESHVIEW view = ViewOf(sub.Get());
    EXPECT_EQ(view.faceColors[0], 0xFF112233u);
    EXPECT_EQ(view.faceColors[1], 0xFF445566u);
    EXPECT_EQ(view.faceColors[2], 0xFF112233u);  // later faces take the builder's colour
    // Faces 0 to 2 exist, so 3 is one past the end. ReleaseAndGetAddressOf drops the old face
    // before the call, and the failed call leaves the pointer null.
    EXPECT_EQ(sub->GetFace(3, face.ReleaseAndGetAddressOf()), D3DRMERR_BADVALUE);
    EXPECT_FALSE(face);
    EXPECT_EQ(sub->SetColorSource(D3DRMCOLOR_FROMVERTEX), D3DRM_OK);
    EXPECT_EQ(sub->GetColorSource(), D3DRMCOLOR_FROMVERTEX);
    EXPECT_EQ(sub->SetColorSource(static_cast<D3DRMCOLORSOURCE>(2)), D3DRMERR_BADVALUE);
}

TEST_F(MeshBuilderTest, EmptyDropsEverythingAndOutlivedFacesKnowIt) {
    ASSERT_EQ(mesh->AddFaces(4, kSquare, 1, kUp, kNoFaces, nullptr), D3DRM_OK);
    ComPtr<IDirect3DRMMeshBuilder3> sub = NewSubMesh(mesh.Get());
    const DWORD one[] = {3, 0, 0, 1, 0, 2, 0, 0};
    ASSERT_EQ(sub->AddFacesIndexed(0, one, nullptr, nullptr), D3DRM_OK);
    ComPtr<IDirect3DRMMaterial2> material;
    ASSERT_EQ(d3drm->CreateMaterial(10, material.ReleaseAndGetAddressOf()), D3DRM_OK);
    // Gives the sub-mesh a material so that the test can see Empty remove it.
    ASSERT_EQ(sub->SetMaterial(material.Get()), D3DRM_OK);
    ComPtr<IDirect3DRMFace2> face;
    ASSERT_EQ(sub->GetFace(0, face.ReleaseAndGetAddressOf()), D3DRM_OK);

    // Emptying the parent also detaches its sub-meshes. The object behind sub survives through the
    // test's own count, but without faces or look.
    ASSERT_EQ(mesh->Empty(0), D3DRM_OK);
    EXPECT_EQ(mesh->GetVertexCount(), 0u);
    DWORD count = 9;
    ASSERT_EQ(mesh->GetSubMeshes(&count, nullptr), D3DRM_OK);
    EXPECT_EQ(count, 0u);
    // The sub-mesh still held here was emptied with its parent.
    EXPECT_EQ(sub->GetFaceCount(), 0u);
    ComPtr<IDirect3DRMMaterial2> left;
    // Having no material is not an error: the call succeeds and returns null.
    ASSERT_EQ(sub->GetMaterial(left.ReleaseAndGetAddressOf()), D3DRM_OK);
    EXPECT_FALSE(left);
    // The face object outlives the face it stood for. SetColor can report that, whereas GetColor
    // has no error result and returns 0.
    EXPECT_EQ(face->SetColor(0xFF000000), D3DRMERR_BADOBJECT);
    EXPECT_EQ(face->GetColor(), 0u);

    // A face keeps its builder alive after every other count is gone.
    ComPtr<IDirect3DRMMeshBuilder3> lone;
    ASSERT_EQ(d3drm->CreateMeshBuilder(lone.ReleaseAndGetAddressOf()), D3DRM_OK);
    ASSERT_EQ(lone->AddFaces(4, kSquare, 0, nullptr, kNoFaces, nullptr), D3DRM_OK);
    const DWORD triangle[] = {3, 0, 1, 2, 0};
    ASSERT_EQ(lone->AddFacesIndexed(D3DRMADDFACES_VERTICESONLY, triangle, nullptr, nullptr), D3DRM_OK);
    // Reusing the variable releases the face of the emptied sub-mesh first.
    ASSERT_EQ(lone->GetFace(0, face.ReleaseAndGetAddressOf()), D3DRM_OK);
    lone.Reset();
    EXPECT_EQ(face->SetColor(0xFF0000FF), D3DRM_OK);
    EXPECT_EQ(face->GetColor(), 0xFF0000FFu);
}

TEST_F(MeshBuilderTest, LookIsKeptPerBuilder) {
    ComPtr<IDirect3DRMMeshBuilder3> sub = NewSubMesh(mesh.Get());
    BOOL wrapU = 0, wrapV = 0;
    // Wrapping is on in both directions until it is set.
    ASSERT_EQ(sub->GetTextureTopology(&wrapU, &wrapV), D3DRM_OK);
    EXPECT_TRUE(wrapU && wrapV);
    EXPECT_EQ(sub->SetPerspective(1), D3DRM_OK);
    EXPECT_EQ(sub->SetTextureTopology(0, 0), D3DRM_OK);
    ASSERT_EQ(sub->GetTextureTopology(&wrapU, &wrapV), D3DRM_OK);
    EXPECT_FALSE(wrapU || wrapV);
    EXPECT_TRUE(sub->GetPerspective());
    // The parent keeps its own setting, unlike the vertex lists, which it shares with its
    // sub-meshes.
    EXPECT_FALSE(mesh->GetPerspective());
    ComPtr<IDirect3DRMTexture3> none;
    ASSERT_EQ(sub->GetTexture(none.ReleaseAndGetAddressOf()), D3DRM_OK);
    EXPECT_FALSE(none);
}

TEST(D3DColorTest, WordsAndChannels) {
    EXPECT_EQ(RGB_MAKE(0x12, 0x34, 0x56), 0xFF123456u);
    // Colours are packed as alpha, red, green, blue from the high byte down, so 0x80 is the alpha
    // here.
    EXPECT_EQ(RGBA_GETRED(0x80123456u), 0x12);
    EXPECT_EQ(RGBA_GETGREEN(0x80123456u), 0x34);
    EXPECT_EQ(RGBA_GETBLUE(0x80123456u), 0x56);
    EXPECT_EQ(RGBA_GETALPHA(0x80123456u), 0x80);
    // A channel of 0.5 becomes 0x80, or 128. Half of 255 is 127.5, so cutting off the fraction
    // would give 0x7F.
    EXPECT_EQ(D3DRMCreateColorRGB(1.0f, 0.5f, 0.0f), 0xFFFF8000u);
    // Out of range and NaN channels are clamped.
    EXPECT_EQ(D3DRMCreateColorRGB(2.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()), 0xFFFF0000u);
    // Alpha is the last argument although it sits in the highest byte.
    EXPECT_EQ(D3DRMCreateColorRGBA(0, 0, 1, 0), 0x000000FFu);
    // 0x33 is 51, and 51 / 255 is 0.2.
    EXPECT_FLOAT_EQ(D3DRMColorGetRed(0xFF330000u), 0.2f);
    EXPECT_FLOAT_EQ(D3DRMColorGetAlpha(0x00FFFFFFu), 0.0f);
}

}  // namespace
}  // namespace platform
}  // namespace vex
