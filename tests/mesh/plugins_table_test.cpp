// The attribute plug table: registration and ownership, the plugin table
// of a body, dispatch in table order, skip codes for plugs the reader
// lacks, and the default record slot.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "display/du_triang.h"
#include "fixtures/reader_stream.h"
#include "mesh/int_decoders.h"
#include "mesh/umf_compr_common.h"
#include "mesh/umf_mesh_builder.h"
#include "mesh/umf_plugs.h"
#include "mesh/umf_record_info.h"
#include "writer/bit_writer.h"
#include "writer/int_encoders.h"
#include "writer/stream_layout.h"
#include "writer/umf_plugs_writer.h"

namespace vex {
namespace {

// Floors for the random-table trials (about a third of what the fixed seed
// gives).
constexpr int32_t kMinRandomTablesRead = 20;
constexpr int32_t kMinRandomTablesRefused = 80;

using fixtures::ReaderStream;
using writer::BitWriter;
using writer::PlugSkipCodes;
using writer::PluginTableWriter;
using writer::StoredSkip;

// A plug that reads one packed integer per reading slot and logs every call
// as text; it counts its destructions.
class LogPlug : public UMFIPlug {
public:
    LogPlug(std::string tag, std::vector<std::string>* log, int* deaths = nullptr)
        : tag_(std::move(tag)), log_(log), deaths_(deaths) {}
    ~LogPlug() override {
        if (deaths_) ++*deaths_;
    }
    void ReadHeader(BitStream& bits, UMFMeshBuilder&, const UMFMeshCounts&) override { Log("H", bits); }
    void EndBaseMesh(BitStream& bits, UMFMeshBuilder&, const UMFMeshCounts&) override { Log("E", bits); }
    void ReadVertex(BitStream& bits, UMFMeshBuilder&, DuVertex* parent, DuVertex* vertex) override {
        Log("V" + std::to_string(parent ? parent->index : -1) + ">" + std::to_string(vertex->index), bits);
    }
    void AddFace(UMFMeshBuilder&, DuFace* face) override { log_->push_back(tag_ + ":A" + std::to_string(face->index)); }
    void ReadFace(BitStream& bits, UMFMeshBuilder&, DuFace* face) override { Log("F" + std::to_string(face->index), bits); }
    void ReadTrailer(BitStream& bits) override { Log("T", bits); }
    const char* Description() const override { return "Log Plugin"; }

private:
    void Log(const std::string& what, BitStream& bits) {
        log_->push_back(tag_ + ":" + what + "=" + std::to_string(bits.ReadPackedUInt()));
    }
    std::string tag_;
    std::vector<std::string>* log_;
    int* deaths_;
};

// A plug that keeps every default slot.
class QuietPlug : public UMFIPlug {};

struct TableFixture {
    UMFMeshBuilder builder;
    UMFMeshCounts counts;
    UMFIPlugs plugs;
    std::vector<std::string> log;
};

void ExpectErrorText(const ErrorX& e, const char* where, const char* what) {
    EXPECT_STREQ(e.where() ? e.where() : "", where ? where : "");
    EXPECT_STREQ(e.what(), what);
}

TEST(PluginsTable, EmptyTableDispatchesNothing) {
    TableFixture f;
    f.plugs.Register("c", new LogPlug("c", &f.log), true);
    BitWriter w;
    PluginTableWriter().Write(w);
    ReaderStream r(w);
    f.plugs.ReadTable(r.stream, f.builder);
    EXPECT_EQ(f.plugs.entryCount(), 0);
    DuVertex v{0, 0, -1};
    DuFace face{};
    f.plugs.ReadHeaderAll(r.stream, f.builder, f.counts);
    f.plugs.ReadVertexAll(r.stream, f.builder, nullptr, &v);
    f.plugs.ReadFaceAll(r.stream, f.builder, &face);
    f.plugs.EndBaseMeshAll(r.stream, f.builder, f.counts);
    f.plugs.ReadTrailerAll(r.stream);
    EXPECT_TRUE(f.log.empty());
    EXPECT_EQ(r.stream.Tell(), w.Tell());
    EXPECT_EQ(f.plugs.availableCount(), 1);  // unnamed plugs wait for the next flush
}

// Known plugs are called in table order; an unknown skippable plug's data
// is passed over with a different skip code at every slot, and a known plug
// listed with codes is called normally.
TEST(PluginsTable, UnknownPlugsAreSkippedByTheirCodes) {
    TableFixture f;
    int deaths = 0;
    f.plugs.Register("c", new LogPlug("c", &f.log, &deaths), true);
    f.plugs.Register("t", new LogPlug("t", &f.log, &deaths), true);

    PlugSkipCodes unknown;
    unknown.header = StoredSkip::kPackedLength;
    unknown.endBase = StoredSkip::kPackedLength4;
    unknown.vertex = StoredSkip::Fixed(3);
    unknown.face = StoredSkip::kPackedValue;
    unknown.record = StoredSkip::kNothing;
    unknown.trailer = StoredSkip::Fixed(0);
    PlugSkipCodes ignored;
    ignored.vertex = StoredSkip::Fixed(1000);
    PluginTableWriter table;
    table.Add("c");
    table.AddSkippable("zz", unknown);
    table.AddSkippable("t", ignored);

    BitWriter w;
    table.Write(w);
    auto junk = [](int bits) {
        BitWriter j;
        for (int i = 0; i < bits; ++i) j.WriteBit(i % 3 == 0);
        return j;
    };
    // Header phase: c, zz (packed length + 77 bits), t.
    w.WritePackedUInt(11);
    writer::WriteSkippableData(w, unknown.header, junk(77));
    w.WritePackedUInt(12);
    // Two vertices: c, zz (3 bits), t.
    for (uint32_t v = 0; v < 2; ++v) {
        w.WritePackedUInt(20 + v);
        writer::WriteSkippableData(w, unknown.vertex, junk(3));
        w.WritePackedUInt(30 + v);
    }
    // A face: c, zz (one packed value), t.
    w.WritePackedUInt(40);
    w.WritePackedUInt(123456);
    w.WritePackedUInt(41);
    // End of base mesh: c, zz (4-bit-sized length + 300 bits), t.
    w.WritePackedUInt(50);
    writer::WriteSkippableData(w, unknown.endBase, junk(300));
    w.WritePackedUInt(51);
    // Trailer: c, zz (0 bits), t.
    w.WritePackedUInt(60);
    w.WritePackedUInt(61);

    ReaderStream r(w);
    f.plugs.ReadTable(r.stream, f.builder);
    ASSERT_EQ(f.plugs.entryCount(), 3);
    EXPECT_STREQ(f.plugs.entry(0).name.c_str(), "c");
    EXPECT_FALSE(f.plugs.entry(0).skippable);
    EXPECT_EQ(f.plugs.entry(0).skipVertex, -1);
    EXPECT_STREQ(f.plugs.entry(1).name.c_str(), "");
    EXPECT_EQ(f.plugs.entry(1).plug, nullptr);
    EXPECT_EQ(f.plugs.entry(1).skipHeader, -8);
    EXPECT_EQ(f.plugs.entry(1).skipEndBase, -7);
    EXPECT_EQ(f.plugs.entry(1).skipVertex, 3);
    EXPECT_EQ(f.plugs.entry(1).skipFace, -6);
    EXPECT_EQ(f.plugs.entry(1).skipRecord, -5);
    EXPECT_EQ(f.plugs.entry(1).skipTrailer, 0);
    EXPECT_TRUE(f.plugs.entry(2).skippable);
    EXPECT_EQ(f.plugs.entry(2).skipVertex, 1000);
    EXPECT_EQ(f.plugs.availableCount(), 0);

    DuVertex v0{0, 0, -1}, v1{1, 0, -1};
    DuFace face{};
    face.index = 7;
    f.plugs.ReadHeaderAll(r.stream, f.builder, f.counts);
    f.plugs.ReadVertexAll(r.stream, f.builder, nullptr, &v0);
    f.plugs.ReadVertexAll(r.stream, f.builder, &v0, &v1);
    f.plugs.ReadFaceAll(r.stream, f.builder, &face);
    f.plugs.EndBaseMeshAll(r.stream, f.builder, f.counts);
    f.plugs.ReadTrailerAll(r.stream);
    EXPECT_EQ(r.stream.Tell(), w.Tell());
    std::vector<std::string> expected = {"c:H=11",    "t:H=12",    "c:V-1>0=20", "t:V-1>0=30", "c:V0>1=21",
                                         "t:V0>1=31", "c:F7=40",   "t:F7=41",    "c:E=50",     "t:E=51",
                                         "c:T=60",    "t:T=61"};
    EXPECT_EQ(f.log, expected);

    f.plugs.Flush();
    EXPECT_EQ(deaths, 2);
    EXPECT_EQ(f.plugs.entryCount(), 0);
    EXPECT_EQ(f.plugs.tableReadCount(), 0);
}

// Stored code 0 at the vertex slot: every vertex carries a length and that
// many bits; stored code 8 everywhere: the plug occupies no bits at all.
TEST(PluginsTable, LengthPrefixedAndEmptySkips) {
    TableFixture f;
    PlugSkipCodes perVertex;
    perVertex.vertex = StoredSkip::kPackedLength;
    PlugSkipCodes nothing{StoredSkip::Fixed(0), StoredSkip::Fixed(0), StoredSkip::Fixed(0),
                          StoredSkip::Fixed(0), StoredSkip::Fixed(0), StoredSkip::Fixed(0)};
    PluginTableWriter table;
    table.AddSkippable("qc", nothing);
    table.AddSkippable("future", perVertex);
    BitWriter w;
    table.Write(w);
    std::mt19937 rng(1);
    for (int v = 0; v < 5; ++v) {
        BitWriter data;
        int n = static_cast<int>(rng() % 200);
        for (int i = 0; i < n; ++i) data.WriteBit(rng() & 1);
        writer::WriteSkippableData(w, perVertex.vertex, data);
    }
    ReaderStream r(w);
    f.plugs.ReadTable(r.stream, f.builder);
    DuVertex v{0, 0, -1};
    DuFace face{};
    UMFRecordInfo info;
    f.plugs.ReadHeaderAll(r.stream, f.builder, f.counts);
    for (int i = 0; i < 5; ++i) f.plugs.ReadVertexAll(r.stream, f.builder, nullptr, &v);
    f.plugs.ReadFaceAll(r.stream, f.builder, &face);
    f.plugs.ReadRecordAll(r.stream, f.builder, info);
    f.plugs.EndBaseMeshAll(r.stream, f.builder, f.counts);
    f.plugs.ReadTrailerAll(r.stream);
    EXPECT_EQ(r.stream.Tell(), w.Tell());
}

// A plug with an arithmetic coder: its header in slot 1, one symbol per
// vertex. Its format lets readers without it pass over its data: each
// slot's data starts with its length, which the plug itself reads and checks.
class CoderPlug : public UMFIPlug {
public:
    void ReadHeader(BitStream& bits, UMFMeshBuilder&, const UMFMeshCounts&) override {
        int32_t length = static_cast<int32_t>(bits.ReadPackedUInt());
        int32_t start = bits.Tell();
        coder.FixLo(0);
        coder.ReadHeader(bits);
        EXPECT_EQ(bits.Tell() - start, length);
    }
    void ReadVertex(BitStream& bits, UMFMeshBuilder&, DuVertex*, DuVertex*) override {
        int32_t length = static_cast<int32_t>(ReadPackedUInt4(bits));
        int32_t start = bits.Tell();
        values.push_back(coder.Decode(bits));
        EXPECT_EQ(bits.Tell() - start, length);
    }
    ArithIntDecoder coder;
    std::vector<int32_t> values;
};

// Skippable data that holds coder bits: its length is known only once the
// coder is finished, so it goes into nested blocks of the layout. A reader
// with the plug decodes it, one without passes over it, both staying in step
// with the plain fields around it.
TEST(PluginsTable, SkippableBlocksHoldCoderBits) {
    PlugSkipCodes codes;
    codes.header = StoredSkip::kPackedLength;
    codes.vertex = StoredSkip::kPackedLength4;
    PluginTableWriter table;
    table.AddSkippable("ac", codes);
    writer::StreamLayout layout;
    table.Write(layout.plain());
    writer::ArithIntEncoder enc;
    enc.SetAlphabet(0, 8);
    enc.SetLoFixed(true);
    enc.WriteHeader(writer::AddSkippableBlock(layout, codes.header));
    layout.plain().WriteBits(0x2A, 6);
    std::mt19937 rng(5);
    std::vector<int32_t> values;
    for (int i = 0; i < 40; ++i) {
        values.push_back(static_cast<int32_t>(rng() % 3 ? 1 : rng() % 8));
        enc.Encode(writer::AddSkippableBlock(layout, codes.vertex), values.back());
        layout.plain().WriteBits(static_cast<uint32_t>(i), 6);
    }
    EXPECT_THROW(writer::AddSkippableBlock(layout, StoredSkip::kPackedValue), ErrorX);
    enc.Finish();
    BitWriter w;
    layout.Render(w);
    ASSERT_EQ(w.Tell(), layout.BitCount());

    for (bool withPlug : {true, false}) {
        SCOPED_TRACE(withPlug);
        TableFixture f;
        CoderPlug* plug = new CoderPlug;
        if (withPlug) f.plugs.Register("ac", plug, true);
        else delete plug;
        ReaderStream r(w);
        f.plugs.ReadTable(r.stream, f.builder);
        f.plugs.ReadHeaderAll(r.stream, f.builder, f.counts);
        EXPECT_EQ(r.stream.ReadBits(6), 0x2Au);
        DuVertex v{0, 0, -1};
        for (int i = 0; i < 40; ++i) {
            f.plugs.ReadVertexAll(r.stream, f.builder, nullptr, &v);
            ASSERT_EQ(r.stream.ReadBits(6), static_cast<uint32_t>(i));
        }
        EXPECT_EQ(r.stream.Tell(), w.Tell());
        if (withPlug) {
            EXPECT_EQ(plug->values, values);
        }
    }
}

TEST(PluginsTable, MissingPlugsThatCannotBeSkipped) {
    {
        TableFixture f;
        PluginTableWriter table;
        table.AddSkippable("q", PlugSkipCodes{});
        table.Add("nope");
        BitWriter w;
        table.Write(w);
        ReaderStream r(w);
        try {
            f.plugs.ReadTable(r.stream, f.builder);
            ADD_FAILURE() << "accepted";
        } catch (const ErrorX& e) {
            ExpectErrorText(e, nullptr, "Plugin doesn't exist and cannot be skipped");
        }
        // The failing entry was appended, without name and plug.
        ASSERT_EQ(f.plugs.entryCount(), 2);
        EXPECT_STREQ(f.plugs.entry(1).name.c_str(), "");
        EXPECT_EQ(f.plugs.entry(1).plug, nullptr);
    }
    // A name listed twice: the first takes the plug; the second is skipped
    // when skippable and refused when not.
    for (bool secondSkippable : {true, false}) {
        TableFixture f;
        f.plugs.Register("c", new LogPlug("c", &f.log), true);
        PluginTableWriter table;
        table.Add("c");
        if (secondSkippable) table.AddSkippable("c", PlugSkipCodes{});
        else table.Add("c");
        BitWriter w;
        table.Write(w);
        ReaderStream r(w);
        if (secondSkippable) {
            f.plugs.ReadTable(r.stream, f.builder);
            ASSERT_EQ(f.plugs.entryCount(), 2);
            EXPECT_NE(f.plugs.entry(0).plug, nullptr);
            EXPECT_EQ(f.plugs.entry(1).plug, nullptr);
        } else {
            EXPECT_THROW(f.plugs.ReadTable(r.stream, f.builder), ErrorX);
        }
    }
    // A name registered without a plug has nothing to call.
    {
        TableFixture f;
        EXPECT_TRUE(f.plugs.Register("c", nullptr, true));
        PluginTableWriter table;
        table.Add("c");
        BitWriter w;
        table.Write(w);
        ReaderStream r(w);
        EXPECT_THROW(f.plugs.ReadTable(r.stream, f.builder), ErrorX);
    }
}

TEST(PluginsTable, TableIsReadOncePerFlush) {
    TableFixture f;
    BitWriter w;
    PluginTableWriter().Write(w);
    PluginTableWriter().Write(w);
    PluginTableWriter().Write(w);
    ReaderStream r(w);
    f.plugs.ReadTable(r.stream, f.builder);
    EXPECT_EQ(f.plugs.tableReadCount(), 1);
    try {
        f.plugs.ReadTable(r.stream, f.builder);
        ADD_FAILURE() << "read twice";
    } catch (const ErrorX& e) {
        ExpectErrorText(e, nullptr, "UMFIPlugs: Cannot read table more than once. Flush first.");
    }
    f.plugs.Flush();
    f.plugs.ReadTable(r.stream, f.builder);
    EXPECT_EQ(f.plugs.tableReadCount(), 1);
}

TEST(PluginsTable, RegistrationAndOwnership) {
    int deaths = 0;
    std::vector<std::string> log;
    auto plug = [&](const char* tag) { return new LogPlug(tag, &log, &deaths); };
    // Borrowed by the table, like the vertex-colour plug of every mesh plug.
    std::unique_ptr<LogPlug> sharedOwner(plug("shared"));
    LogPlug* shared = sharedOwner.get();
    {
        UMFIPlugs plugs;
        EXPECT_FALSE(plugs.Register(nullptr, nullptr, false));
        EXPECT_TRUE(plugs.Register("vc", shared, false));
        LogPlug* first = plug("first");
        plugs.Register("c", first, true);
        // Replacing an owned plug deletes it; replacing a borrowed one does not.
        plugs.Register("c", plug("second"), true);
        EXPECT_EQ(deaths, 1);
        plugs.Register("vc", plug("third"), true);
        EXPECT_EQ(deaths, 1);
        // Registering the same owned plug again keeps it.
        UMFIPlug* third = plugs.Available("vc");
        plugs.Register("vc", third, true);
        EXPECT_EQ(deaths, 1);
        EXPECT_EQ(plugs.Available("vc"), third);
        EXPECT_EQ(plugs.availableCount(), 2);
        plugs.Flush();
        EXPECT_EQ(deaths, 3);  // second and third; shared is not the table's
        EXPECT_EQ(plugs.availableCount(), 0);
        plugs.Register("vc", shared, false);
        plugs.Register("m", plug("owned"), true);
    }
    EXPECT_EQ(deaths, 4);  // the destructor flushes the owned one
    int before = deaths;
    {
        UMFIPlugs plugs;
        // An owned plug under a null name is not kept, so it is deleted.
        EXPECT_FALSE(plugs.Register(nullptr, plug("lost"), true));
        EXPECT_EQ(deaths, before + 1);
    }
}

// The default record slot: extra vertices with parent V, V new read in its
// place among them, then W, the AddFace pass and the ReadFace pass.
TEST(PluginsTable, DefaultRecordSlotOrder) {
    struct Case {
        bool vIsNew;
        int32_t v;
        std::vector<int32_t> extra;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {false, 2, {}, {"p:V2>9", "p:A4", "p:A5", "p:F4", "p:F5"}},
        {false, 2, {6, 7}, {"p:V2>6", "p:V2>7", "p:V2>9", "p:A4", "p:A5", "p:F4", "p:F5"}},
        {true, 7, {5, 6, 8}, {"p:V-1>5", "p:V-1>6", "p:V-1>7", "p:V7>8", "p:V7>9", "p:A4", "p:A5", "p:F4", "p:F5"}},
        {true, 5, {6}, {"p:V-1>5", "p:V5>6", "p:V5>9", "p:A4", "p:A5", "p:F4", "p:F5"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> log;
        // Each reading slot reads one packed integer (the bits are zeros).
        LogPlug p("p", &log);
        std::vector<DuVertex> vertices(10);
        for (int32_t i = 0; i < 10; ++i) vertices[i] = DuVertex{i, 0, -1};
        DuFace f4{}, f5{};
        f4.index = 4;
        f5.index = 5;
        UMFRecordInfo info;
        info.V = &vertices[c.v];
        info.W = &vertices[9];
        info.vIsNew = c.vIsNew;
        for (int32_t x : c.extra) info.extraVertices.Append(&vertices[x]);
        info.newFaces.Append(&f4);
        info.newFaces.Append(&f5);
        BitWriter w;
        w.WriteBits(0, 30);
        w.WriteBits(0, 30);
        ReaderStream r(w);
        UMFMeshBuilder builder;
        p.UMFIPlug::ReadRecord(r.stream, builder, info);
        for (std::string& s : log) s = s.substr(0, s.find('='));
        EXPECT_EQ(log, c.expected);
    }
    QuietPlug quiet;
    EXPECT_STREQ(quiet.Description(), "No Description");
    EXPECT_EQ(quiet.data, 0u);
}

TEST(PluginsTable, PackedUInt4AndSkipCodeShapes) {
    BitWriter w;
    const uint32_t values[] = {0, 1, 2, 3, 100, 16383, 32767};
    for (uint32_t v : values) writer::WritePackedUInt4(w, v);
    ReaderStream r(w);
    for (uint32_t v : values) EXPECT_EQ(ReadPackedUInt4(r.stream), v);
    EXPECT_EQ(r.stream.Tell(), w.Tell());
    BitWriter out, five;
    five.WriteBits(3, 5);
    EXPECT_THROW(writer::WritePackedUInt4(out, 32768), ErrorX);
    EXPECT_THROW(writer::WriteSkippableData(out, StoredSkip::Fixed(4), five), ErrorX);
    EXPECT_THROW(writer::WriteSkippableData(out, StoredSkip::kNothing, five), ErrorX);
    EXPECT_THROW(writer::WriteSkippableData(out, StoredSkip::kPackedValue, five), ErrorX);
    EXPECT_NO_THROW(writer::WriteSkippableData(out, StoredSkip::Fixed(5), five));
}

// Truncated tables, impossible string lengths and skip lengths beyond the
// data all end in errors.
TEST(PluginsTable, HostileTablesAndSkipsFail) {
    {
        TableFixture f;
        BitWriter w;
        w.WritePackedUInt(0x7FFFFFFF);  // count far beyond the data
        w.WriteString("x", false);
        w.WriteBit(true);
        ReaderStream r(w);
        EXPECT_THROW(f.plugs.ReadTable(r.stream, f.builder), ErrorX);
    }
    {
        TableFixture f;
        BitWriter w;
        w.WritePackedUInt(1);
        w.WritePackedUInt(1000000);  // string length beyond the data
        ReaderStream r(w);
        EXPECT_THROW(f.plugs.ReadTable(r.stream, f.builder), ErrorX);
    }
    {
        TableFixture f;
        PlugSkipCodes huge;
        huge.header = StoredSkip::Fixed(0x7FFFFFF0);
        huge.vertex = StoredSkip::kPackedLength;
        PluginTableWriter table;
        table.AddSkippable("big", huge);
        BitWriter w;
        table.Write(w);
        w.WritePackedUInt(0x7FFFFFFF);
        ReaderStream r(w);
        f.plugs.ReadTable(r.stream, f.builder);
        EXPECT_THROW(f.plugs.ReadHeaderAll(r.stream, f.builder, f.counts), BitStreamX);
        DuVertex v{0, 0, -1};
        EXPECT_THROW(f.plugs.ReadVertexAll(r.stream, f.builder, nullptr, &v), BitStreamX);
    }
    // Random tables: errors or entries, never more entries than listed.
    std::mt19937 rng(12);
    int32_t tablesRead = 0, refused = 0;
    for (int trial = 0; trial < 300; ++trial) {
        TableFixture f;
        f.plugs.Register("c", new QuietPlug, true);
        BitWriter w;
        w.WritePackedUInt(rng() % 6);
        for (int i = 0; i < 40; ++i) w.WriteBits(rng(), 32);
        ReaderStream r(w);
        try {
            f.plugs.ReadTable(r.stream, f.builder);
            ++tablesRead;
            f.plugs.ReadHeaderAll(r.stream, f.builder, f.counts);
            f.plugs.ReadTrailerAll(r.stream);
        } catch (const ErrorX&) {
            ++refused;
        }
        EXPECT_LE(f.plugs.entryCount(), 5);
    }
    // Both outcomes occur: the trials reach past the table, and refuse.
    EXPECT_GE(tablesRead, kMinRandomTablesRead);
    EXPECT_GE(refused, kMinRandomTablesRefused);
}

} // namespace
} // namespace vex
