// Crease normals per face corner and the quantised normal table.
#include <cmath>
#include <limits>
#include <memory>
#include <random>

#include <gtest/gtest.h>

#include "display/du_triang.h"
#include "display/normal_table.h"
#include "display/normals.h"
#include "writer/shape_meshes.h"

namespace {

using vex::Array;
using vex::CreaseNormalSet;
using vex::DuFace;
using vex::DuTriang;
using vex::Vector3;

constexpr float kRadiansPerDegree = 3.1415927f * 0.0055555557f;

// A shape in a container with a crease normal set attached before the pools.
struct CreaseMesh {
    explicit CreaseMesh(const qf_test::ShapeMesh& shape, float creaseAngle = 60.0f, bool smoothingGroups = false)
        : m(shape), t(DuTriang::kPoolLater, DuTriang::kPoolLater, 1000), positions(qf_test::PositionsOf(shape)) {
        set.creaseAngle = creaseAngle;
        if (smoothingGroups) set.UseSmoothingGroups();
        set.Attach(&t);
        qf_test::FillTriang(t, m);
    }

    DuFace* Face(int32_t i) { return t.Face(i); }
    int32_t Corner(int32_t face, int32_t c) { return set.CornerNormals(Face(face))[c]; }
    const Vector3& CornerNormal(int32_t face, int32_t c) { return set.normals[Corner(face, c)]; }
    void Compute() { vex::CreaseNormals(set, positions); }

    qf_test::ShapeMesh m;
    DuTriang t;
    Array<Vector3> positions;
    CreaseNormalSet set;
};

void ExpectVector(const Vector3& v, const Vector3& w, double tolerance) {
    EXPECT_NEAR(v.x, w.x, tolerance);
    EXPECT_NEAR(v.y, w.y, tolerance);
    EXPECT_NEAR(v.z, w.z, tolerance);
}

Vector3 FaceNormal(const CreaseMesh& c, int32_t face) {
    const auto& tri = c.m.triangles[size_t(face)];
    return vex::Normalize(vex::TriangleNormal(c.m.positions[size_t(tri[0])], c.m.positions[size_t(tri[1])],
                                              c.m.positions[size_t(tri[2])]),
                          1.0);
}

TEST(NormalsCrease, AttachReservesCornerIndicesAndTheMask) {
    DuTriang t(DuTriang::kPoolLater, DuTriang::kPoolLater, 1000);
    CreaseNormalSet plain;
    plain.Attach(&t);
    EXPECT_EQ(plain.cornerNormalOffset, vex::kFaceRecordBytes);
    EXPECT_EQ(plain.smoothingGroupOffset, 0);
    CreaseNormalSet grouped;
    grouped.UseSmoothingGroups();
    grouped.Attach(&t);
    EXPECT_EQ(grouped.cornerNormalOffset, vex::kFaceRecordBytes + 12);
    EXPECT_EQ(grouped.smoothingGroupOffset, vex::kFaceRecordBytes + 24);
    EXPECT_EQ(t.faceRecordSize(), vex::kFaceRecordBytes + 28);

    // Once the pools exist nothing can be reserved, and nothing is computed.
    t.Prepare();
    CreaseNormalSet late;
    late.Attach(&t);
    EXPECT_EQ(late.cornerNormalOffset, 0);
    t.NewFace();
    Array<Vector3> positions;
    late.normals.Append({1, 0, 0});
    vex::CreaseNormals(late, positions);
    EXPECT_EQ(late.normals.count(), 1);
    EXPECT_EQ(t.faceRecordSize(), vex::kFaceRecordBytes + 28);

    grouped.normals.Append({1, 0, 0});
    grouped.Detach();
    EXPECT_EQ(grouped.normals.count(), 0);
    EXPECT_EQ(grouped.triangulation, nullptr);
    EXPECT_EQ(grouped.cornerNormalOffset, 0);
    EXPECT_EQ(grouped.smoothingGroupOffset, 0);
}

TEST(NormalsCrease, CubeAtSixtyDegreesGetsOneNormalPerSide) {
    CreaseMesh c(qf_test::CubeShape());
    c.Compute();
    ASSERT_EQ(c.set.normals.count(), 6);
    for (int32_t f = 0; f < 12; ++f) {
        SCOPED_TRACE(f);
        for (int32_t k = 0; k < 3; ++k) ExpectVector(c.CornerNormal(f, k), FaceNormal(c, f), 1e-6);
        // Both triangles of a side share the entry.
        EXPECT_EQ(c.Corner(f, 0), c.Corner(f & ~1, 0));
    }
    // The marks are given back and cleared everywhere.
    EXPECT_EQ(c.t.faceMarksInUse(), DuTriang::kInitialFaceMarks);
    for (int32_t f = 0; f < 12; ++f) EXPECT_EQ(c.Face(f)->flags, DuTriang::kNewFaceFlags);
}

// Each vertex has one entry, pointing away from the cube's centre.
void ExpectOneNormalPerCubeVertex(CreaseMesh& c) {
    ASSERT_EQ(c.set.normals.count(), 8);
    int32_t entryOfVertex[8];
    for (int32_t& e : entryOfVertex) e = -1;
    for (int32_t f = 0; f < 12; ++f) {
        for (int32_t k = 0; k < 3; ++k) {
            int32_t v = c.Face(f)->v[k];
            if (entryOfVertex[v] < 0) entryOfVertex[v] = c.Corner(f, k);
            EXPECT_EQ(c.Corner(f, k), entryOfVertex[v]) << "face " << f << " corner " << k;
        }
    }
    for (int32_t v = 0; v < 8; ++v) {
        const Vector3& p = c.positions[v];
        Vector3 outward = vex::Normalize(vex::Subtract(p, Vector3{0.5f, 0.5f, 0.5f}), 1.0);
        ExpectVector(c.set.normals[entryOfVertex[v]], outward, 1e-4);
    }
}

TEST(NormalsCrease, CubeAtHundredDegreesSharesOneNormalPerVertex) {
    CreaseMesh c(qf_test::CubeShape(), 100.0f);
    c.Compute();
    ExpectOneNormalPerCubeVertex(c);
}

TEST(NormalsCrease, SmoothingGroupsDecideInsteadOfTheAngle) {
    // One common group everywhere: smooth across every edge despite 90°.
    CreaseMesh shared(qf_test::CubeShape(), 60.0f, true);
    for (int32_t f = 0; f < 12; ++f) shared.set.SmoothingGroup(shared.Face(f)) = 0x5;
    shared.Compute();
    ExpectOneNormalPerCubeVertex(shared);

    // A bit of its own per side: creases everywhere, even at 179°.
    CreaseMesh apart(qf_test::CubeShape(), 179.0f, true);
    for (int32_t f = 0; f < 12; ++f) apart.set.SmoothingGroup(apart.Face(f)) = 1u << (f / 2);
    apart.Compute();
    EXPECT_EQ(apart.set.normals.count(), 6);
}

TEST(NormalsCrease, RunsWithinTheMergeAngleShareAnEntry) {
    // The top faces lean 0.3° from +z and 0.42° from each other: every edge
    // is a crease at 0.1°, so each corner is a run of its own.
    const float height = static_cast<float>(std::tan(0.3 * 3.14159265 / 180) / (2 * std::sqrt(2.0)));
    CreaseMesh merged(qf_test::FlatBipyramidShape(height), 0.1f);
    merged.Compute();
    EXPECT_EQ(merged.set.normals.count(), 2);  // one up, one down
    EXPECT_GT(merged.set.normals[merged.Corner(0, 0)].z, 0.99f);

    CreaseMesh distinct(qf_test::FlatBipyramidShape(height), 0.1f);
    distinct.set.mergeAngle = 0.1f;
    distinct.Compute();
    EXPECT_EQ(distinct.set.normals.count(), 8);  // one per face
}

TEST(NormalsCrease, RecomputingStartsFromAnEmptyTable) {
    CreaseMesh c(qf_test::CubeShape());
    c.Compute();
    c.Compute();
    EXPECT_EQ(c.set.normals.count(), 6);
}

TEST(NormalsCrease, OpenAndBrokenFansStillGetAnEntryAtEveryCorner) {
    qf_test::ShapeMesh square;
    square.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5f, 0.5f, 0.2f}};
    square.triangles = {{0, 1, 4}, {1, 2, 4}, {2, 3, 4}, {3, 0, 4}};  // a low tent, open at its rim
    CreaseMesh open(square, 60.0f);
    open.Compute();
    // The apex is smooth (one run); each rim vertex has its two faces in one
    // run too, the writer's closing link ending the run there.
    ExpectVector(open.CornerNormal(0, 2), Vector3{0, 0, 1}, 1e-6);
    for (int32_t f = 0; f < 4; ++f) EXPECT_EQ(open.Corner(f, 2), open.Corner(0, 2));
    EXPECT_EQ(open.CornerNormal(0, 1).z, open.CornerNormal(1, 0).z);
    EXPECT_EQ(open.Corner(0, 1), open.Corner(1, 0));

    // Links that lead nowhere, or out of the faces in use, end the walk.
    CreaseMesh broken(square, 60.0f);
    broken.Face(0)->link[0] = vex::kNoLink;
    broken.Face(1)->link[1] = vex::MakeLink(5000, 0);  // a face beyond the mesh
    broken.Face(2)->link[2] = broken.Face(2)->link[0];    // not answered
    broken.Compute();
    for (int32_t f = 0; f < 4; ++f)
        for (int32_t k = 0; k < 3; ++k) {
            int32_t entry = broken.Corner(f, k);
            EXPECT_GE(entry, 0);
            EXPECT_LT(entry, broken.set.normals.count());
        }
}

// The key's levels as the rule reads, with branches: trunc((c + 1) × s)
// limited to 0..1023, NaN at 0.
uint32_t LiteralKey(const Vector3& v, float scale) {
    auto level = [scale](float c) -> uint32_t {
        const double x = (static_cast<double>(c) + 1.0) * scale;
        if (!(x > 0.0)) return 0u;
        if (!(x < 1023.0)) return 1023u;
        return static_cast<uint32_t>(x);
    };
    return (level(v.x) << 20) + (level(v.y) << 10) + level(v.z);
}

// The key is computed without branches; it must name the cells of the
// literal rule at the clamps, on cell borders and for values that are no
// number.
TEST(NormalsCrease, NormalTableKeysFollowTheRuleAtEveryEdge) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float big = std::numeric_limits<float>::max();
    const float scales[] = {vex::NormalTable::kMaxScale, vex::NormalTable::ScaleFor(0.0349066f), 1.0f, 0.5f};
    // Components: the ends of the unit range, beyond them, just inside the
    // top cell and on a border between two cells at the largest scale.
    const float edges[] = {-1.0f, 1.0f, 0.0f, -0.0f, -1.5f, 1.5f, nan, -nan, inf, -inf, big, -big,
                           std::nextafter(1.0f, 2.0f), 1022.0f / 512.0f - 1.0f, 1023.0f / 512.0f - 1.0f,
                           std::nextafter(1023.0f / 512.0f - 1.0f, 0.0f), std::nextafter(-1.0f, 0.0f)};
    const size_t count = sizeof edges / sizeof edges[0];
    for (float scale : scales) {
        for (size_t i = 0; i < count; ++i)
            for (size_t j = 0; j < count; ++j) {
                Vector3 v{edges[i], edges[j], edges[(i + j) % count]};
                EXPECT_EQ(vex::NormalTable::KeyOf(v, scale), LiteralKey(v, scale))
                    << v.x << " " << v.y << " " << v.z << " at " << scale;
            }
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
        for (int32_t i = 0; i < 10000; ++i) {
            Vector3 v{unit(rng), unit(rng), unit(rng)};
            ASSERT_EQ(vex::NormalTable::KeyOf(v, scale), LiteralKey(v, scale)) << v.x << " " << v.y << " " << v.z;
        }
    }
}

TEST(NormalsCrease, NormalTableQuantisesAndKeepsTheFirstNormalOfAKey) {
    EXPECT_NEAR(vex::NormalTable::ScaleFor(2.0f * kRadiansPerDegree), 1.73205 / (2 * std::sin(1.0 * 3.1415927 / 180)),
                1e-3);
    EXPECT_EQ(vex::NormalTable::ScaleFor(0.0f), 512.0f);
    EXPECT_EQ(vex::NormalTable::ScaleFor(0.001f), 512.0f);
    // Components map to trunc((c + 1) × s), limited to 0..1023.
    EXPECT_EQ(vex::NormalTable::KeyOf(Vector3{0, 0, 1}, 512.0f), (512u << 20) + (512u << 10) + 1023u);
    EXPECT_EQ(vex::NormalTable::KeyOf(Vector3{-1, 0.5f, 0}, 10.0f), (0u << 20) + (15u << 10) + 10u);
    EXPECT_EQ(vex::NormalTable::KeyOf(Vector3{NAN, -2, 3}, 512.0f), (0u << 20) + (0u << 10) + 1023u);

    Array<Vector3> normals;
    vex::NormalTable table(normals, 2.0f * kRadiansPerDegree);
    Vector3 up{0, 0, 1};
    Vector3 nearUp = vex::Normalize(Vector3{-0.005f, 0, 1}, 1.0);  // 0.29° away, same cell
    Vector3 tilted = vex::Normalize(Vector3{0.1f, 0, 1}, 1.0);   // 5.7° away
    EXPECT_EQ(table.Lookup(up), 0);
    EXPECT_EQ(table.Lookup(nearUp), 0);
    EXPECT_EQ(table.Lookup(tilted), 1);
    EXPECT_EQ(table.Lookup(up), 0);
    ASSERT_EQ(normals.count(), 2);
    EXPECT_EQ(normals[0].z, 1.0f);  // the first vector of the key stays
}

} // namespace
