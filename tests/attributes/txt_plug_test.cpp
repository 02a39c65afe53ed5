// The texture coordinate plug: the texture named by number plus one, the
// quantiser with its guarded scale and step, per-vertex grid points read
// absolutely or from the parent's.
#include <gtest/gtest.h>

#include <random>

#include "attributes/crease_txt_plug.h"
#include "attributes/txt_plug.h"
#include "display/du_trans.h"
#include "fixtures/umf_body_fixture.h"
#include "mesh/umf_mesh_builder.h"
#include "streams/bitstream.h"
#include "textures/txt_cache.h"
#include "textures/txt_info.h"
#include "writer/int_encoders.h"
#include "writer/txt_writer.h"

namespace vex {
namespace {

using writer::UMFTxtGridPoint;

// A header and per-vertex data laid out field by field from the format:
// texture number + 1, min u, v, max u, v, 5-bit bits u, v, the delta and
// absolute range decoder headers; vertices without parent code (u, v)
// absolutely, the others as differences.
class HandTxtWriter : public writer::UMFPlugWriter {
public:
    explicit HandTxtWriter(uint32_t storedNumber) : storedNumber_(storedNumber) {}
    void WriteHeader(writer::StreamLayout& layout, const UMFMeshCounts&) override {
        writer::BitWriter& out = layout.plain();
        out.WritePackedUInt(storedNumber_);
        out.WriteFloat(0.0f);   // min u
        out.WriteFloat(-2.0f);  // min v
        out.WriteFloat(1.0f);   // max u
        out.WriteFloat(5.0f);   // max v
        out.WriteBits(8, 5);    // bits u
        out.WriteBits(0, 5);    // bits v
        deltaU_.WriteHeader(out);
        zero_.WriteHeader(out);
        absoluteU_.WriteHeader(out);
        zero_.WriteHeader(out);
    }
    // Vertex i without parent sits at u grid point 255 - i; a vertex with a
    // parent one grid point above it.
    void WriteVertex(writer::StreamLayout& layout, int32_t parent, int32_t vertex) override {
        if (parent < 0) absoluteU_.Encode(layout.plain(), 255 - vertex);
        else deltaU_.Encode(layout.plain(), 1);
        zero_.Encode(layout.plain(), 0);
    }

private:
    uint32_t storedNumber_;
    writer::RangeEncoder deltaU_{-4, 4};
    writer::RangeEncoder absoluteU_{0, 256};
    writer::RangeEncoder zero_{0, 1};
};

struct TxtRead {
    std::vector<TexCoord> texCoords;
    int32_t texture = -1;  // the cache slot of the unit's texture, -1: none
    std::vector<std::string> errors;
};

TxtRead Read(const fixtures::UMFBody& body, TxtCacheAccess* access, const std::vector<int32_t>& pieces = {}) {
    fixtures::UMFPlugHarness h;
    if (access) h.plug().SetTextureAccess(access);
    if (pieces.empty()) h.ReadBlocking(body);
    else h.Feed(body, pieces);
    TxtRead r;
    r.errors = h.errors();
    DuTrans* unit = h.plug().LockOutput(false);
    if (unit) {
        for (TexCoord uv : unit->texCoords) r.texCoords.push_back(uv);
        if (TxtInfo* t = unit->Texture()) r.texture = t->index;
        h.plug().UnlockOutput();
    }
    return r;
}

fixtures::UMFBody HandBody(const writer::UMFSampleMesh& mesh, uint32_t storedNumber) {
    HandTxtWriter txt(storedNumber);
    writer::UMFBodyOptions options;
    options.flags = mesh.headerFlags;
    writer::UMFBodyWriter w(mesh.base, mesh.records, options);
    w.AddPlug(kPlugNameTxt, &txt);
    return fixtures::RenderBody(w);
}

TEST(TxtQuantiser, GuardedScaleAndStep) {
    UMFTxtQuantiser q;
    q.min[0] = 0.0f;
    q.max[0] = 1.0f;
    q.bits[0] = 8;
    q.min[1] = 3.5f;
    q.max[1] = 3.5f;
    q.bits[1] = 0;
    q.Derive();
    EXPECT_EQ(q.maxq[0], 255);
    EXPECT_EQ(q.scale[0], 255.0f);
    EXPECT_EQ(q.step[0], 1.0f / 255.0f);
    EXPECT_EQ(q.Value(0, 255), 1.0f);
    EXPECT_EQ(q.maxq[1], 0);
    EXPECT_EQ(q.scale[1], 0.0f);
    EXPECT_EQ(q.step[1], 1.0f / 1.1754944e-38f);
    EXPECT_EQ(q.Value(1, 0), 3.5f);
}

TEST(TxtPlug, HandWrittenHeaderAndVertices) {
    writer::UMFSampleMesh mesh = writer::RefinedSphere(12, 5);
    TxtCache cache;
    TxtCacheAccess access(&cache);
    TxtRead r = Read(HandBody(mesh, 0), &access);
    ASSERT_TRUE(r.errors.empty()) << r.errors[0];
    ASSERT_EQ(r.texCoords.size(), mesh.positions.size());
    EXPECT_EQ(r.texture, -1);  // stored 0: no texture
    // Base vertices absolutely at 255 - i; every record's W one above V.
    int32_t base = mesh.base.vertexCount;
    for (int32_t i = 0; i < base; ++i) {
        EXPECT_EQ(r.texCoords[static_cast<size_t>(i)].u, static_cast<float>((255.0 - i) * static_cast<double>(1.0f / 255.0f)));
        EXPECT_EQ(r.texCoords[static_cast<size_t>(i)].v, -2.0f);
    }
    EXPECT_EQ(r.texCoords[0].u, 1.0f);
    for (size_t i = static_cast<size_t>(base); i < r.texCoords.size(); ++i) EXPECT_GT(r.texCoords[i].u, 0.0f);
}

TEST(TxtPlug, TextureNumberIsStoredPlusOne) {
    writer::UMFSampleMesh mesh = writer::RefinedSphere(0, 5);
    TxtCache cache;
    TxtCacheAccess access(&cache);
    for (uint32_t stored : {1u, 4u}) {
        TxtRead r = Read(HandBody(mesh, stored), &access);
        ASSERT_TRUE(r.errors.empty());
        EXPECT_EQ(r.texture, static_cast<int32_t>(stored) - 1);
    }
    // Without an accessor no texture is named, and the data still reads.
    TxtRead none = Read(HandBody(mesh, 3), nullptr);
    EXPECT_TRUE(none.errors.empty());
    EXPECT_EQ(none.texture, -1);
    EXPECT_EQ(none.texCoords.size(), mesh.positions.size());
}

TEST(TxtPlug, WithoutPlugTheUnitHasNoCoordinates) {
    TxtRead r = Read(fixtures::WriteBody(writer::RefinedSphere(6, 2)), nullptr);
    EXPECT_TRUE(r.errors.empty());
    EXPECT_TRUE(r.texCoords.empty());
}

// Both texture plugs refuse to read without an output unit, before
// reading anything.
TEST(TxtPlug, WithoutOutputNoObject) {
    UMFITxtPlug txt;
    UMFICreaseTxtPlug materials;
    for (UMFIPlug* plug : std::initializer_list<UMFIPlug*>{&txt, &materials}) {
        UMFMeshBuilder builder;
        UMFMeshCounts counts;
        uint8_t bytes[8] = {};
        MemBitStream bits;
        bits.Attach(bytes, 0, 64);
        try {
            plug->ReadHeader(bits, builder, counts);
            ADD_FAILURE() << plug->Description();
        } catch (const ErrorX& e) {
            EXPECT_EQ(fixtures::ErrorText(e), "Unknown: no object");
            EXPECT_EQ(bits.Tell(), 0u);
        }
    }
}

// Random coordinates through the writer, read blocking and fed in random
// slices, for meshes with records of every kind.
TEST(TxtPlug, RoundTrip) {
    writer::UMFRandomRecordOptions o;
    o.generalShare = 0.5;
    o.flipShare = 0.3;
    writer::UMFSampleMesh mesh = writer::RandomRecordsMesh(writer::Octahedron(), kUMFRingRuleFlag, 60, 9, o);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> coord(-0.5f, 2.0f);
    std::vector<TexCoord> uv(mesh.positions.size());
    for (TexCoord& t : uv) t = TexCoord{coord(rng), coord(rng)};
    UMFTxtQuantiser q = writer::FitTxtQuantiser(uv, {11, 7});
    std::vector<UMFTxtGridPoint> grid;
    for (TexCoord t : uv) grid.push_back(writer::QuantiseTexCoord(q, t));
    writer::UMFTxtWriter txt(2, q, grid);
    writer::UMFBodyOptions options;
    options.recordsPerChunk = 7;
    writer::UMFBodyWriter w(mesh.base, mesh.records, options);
    w.AddPlug(kPlugNameTxt, &txt);
    fixtures::UMFBody body = fixtures::RenderBody(w);

    TxtCache cache;
    TxtCacheAccess access(&cache);
    for (int32_t round = 0; round < 3; ++round) {
        std::vector<int32_t> pieces;
        if (round > 0) pieces = fixtures::RandomPieces(body.bytes.size(), 9 * round, static_cast<uint64_t>(round));
        TxtRead r = Read(body, &access, pieces);
        ASSERT_TRUE(r.errors.empty()) << r.errors[0];
        EXPECT_EQ(r.texture, 2);
        ASSERT_EQ(r.texCoords.size(), uv.size());
        for (size_t i = 0; i < uv.size(); ++i) {
            TexCoord want = txt.DecodedCoordinate(static_cast<int32_t>(i));
            EXPECT_EQ(r.texCoords[i].u, want.u) << i;
            EXPECT_EQ(r.texCoords[i].v, want.v) << i;
            // Within half a grid step of the author's coordinate.
            EXPECT_NEAR(r.texCoords[i].u, uv[i].u, q.step[0] * 0.51f);
            EXPECT_NEAR(r.texCoords[i].v, uv[i].v, q.step[1] * 0.51f);
        }
    }
}

// A header that claims fewer vertices than the body creates: the body is
// refused and the arrays hold no more than the vertices that were read.
TEST(TxtPlug, MoreVerticesThanClaimedIsRefused) {
    writer::UMFSampleMesh mesh = writer::RefinedSphere(20, 8);
    HandTxtWriter txt(0);
    writer::UMFBodyWriter w(mesh.base, mesh.records, writer::UMFBodyOptions());
    w.AddPlug(kPlugNameTxt, &txt);
    w.AdjustCounts([](UMFMeshCounts& c) { c.maxVertices = c.recordCount = c.baseVertices + 5; });
    TxtRead r = Read(fixtures::RenderBody(w), nullptr);
    EXPECT_FALSE(r.errors.empty());
    EXPECT_LE(r.texCoords.size(), static_cast<size_t>(mesh.base.vertexCount + 5));
}

} // namespace
} // namespace vex
