// Collapses that change the topology: pinches near the coarsest levels (a
// handle closes where no collapse keeps the topology) and holes of three
// border edges that close. Every level stays a mesh without repeated faces,
// and the reader's fans undo every such collapse.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "fixtures/pm_roundtrip.h"
#include "writer/pm_shapes.h"

namespace vex {
namespace {

using writer::PMMesh;
using writer::PMTriangle;

// Pinches start at this share of the faces: near where the tori below
// stop simplifying without them.
constexpr double kPinchShare = 0.1;

struct PinchCase {
    const char* name;
    PMMesh mesh;
};

std::vector<PinchCase> PinchCases() {
    PMMesh thin = writer::TorusMesh(24, 6, 2, 0.15f);
    PMMesh fat = writer::TorusMesh(16, 10, 1, 0.6f);
    return {{"thin torus", thin}, {"fat torus", fat}, {"two tori", writer::Joined(thin, writer::Moved(fat, 6, 0, 0))}};
}

writer::PMSimplifyOptions Options(double pinchShare) {
    writer::PMSimplifyOptions o;
    o.targetFaces = 4;
    o.pinchShare = pinchShare;
    return o;
}

// The first level (collapses made) with a face whose corners repeat or a
// face whose corners another face holds too; -1 when there is none.
int32_t FirstBadLevel(const PMMesh& mesh, const writer::PMSimplification& s) {
    for (size_t level = 0; level <= s.collapses.size(); ++level) {
        std::set<PMTriangle> seen;
        for (PMTriangle t : writer::FacesAtLevel(mesh, s, level)) {
            std::sort(t.begin(), t.end());
            if (t[0] == t[1] || t[1] == t[2] || !seen.insert(t).second) return static_cast<int32_t>(level);
        }
    }
    return -1;
}

// Where every collapse left would change the topology, pinches go on.
TEST(PMPinch, PinchesSimplifyFurtherThanTheLinkConditionLets) {
    for (const PinchCase& c : PinchCases()) {
        SCOPED_TRACE(c.name);
        if (c.name == std::string("two tori")) continue;  // both parts stop where one torus does
        const writer::PMSimplification kept = writer::Simplify(c.mesh, Options(0));
        EXPECT_TRUE(kept.edgePairs.empty());
        const writer::PMSimplification pinched = writer::Simplify(c.mesh, Options(kPinchShare));
        EXPECT_LT(pinched.baseFaces, kept.baseFaces);
        EXPECT_FALSE(pinched.edgePairs.empty());
        // A share too small to be reached: pinches begin once the others run out.
        const writer::PMSimplification stuck = writer::Simplify(c.mesh, Options(1e-9));
        EXPECT_LT(stuck.baseFaces, kept.baseFaces);
        EXPECT_FALSE(stuck.edgePairs.empty());
    }
}

// Each pair names two faces of the base mesh that both hold the pinched
// edge's ends, and every pinched edge has its two pairs.
TEST(PMPinch, EdgePairsHoldTheirEdgeDownToTheBase) {
    for (const PinchCase& c : PinchCases()) {
        SCOPED_TRACE(c.name);
        const writer::PMSimplification s = writer::Simplify(c.mesh, Options(kPinchShare));
        ASSERT_FALSE(s.edgePairs.empty());
        const std::vector<PMTriangle> base = writer::FacesAtLevel(c.mesh, s, s.collapses.size());
        std::vector<int32_t> baseIndex(c.mesh.faces.size(), -1);
        for (size_t f = 0, i = 0; f < c.mesh.faces.size(); ++f)
            if (s.faceRemains[f]) baseIndex[f] = static_cast<int32_t>(i++);
        std::multiset<std::pair<int32_t, int32_t>> edges;
        for (const writer::PMEdgePair& p : s.edgePairs) {
            ASSERT_NE(p.faces[0], p.faces[1]);
            for (int32_t f : p.faces) {
                const int32_t b = baseIndex[static_cast<size_t>(f)];
                ASSERT_GE(b, 0) << "face " << f << " is not in the base";
                const PMTriangle& t = base[static_cast<size_t>(b)];
                for (int32_t end : p.ends) EXPECT_NE(std::find(t.begin(), t.end(), end), t.end());
            }
            edges.insert({std::min(p.ends[0], p.ends[1]), std::max(p.ends[0], p.ends[1])});
        }
        for (const auto& e : edges) EXPECT_EQ(edges.count(e), 2u);
    }
}

TEST(PMPinch, EveryLevelKeepsDistinctFaces) {
    for (const PinchCase& c : PinchCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FirstBadLevel(c.mesh, writer::Simplify(c.mesh, Options(kPinchShare))), -1);
    }
}

// Through the reader at many levels: the fans of the base mesh pair the
// faces of pinched edges as they stood, so every record finds the faces
// it hands back as one arc.
TEST(PMPinch, PinchedMeshesRoundTrip) {
    std::vector<PinchCase> cases = PinchCases();
    // Every third face turned: the records must bring back each face's own.
    PMMesh mixed = cases[0].mesh;
    for (size_t f = 0; f < mixed.faces.size(); f += 3) std::swap(mixed.faces[f][1], mixed.faces[f][2]);
    cases.push_back({"mixed torus", mixed});
    for (const PinchCase& c : cases) {
        SCOPED_TRACE(c.name);
        writer::PMEncodeOptions options;
        options.baseFaces = 4;
        options.recordsPerChunk = 16;
        options.pinchShare = kPinchShare;
        const fixtures::PMRoundTrip r = fixtures::CheckRoundTrip(c.mesh, options, 32);
        EXPECT_EQ(r.fault, "");
    }
}

// Pinches made one at a time, ahead of the ordinary collapses they are
// cheaper than, before pinches are otherwise allowed: every level keeps
// distinct faces, the edge pairs reach the base, and the reader undoes them.
TEST(PMPinch, EarlyPinchesKeepEveryLevelAMesh) {
    for (const PinchCase& c : PinchCases()) {
        SCOPED_TRACE(c.name);
        writer::PMSimplifyOptions early = Options(1e-9);
        early.earlyPinchShare = 1;
        const writer::PMSimplification s = writer::Simplify(c.mesh, early);
        EXPECT_FALSE(s.edgePairs.empty());
        EXPECT_EQ(FirstBadLevel(c.mesh, s), -1);
        writer::PMEncodeOptions options;
        options.baseFaces = 4;
        options.recordsPerChunk = 16;
        options.pinchShare = 1e-9;
        options.earlyPinchShare = 1;
        EXPECT_EQ(fixtures::CheckRoundTrip(c.mesh, options, 32).fault, "");
    }
}

} // namespace
} // namespace vex

namespace vex {
namespace {

using writer::PMMesh;
using writer::PMTriangle;

// Loops of border edges (edges no face holds the other way round).
int32_t BorderLoops(const std::vector<PMTriangle>& faces) {
    std::set<std::pair<int32_t, int32_t>> directed;
    for (const PMTriangle& t : faces)
        for (int k = 0; k < 3; ++k) directed.insert({t[k], t[(k + 1) % 3]});
    std::multimap<int32_t, int32_t> next;
    for (const auto& e : directed)
        if (!directed.count({e.second, e.first})) next.insert({e.first, e.second});
    int32_t loops = 0;
    while (!next.empty()) {
        ++loops;
        int32_t at = next.begin()->first;
        for (auto it = next.find(at); it != next.end(); it = next.find(at)) {
            at = it->second;
            next.erase(it);
        }
    }
    return loops;
}

// A sheet of w x h quads with the quad at (hx, hy) left out.
PMMesh HoledSheet(int32_t w, int32_t h, int32_t hx, int32_t hy) {
    PMMesh sheet = writer::SheetMesh(w, h);
    PMMesh holed = sheet;
    holed.faces.clear();
    for (size_t f = 0; f < sheet.faces.size(); ++f) {
        const int32_t quad = static_cast<int32_t>(f / 2);
        if (quad != hy * w + hx) holed.faces.push_back(sheet.faces[f]);
    }
    return holed;
}

// The hole shrinks along its border to three edges and then closes; the
// sheet's own border stays. Every level keeps distinct faces and reads back.
TEST(PMHoles, SmallHolesCloseAndTheOuterBorderStays) {
    const struct {
        const char* name;
        PMMesh mesh;
    } cases[] = {{"hole in the middle", HoledSheet(12, 10, 5, 4)}, {"hole near a corner", HoledSheet(12, 10, 1, 1)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(BorderLoops(c.mesh.faces), 2);
        writer::PMSimplifyOptions options;
        options.targetFaces = 8;
        const writer::PMSimplification s = writer::Simplify(c.mesh, options);
        EXPECT_EQ(BorderLoops(writer::FacesAtLevel(c.mesh, s, s.collapses.size())), 1);
        EXPECT_EQ(FirstBadLevel(c.mesh, s), -1);
        writer::PMEncodeOptions encode;
        encode.baseFaces = 8;
        encode.recordsPerChunk = 16;
        EXPECT_EQ(fixtures::CheckRoundTrip(c.mesh, encode, 32).fault, "");
    }
}

} // namespace
} // namespace vex
