// The rational arc tangent and angle-weighted smooth vertex normals.
#include <cmath>
#include <memory>

#include <gtest/gtest.h>

#include "display/du_triang.h"
#include "display/normals.h"
#include "writer/shape_meshes.h"

namespace {

using vex::Array;
using vex::Atan2;
using vex::DuTriang;
using vex::Vector3;

constexpr float kPi = 3.1415927f;
// Largest error of the rational approximation over the circle.
constexpr double kAtanError = 2.1e-4;

struct Atan2Case {
    float y, x, expected;
};

TEST(NormalsAtan2, ValuesAtTheAxesAndDiagonals) {
    // The origin is expected to give pi here, where std::atan2 gives 0 for two positive zeros. The
    // 1e-30 row guards against squaring the arguments, since 1e-60 underflows to zero in a float.
    const Atan2Case cases[] = {
        {1, 1, 0.785398f},     {0, -1, kPi},          {1, 0, 1.5707964f},  {-1, 1, -0.785398f},
        {0, 1, 0.0f},          {-1, 0, -1.5707964f},  {1, -1, 2.356194f},  {-1, -1, -2.356194f},
        {0, 0, kPi},           {2, 2, 0.785398f},     {1e-30f, 1e-30f, 0.785398f},
    };
    for (const Atan2Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "Atan2(" << c.y << ", " << c.x << ")");
        EXPECT_NEAR(Atan2(c.y, c.x), c.expected, 1e-6);
    }
    // The y axis is exact, not approximated.
    EXPECT_EQ(Atan2(1, 0), 1.5707964f);
    EXPECT_EQ(Atan2(0, -1), kPi);
}

TEST(NormalsAtan2, FollowsTheArcTangentAllAroundTheCircle) {
    for (int i = 0; i < 3600; ++i) {
        // Steps of a tenth of a degree that stay just inside plus and minus pi, because at the
        // jump between the two a tiny error could show up as a difference of a full turn. The
        // radius of 3 checks that the result depends on the ratio and signs of the arguments and
        // not on their size.
        double angle = -3.14159 + 6.28318 * i / 3600;
        float y = static_cast<float>(3.0 * std::sin(angle));
        float x = static_cast<float>(3.0 * std::cos(angle));
        ASSERT_NEAR(Atan2(y, x), std::atan2(y, x), kAtanError) << "angle " << angle;
    }
}

// A container holding m's faces; links as the fixture makes them.
std::unique_ptr<DuTriang> MeshOf(const qf_test::ShapeMesh& m) {
    // The container gets the faces and their links, while the positions are passed to
    // SmoothNormals separately. Tests therefore need PositionsOf for the same shape, or the vertex
    // indices would not match.
    auto t = std::make_unique<DuTriang>(DuTriang::kPoolLater, DuTriang::kPoolLater, 1000);
    qf_test::FillTriang(*t, m);
    return t;
}

// A tolerance of 0 demands exact equality, which the tests use for vertices that must stay at
// zero.
void ExpectVector(const Vector3& v, float x, float y, float z, double tolerance) {
    EXPECT_NEAR(v.x, x, tolerance);
    EXPECT_NEAR(v.y, y, tolerance);
    EXPECT_NEAR(v.z, z, tolerance);
}

TEST(NormalsSmooth, ContainerWithoutFacesLeavesTheArrayEmpty) {
    DuTriang t(DuTriang::kPoolLater, DuTriang::kPoolLater, 1000);
    t.Prepare();
    Array<Vector3> positions;
    positions.SetCount(4);
    Array<Vector3> normals;
    // Starts with 9 entries so that the test can tell an emptied array from an untouched one. The
    // 4 positions do not lead to 4 zero normals either.
    normals.SetCount(9);
    vex::SmoothNormals(t, positions, normals, vex::kSmoothAngleWeighted);
    EXPECT_EQ(normals.count(), 0);
}

TEST(NormalsSmooth, OctahedronVerticesPointAlongTheirAxes) {
    qf_test::ShapeMesh m = qf_test::OctahedronShape(2.0f);
    auto t = MeshOf(m);
    Array<Vector3> positions = qf_test::PositionsOf(m);
    Array<Vector3> normals;
    vex::SmoothNormals(*t, positions, normals, vex::kSmoothAngleWeighted);
    ASSERT_EQ(normals.count(), 6);
    for (int32_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        // The vertices lie at distance 2 from the centre, so halving a position gives the unit
        // vector along its axis. The sideways parts of the four faces around a vertex cancel out.
        ExpectVector(normals[i], positions[i].x / 2, positions[i].y / 2, positions[i].z / 2, 1e-6);
    }
}

TEST(NormalsSmooth, UnnormalisedSumsAreTheCornerAnglesTimesTheFaceNormal) {
    qf_test::ShapeMesh m;
    // A right triangle with two legs of 3 in the z = 0 plane: its corner angles are 90, 45 and 45
    // degrees and its unit normal is +z. The sums are therefore pi/2, pi/4 and pi/4 along z,
    // whatever the length of the legs.
    m.positions = {{0, 0, 0}, {3, 0, 0}, {0, 3, 0}, {7, 7, 7}};
    m.triangles = {{0, 1, 2}};
    auto t = MeshOf(m);
    Array<Vector3> positions = qf_test::PositionsOf(m);
    Array<Vector3> normals;
    vex::SmoothNormals(*t, positions, normals, vex::kSmoothAngleWeighted | vex::kSmoothUnnormalised);
    ASSERT_EQ(normals.count(), 4);
    ExpectVector(normals[0], 0, 0, 1.5707964f, 1e-6);
    ExpectVector(normals[1], 0, 0, 0.785398f, 1e-5);
    ExpectVector(normals[2], 0, 0, 0.785398f, 1e-5);
    ExpectVector(normals[3], 0, 0, 0, 0);  // no face reaches it

    // Reuses the filled array: the length 1 shows that old contents are replaced, not added to.
    vex::SmoothNormals(*t, positions, normals, vex::kSmoothAngleWeighted);
    ExpectVector(normals[1], 0, 0, 1, 1e-6);
}

TEST(NormalsSmooth, DegenerateAndUnusableFacesAddNothing) {
    qf_test::ShapeMesh m;
    // Vertex 4 lies 1e-7 above the middle of the edge from 0 to 1, so the angles at the ends of
    // that edge are about 1e-7 / 0.5 = 2e-7 radians. The angle at vertex 4 itself is close to pi,
    // so its zero normal below shows that the face is dropped as a whole and not corner by corner.
    m.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 0, 0}, {0.5f, 1e-7f, 0}, {0, 0, 5}};
    m.triangles = {
        {0, 1, 2},  // the one usable face
        {0, 1, 3},  // collinear: zero area
        {0, 1, 4},  // area, but corner angles far below 1e-5
        {2, 5, 9},  // a corner without a position
    };
    auto t = MeshOf(m);
    Array<Vector3> positions = qf_test::PositionsOf(m);
    Array<Vector3> normals;
    vex::SmoothNormals(*t, positions, normals, vex::kSmoothAngleWeighted | vex::kSmoothUnnormalised);
    ASSERT_EQ(normals.count(), 6);
    // Vertex 0 is shared by three faces, yet its sum is the 90 degrees of the usable one alone.
    ExpectVector(normals[0], 0, 0, 1.5707964f, 1e-6);
    ExpectVector(normals[3], 0, 0, 0, 0);
    ExpectVector(normals[4], 0, 0, 0, 0);
    // Vertex 5 belongs only to the face whose third index, 9, lies beyond the 6 positions. Its
    // other two corners get nothing from that face.
    ExpectVector(normals[5], 0, 0, 0, 0);

    // Normalising keeps the vertices no usable face reaches at zero.
    vex::SmoothNormals(*t, positions, normals, vex::kSmoothAngleWeighted);
    ExpectVector(normals[0], 0, 0, 1, 1e-6);
    ExpectVector(normals[4], 0, 0, 0, 0);
}

TEST(NormalsSmooth, TorusNormalsPointAwayFromTheCoreCircle) {
    const float major = 1.0f, minor = 0.25f;
    qf_test::ShapeMesh m = qf_test::TorusShape(48, 24, major, minor);
    auto t = MeshOf(m);
    Array<Vector3> positions = qf_test::PositionsOf(m);
    Array<Vector3> normals;
    vex::SmoothNormals(*t, positions, normals, vex::kSmoothAngleWeighted);
    ASSERT_EQ(normals.count(), positions.count());
    for (int32_t i = 0; i < positions.count(); ++i) {
        const Vector3& p = positions[i];
        // Distance from the z axis, which is the axis of the torus. It runs from 0.75 to 1.25, so
        // the divisions below never meet zero.
        double ring = std::sqrt(double(p.x) * p.x + double(p.y) * p.y);
        // Nearest point of the core circle, found by scaling x and y to the major radius. For p =
        // (1.25, 0, 0) the ring is 1.25, the core point (1, 0, 0) and the outward direction +x.
        Vector3 core{float(p.x * major / ring), float(p.y * major / ring), 0.0f};
        Vector3 outward = vex::Normalize(vex::Subtract(p, core), 1.0);
        // A dot product of 0.995 allows about 5.7 degrees between the two directions, since
        // normals averaged from flat faces only approximate those of the smooth surface.
        ASSERT_GT(vex::Dot(normals[i], outward), 0.995) << "vertex " << i;
        ASSERT_NEAR(vex::Length(normals[i]), 1.0, 1e-5);
    }
}

} // namespace
