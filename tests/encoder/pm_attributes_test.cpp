// The encoder's attributes read back at full detail: vertex colours, texture
// coordinates per vertex for a seamless mapping, material groups with
// per-corner coordinates where the mapping has a seam.
#include <gtest/gtest.h>

#include <cmath>

#include "display/du_trans.h"
#include "mesh/umf_plugs.h"
#include "runtime/geometry.h"
#include "fixtures/pm_roundtrip.h"
#include "writer/pm_attributes.h"
#include "writer/pm_shapes.h"

namespace vex {
namespace {

using writer::PMMesh;

// A sheet: colours and a planar mapping from the positions; with a seam,
// the right half's faces use material 1 and coordinates shifted by 0.5.
struct AttributedSheet {
    PMMesh mesh = writer::SheetMesh(16, 12);
    writer::PMAttributes attributes;
    explicit AttributedSheet(bool seam) {
        // One colour per vertex, in position order: x goes to the low byte and y to the next, both
        // truncated. A point at (0.5, 1) gives 127 | 255 << 8, which is 0xFF7F. This relies on x
        // and y staying within 0 to 1.
        for (const Vector3& p : mesh.positions)
            attributes.vertexColors.push_back(static_cast<uint32_t>(p.x * 255) | (static_cast<uint32_t>(p.y * 255) << 8));
        // cornerUV and faceMaterial get one entry per face in input order. The tests later index
        // them with input face numbers taken from faceOrder.
        for (const writer::PMTriangle& t : mesh.faces) {
            float cx = 0;
            for (int32_t v : t) cx += mesh.positions[static_cast<size_t>(v)].x / 3;
            // The side is chosen once per face from its centroid, so the three corners of a face
            // agree. A vertex at x = 0.5 shared across the seam then has u = 0.5 in a left face
            // and u = 1.0 in a right one, which is what makes the mapping impossible to store per
            // vertex.
            const bool right = seam && cx > 0.5f;
            std::array<TexCoord, 3> uv;
            for (size_t k = 0; k < 3; ++k) {
                const Vector3& p = mesh.positions[static_cast<size_t>(t[k])];
                uv[k] = TexCoord{p.x + (right ? 0.5f : 0.0f), p.y};
            }
            attributes.cornerUV.push_back(uv);
            attributes.faceMaterial.push_back(right ? 1 : 0);
        }
        // Both materials use texture 0, so the two groups differ by their material record alone
        // and not by their texture.
        writer::PMMaterial plain, red;
        plain.texture = 0;
        red.hasMaterial = true;
        red.record.flags = MaterialRecord::kDiffuse;
        red.record.diffuse = 0xFF;
        red.texture = 0;
        // The order must match the numbers stored in faceMaterial: 0 is plain, 1 is red.
        attributes.materials = {plain, red};
        // Without a seam each face was given material 0, so the per-face list carries nothing and
        // is dropped along with the second material. cornerUV stays, since the mapping still has
        // to be recognised as seamless.
        if (!seam) {
            attributes.materials.resize(1);
            attributes.faceMaterial.clear();
        }
    }
};

// Holds both ends of a round trip: the harness has the mesh as read, and encoded keeps the vertex
// and face orders needed to match it with the input.
struct Read {
    fixtures::UMFPlugHarness harness;
    writer::PMEncodedMesh encoded;
    bool perVertex = false;
};

// Encodes first, because the attribute plugs are built from the encoded result as well as the
// input. The same options go to the encoder and to the body, so both describe one encoding.
void EncodeAndRead(const AttributedSheet& sheet, Read& r) {
    writer::PMEncodeOptions options;
    // A small base leaves the rest of the sheet's faces to be restored by the records, so
    // attributes are tested on added vertices and faces too.
    options.baseFaces = 8;
    r.encoded = writer::EncodeProgressiveMesh(sheet.mesh, options);
    writer::PMAttributePlugs plugs(sheet.mesh, sheet.attributes, r.encoded);
    r.perVertex = plugs.perVertex();
    r.harness.ReadBlocking(fixtures::ProgressiveBody(r.encoded, options, plugs.plugs()));
}

// Half a step of a 12-bit grid over [0, 1.5], with room for float rounding.
constexpr float kCoordinateTolerance = 1.5f / 4095 * 0.5f + 1e-5f;

TEST(PMAttributes, SeamlessMappingGoesPerVertexWithColours) {
    AttributedSheet sheet(false);
    // Checks the premise first: if the mapping were not seamless, the per-vertex expectations
    // below would mean nothing.
    ASSERT_TRUE(writer::SeamlessMapping(sheet.mesh, sheet.attributes.cornerUV));
    Read r;
    EncodeAndRead(sheet, r);
    // front() is evaluated only when the assertion fails, that is, when there is at least one
    // error to show.
    ASSERT_TRUE(r.harness.errors().empty()) << r.harness.errors().front();
    EXPECT_TRUE(r.perVertex);
    DuTrans* unit = r.harness.plug().LockOutput(false);
    ASSERT_NE(unit, nullptr);
    // The reader's vertices come in the encoder's order: vertex i of the output is vertex order[i]
    // of the input.
    const std::vector<int32_t>& order = r.encoded.records.vertexOrder;
    ASSERT_EQ(unit->vertexColors.count(), static_cast<int32_t>(order.size()));
    ASSERT_EQ(unit->texCoords.count(), static_cast<int32_t>(order.size()));
    for (size_t i = 0; i < order.size(); ++i) {
        // Colours must match exactly, while coordinates are allowed the error of their grid, about
        // 0.0002.
        EXPECT_EQ(unit->vertexColors[static_cast<int32_t>(i)], sheet.attributes.vertexColors[static_cast<size_t>(order[i])]);
        const Vector3& p = sheet.mesh.positions[static_cast<size_t>(order[i])];
        EXPECT_NEAR(unit->texCoords[static_cast<int32_t>(i)].u, p.x, kCoordinateTolerance);
        EXPECT_NEAR(unit->texCoords[static_cast<int32_t>(i)].v, p.y, kCoordinateTolerance);
    }
    r.harness.plug().UnlockOutput();
}

TEST(PMAttributes, SeamGoesToMaterialGroupsWithCornerCoordinates) {
    AttributedSheet sheet(true);
    ASSERT_FALSE(writer::SeamlessMapping(sheet.mesh, sheet.attributes.cornerUV));
    Read r;
    EncodeAndRead(sheet, r);
    ASSERT_TRUE(r.harness.errors().empty()) << r.harness.errors().front();
    EXPECT_FALSE(r.perVertex);
    DuTrans* unit = r.harness.plug().LockOutput(false);
    ASSERT_NE(unit, nullptr);
    ASSERT_TRUE(unit->materialGroups);
    MaterialGroupSet& groups = *unit->materialGroups;
    // One group for each of the two materials.
    ASSERT_EQ(groups.groupCount(), 2);
    DuTriang& mesh = *unit->triangulation;
    const std::vector<int32_t>& order = r.encoded.records.vertexOrder;
    for (int32_t i = 0; i < mesh.faceCount(); ++i) {
        DuFace* f = mesh.Face(i);
        // Faces are reordered as well, so each output face is traced back to its input face before
        // its material and coordinates are compared.
        const int32_t input = r.encoded.records.faceOrder[static_cast<size_t>(i)];
        EXPECT_EQ(groups.GroupIndex(f), sheet.attributes.faceMaterial[static_cast<size_t>(input)]);
        const int32_t* corners = groups.CornerTexIndices(f);
        for (int k = 0; k < 3; ++k) {
            const int32_t v = order[static_cast<size_t>(f->v[k])];
            // The output face may start at a different corner than the input face, so the corner
            // is found by its vertex. With output corners 7, 9, 4 and input corners 4, 7, 9, k = 0
            // finds c = 1. The search ends only because both faces hold the same three vertices.
            size_t c = 0;
            while (sheet.mesh.faces[static_cast<size_t>(input)][c] != v) ++c;
            const TexCoord want = sheet.attributes.cornerUV[static_cast<size_t>(input)][c];
            // Corner entries are indices into a table shared by the groups, so both bounds are
            // asserted before the lookup.
            ASSERT_GE(corners[k], 0);
            ASSERT_LT(corners[k], groups.texCoordTable.count());
            const TexCoord got = groups.texCoordTable[corners[k]];
            EXPECT_NEAR(got.u, want.u, kCoordinateTolerance);
            EXPECT_NEAR(got.v, want.v, kCoordinateTolerance);
        }
    }
    r.harness.plug().UnlockOutput();
}

} // namespace
} // namespace vex

namespace vex {
namespace {

// A box whose every corner carries its face's flat normal: the reader shows
// exactly those normals at full detail.
TEST(PMAttributes, ExplicitNormalsShowTheInputsCornerNormals) {
    // After welding, faces on different sides of the box share positions. A corner point then
    // needs a different normal in each side's faces, which only per-corner normals can express.
    PMMesh box = writer::WeldPositions(writer::BoxMesh(4, 1, 1, 1));
    std::vector<std::array<Vector3, 3>> normals;
    for (const writer::PMTriangle& t : box.faces) {
        const Vector3 &a = box.positions[static_cast<size_t>(t[0])], &b = box.positions[static_cast<size_t>(t[1])],
                      &c = box.positions[static_cast<size_t>(t[2])];
        // The normal comes from the winding: edges (1, 0, 0) and (0, 1, 0) from the first corner
        // give (0, 0, 1). Swapping two corners would reverse it.
        Vector3 n = Normalize(Cross(Vector3{b.x - a.x, b.y - a.y, b.z - a.z}, Vector3{c.x - a.x, c.y - a.y, c.z - a.z}));
        normals.push_back({n, n, n});
    }
    writer::PMEncodeOptions options;
    // Twelve faces are two triangles for each of the six sides.
    options.baseFaces = 12;
    writer::PMEncodedMesh encoded = writer::EncodeProgressiveMesh(box, options);
    writer::PMCornerLookup corners(box, encoded);
    writer::UMFCreaseNormWriter writer(writer::ExplicitNormalAuthor(normals, corners), encoded.records.base);
    fixtures::UMFPlugHarness harness;
    // The body gets the writer by address, so the writer has to stay alive through this call.
    harness.ReadBlocking(fixtures::ProgressiveBody(encoded, options, {{kPlugNameCreaseNorm, &writer}}));
    ASSERT_TRUE(harness.errors().empty()) << harness.errors().front();
    DuTrans* unit = harness.plug().LockOutput(false);
    ASSERT_TRUE(unit && unit->creaseNormals);
    DuTriang& mesh = *unit->triangulation;
    for (int32_t i = 0; i < mesh.faceCount(); ++i) {
        const int32_t input = encoded.records.faceOrder[static_cast<size_t>(i)];
        const int32_t* n = unit->creaseNormals->CornerNormals(mesh.Face(i));
        for (int k = 0; k < 3; ++k) {
            ASSERT_GE(n[k], 0);
            ASSERT_LT(n[k], unit->creaseNormals->normals.count());
            const Vector3 got = unit->creaseNormals->normals[n[k]];
            // All three corners of an input face have the same normal, so entry 0 serves for each
            // k and no corner search is needed.
            const Vector3 want = normals[static_cast<size_t>(input)][0];
            // This is far tighter than the coordinate tolerance: it leaves room for rounding but
            // not for a coarse grid.
            EXPECT_NEAR(got.x, want.x, 1e-6f);
            EXPECT_NEAR(got.y, want.y, 1e-6f);
            EXPECT_NEAR(got.z, want.z, 1e-6f);
        }
    }
    harness.plug().UnlockOutput();
}

} // namespace
} // namespace vex
