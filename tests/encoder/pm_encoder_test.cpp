// The progressive mesh encoder on generated meshes: every level the reader
// reaches holds the simplification's faces, the full mesh the input's.
#include <gtest/gtest.h>

#include <map>

#include "fixtures/pm_roundtrip.h"
#include "writer/pm_shapes.h"

namespace vex {
namespace {

using writer::PMMesh;
using writer::PMTriangle;

// Directed edges used more than once, and undirected edges with one face.
struct EdgeCounts {
    int32_t repeated = 0;
    int32_t border = 0;
};
EdgeCounts CountEdges(const PMMesh& m) {
    std::map<std::pair<int32_t, int32_t>, int32_t> directed;
    for (const PMTriangle& t : m.faces)
        for (int k = 0; k < 3; ++k) ++directed[{t[k], t[(k + 1) % 3]}];
    EdgeCounts c;
    for (const auto& e : directed) {
        if (e.second > 1) ++c.repeated;
        if (!directed.count({e.first.second, e.first.first})) ++c.border;
    }
    return c;
}

TEST(PMShapes, ClosedShapesWeldIntoClosedSurfaces) {
    for (const PMMesh& m : {writer::WeldPositions(writer::SphereMesh(6, 1)), writer::WeldPositions(writer::BoxMesh(3, 1, 2, 3)),
                            writer::TorusMesh(12, 8, 2, 0.5f)}) {
        EdgeCounts c = CountEdges(m);
        EXPECT_EQ(c.repeated, 0);
        EXPECT_EQ(c.border, 0);
    }
    EdgeCounts sheet = CountEdges(writer::SheetMesh(4, 3));
    EXPECT_EQ(sheet.repeated, 0);
    EXPECT_EQ(sheet.border, 2 * (4 + 3));
}

struct Case {
    const char* name;
    PMMesh mesh;
    int32_t baseFaces;
};

std::vector<Case> Cases() {
    PMMesh sphere = writer::WeldPositions(writer::SphereMesh(12, 1));
    PMMesh box = writer::WeldPositions(writer::BoxMesh(6, 1, 0.5f, 2));
    PMMesh sheet = writer::SheetMesh(20, 14);
    // Two spheres touching at one vertex: a vertex with two fans.
    PMMesh touching = writer::WeldPositions(writer::Joined(sphere, writer::Moved(sphere, 2, 0, 0)));
    // A sheet with a square hole.
    PMMesh holed = sheet;
    holed.faces.clear();
    for (size_t f = 0; f < sheet.faces.size(); ++f)
        if (f % 28 < 8 || f % 28 > 12 || f < 200 || f > 300) holed.faces.push_back(sheet.faces[f]);
    // Faces that share an edge three times (a fin on a sheet).
    PMMesh fin = sheet;
    fin.positions.push_back(Vector3{0.5f, 0.5f, 1});
    const PMTriangle& t = sheet.faces[100];
    fin.faces.push_back(PMTriangle{t[0], t[1], static_cast<int32_t>(sheet.positions.size())});
    return {{"sphere", sphere, -1},
            {"sphere_to_4", sphere, 4},
            {"box", box, 12},
            {"torus", writer::TorusMesh(30, 12, 2, 0.6f), -1},
            {"sheet", sheet, 4},
            {"touching", touching, 8},
            {"holed", holed, 4},
            {"fin", fin, 4},
            {"two_triangles_apart", PMMesh{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 0, 0}, {6, 0, 0}, {5, 1, 0}}, {{0, 1, 2}, {3, 4, 5}}}, 1}};
}

TEST(PMEncoder, RoundTripOnGeneratedMeshes) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        writer::PMEncodeOptions options;
        options.baseFaces = c.baseFaces;
        options.recordsPerChunk = 16;
        fixtures::PMRoundTrip r = fixtures::CheckRoundTrip(c.mesh, options);
        EXPECT_EQ(r.fault, "");
        // Pieces never vanish: two lone triangles stay as they are.
        if (c.baseFaces == 1) EXPECT_EQ(r.baseFaces, 2);
        else EXPECT_GT(r.records, 0);
        std::printf("%-20s faces %6zu base %5d records %6d simple %6d bytes %7lld\n", c.name, c.mesh.faces.size(),
                    r.baseFaces, r.records, r.simpleSplits, static_cast<long long>(r.bytes));
    }
}

} // namespace
} // namespace vex

namespace vex {
namespace {

// Faces whose orientation disagrees with their neighbours' (as in files
// written without care for it): the surface still simplifies down to its
// base, and every face comes back with the orientation it had.
TEST(PMEncoder, FacesOfMixedOrientationSimplifyAndKeepTheirOwn) {
    for (int32_t every : {2, 3, 7}) {
        SCOPED_TRACE(every);
        writer::PMMesh mixed = writer::WeldPositions(writer::SphereMesh(10, 1));
        for (size_t f = 0; f < mixed.faces.size(); f += static_cast<size_t>(every)) std::swap(mixed.faces[f][0], mixed.faces[f][1]);
        writer::PMEncodeOptions options;
        options.recordsPerChunk = 16;
        fixtures::PMRoundTrip r = fixtures::CheckRoundTrip(mixed, options);
        EXPECT_EQ(r.fault, "");
        EXPECT_LE(r.baseFaces, 2 * writer::DefaultBaseFaces(static_cast<int32_t>(mixed.faces.size())));
    }
}

} // namespace
} // namespace vex
