// Base mesh: reading, the four validation errors, canonical corners.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fixtures/reader_stream.h"
#include "mesh/umf_mesh_builder.h"
#include "runtime/errors.h"
#include "writer/int_encoders.h"
#include "writer/umf_base_mesh_writer.h"

namespace vex {
namespace {

using writer::UMFBaseMesh;

// Reads base into a fresh builder; returns the error text or "".
std::string ReadBase(const UMFBaseMesh& base, UMFMeshBuilder& builder, const writer::BitWriter& bits) {
    fixtures::ReaderStream in(bits);
    UMFMeshCounts counts;
    counts.baseVertices = static_cast<uint32_t>(base.vertexCount);
    counts.baseFaces = static_cast<uint32_t>(base.faces.size());
    builder.mesh()->Prepare();
    try {
        builder.ReadBaseMesh(nullptr, in.stream, counts);
    } catch (const ErrorX& e) {
        EXPECT_EQ(e.where(), nullptr);
        return e.what();
    }
    EXPECT_EQ(in.stream.Tell(), bits.Tell()) << "the base mesh is read to its last bit";
    return "";
}

std::string ReadBase(const UMFBaseMesh& base, UMFMeshBuilder& builder) {
    writer::BitWriter bits;
    writer::WriteBaseTopology(bits, base);
    return ReadBase(base, builder, bits);
}

// The face of highest index that holds vertex x, and its link at x.
DuLink ExpectedCorner(const DuTriang& mesh, int32_t x) {
    for (int32_t f = mesh.faceCount() - 1; f >= 0; --f)
        for (int32_t k = 0; k < 3; ++k)
            if (mesh.Face(f)->v[k] == x) return MakeLink(f, (k + 2) % 3);
    return kNoLink;
}

TEST(MeshcoreBaseMesh, ClosedAndOpenSurfacesPass) {
    for (const UMFBaseMesh& base : {writer::Tetrahedron(), writer::Octahedron(), writer::GridPatch(3, 2)}) {
        UMFMeshBuilder builder;
        ASSERT_EQ(ReadBase(base, builder), "");
        DuTriang& mesh = *builder.mesh();
        ASSERT_EQ(mesh.faceCount(), static_cast<int32_t>(base.faces.size()));
        for (int32_t x = 0; x < base.vertexCount; ++x) {
            int32_t uses = 0;
            for (const auto& f : base.faces) uses += (f[0] == x) + (f[1] == x) + (f[2] == x);
            DuLink c = builder.Corner(x);
            EXPECT_EQ(c, ExpectedCorner(mesh, x)) << "vertex " << x;
            EXPECT_FALSE(builder.IsStale(x));
            EXPECT_EQ(mesh.VertexAt(c), x);
            EXPECT_EQ(builder.FanSize(c), uses) << "vertex " << x;
        }
        // The builder's marks are free again.
        EXPECT_EQ(mesh.faceMarksInUse(), DuTriang::kInitialFaceMarks);
    }
}

TEST(MeshcoreBaseMesh, TetrahedronFansAreThreeFaceCycles) {
    UMFMeshBuilder builder;
    ASSERT_EQ(ReadBase(writer::Tetrahedron(), builder), "");
    for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(builder.FanSize(builder.Corner(x)), 3);
}

TEST(MeshcoreBaseMesh, SingleTriangleLinkedToItselfCostsOnlyItsVertexIndices) {
    UMFBaseMesh one;
    one.vertexCount = 3;
    one.faces = {{0, 1, 2}};
    one.next = {{0, 0, 0}};
    writer::BitWriter bits;
    writer::WriteBaseTopology(bits, one);
    // ReadIndex(3): 0 costs 1 bit, 1 and 2 cost 2 bits; ReadIndex(1) nothing.
    EXPECT_EQ(bits.Tell(), 5);
    UMFMeshBuilder builder;
    ASSERT_EQ(ReadBase(one, builder, bits), "");
    for (int32_t x = 0; x < 3; ++x) {
        DuLink c = builder.Corner(x);
        EXPECT_EQ(builder.mesh()->Step(c), c);
    }
}

TEST(MeshcoreBaseMesh, UnusedVertexHasNoCorner) {
    UMFBaseMesh base = writer::Tetrahedron();
    base.vertexCount = 5;
    UMFMeshBuilder builder;
    ASSERT_EQ(ReadBase(base, builder), "");
    EXPECT_EQ(builder.Corner(4), kNoLink);
}

TEST(MeshcoreBaseMesh, DegenerateTriangleIsRefusedBeforeAnyNeighbourIndex) {
    UMFBaseMesh base;
    base.vertexCount = 6;
    base.faces = {{2, 5, 2}};
    writer::BitWriter bits;
    for (int32_t v : base.faces[0]) writer::WriteIndex(bits, v, base.vertexCount);
    // No neighbour data at all: reading one would run out of bits instead.
    UMFMeshBuilder builder;
    EXPECT_EQ(ReadBase(base, builder, bits), "Bad UMF base mesh: degenerate triangle");
}

TEST(MeshcoreBaseMesh, NeighbourWithoutTheCornerVertexIsBadConnectivity) {
    UMFBaseMesh base = writer::Octahedron();
    // Face 1 (the bottom pole's) does not hold the top pole of face 0.
    base.next[0][0] = 1;
    UMFMeshBuilder builder;
    EXPECT_EQ(ReadBase(base, builder), "Bad UMF connectivity");
}

TEST(MeshcoreBaseMesh, TwoFansAtOneVertexAreABowtie) {
    UMFBaseMesh base;
    base.vertexCount = 5;
    base.faces = {{0, 1, 2}, {0, 3, 4}};
    writer::ComputeFanNeighbours(base);  // closes each fan at vertex 0 on its own
    EXPECT_EQ(base.next[0][0], 0);
    EXPECT_EQ(base.next[1][0], 1);
    UMFMeshBuilder builder;
    EXPECT_EQ(ReadBase(base, builder), "Bowtie in UMF base mesh");
}

TEST(MeshcoreBaseMesh, FanRunningIntoAClaimedCornerIsAnIllegalLoop) {
    UMFBaseMesh base = writer::Tetrahedron();
    // Vertex 0's fan, walked from its highest face: a -> b -> c -> a.
    // Pointing c back at b makes the walk run into b's claimed corner.
    auto corner = [&](int32_t f) {
        for (int32_t k = 0; k < 3; ++k)
            if (base.faces[static_cast<size_t>(f)][static_cast<size_t>(k)] == 0) return k;
        return -1;
    };
    int32_t a = 3;
    ASSERT_GE(corner(a), 0);
    int32_t b = base.next[static_cast<size_t>(a)][static_cast<size_t>(corner(a))];
    int32_t c = base.next[static_cast<size_t>(b)][static_cast<size_t>(corner(b))];
    ASSERT_EQ(base.next[static_cast<size_t>(c)][static_cast<size_t>(corner(c))], a);
    base.next[static_cast<size_t>(c)][static_cast<size_t>(corner(c))] = b;
    UMFMeshBuilder builder;
    EXPECT_EQ(ReadBase(base, builder), "Illegal loop in UMF base mesh");
    EXPECT_EQ(builder.mesh()->faceMarksInUse(), DuTriang::kInitialFaceMarks);
}

TEST(MeshcoreBaseMesh, CornerNormalisesAStaleEntryToTheHighestFace) {
    UMFMeshBuilder builder;
    ASSERT_EQ(ReadBase(writer::Octahedron(), builder), "");
    DuTriang& mesh = *builder.mesh();
    for (int32_t x = 0; x < 6; ++x) {
        DuLink canonical = builder.Corner(x);
        builder.MarkStale(x, mesh.Step(canonical));
        EXPECT_TRUE(builder.IsStale(x));
        EXPECT_EQ(builder.Corner(x), canonical);
        EXPECT_FALSE(builder.IsStale(x));
    }
    // A stale vertex without faces keeps its bit and yields 0.
    builder.MarkStale(0, kNoLink);
    EXPECT_EQ(builder.Corner(0), kNoLink);
    EXPECT_TRUE(builder.IsStale(0));
}

} // namespace
} // namespace vex
