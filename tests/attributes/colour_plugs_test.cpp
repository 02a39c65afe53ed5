// Face and vertex colours: the packed words from hand-assembled one-symbol
// headers, the parent differences, bounds on damaged data, and whole
// bodies whose colours must stay per vertex and per face at every level of
// detail and after a record that is taken back.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "attributes/face_color_plug.h"
#include "display/du_trans.h"
#include "display/du_triang.h"
#include "display/virt_history.h"
#include "fixtures/error_text.h"
#include "fixtures/reader_stream.h"
#include "fixtures/umf_body_fixture.h"
#include "mesh/umf_mesh_builder.h"
#include "mesh/umf_record_info.h"
#include "mesh/vert_color_plug.h"
#include "writer/color_writer.h"
#include "writer/int_encoders.h"

namespace vex {
namespace {

// Compared as a whole string, so a refusal for a different reason fails the test.
constexpr const char* kCorrupt = "UMF Reader: File is corrupt";

// One arithmetic decoder header, field by field: signed lo, packed count,
// packed budget. A budget of 0 makes the decoder pull no bits, and one
// symbol decodes as lo without any.
void OneSymbolHeader(writer::BitWriter& out, int32_t lo) {
    // Signed because a colour difference may be negative, such as the -16 used below.
    writer::WritePackedSInt(out, lo);
    // In the code that BitStream::ReadPackedUInt reads, the values 1 and 0 each take just the
    // 5-bit size field.
    out.WritePackedUInt(1);  // count
    out.WritePackedUInt(0);  // budget
}

// The index is what ties a vertex to its entry in vertexColors, so the tests vary nothing else.
DuVertex Vertex(int32_t index) { return DuVertex{index, 0, -1}; }

// ---------------------------------------------------------------- vertex colours by hand

struct VertHeader {
    // Differences from the parent's channels, in the order red, green, blue; used when ReadVertex
    // gets a parent.
    int32_t d[3];
    // Absolute channels in the same order, used for a vertex without a parent.
    int32_t a[3];
};

// Binds a vertex colour plug to a unit of its own and prepares the headers in out. A test wraps
// out in a stream and calls ReadHeader before the first ReadVertex. Each symbol stream has one
// possible value, so the same difference or absolute code applies to each vertex read.
struct VertPlugRig {
    DuTrans unit;
    UMFIVertColorPlug plug;
    UMFMeshBuilder builder;
    UMFMeshCounts counts;
    writer::BitWriter out;

    explicit VertPlugRig(const VertHeader& h) {
        plug.SetOutput(&unit);
        // The three difference headers come first and the three absolute ones after them; swapping
        // the loops would exchange the two sets of values in the plug.
        for (int32_t v : h.d) OneSymbolHeader(out, v);
        for (int32_t v : h.a) OneSymbolHeader(out, v);
        counts.maxVertices = 8;
    }
};

// Red sits in the lowest byte: 48/32/16 is 0x30/0x20/0x10 and packs to 0x00102030. The chain v0,
// v1, v2 shows that a child builds on its parent's finished colour and not on the base vertex.
TEST(VertColorPlug, BaseVertexUsesAbsoluteCodesAndWUsesDifferences) {
    // Parent 48/32/16 with differences -16, 0, +16 gives 32/32/32.
    VertPlugRig rig({{-16, 0, 16}, {48, 32, 16}});
    fixtures::MarkedStream s(rig.out);
    rig.plug.ReadHeader(s.bits(), rig.builder, rig.counts);
    DuVertex v0 = Vertex(0), v1 = Vertex(1), v2 = Vertex(2);
    rig.plug.ReadVertex(s.bits(), rig.builder, nullptr, &v0);
    rig.plug.ReadVertex(s.bits(), rig.builder, &v0, &v1);
    rig.plug.ReadVertex(s.bits(), rig.builder, &v1, &v2);
    ASSERT_EQ(rig.unit.vertexColors.count(), 3);
    EXPECT_EQ(rig.unit.vertexColors[0], 0x00102030u);
    EXPECT_EQ(rig.unit.vertexColors[1], 0x00202020u);
    EXPECT_EQ(rig.unit.vertexColors[2], 0x00302010u);  // 16/32/48 from 32/32/32
    // Decoding the vertices takes no bits, so the stream must stand right behind the six headers.
    EXPECT_TRUE(s.AtMarker());
}

// Channels are not clamped or masked after the addition. The expected words pin down how a sum
// below 0 or above 255 runs into the neighbouring bits, so a change that cuts each channel to 8
// bits would fail here.
TEST(VertColorPlug, SumsOutsideTheChannelSpillAsWrittenInTwosComplement) {
    struct Case {
        VertHeader header;
        uint32_t child;
    };
    const Case cases[] = {
        // red 250 + 10 = 0x104 carries into green; blue 255 + 1 = 0x100 into bit 24.
        {{{10, 0, 1}, {250, 0, 255}}, 0x01000104u},
        // red 5 - 10 = -5 sets every bit above it.
        {{{-10, 0, 0}, {5, 0, 0}}, 0xFFFFFFFBu},
        // green 0 - 1 = -1: all of bits 8-31, red kept.
        {{{0, -1, 0}, {7, 0, 0}}, 0xFFFFFF07u},
    };
    for (const Case& c : cases) {
        VertPlugRig rig(c.header);
        fixtures::MarkedStream s(rig.out);
        rig.plug.ReadHeader(s.bits(), rig.builder, rig.counts);
        DuVertex v0 = Vertex(0), v1 = Vertex(1);
        rig.plug.ReadVertex(s.bits(), rig.builder, nullptr, &v0);
        rig.plug.ReadVertex(s.bits(), rig.builder, &v0, &v1);
        // The word goes into the failure message in hex to tell which row failed.
        EXPECT_EQ(rig.unit.vertexColors[1], c.child) << std::hex << c.child;
    }
}

// Only vertex 0 gets a colour. A parent with index 5 has no entry yet and one with index -1 can
// never have one, so both must be refused before the colour array is indexed with them.
TEST(VertColorPlug, RefusesParentsAndVerticesWithoutTheirColour) {
    VertPlugRig rig({{0, 0, 0}, {1, 2, 3}});
    fixtures::MarkedStream s(rig.out);
    rig.plug.ReadHeader(s.bits(), rig.builder, rig.counts);
    DuVertex v0 = Vertex(0), v1 = Vertex(1), v5 = Vertex(5), bad = Vertex(-1);
    rig.plug.ReadVertex(s.bits(), rig.builder, nullptr, &v0);
    EXPECT_EQ(fixtures::CaughtErrorText([&] { rig.plug.ReadVertex(s.bits(), rig.builder, &v5, &v1); }), kCorrupt);
    EXPECT_EQ(fixtures::CaughtErrorText([&] { rig.plug.ReadVertex(s.bits(), rig.builder, &bad, &v1); }), kCorrupt);
    // Entry i belongs to vertex i: vertex 5 cannot come second.
    EXPECT_EQ(fixtures::CaughtErrorText([&] { rig.plug.ReadVertex(s.bits(), rig.builder, &v0, &v5); }), kCorrupt);
    // The three refused calls must not have appended anything.
    EXPECT_EQ(rig.unit.vertexColors.count(), 1);
}

// A damaged header may claim any vertex count. Here it claims the largest 32-bit signed value, and
// the plug must still reserve no more than kMaxUpFrontVertices entries.
TEST(VertColorPlug, RoomUpFrontIsBoundedWhateverTheHeaderClaims) {
    VertPlugRig rig({{0, 0, 0}, {1, 2, 3}});
    rig.counts.maxVertices = 0x7FFFFFFF;
    // A leftover entry from before the header; ReadHeader has to drop it, or vertex 0 would no
    // longer be entry 0.
    rig.unit.vertexColors.Append(0xABCDEF);
    fixtures::MarkedStream s(rig.out);
    rig.plug.ReadHeader(s.bits(), rig.builder, rig.counts);
    EXPECT_EQ(rig.unit.vertexColors.count(), 0);
    EXPECT_LE(rig.unit.vertexColors.capacity(), static_cast<int32_t>(kMaxUpFrontVertices));
}

// ---------------------------------------------------------------- face colours by hand

TEST(FaceColorPlug, WordsFromHandAssembledHeaders) {
    // In each row the word holds x as red, x - y as green and x - z as blue. For the first row
    // that is 200, 200 - 50 = 150 and 200 - 200 = 0, giving 0x000096C8.
    struct Case {
        int32_t x, y, z;
        uint32_t word;
    };
    const Case cases[] = {
        {200, 50, 200, 0x000096C8u},   // red 200, green 150, blue 0
        {255, 0, 0, 0x00FFFFFFu},      // white
        {0, 0, 0, 0x00000000u},        // black
        {10, 20, 10, 0xFFFFF60Au},     // green -10 spills over bits 8-31
        {300, 300, 300, 0x0000012Cu},  // red 300 reaches into green's lowest bit
    };
    for (const Case& c : cases) {
        DuTrans unit;
        UMFIFaceColorPlug plug;
        plug.SetObject(&unit);
        UMFMeshBuilder builder;
        UMFMeshCounts counts;
        writer::BitWriter out;
        OneSymbolHeader(out, c.x);
        OneSymbolHeader(out, c.y);
        OneSymbolHeader(out, c.z);
        fixtures::MarkedStream s(out);
        plug.ReadHeader(s.bits(), builder, counts);
        // The colour word must lie behind the fixed part of the face record, or writing it would
        // overwrite the face's own fields.
        EXPECT_GE(unit.faceColorOffset, kFaceRecordBytes);
        builder.mesh()->Prepare();
        builder.ReserveStorage(4, 4, 4, 4);
        DuFace* f = builder.CreateFace();
        plug.ReadFace(s.bits(), builder, f);
        EXPECT_EQ(*builder.mesh()->FaceWords(f, unit.faceColorOffset), c.word) << std::hex << c.word;
        EXPECT_TRUE(s.AtMarker());
    }
}

// The missing unit must be noticed before the plug enters the table. The count and the lookup by
// name together show that no half-finished registration is left behind.
TEST(FaceColorPlug, FactoryRefusesAMissingUnitAndRegistersNothing) {
    RFIUMFPlug umf;
    int32_t before = umf.plugTable().availableCount();
    EXPECT_EQ(fixtures::CaughtErrorText([&] { UMFFaceColorFactory().Install(umf, nullptr); }), "Unknown: no obj");
    EXPECT_EQ(umf.plugTable().availableCount(), before);
    EXPECT_EQ(umf.plugTable().Available(kPlugNameFaceColor), nullptr);
}

// ---------------------------------------------------------------- whole bodies

struct ColourMesh {
    writer::UMFSampleMesh mesh;
    // Indexed by vertex index.
    std::vector<uint32_t> vertexColors;
    // Indexed by DuFace::index, not by the place of a face in the face list.
    std::vector<uint32_t> faceColors;
};

// Grows an octahedron by random records and gives each vertex and face a random colour. The same
// seed gives the same colours, so a failure can be repeated.
ColourMesh RandomColourMesh(int32_t records, uint64_t seed) {
    writer::UMFRandomRecordOptions o;
    o.generalShare = 0.6;
    o.newVertexShare = 0.5;
    o.flipShare = 0.3;
    ColourMesh m;
    m.mesh = writer::RandomRecordsMesh(writer::Octahedron(), kUMFRingRuleFlag, records, seed, o);
    std::mt19937 rng(static_cast<uint32_t>(seed));
    // The mask keeps bits 24 to 31 clear, so these colours are plain words with three channels of
    // 0 to 255.
    for (size_t i = 0; i < m.mesh.positions.size(); ++i) m.vertexColors.push_back(rng() & 0xFFFFFFu);
    for (int32_t i = 0; i < m.mesh.fullFaceCount; ++i) m.faceColors.push_back(rng() & 0xFFFFFFu);
    return m;
}

// Coordinates, then the colour plugs the flags ask for; adjust may add
// plugs behind them or change the counts.
fixtures::UMFBody WriteColourBody(const ColourMesh& m, bool vertex, bool face,
                                  const std::function<void(writer::UMFBodyWriter&)>& adjust = nullptr) {
    // The quantiser is fitted twice from the same arguments, so the positions are quantised by the
    // same rule that the coordinate writer is given.
    writer::UMFCoordWriter coords(writer::UMFCoordWriter::FitQuantiser(m.mesh.positions, {10, 10, 10}),
                                  writer::UMFCoordWriter::Quantise(
                                      writer::UMFCoordWriter::FitQuantiser(m.mesh.positions, {10, 10, 10}),
                                      m.mesh.positions));
    writer::UMFVertColorWriter vc(m.vertexColors);
    writer::UMFFaceColorWriter fc(m.faceColors);
    writer::UMFBodyOptions options;
    options.flags = m.mesh.headerFlags;
    options.recordsPerChunk = 5;
    writer::UMFBodyWriter w(m.mesh.base, m.mesh.records, options);
    // The body writer is handed addresses of locals, so the body must be rendered before this
    // function returns.
    w.AddPlug(kPlugNameCoord, &coords);
    if (vertex) w.AddPlug(kPlugNameVertColor, &vc);
    if (face) w.AddPlug(kPlugNameFaceColor, &fc);
    // Runs last, so that a plug added here stands behind the colour plugs; the failing-record test
    // depends on that order.
    if (adjust) adjust(w);
    return fixtures::RenderBody(w);
}

// Every face in use carries its own colour; every vertex in use has its entry.
void ExpectColoursInPlace(const DuTrans& unit, const ColourMesh& m, const std::string& at) {
    // A failed ASSERT in this helper leaves only the helper, and the calling test goes on. The
    // text in at tells which step failed.
    const DuTriang& t = *unit.triangulation;
    // Just a lower bound: at an early history position there may be entries for vertices that are
    // not in use.
    ASSERT_GE(unit.vertexColors.count(), t.vertexCount()) << at;
    for (int32_t v = 0; v < t.vertexCount(); ++v)
        ASSERT_EQ(unit.vertexColors[v], m.vertexColors[static_cast<size_t>(v)]) << at << " vertex " << v;
    // An offset of 0 is what a unit without face colours has, so it has to be ruled out before the
    // words are read.
    ASSERT_GT(unit.faceColorOffset, 0) << at;
    for (DuFace* f = t.faceList(); f; f = t.NextFace(f))
        ASSERT_EQ(*t.FaceWords(f, unit.faceColorOffset), m.faceColors[static_cast<size_t>(f->index)])
            << at << " face " << f->index;
}

// Runs the same body twice, first read in one blocking pass and then fed in random pieces, so that
// colours cannot depend on where the input happens to be cut.
TEST(ColourPlugs, EveryVertexAndFaceKeepsItsColourAtEveryHistoryPosition) {
    ColourMesh m = RandomColourMesh(60, 51);
    fixtures::UMFBody body = WriteColourBody(m, true, true);
    for (int32_t fed = 0; fed < 2; ++fed) {
        fixtures::UMFPlugHarness h;
        if (fed) h.Feed(body, fixtures::RandomPieces(body.bytes.size(), 9, 52));
        else h.ReadBlocking(body);
        ASSERT_TRUE(h.errors().empty()) << h.errors()[0];
        DuTrans* unit = h.plug().LockOutput(true);
        ASSERT_NE(unit, nullptr);
        ASSERT_EQ(unit->vertexColors.count(), static_cast<int32_t>(m.vertexColors.size()));
        ExpectColoursInPlace(*unit, m, "full");
        VirtHistory* history = unit->History();
        ASSERT_NE(history, nullptr);
        // Down record by record, then back up in a few jumps.
        for (int32_t p = history->RecordCount(); p >= 0; --p) {
            // The loop includes both ends: 60 records make 61 positions, with position 0 as the
            // base mesh.
            history->SetPosition(p);
            ExpectColoursInPlace(*unit, m, "down to " + std::to_string(p));
        }
        // The unit stands at 0 here. The jumps go up to 17, back to 3, then to 44 and to the full
        // 60, so steps over many records are tried in both directions.
        for (int32_t p : {17, 3, 44, 60}) {
            history->SetPosition(p);
            ExpectColoursInPlace(*unit, m, "up to " + std::to_string(p));
        }
        h.plug().UnlockOutput();
    }
}

TEST(ColourPlugs, ABodyWithoutColourPlugsLeavesTheUnitWithoutColours) {
    ColourMesh m = RandomColourMesh(10, 53);
    fixtures::UMFPlugHarness h;
    h.ReadBlocking(WriteColourBody(m, false, false));
    ASSERT_TRUE(h.errors().empty()) << h.errors()[0];
    DuTrans* unit = h.plug().LockOutput(true);
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(unit->vertexColors.count(), 0);
    EXPECT_EQ(unit->faceColorOffset, 0);
    // The unit's own vertex-colour plug was offered but never taken.
    EXPECT_EQ(h.plug().plugTable().Available(kPlugNameVertColor), &h.plug().vertColorPlug());
    // The plug is bound to the unit even though the body never names it, so an empty colour array
    // is the only sign that no colours came.
    EXPECT_EQ(h.plug().vertColorPlug().output(), unit);
    h.plug().UnlockOutput();
}

TEST(ColourPlugs, OneColourCostsAlmostNoBits) {
    ColourMesh m = RandomColourMesh(40, 54);
    // Both bodies share the same mesh, so the difference of their sizes is the cost of the colours
    // alone.
    fixtures::UMFBody plain = WriteColourBody(m, false, false);
    // With one colour throughout, each difference is 0 and each symbol stream has a single value:
    // three difference and three absolute streams for the vertices, and three streams for the
    // faces.
    for (uint32_t& c : m.vertexColors) c = 0x336699;
    for (uint32_t& c : m.faceColors) c = 0x336699;
    fixtures::UMFBody coloured = WriteColourBody(m, true, true);
    // Nine one-symbol headers and the table entries; nothing per element.
    EXPECT_LT(coloured.bits - plain.bits, 400) << coloured.bits << " vs " << plain.bits;
    fixtures::UMFPlugHarness h;
    h.ReadBlocking(coloured);
    ASSERT_TRUE(h.errors().empty()) << h.errors()[0];
    DuTrans* unit = h.plug().LockOutput(true);
    ExpectColoursInPlace(*unit, m, "one colour");
    h.plug().UnlockOutput();
}

// A plug behind the colour plugs that fails inside record number `failAt`,
// after the colours of that record were read.
class FailingPlug : public UMFIPlug {
public:
    explicit FailingPlug(int32_t failAt) : failAt_(failAt) {}
    void ReadRecord(BitStream&, UMFMeshBuilder&, UMFRecordInfo&) override {
        // Counts from 0 and compares before the increment: with failAt 12, records 0 to 11 pass
        // and the thirteenth throws.
        if (records_++ == failAt_) throw ErrorX("test", "damaged datum");
    }

private:
    int32_t failAt_;
    // Records seen so far, including the one that throws.
    int32_t records_ = 0;
};

class FailingFactory : public UMFPlugFactory {
public:
    explicit FailingFactory(int32_t failAt) : failAt_(failAt) {}
    void Install(RFIUMFPlug& umfPlug, DuTrans*) override {
        // The name must match the one the body's writer uses, or the reader would not find this
        // plug for that entry.
        umfPlug.plugTable().Register("zz", new FailingPlug(failAt_), true);
    }

private:
    int32_t failAt_;
};

// The colours of the failing record have already been read when the error comes. Taking the record
// back must not leave them on the wrong vertex or face, nor disturb the colours of the records
// before it.
TEST(ColourPlugs, ARecordTakenBackLeavesEveryColourWithItsVertexAndFace) {
    ColourMesh m = RandomColourMesh(30, 55);
    writer::UMFPlugWriter nothing;  // "zz" writes no data
    fixtures::UMFBody body = WriteColourBody(m, true, true, [&](writer::UMFBodyWriter& w) { w.AddPlug("zz", &nothing); });
    constexpr int32_t kFailAt = 12;
    fixtures::UMFPlugHarness h;
    // Has to come before the read, so that the plug is known when the body names it.
    h.AddFactory(new FailingFactory(kFailAt));
    h.ReadBlocking(body);
    ASSERT_EQ(h.errors().size(), 1u);
    EXPECT_EQ(h.errors()[0], "test: damaged datum");
    DuTrans* unit = h.plug().LockOutput(true);
    ASSERT_NE(unit, nullptr);
    VirtHistory* history = unit->History();
    ASSERT_NE(history, nullptr);
    // The twelve complete records stay; the one that failed is not counted.
    EXPECT_EQ(history->RecordCount(), kFailAt);
    ExpectColoursInPlace(*unit, m, "after the failed record");
    // Visits positions 12, 7 and 2.
    for (int32_t p = kFailAt; p >= 0; p -= 5) {
        history->SetPosition(p);
        ExpectColoursInPlace(*unit, m, "back to " + std::to_string(p));
    }
    h.plug().UnlockOutput();
}

// The header allows four vertices fewer than the records create. Reading must stop with one error,
// and the part built up to then must stay usable, with its colours intact.
TEST(ColourPlugs, MoreVerticesThanTheHeaderAllowsAreRefusedWithColoursInPlace) {
    ColourMesh m = RandomColourMesh(30, 56);
    const int32_t full = static_cast<int32_t>(m.vertexColors.size());
    constexpr int32_t kMissing = 4;
    fixtures::UMFBody body = WriteColourBody(m, true, true, [&](writer::UMFBodyWriter& w) {
        // Changes the count alone; the records and colours are still written for the full mesh.
        w.AdjustCounts([&](UMFMeshCounts& c) { c.maxVertices = static_cast<uint32_t>(full - kMissing); });
    });
    fixtures::UMFPlugHarness h;
    h.ReadBlocking(body);
    ASSERT_EQ(h.errors().size(), 1u);
    EXPECT_EQ(h.errors()[0], kCorrupt);
    DuTrans* unit = h.plug().LockOutput(true);
    ASSERT_NE(unit, nullptr);
    // Checked for the mesh and for the colour array separately, since each could outgrow the limit
    // on its own.
    EXPECT_LE(unit->triangulation->vertexCount(), full - kMissing);
    EXPECT_LE(unit->vertexColors.count(), full - kMissing);
    ExpectColoursInPlace(*unit, m, "refused");
    h.plug().UnlockOutput();
}

}  // namespace
}  // namespace vex
