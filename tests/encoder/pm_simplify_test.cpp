// The simplifier's order of collapses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "writer/pm_encoder.h"
#include "writer/pm_shapes.h"

namespace vex {
namespace {

double EdgeLength(const writer::PMMesh& m, const writer::PMCollapse& c) {
    const Vector3& a = m.positions[static_cast<size_t>(c.kept)];
    const Vector3& b = m.positions[static_cast<size_t>(c.removed)];
    return std::sqrt(double(a.x - b.x) * (a.x - b.x) + double(a.y - b.y) * (a.y - b.y) + double(a.z - b.z) * (a.z - b.z));
}

// Inside the flat sides of a long box every collapse costs nothing; the
// shortest edges go first, so the sides thin out evenly.
TEST(PMSimplify, FreeCollapsesTakeTheShortestEdgesFirst) {
    const int32_t n = 8;
    writer::PMMesh box = writer::WeldPositions(writer::BoxMesh(n, 4, 1, 1));
    writer::PMSimplifyOptions options;
    options.targetFaces = static_cast<int32_t>(box.faces.size()) / 2;
    writer::PMSimplification s = writer::Simplify(box, options);
    ASSERT_GT(s.collapses.size(), 40u);
    const double shortest = 2.0 / n;  // the box spans [-1, 1] on its short sides
    for (size_t i = 0; i < 40; ++i) EXPECT_LT(EdgeLength(box, s.collapses[i]), shortest * 1.01) << "collapse " << i;
}

} // namespace
} // namespace vex

namespace vex {
namespace {

// A thin fin: two sheets z = bend(x) +- t y over [0, 4] x [0, 1] that meet
// at the knife edge y = 0, a curve. The knife edge's vertices come first.
writer::PMMesh Fin(int32_t nx, int32_t ny, float t) {
    writer::PMMesh m;
    auto at = [&](int32_t i, int32_t j, int32_t side) {
        return j == 0 ? i : (nx + 1) + side * (nx + 1) * ny + (j - 1) * (nx + 1) + i;
    };
    // The fin bends along x, so that its edge is a curve.
    auto bend = [&](int32_t i) { return 0.5f * std::sin(3.14159265f * i / nx); };
    for (int32_t i = 0; i <= nx; ++i) m.positions.push_back(Vector3{4.0f * i / nx, 0, bend(i)});
    for (int32_t side = 0; side < 2; ++side)
        for (int32_t j = 1; j <= ny; ++j)
            for (int32_t i = 0; i <= nx; ++i) {
                const float y = float(j) / ny;
                m.positions.push_back(Vector3{4.0f * i / nx, y, bend(i) + (side ? -t : t) * y});
            }
    for (int32_t side = 0; side < 2; ++side)
        for (int32_t j = 0; j < ny; ++j)
            for (int32_t i = 0; i < nx; ++i) {
                const int32_t a = at(i, j, side), b = at(i + 1, j, side), c = at(i + 1, j + 1, side), d = at(i, j + 1, side);
                if (side == 0) {
                    m.faces.push_back({a, b, c});
                    m.faces.push_back({a, c, d});
                } else {
                    m.faces.push_back({a, c, b});
                    m.faces.push_back({a, d, c});
                }
            }
    return m;
}

// Near the knife edge the sheets' planes hardly tell a point on the edge
// from one beside it; the crease keeps edge vertices moving along the edge.
TEST(PMSimplify, KnifeEdgeVerticesStayOnTheEdge) {
    const int32_t nx = 24, ny = 6;
    writer::PMMesh fin = Fin(nx, ny, 0.05f);
    for (double crease : {1.0, 0.0}) {
        SCOPED_TRACE(crease);
        writer::PMSimplifyOptions options;
        options.creaseWeight = crease;
        options.targetFaces = 8;
        writer::PMSimplification s = writer::Simplify(fin, options);
        int32_t offEdge = 0;
        for (const writer::PMCollapse& c : s.collapses)
            if (c.removed <= nx && c.kept > nx) ++offEdge;
        if (crease > 0) EXPECT_EQ(offEdge, 0);
        else EXPECT_GT(offEdge, 0);  // the fault the crease planes prevent
    }
}

} // namespace
} // namespace vex

namespace vex {
namespace {

// A thin bent tube with pointed ends: rings of `sides` vertices around
// z = bend(x), x in [0, 4], and a tip vertex beyond each end.
writer::PMMesh Worm(int32_t rings, int32_t sides, float radius) {
    writer::PMMesh m;
    auto bend = [](float x) { return std::sin(3.14159265f * x / 4.0f); };
    for (int32_t i = 0; i < rings; ++i) {
        const float x = 4.0f * i / (rings - 1);
        for (int32_t k = 0; k < sides; ++k) {
            const float a = 2 * 3.14159265f * k / sides;
            m.positions.push_back(Vector3{x, radius * std::cos(a), bend(x) + radius * std::sin(a)});
        }
    }
    const int32_t head = rings * sides, tail = head + 1;
    m.positions.push_back(Vector3{-2 * radius, 0, bend(0)});
    m.positions.push_back(Vector3{4 + 2 * radius, 0, bend(4)});
    auto at = [&](int32_t i, int32_t k) { return i * sides + (k % sides); };
    for (int32_t i = 0; i + 1 < rings; ++i)
        for (int32_t k = 0; k < sides; ++k) {
            m.faces.push_back({at(i, k), at(i + 1, k), at(i + 1, k + 1)});
            m.faces.push_back({at(i, k), at(i + 1, k + 1), at(i, k + 1)});
        }
    for (int32_t k = 0; k < sides; ++k) {
        m.faces.push_back({head, at(0, k), at(0, k + 1)});
        m.faces.push_back({tail, at(rings - 1, k + 1), at(rings - 1, k)});
    }
    return m;
}

// How far along x the vertices of the coarsest level reach.
std::pair<float, float> Reach(const writer::PMMesh& m, const writer::PMSimplification& s) {
    std::pair<float, float> r{1e30f, -1e30f};
    for (size_t v = 0; v < m.positions.size(); ++v)
        if (s.vertexRemains[v]) r = {std::min(r.first, m.positions[v].x), std::max(r.second, m.positions[v].x)};
    return r;
}

// The mean of a thin tube's planes hardly changes while its end is eaten
// away collapse by collapse; measuring where the moved vertices end up
// keeps the tube its length down to eight faces.
TEST(PMSimplify, ThinTubesKeepTheirLength) {
    const float radius = 0.04f;
    writer::PMMesh worm = Worm(60, 4, radius);
    for (double share : {0.2, 0.0}) {
        SCOPED_TRACE(share);
        writer::PMSimplifyOptions options;
        options.measuredShare = share;
        options.targetFaces = 8;
        writer::PMSimplification s = writer::Simplify(worm, options);
        ASSERT_LE(s.baseFaces, 12);
        const std::pair<float, float> reach = Reach(worm, s);
        const float lost = std::max(reach.first + 2 * radius, 4 + 2 * radius - reach.second);
        if (share > 0) EXPECT_LT(lost, 0.05f);
        else EXPECT_GT(lost, 0.05f);  // the fault the measure prevents
    }
}

} // namespace
} // namespace vex

namespace vex {
namespace {

struct D3 {
    double x, y, z;
};
D3 Of(const Vector3& v) { return D3{v.x, v.y, v.z}; }
D3 Minus(D3 a, D3 b) { return D3{a.x - b.x, a.y - b.y, a.z - b.z}; }
double Dot3(D3 a, D3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
D3 Cross3(D3 a, D3 b) { return D3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

double SegmentDistance2(D3 p, D3 a, D3 b) {
    const D3 ab = Minus(b, a), ap = Minus(p, a);
    const double t = std::clamp(Dot3(ap, ab) / std::max(Dot3(ab, ab), 1e-300), 0.0, 1.0);
    const D3 d = Minus(ap, D3{ab.x * t, ab.y * t, ab.z * t});
    return Dot3(d, d);
}

// Squared distances from p to triangle abc and to its plane: inside the
// triangle's prism the plane's, else the nearest side's.
std::pair<double, double> TriangleAndPlane2(D3 p, D3 a, D3 b, D3 c) {
    const D3 n = Cross3(Minus(b, a), Minus(c, a));
    const double nn = std::max(Dot3(n, n), 1e-300);
    const double h = Dot3(Minus(p, a), n);
    const double plane = h * h / nn;
    const bool inside = Dot3(Cross3(Minus(b, a), Minus(p, a)), n) >= 0 && Dot3(Cross3(Minus(c, b), Minus(p, b)), n) >= 0 &&
                        Dot3(Cross3(Minus(a, c), Minus(p, c)), n) >= 0;
    if (inside) return {plane, plane};
    return {std::min({SegmentDistance2(p, a, b), SegmentDistance2(p, b, c), SegmentDistance2(p, c, a)}), plane};
}

// Input vertices on a border edge (an edge of one face).
std::vector<uint8_t> BorderVertices(const writer::PMMesh& m) {
    std::map<std::pair<int32_t, int32_t>, int32_t> edges;
    for (const writer::PMTriangle& t : m.faces)
        for (int32_t k = 0; k < 3; ++k) ++edges[std::minmax(t[static_cast<size_t>(k)], t[static_cast<size_t>((k + 1) % 3)])];
    std::vector<uint8_t> border(m.positions.size(), 0);
    for (const auto& e : edges)
        if (e.second == 1) border[static_cast<size_t>(e.first.first)] = border[static_cast<size_t>(e.first.second)] = 1;
    return border;
}

// Replays the collapses and returns, for collapse i, how far the input
// points W stands for (the input vertices moved onto it and the centres of
// their faces) end up from the faces around V after the collapse: across
// the nearest face's plane, and for a border vertex to that face; the
// largest squared distance. `points` counts them.
double MovedAcross(const writer::PMMesh& m, const std::vector<uint8_t>& border, const writer::PMSimplification& s, size_t i,
                   size_t* points) {
    const writer::PMCollapse& c = s.collapses[i];
    std::vector<int32_t> onto(m.positions.size());
    for (size_t v = 0; v < onto.size(); ++v) onto[v] = static_cast<int32_t>(v);
    for (size_t k = 0; k < i; ++k) onto[static_cast<size_t>(s.collapses[k].removed)] = s.collapses[k].kept;
    auto root = [&](int32_t v) {
        while (onto[static_cast<size_t>(v)] != v) v = onto[static_cast<size_t>(v)];
        return v;
    };
    std::vector<writer::PMTriangle> fan;
    for (writer::PMTriangle t : writer::FacesAtLevel(m, s, i)) {
        const bool hasV = t[0] == c.kept || t[1] == c.kept || t[2] == c.kept;
        const bool hasW = t[0] == c.removed || t[1] == c.removed || t[2] == c.removed;
        if (hasV == hasW) continue;
        for (int32_t& x : t)
            if (x == c.removed) x = c.kept;
        fan.push_back(t);
    }
    auto distance = [&](D3 p, bool onBorder) {
        std::vector<std::pair<double, double>> ds;
        double nearest = 1e300;
        for (const writer::PMTriangle& t : fan) {
            ds.push_back(TriangleAndPlane2(p, Of(m.positions[static_cast<size_t>(t[0])]), Of(m.positions[static_cast<size_t>(t[1])]),
                                           Of(m.positions[static_cast<size_t>(t[2])])));
            nearest = std::min(nearest, ds.back().first);
        }
        if (onBorder) return nearest;
        // Of faces equally near (a point on their common edge), the least.
        double across = 1e300;
        for (const std::pair<double, double>& d : ds)
            if (d.first <= nearest * (1 + 1e-9) + 1e-18) across = std::min(across, d.second);
        return across;
    };
    double farthest = 0;
    *points = 0;
    for (size_t x = 0; x < m.positions.size(); ++x) {
        if (root(static_cast<int32_t>(x)) != c.removed) continue;
        ++*points;
        farthest = std::max(farthest, distance(Of(m.positions[x]), border[x] != 0));
    }
    for (const writer::PMTriangle& t : m.faces) {
        if (root(t[0]) != c.removed && root(t[1]) != c.removed && root(t[2]) != c.removed) continue;
        ++*points;
        D3 centre{0, 0, 0};
        for (int32_t x : t) {
            const D3 p = Of(m.positions[static_cast<size_t>(x)]);
            centre = D3{centre.x + p.x / 3, centre.y + p.y / 3, centre.z + p.z / 3};
        }
        farthest = std::max(farthest, distance(centre, false));
    }
    return farthest;
}

struct NamedMesh {
    const char* name;
    writer::PMMesh mesh;
};

// Near the coarsest levels a collapse costs at least how far it moves the
// input vertices across the surface, measured as the surface stands when
// it is made: a measure taken when it was queued goes stale as the
// collapses around change V's faces.
TEST(PMSimplify, MeasuredCollapsesCostWhatTheyMoveWhenMade) {
    const NamedMesh cases[] = {
        {"worm", Worm(40, 6, 0.05f)},
        {"torus", writer::TorusMesh(24, 10, 1.0f, 0.3f)},
        {"sphere", writer::SphereMesh(8, 1.0f)},
        {"fin", Fin(16, 4, 0.05f)},
        // Vertices that stand for more input vertices than are sampled.
        {"long worm", Worm(240, 8, 0.05f)},
        {"fine sphere", writer::SphereMesh(20, 1.0f)},
        {"sheet", writer::SheetMesh(16, 16)},
    };
    for (const NamedMesh& c : cases) {
        SCOPED_TRACE(c.name);
        writer::PMSimplifyOptions options;
        options.targetFaces = 8;
        options.pinchShare = 0;
        const writer::PMSimplification s = writer::Simplify(c.mesh, options);
        const std::vector<uint8_t> border = BorderVertices(c.mesh);
        const size_t measuredBelow = static_cast<size_t>(c.mesh.faces.size() * options.measuredShare);
        size_t faces = c.mesh.faces.size(), checked = 0;
        for (size_t i = 0; i < s.collapses.size(); faces -= s.collapses[i++].deletedCount) {
            if (faces > measuredBelow) continue;
            size_t points = 0;
            const double moved = MovedAcross(c.mesh, border, s, i, &points);
            // Below 512 points every one is measured.
            if (points >= 512) continue;
            ++checked;
            EXPECT_GE(s.collapses[i].cost, moved * (1 - 1e-9)) << "collapse " << i << " at " << faces << " faces";
        }
        EXPECT_GT(checked, 10u);
    }
}

} // namespace
} // namespace vex

namespace vex {
namespace {

struct LevelDistance {
    double hausdorff2 = 0, mean2 = 0;
};

// Samples of a mesh: every vertex a face holds and every face's centre.
std::vector<D3> SamplesOf(const std::vector<Vector3>& positions, const std::vector<writer::PMTriangle>& faces) {
    std::vector<D3> samples;
    std::vector<uint8_t> taken(positions.size(), 0);
    for (const writer::PMTriangle& t : faces) {
        D3 centre{0, 0, 0};
        for (int32_t x : t) {
            const D3 p = Of(positions[static_cast<size_t>(x)]);
            centre = D3{centre.x + p.x / 3, centre.y + p.y / 3, centre.z + p.z / 3};
            if (!taken[static_cast<size_t>(x)]) samples.push_back(p);
            taken[static_cast<size_t>(x)] = 1;
        }
        samples.push_back(centre);
    }
    return samples;
}

double NearestFace2(const std::vector<Vector3>& positions, const std::vector<writer::PMTriangle>& faces, D3 p) {
    double nearest = 1e300;
    for (const writer::PMTriangle& t : faces)
        nearest = std::min(nearest, TriangleAndPlane2(p, Of(positions[static_cast<size_t>(t[0])]), Of(positions[static_cast<size_t>(t[1])]),
                                                      Of(positions[static_cast<size_t>(t[2])]))
                                        .first);
    return nearest;
}

// Both ways between a level and the input, every sample against every face.
LevelDistance Between(const writer::PMMesh& m, const std::vector<writer::PMTriangle>& level) {
    LevelDistance d;
    double sum = 0;
    size_t n = 0;
    auto add = [&](double d2) {
        d.hausdorff2 = std::max(d.hausdorff2, d2);
        sum += d2;
        ++n;
    };
    for (const D3& p : SamplesOf(m.positions, level)) add(NearestFace2(m.positions, m.faces, p));
    for (const D3& p : SamplesOf(m.positions, m.faces)) add(NearestFace2(m.positions, level, p));
    d.mean2 = sum / static_cast<double>(n);
    return d;
}

// The coarsest level with at least `target` faces.
std::vector<writer::PMTriangle> LevelAt(const writer::PMMesh& m, const writer::PMSimplification& s, int32_t target) {
    size_t faces = m.faces.size(), collapses = 0;
    while (collapses < s.collapses.size() && faces - s.collapses[collapses].deletedCount >= static_cast<size_t>(target))
        faces -= s.collapses[collapses++].deletedCount;
    return writer::FacesAtLevel(m, s, collapses);
}

bool SameCollapses(const writer::PMSimplification& a, const writer::PMSimplification& b) {
    if (a.collapses.size() != b.collapses.size()) return false;
    for (size_t i = 0; i < a.collapses.size(); ++i)
        if (a.collapses[i].kept != b.collapses[i].kept || a.collapses[i].removed != b.collapses[i].removed) return false;
    return true;
}

// The coarsest collapses are made two ways and the way whose coarsest
// level is nearer the input is kept: that level is never further from the
// input than the first way's alone, on either measure; on some meshes the
// second way is kept.
TEST(PMSimplify, CoarsestLevelIsNoFurtherThanOneEndingMakes) {
    const NamedMesh cases[] = {
        {"worm", Worm(40, 6, 0.05f)},
        {"torus", writer::TorusMesh(24, 10, 1.0f, 0.3f)},
        {"fine torus", writer::TorusMesh(48, 16, 1.0f, 0.3f)},
        // The second way alone would end further from the input.
        {"ring", writer::TorusMesh(32, 10, 1.0f, 0.3f)},
        {"sphere", writer::SphereMesh(12, 1.0f)},
        {"fin", Fin(24, 6, 0.05f)},
        {"sheet", writer::SheetMesh(24, 24)},
        {"box", writer::WeldPositions(writer::BoxMesh(8, 4, 1, 1))},
    };
    int32_t secondKept = 0;
    for (const NamedMesh& c : cases) {
        SCOPED_TRACE(c.name);
        writer::PMSimplifyOptions both;
        both.targetFaces = 12;
        writer::PMSimplifyOptions once = both;
        once.endingShare = 0;
        const writer::PMSimplification s = writer::Simplify(c.mesh, both), first = writer::Simplify(c.mesh, once);
        const LevelDistance kept = Between(c.mesh, LevelAt(c.mesh, s, both.targetFaces));
        const LevelDistance alone = Between(c.mesh, LevelAt(c.mesh, first, both.targetFaces));
        EXPECT_LE(kept.hausdorff2, alone.hausdorff2 * (1 + 1e-9));
        EXPECT_LE(kept.mean2, alone.mean2 * (1 + 1e-9));
        if (!SameCollapses(s, first)) {
            ++secondKept;
            EXPECT_TRUE(kept.hausdorff2 < alone.hausdorff2 || kept.mean2 < alone.mean2);
        }
    }
    EXPECT_GT(secondKept, 0);
}

} // namespace
} // namespace vex
