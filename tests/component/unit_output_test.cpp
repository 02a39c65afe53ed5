// Units into the output mesh builder: normals by source, seams, materials,
// colours, textures and their device textures. Units are built by hand, so
// the expected values come from the shapes, not from the code under test.
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "component/my_txt_cache.h"
#include "component_fixture.h"
#include "component/unit_output.h"
#include "display/du_triang.h"
#include "display/material_groups.h"
#include "platform/d3drm.h"
#include "platform/ddraw.h"
#include "runtime/errors.h"
#include "textures/image.h"
#include "textures/txt_info.h"
#include "writer/shape_meshes.h"

namespace vex {
namespace {

using namespace platform;
using component_test::SubMeshes;
using component_test::ViewOf;

// A quad of two triangles in the z = 0 plane: (0,1,2) and (0,2,3).
qf_test::ShapeMesh Quad() {
    qf_test::ShapeMesh m;
    m.positions = {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}};
    // Both triangles turn the same way, so their cross products point the same way, along +z.
    m.triangles = {{0, 1, 2}, {0, 2, 3}};
    return m;
}

// The tests fill this by position, so the order of the fields matters: groups, corner coordinates,
// face colours, flat shading. cornerTex has an effect only together with groups.
struct UnitOptions {
    bool groups = false;
    bool cornerTex = false;
    bool faceColours = false;
    bool flat = false;
};

// A unit made from a shape, with the reservations its options ask for.
std::unique_ptr<CachedTrans> MakeUnit(const qf_test::ShapeMesh& shape, const UnitOptions& o = UnitOptions()) {
    auto unit = std::make_unique<CachedTrans>();
    auto* t = new DuTriang(DuTriang::kPoolLater, DuTriang::kPoolLater, 1000);
    unit->AttachTriangulation(t);
    if (o.groups) {
        auto* set = new MaterialGroupSet;
        // Set before Attach, and Attach comes before the faces are created, so the room for corner
        // indices is part of each face from the start.
        set->cornerTexCoords = o.cornerTex;
        set->Attach(t);
        unit->SetMaterialGroups(set);
    }
    // Four bytes hold one packed colour for each face; the returned offset is what FaceWords needs
    // to find it.
    if (o.faceColours) unit->faceColorOffset = t->ReserveFaceBytes(4);
    qf_test::FillTriang(*t, shape);
    unit->positions = qf_test::PositionsOf(shape);
    // The shading mode is chosen before the normals are computed, because it decides whether they
    // are made per face or per vertex.
    unit->SetFlatShading(o.flat);
    unit->UpdateNormals(true);
    return unit;
}

// The test pattern: pixel (x, y) of row y = (x, y, x + y) (three bytes).
TxtInfo* MakeTexture(int32_t index, int32_t width, int32_t height, int32_t bytesPerPixel = 3) {
    // Returned as a raw pointer; the callers put it into a RefPtr, which releases it.
    auto* txt = new TxtInfo;
    txt->index = index;
    txt->pixels = new Image(width, height, 0, bytesPerPixel);
    txt->pixelsOwned = true;
    // The channels differ, so mixed-up axes or channels show: pixel (2, 1) holds 2, 1, 3. With one
    // byte per pixel just the x value is stored.
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            for (int32_t c = 0; c < bytesPerPixel; ++c)
                txt->pixels->Row(y)[x * bytesPerPixel + c] = static_cast<uint8_t>(c == 0 ? x : c == 1 ? y : x + y);
    return txt;
}

std::vector<DWORD> FaceVertices(const D3DRMMESHVIEW& view, DWORD f) {
    std::vector<DWORD> out;
    // faceStarts has one entry more than there are faces: the corners of face f run from its own
    // start up to the start of the next face.
    for (DWORD c = view.faceStarts[f]; c < view.faceStarts[f + 1]; ++c) out.push_back(view.corners[c].vertex);
    return out;
}

class UnitOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(Direct3DRMCreate(d3drm.ReleaseAndGetAddressOf()), S_OK);
        ASSERT_EQ(DirectDrawCreate(nullptr, directDraw.ReleaseAndGetAddressOf(), nullptr), S_OK);
        ASSERT_EQ(d3drm->CreateMeshBuilder(mesh.ReleaseAndGetAddressOf()), S_OK);
        // The cache needs both device interfaces before it can make a texture; without them
        // GetTexture returns null.
        cache.SetInterfaces(directDraw.Get(), d3drm.Get());
        out.Begin(false);
    }
    // As an execution builds one unit: materials, positions, the build.
    void Build(CachedTrans& unit, bool autoScale = false, const Box& box = Box()) {
        out.PrepareMaterials(unit, d3drm.Get(), out.selfLitTextures);
        // Runs before the build, which puts the scaled positions into the mesh. With autoScale off
        // the box argument plays no part in these tests and may be empty.
        out.ScalePositions(unit, autoScale, box);
        if (unit.materialGroups)
            out.BuildGroupedUnit(mesh.Get(), unit);
        else
            out.BuildUnit(mesh.Get(), unit);
    }

    ComPtr<IDirect3DRM3> d3drm;
    ComPtr<IDirectDraw> directDraw;
    ComPtr<IDirect3DRMMeshBuilder3> mesh;
    MyTxtCache cache;
    // Keeps a pointer to the cache, so the cache is declared first and outlives it.
    UnitOutput out{&cache};
};

TEST_F(UnitOutputTest, AutoScaleMapsTheSceneBoxIntoTheCube) {
    qf_test::ShapeMesh corners;
    corners.positions = {{-10, 0, 0}, {10, 5, 2}, {0, 2.5f, 1}};
    corners.triangles = {{0, 1, 2}};
    auto unit = MakeUnit(corners);
    // The box measures 20 by 5 by 2, and its longest side sets one scale for all axes: 2 / 20 =
    // 0.1. The centre (0, 2.5, 1) moves to the origin, so corner (-10, 0, 0) becomes (-1, -0.25,
    // -0.1). Scaling each axis by itself would give -1 for y and z as well.
    Build(*unit, true, Box{Vector3{-10, 0, 0}, Vector3{10, 5, 2}});
    const D3DRMMESHVIEW view = ViewOf(mesh.Get());
    ASSERT_EQ(view.vertexCount, 3u);
    EXPECT_FLOAT_EQ(view.vertices[0].x, -1.0f);
    EXPECT_FLOAT_EQ(view.vertices[0].y, -0.25f);
    EXPECT_FLOAT_EQ(view.vertices[0].z, -0.1f);
    EXPECT_FLOAT_EQ(view.vertices[1].x, 1.0f);
    EXPECT_FLOAT_EQ(view.vertices[1].y, 0.25f);
    EXPECT_FLOAT_EQ(view.vertices[1].z, 0.1f);
    EXPECT_FLOAT_EQ(view.vertices[2].x, 0.0f);
}

TEST_F(UnitOutputTest, AFlatShadedUnitGetsTheRawCrossProductOfEachFace) {
    const qf_test::ShapeMesh quad = Quad();
    auto unit = MakeUnit(quad, UnitOptions{false, false, false, true});
    Build(*unit);
    const D3DRMMESHVIEW view = ViewOf(mesh.Get());
    // Two normals for four vertices: flat shading stores one per face.
    ASSERT_EQ(view.normalCount, 2u);
    // (b - a) x (c - a): face 0 = (2,0,0) x (2,1,0) = (0,0,2); face 1 = (2,1,0) x (0,1,0) = (0,0,2).
    for (DWORD f = 0; f < 2; ++f) {
        EXPECT_EQ(view.normals[f].x, 0.0f);
        EXPECT_EQ(view.normals[f].y, 0.0f);
        // Not brought to unit length. The value is twice the triangle's area, here 2 * 1.
        EXPECT_EQ(view.normals[f].z, 2.0f);
    }
    auto subs = SubMeshes(mesh.Get());
    ASSERT_EQ(subs.size(), 1u);
    const D3DRMMESHVIEW faces = ViewOf(subs[0].Get());
    ASSERT_EQ(faces.faceCount, 2u);
    // Newest face first; every corner of a face takes the face's normal.
    EXPECT_EQ(FaceVertices(faces, 0), (std::vector<DWORD>{0, 2, 3}));
    // Output face 0 is triangle 1 and takes normal 1; the normals keep triangle order although the
    // faces are listed in reverse.
    for (DWORD c = faces.faceStarts[0]; c < faces.faceStarts[1]; ++c) EXPECT_EQ(faces.corners[c].normal, 1u);
    for (DWORD c = faces.faceStarts[1]; c < faces.faceStarts[2]; ++c) EXPECT_EQ(faces.corners[c].normal, 0u);
}

TEST_F(UnitOutputTest, SecondUnitIndicesAreOffsetByTheFirstUnitsLists) {
    auto first = MakeUnit(qf_test::CubeShape());
    auto second = MakeUnit(Quad());
    Build(*first);
    Build(*second);
    auto subs = SubMeshes(mesh.Get());
    ASSERT_EQ(subs.size(), 2u);
    const D3DRMMESHVIEW faces = ViewOf(subs[1].Get());
    ASSERT_EQ(faces.faceCount, 2u);
    // The cube fills vertices 0 to 7, so the quad's newest face (0, 2, 3) moves up by 8.
    EXPECT_EQ(FaceVertices(faces, 0), (std::vector<DWORD>{8, 10, 11}));
    EXPECT_EQ(faces.corners[0].normal, 8u);  // smooth normals: one per vertex
    EXPECT_EQ(ViewOf(mesh.Get()).vertexCount, 12u);
}

TEST_F(UnitOutputTest, AUnitWithoutFacesAddsItsVerticesOnly) {
    qf_test::ShapeMesh points;
    points.positions = {{0, 0, 0}, {1, 1, 1}};
    auto unit = MakeUnit(points);
    Build(*unit);
    EXPECT_EQ(ViewOf(mesh.Get()).vertexCount, 2u);
    auto subs = SubMeshes(mesh.Get());
    ASSERT_EQ(subs.size(), 1u);
    // The submesh exists all the same, with no faces in it.
    EXPECT_EQ(subs[0]->GetFaceCount(), 0u);

    auto grouped = MakeUnit(points, UnitOptions{true, false, false, false});
    // One group that no face belongs to, so the grouped path has a group to walk but nothing to
    // output.
    grouped->materialGroups->AddGroup();
    Build(*grouped);
    EXPECT_EQ(ViewOf(mesh.Get()).vertexCount, 2u);  // a grouped unit without faces adds nothing
    EXPECT_EQ(SubMeshes(mesh.Get()).size(), 1u);
}

TEST_F(UnitOutputTest, AFaceNamingAVertexOutsideTheUnitAbandonsItBeforeAnythingIsAdded) {
    auto unit = MakeUnit(Quad());
    // Damaged after MakeUnit has computed the normals, so the build itself is the first to meet
    // the bad index.
    unit->triangulation->Face(1)->v[2] = 4;  // the unit has vertices 0..3
    EXPECT_THROW(Build(*unit), ErrorX);
    EXPECT_EQ(ViewOf(mesh.Get()).vertexCount, 0u);
    // The base must not move for an abandoned unit, or the indices of the next unit would be
    // offset by vertices that were never added.
    EXPECT_EQ(out.vertexBase, 0u);
}

TEST_F(UnitOutputTest, FaceColoursWinOverVertexColours) {
    auto unit = MakeUnit(Quad(), UnitOptions{false, false, true, false});
    DuTriang& t = *unit->triangulation;
    // Packed colours carry red in the lowest byte, while the output colours carry it in the third,
    // below an alpha of FF. Red 0x0000FF therefore comes out as 0xFFFF0000.
    t.FaceWords(t.Face(0), unit->faceColorOffset)[0] = 0x0000FF;  // red
    t.FaceWords(t.Face(1), unit->faceColorOffset)[0] = 0xFF0000;  // blue
    unit->vertexColors.SetCount(4);
    for (uint32_t& c : unit->vertexColors) c = 0x00FF00;  // green
    Build(*unit);
    const D3DRMMESHVIEW view = ViewOf(mesh.Get());
    // The vertex colours are still written to the mesh; the colour source of the submesh decides
    // that they are not used.
    EXPECT_EQ(view.vertexColors[3], 0xFF00FF00u);
    auto subs = SubMeshes(mesh.Get());
    ASSERT_EQ(subs.size(), 1u);
    EXPECT_EQ(subs[0]->GetColorSource(), D3DRMCOLOR_FROMFACE);
    const D3DRMMESHVIEW faces = ViewOf(subs[0].Get());
    ASSERT_EQ(faces.faceCount, 2u);
    EXPECT_EQ(faces.faceColors[0], 0xFF0000FFu);  // face 1 (newest first): blue
    EXPECT_EQ(faces.faceColors[1], 0xFFFF0000u);  // face 0: red
}

// ---- Materials

struct MaterialColours {
    // Each array is in the order red, green, blue, with parts from 0 to 1.
    float emissive[3], specular[3], ambient[3];
    float power;
};

MaterialColours ColoursOf(IDirect3DRMMaterial2* m) {
    MaterialColours c{};
    m->GetEmissive(&c.emissive[0], &c.emissive[1], &c.emissive[2]);
    m->GetSpecular(&c.specular[0], &c.specular[1], &c.specular[2]);
    m->GetAmbient(&c.ambient[0], &c.ambient[1], &c.ambient[2]);
    c.power = m->GetPower();
    return c;
}

TEST(OutputMaterials, MergingCopiesOnlyThePresentFieldsAndClampsThePower) {
    MaterialRecord diffuseOnly;
    diffuseOnly.diffuse = 0x336699;
    diffuseOnly.flags = MaterialRecord::kDiffuse;
    // The default has all five fields present, hence flags 0x1F, with ambient 0x0C0C0C and power
    // 25. Merging a record with diffuse alone must leave the rest at these values.
    MaterialRecord m = DefaultOutputMaterial();
    MergeMaterial(m, diffuseOnly);
    EXPECT_EQ(m.ambient, 0x0C0C0Cu);
    EXPECT_EQ(m.diffuse, 0x336699u);
    EXPECT_EQ(m.specular, 0u);
    EXPECT_EQ(m.emissive, 0u);
    EXPECT_EQ(m.power, 25);
    EXPECT_EQ(m.flags, 0x1F);

    MaterialRecord shiny;
    shiny.power = 500;
    shiny.flags = MaterialRecord::kPower;
    MergeMaterial(m, shiny);
    // 500 is cut to the upper limit of 128 during the merge.
    EXPECT_EQ(m.power, 128);
    // Red is the low byte 0x99 and blue the high byte 0x33; they change places, and alpha FF is
    // put on top.
    EXPECT_EQ(PackedToD3DColor(0x336699), 0xFF996633u);
}

TEST_F(UnitOutputTest, AUnitMaterialIsBuiltOnceFromTheDefaultAndItsOwnRecord) {
    auto unit = MakeUnit(Quad());
    unit->overallMaterial = new MaterialRecord;
    unit->overallMaterial->specular = 0x0000FF;
    unit->overallMaterial->power = 500;
    unit->overallMaterial->flags = MaterialRecord::kSpecular | MaterialRecord::kPower;
    // A call without a device must leave built false, so that the next call, with a device, still
    // makes the material.
    out.PrepareMaterials(*unit, nullptr, false);
    EXPECT_FALSE(unit->unitMaterial.built);  // no device: nothing is built
    out.PrepareMaterials(*unit, d3drm.Get(), true);
    ASSERT_TRUE(unit->unitMaterial.built);
    IDirect3DRMMaterial2* first = MaterialOf(unit->unitMaterial);
    ASSERT_NE(first, nullptr);
    const MaterialColours c = ColoursOf(first);
    EXPECT_EQ(c.power, 128.0f);
    EXPECT_FLOAT_EQ(c.specular[0], 1.0f);
    EXPECT_FLOAT_EQ(c.specular[2], 0.0f);
    EXPECT_FLOAT_EQ(c.ambient[0], 12 * 0.003921569f);  // with ambient
    // The unit's record has no diffuse, so this colour is the diffuse of the default, 0xCCCCCC.
    EXPECT_EQ(unit->unitMaterial.color, 0xFFCCCCCCu);
    out.PrepareMaterials(*unit, d3drm.Get(), true);
    // The same pointer shows that the second call kept the material instead of making an equal
    // one.
    EXPECT_EQ(MaterialOf(unit->unitMaterial), first);  // reused
}

TEST_F(UnitOutputTest, GroupMaterialsAreMadeForNewGroupsOnly) {
    auto unit = MakeUnit(Quad(), UnitOptions{true, false, false, false});
    MaterialGroupSet& set = *unit->materialGroups;
    set.AddGroup();
    MaterialRecord red;
    red.diffuse = 0x0000FF;
    red.flags = MaterialRecord::kDiffuse;
    set.SetGroupMaterial(0, red);
    out.PrepareMaterials(*unit, d3drm.Get(), false);
    ASSERT_EQ(unit->groupMaterials.count(), 1);
    EXPECT_EQ(unit->groupMaterials[0].color, 0xFFFF0000u);
    // Kept to compare after the next call, which must extend the list without replacing this
    // entry.
    IDirect3DRMMaterial2* first = MaterialOf(unit->groupMaterials[0]);
    set.AddGroup();
    // Changes group 0 after its material exists. Preparation adds entries just for groups beyond
    // the present count, so this green is not picked up.
    set.SetGroupMaterial(0, MaterialRecord{0, 0x00FF00, 0, 0, MaterialRecord::kDiffuse, 0});
    out.PrepareMaterials(*unit, d3drm.Get(), false);
    ASSERT_EQ(unit->groupMaterials.count(), 2);
    EXPECT_EQ(MaterialOf(unit->groupMaterials[0]), first);  // not rebuilt for the change
    EXPECT_EQ(unit->groupMaterials[0].color, 0xFFFF0000u);
    EXPECT_EQ(unit->groupMaterials[1].color, 0xFFCCCCCCu);  // the default diffuse
}

// ---- Seams and textures

TEST_F(UnitOutputTest, AVertexWithTwoCoordinatesInOneGroupBecomesTwoOutputVertices) {
    auto unit = MakeUnit(Quad(), UnitOptions{true, true, false, false});
    MaterialGroupSet& set = *unit->materialGroups;
    set.AddGroup();
    RefPtr<TxtInfo> txt(MakeTexture(0, 4, 4));
    // The two scales differ, so applying one of them to both axes would be noticed.
    txt->uScale = 0.5f;
    txt->vScale = 0.25f;
    set.SetGroupTexture(0, txt.get());
    set.groups[0].hasTexture = true;
    set.texCoordTable.Append({0.0f, 0.0f});  // 0
    set.texCoordTable.Append({1.0f, 0.0f});  // 1
    set.texCoordTable.Append({1.0f, 1.0f});  // 2: vertex 2 in face 0
    set.texCoordTable.Append({0.0f, 1.0f});  // 3
    set.texCoordTable.Append({0.5f, 0.5f});  // 4: vertex 2 in face 1
    DuTriang& t = *unit->triangulation;
    // These are indices into the coordinate table, not vertices. Both faces use vertex 2, but
    // through entries 2 and 4, and that disagreement creates the seam.
    const int32_t face0[3] = {0, 1, 2}, face1[3] = {0, 4, 3};
    std::memcpy(set.CornerTexIndices(t.Face(0)), face0, sizeof face0);
    std::memcpy(set.CornerTexIndices(t.Face(1)), face1, sizeof face1);
    set.GroupIndex(t.Face(0)) = 0;
    set.GroupIndex(t.Face(1)) = 0;
    Build(*unit);

    const D3DRMMESHVIEW view = ViewOf(mesh.Get());
    // Four vertices of the quad and one copy of vertex 2.
    ASSERT_EQ(view.vertexCount, 5u);
    // Face 1 is met first (newest first), so vertex 2 keeps coordinate 4
    // and face 0's use of it is the seam copy, after every other vertex.
    EXPECT_EQ(view.vertices[4].x, 2.0f);
    EXPECT_EQ(view.vertices[4].y, 1.0f);
    // Entry 4 is (0.5, 0.5); times the texture's scales this gives u 0.25 and v 0.125. The seam
    // copy uses entry 2, (1, 1), and gets 0.5 and 0.25.
    EXPECT_FLOAT_EQ(view.texCoords[2].u, 0.5f * 0.5f);
    EXPECT_FLOAT_EQ(view.texCoords[2].v, 0.5f * 0.25f);
    EXPECT_FLOAT_EQ(view.texCoords[4].u, 1.0f * 0.5f);
    EXPECT_FLOAT_EQ(view.texCoords[4].v, 1.0f * 0.25f);
    auto subs = SubMeshes(mesh.Get());
    ASSERT_EQ(subs.size(), 1u);
    const D3DRMMESHVIEW faces = ViewOf(subs[0].Get());
    ASSERT_EQ(faces.faceCount, 2u);
    // Group faces come lowest index first.
    EXPECT_EQ(FaceVertices(faces, 0), (std::vector<DWORD>{0, 1, 4}));
    EXPECT_EQ(FaceVertices(faces, 1), (std::vector<DWORD>{0, 2, 3}));
    EXPECT_EQ(faces.corners[2].normal, 2u);  // the copy keeps its vertex's normal
    ComPtr<IDirect3DRMTexture3> tex;
    subs[0]->GetTexture(tex.ReleaseAndGetAddressOf());
    EXPECT_TRUE(tex);
    EXPECT_TRUE(subs[0]->GetPerspective());
}

TEST_F(UnitOutputTest, SelfLitTexturesAreWhiteAndEmissiveUnlessTheTextureKeepsItsColours) {
    for (uint32_t attr4 : {0u, 1u}) {
        auto unit = MakeUnit(Quad());
        // The loop value doubles as the texture index, so each turn uses a cache entry of its own
        // and does not meet the texture of the turn before.
        RefPtr<TxtInfo> txt(MakeTexture(static_cast<int32_t>(attr4), 2, 2));
        txt->keepsMaterialColors = attr4;
        unit->SetTexture(txt.get());
        // One coordinate for each of the four vertices, since this unit has no groups and no
        // corner indices.
        unit->texCoords.SetCount(4);
        for (TexCoord& uv : unit->texCoords) uv = {1.0f, 1.0f};
        // A new builder for each turn; in the old one the submesh of the first turn would remain
        // and the count below would be 2.
        ASSERT_EQ(d3drm->CreateMeshBuilder(mesh.ReleaseAndGetAddressOf()), S_OK);
        out.Begin(true);
        Build(*unit);
        auto subs = SubMeshes(mesh.Get());
        ASSERT_EQ(subs.size(), 1u);
        ComPtr<IDirect3DRMMaterial2> material;
        subs[0]->GetMaterial(material.ReleaseAndGetAddressOf());
        ASSERT_TRUE(material);
        const MaterialColours c = ColoursOf(material.Get());
        const D3DRMMESHVIEW faces = ViewOf(subs[0].Get());
        if (attr4 == 0) {
            EXPECT_EQ(faces.faceColors[0], 0xFFFFFFFFu);
            EXPECT_EQ(c.emissive[0], 1.0f);
            EXPECT_EQ(c.specular[0], 0.0f);
        } else {
            // A texture that keeps the material colours leaves the default diffuse and adds no
            // emission, even with self-lit textures switched on.
            EXPECT_EQ(faces.faceColors[0], 0xFFCCCCCCu);
            EXPECT_EQ(c.emissive[0], 0.0f);
        }
    }
}

// ---- Device textures

TEST_F(UnitOutputTest, DeviceTexturesCopyThePictureRowByRowAndAreRemadeAfterAChange) {
    RefPtr<TxtInfo> txt(MakeTexture(3, 3, 2));
    IDirect3DRMTexture3* tex = cache.GetTexture(txt.get());
    ASSERT_NE(tex, nullptr);
    // The cache is indexed by the texture's own index, so index 3 makes it grow to four entries,
    // though just one texture was asked for.
    EXPECT_EQ(cache.EntryCount(), 4);
    D3DRMIMAGE* image = tex->GetImage();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width, 3);
    EXPECT_EQ(image->height, 2);
    EXPECT_EQ(image->depth, 24);
    EXPECT_EQ(image->red_mask, 0x0000FFu);
    const auto* rows = static_cast<const uint8_t*>(image->buffer1);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            // Rows are stepped by bytes_per_line and not by 3 * 3 = 9 bytes, because a row in the
            // image may be padded.
            const uint8_t* p = rows + y * image->bytes_per_line + x * 3;
            EXPECT_EQ(p[0], x);
            EXPECT_EQ(p[1], y);
            EXPECT_EQ(p[2], x + y);
        }
    EXPECT_EQ(cache.GetTexture(txt.get()), tex);  // kept
    cache.Changed(txt.get());
    // Comparing with the old pointer would prove nothing, since a new texture may be placed at the
    // address of a released one.
    EXPECT_NE(cache.GetTexture(txt.get()), nullptr);

    // A grey picture gives its byte to all three channels.
    RefPtr<TxtInfo> grey(MakeTexture(0, 2, 1, 1));
    IDirect3DRMTexture3* greyTex = cache.GetTexture(grey.get());
    ASSERT_NE(greyTex, nullptr);
    const auto* g = static_cast<const uint8_t*>(greyTex->GetImage()->buffer1);
    // Bytes 3 to 5 are the second pixel, at x = 1, whose single grey byte is 1.
    EXPECT_EQ(g[3], 1);
    EXPECT_EQ(g[4], 1);
    EXPECT_EQ(g[5], 1);

    cache.Clear();
    EXPECT_EQ(cache.EntryCount(), 0);
    MyTxtCache noDevices;
    EXPECT_EQ(noDevices.GetTexture(txt.get()), nullptr);
}

}  // namespace
}  // namespace vex
