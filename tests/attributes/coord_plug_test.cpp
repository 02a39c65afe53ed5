// The coordinate plug: quantiser header, absolute and difference codes, and
// positions computed exactly as min + q * step in double precision from the
// single-precision min and step, rounded once.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "attributes/coord_plug.h"
#include "fixtures/umf_body_fixture.h"
#include "writer/coord_writer.h"
#include "writer/int_encoders.h"

namespace vex {
namespace {

using writer::UMFGridPoint;

// The position of grid coordinate q, written out independently of the plug.
float Expected(float min, float max, int32_t bits, int64_t q) {
    float step = (max - min) / static_cast<float>((1u << bits) - 1u);
    return static_cast<float>(static_cast<double>(min) + static_cast<double>(q) * static_cast<double>(step));
}

struct GridBody {
    fixtures::UMFBody body;
    std::vector<UMFGridPoint> grid;
};

// The topology of `mesh` with the given quantiser and grid points.
GridBody WriteGridBody(const writer::UMFSampleMesh& mesh, const UMFQuantiser& quantiser, std::vector<UMFGridPoint> grid) {
    writer::UMFCoordWriter coords(quantiser, grid);
    writer::UMFBodyOptions options;
    options.flags = mesh.headerFlags;
    options.recordsPerChunk = 4;
    writer::UMFBodyWriter w(mesh.base, mesh.records, options);
    w.AddPlug(kPlugNameCoord, &coords);
    GridBody result;
    result.body = fixtures::RenderBody(w);
    result.grid = std::move(grid);
    return result;
}

UMFQuantiser Quantiser(std::array<float, 3> min, std::array<float, 3> max, std::array<int32_t, 3> bits) {
    UMFQuantiser q;
    for (int32_t a = 0; a < 3; ++a) {
        q.min[a] = min[a];
        q.max[a] = max[a];
        q.bits[a] = bits[a];
    }
    q.Derive();
    return q;
}

const UMFICoordPlug* CoordPlug(fixtures::UMFPlugHarness& h) {
    const UMFIPlugs& table = h.plug().plugTable();
    for (int32_t i = 0; i < table.entryCount(); ++i)
        if (auto* p = dynamic_cast<const UMFICoordPlug*>(table.entry(i).plug)) return p;
    return nullptr;
}

TEST(CoordPlug, PositionsUseTheSinglePrecisionStep) {
    // With min -1, max 1 and 2 bits the step is the float 0.6666667, so grid
    // point 2 is 0.33333337, not the float nearest to 1/3.
    UMFQuantiser q = Quantiser({-1, -1, -1}, {1, 1, 1}, {2, 2, 2});
    EXPECT_EQ(q.maxq[0], 3);
    EXPECT_EQ(q.step[0], 0.6666667f);
    EXPECT_EQ(q.Position(0, 2), 0.33333337f);
    EXPECT_NE(q.Position(0, 2), 1.0f / 3.0f);

    writer::UMFSampleMesh mesh = writer::RefinedSphere(0, 41);
    std::vector<UMFGridPoint> grid(mesh.positions.size(), UMFGridPoint{{2, 0, 3}});
    fixtures::UMFReadResult r = fixtures::ReadBlocking(WriteGridBody(mesh, q, grid).body);
    ASSERT_EQ(r.positions.size(), mesh.positions.size());
    EXPECT_EQ(r.positions[0].x, 0.33333337f);
    EXPECT_EQ(r.positions[0].y, -1.0f);
    EXPECT_EQ(r.positions[0].z, Expected(-1, 1, 2, 3));
}

TEST(CoordPlug, EveryVertexExactlyOnItsGridPoint) {
    writer::UMFRandomRecordOptions o;
    o.generalShare = 0.6;
    o.newVertexShare = 0.5;
    o.flipShare = 0.2;
    writer::UMFSampleMesh mesh = writer::RandomRecordsMesh(writer::Octahedron(), kUMFRingRuleFlag, 80, 42, o);
    const std::array<float, 3> min = {-3.7f, 0.125f, -1e-3f};
    const std::array<float, 3> max = {12.9f, 0.126f, 5e4f};
    const std::array<int32_t, 3> bits = {7, 14, 22};
    UMFQuantiser q = Quantiser(min, max, bits);
    std::mt19937 rng(43);
    std::vector<UMFGridPoint> grid(mesh.positions.size());
    for (UMFGridPoint& p : grid)
        for (int32_t a = 0; a < 3; ++a) p.q[a] = static_cast<int32_t>(rng() % (static_cast<uint32_t>(q.maxq[a]) + 1));
    GridBody written = WriteGridBody(mesh, q, grid);

    fixtures::UMFPlugHarness h;
    h.ReadBlocking(written.body);
    fixtures::UMFReadResult r = h.Result();
    ASSERT_TRUE(r.errors.empty()) << fixtures::Describe(r);
    const UMFICoordPlug* plug = CoordPlug(h);
    ASSERT_NE(plug, nullptr);
    ASSERT_EQ(plug->gridPoints().count(), static_cast<int32_t>(grid.size()));
    ASSERT_EQ(r.positions.size(), grid.size());
    for (size_t v = 0; v < grid.size(); ++v) {
        for (int32_t a = 0; a < 3; ++a) EXPECT_EQ(plug->gridPoints()[static_cast<int32_t>(v)].q[a], grid[v].q[a]) << v;
        EXPECT_EQ(r.positions[v].x, Expected(min[0], max[0], bits[0], grid[v].q[0])) << v;
        EXPECT_EQ(r.positions[v].y, Expected(min[1], max[1], bits[1], grid[v].q[1])) << v;
        EXPECT_EQ(r.positions[v].z, Expected(min[2], max[2], bits[2], grid[v].q[2])) << v;
    }
}

TEST(CoordPlug, GridEdgesAndPointsOutsideTheBox) {
    // One bit: grid points 0 and 1 are the box's two faces. A split vertex
    // whose difference leads past maxq lies outside the box, unclamped.
    UMFQuantiser q = Quantiser({0.1f, -2, 5}, {0.7f, 2, 5}, {1, 3, 0});
    EXPECT_EQ(q.Position(0, 1), 0.7f);
    writer::UMFSampleMesh mesh = writer::RefinedSphere(2, 44);
    std::vector<UMFGridPoint> grid(mesh.positions.size(), UMFGridPoint{{1, 7, 0}});
    grid[0] = UMFGridPoint{{0, 0, 0}};
    // Both records' new vertices lie beyond the box, reached by differences.
    grid[6] = UMFGridPoint{{2, 8, 0}};
    grid[7] = UMFGridPoint{{3, 9, 0}};
    fixtures::UMFReadResult r = fixtures::ReadBlocking(WriteGridBody(mesh, q, grid).body);
    ASSERT_TRUE(r.errors.empty()) << fixtures::Describe(r);
    EXPECT_EQ(r.positions[0].x, 0.1f);
    EXPECT_EQ(r.positions[1].x, 0.7f);
    // The float step makes the top grid point miss max by an ulp.
    EXPECT_EQ(r.positions[1].y, Expected(-2, 2, 3, 7));
    EXPECT_EQ(r.positions[6].x, Expected(0.1f, 0.7f, 1, 2));
    EXPECT_GT(r.positions[7].y, 2.0f);
    EXPECT_EQ(r.positions[7].y, Expected(-2, 2, 3, 9));
    // An axis of 0 bits has the single grid point min.
    for (const Vector3& p : r.positions) EXPECT_EQ(p.z, 5.0f);
}

// A coordinate header whose first delta alphabet is empty.
class BrokenCoordHeader : public writer::UMFPlugWriter {
public:
    void WriteHeader(writer::StreamLayout& layout, const UMFMeshCounts&) override {
        writer::BitWriter& out = layout.plain();
        for (int i = 0; i < 6; ++i) out.WriteFloat(0.0f);
        for (int i = 0; i < 3; ++i) out.WriteBits(4, UMFQuantiser::kBitsFieldWidth);
        writer::WritePackedSInt(out, 0);
        out.WritePackedUInt(0);
    }
};

TEST(CoordPlug, EmptyRangeAlphabetIsACorruptedHeader) {
    writer::UMFSampleMesh mesh = writer::RefinedSphere(0, 45);
    BrokenCoordHeader broken;
    writer::UMFBodyWriter w(mesh.base, mesh.records, writer::UMFBodyOptions());
    w.AddPlug(kPlugNameCoord, &broken);
    fixtures::UMFReadResult r = fixtures::ReadBlocking(fixtures::RenderBody(w));
    EXPECT_EQ(r.errors, std::vector<std::string>{"Range Decoder: Corrupted header"});
    EXPECT_FALSE(r.hasMesh);
}

TEST(CoordPlug, FactoryRegistersAnOwnedPlugWithTheOutput) {
    RFIMeshFileBase file;
    RefPtr<RFIUMFPlug> plug(new RFIUMFPlug());
    plug->SetStreamedFile(&file);
    file.AddAttributeFactory(new UMFCoordFactory());
    plug->BeginRead();
    auto* coord = dynamic_cast<UMFICoordPlug*>(plug->plugTable().Available(kPlugNameCoord));
    ASSERT_NE(coord, nullptr);
    EXPECT_STREQ(coord->Description(), "Coordinate Plugin");
}

} // namespace
} // namespace vex
