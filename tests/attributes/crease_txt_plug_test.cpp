// The multiple-material plug: groups with materials and textures, per-face
// groups and per-corner coordinates, moved faces' corners at W with their
// old words kept for the history, and flips taken back while a record is
// read and applied again with the corner words.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "attributes/crease_txt_plug.h"
#include "display/du_trans.h"
#include "display/material_groups.h"
#include "display/virt_history.h"
#include "fixtures/umf_body_fixture.h"
#include "mesh/umf_history.h"
#include "textures/txt_cache.h"
#include "textures/txt_info.h"
#include "writer/crease_txt_writer.h"
#include "writer/int_encoders.h"

namespace vex {
namespace {

using writer::UMFMaterialGroupSpec;
using Words = std::array<int32_t, 3>;

UMFTxtQuantiser Grid(float min, float max, int32_t bitsU, int32_t bitsV) {
    UMFTxtQuantiser q;
    q.min[0] = q.min[1] = min;
    q.max[0] = q.max[1] = max;
    q.bits[0] = bitsU;
    q.bits[1] = bitsV;
    q.Derive();
    return q;
}

// Untextured with a 24-bit material, textured without material, textured
// with a 32-bit material, untextured with the empty (0x40) record.
std::vector<UMFMaterialGroupSpec> MixedGroups() {
    std::vector<UMFMaterialGroupSpec> g(4);
    g[0].hasMaterial = true;
    g[0].material = MaterialRecord{0x123456, 0xABCDEF, 0, 0, 0x03, 0};
    g[1].texture = 2;
    g[1].quantiser = Grid(0.0f, 1.0f, 6, 5);
    g[2].hasMaterial = true;
    g[2].material = MaterialRecord{0xFF010203, 0x80A0B0C0, 0x7F000001, 0x01020304, 0x3F, 127};
    g[2].texture = 0;
    g[2].quantiser = Grid(-1.0f, 2.0f, 9, 3);
    g[3].hasMaterial = true;
    g[3].material = MaterialRecord();
    return g;
}

// A mapping with seams: each face sees its vertices shifted by its own
// chart, so neighbouring faces disagree about their shared corners.
TexCoord SeamedCoordinate(int32_t face, int32_t vertex) {
    float chart = static_cast<float>(face % 3) * 0.25f;
    return TexCoord{std::fmod(0.137f * static_cast<float>(vertex), 0.7f) + chart,
                    std::fmod(0.291f * static_cast<float>(vertex), 0.6f) + chart * 0.5f};
}

struct MaterialBody {
    writer::UMFSampleMesh mesh;
    std::unique_ptr<writer::UMFCreaseTxtWriter> plug;
    std::vector<int32_t> faceGroups;
    fixtures::UMFBody body;
};

MaterialBody WriteMaterialBody(writer::UMFSampleMesh mesh, std::vector<UMFMaterialGroupSpec> groups, uint64_t seed,
                               uint32_t perChunk = 5) {
    MaterialBody b;
    b.mesh = std::move(mesh);
    std::mt19937 rng(static_cast<uint32_t>(seed));
    std::uniform_int_distribution<int32_t> group(0, static_cast<int32_t>(groups.size()) - 1);
    b.faceGroups.resize(static_cast<size_t>(b.mesh.fullFaceCount));
    for (int32_t& g : b.faceGroups) g = group(rng);
    b.plug = std::make_unique<writer::UMFCreaseTxtWriter>(b.mesh.base, std::move(groups), b.faceGroups, SeamedCoordinate);
    b.plug->KeepWordsOfEveryRecord();
    writer::UMFCoordWriter coords(writer::UMFCoordWriter::FitQuantiser(b.mesh.positions, {12, 12, 12}),
                                  writer::UMFCoordWriter::Quantise(
                                      writer::UMFCoordWriter::FitQuantiser(b.mesh.positions, {12, 12, 12}),
                                      b.mesh.positions));
    writer::UMFBodyOptions options;
    options.flags = b.mesh.headerFlags;
    options.recordsPerChunk = perChunk;
    writer::UMFBodyWriter w(b.mesh.base, b.mesh.records, options);
    w.AddPlug(kPlugNameCoord, &coords);
    w.AddPlug(kPlugNameCreaseTxt, b.plug.get());
    b.body = fixtures::RenderBody(w);
    return b;
}

writer::UMFSampleMesh RecordsWithFlips(int32_t records, uint64_t seed) {
    writer::UMFRandomRecordOptions o;
    o.generalShare = 0.4;
    o.flipShare = 0.5;
    o.maxFlips = 3;
    return writer::RandomRecordsMesh(writer::Octahedron(), kUMFRingRuleFlag, records, seed, o);
}

// A read body with its unit locked for inspection.
class MaterialRead {
public:
    MaterialRead(const fixtures::UMFBody& body, const std::vector<int32_t>& pieces = {}) : access_(&cache_) {
        h_.plug().SetTextureAccess(&access_);
        if (pieces.empty()) h_.ReadBlocking(body);
        else h_.Feed(body, pieces);
        unit_ = h_.plug().LockOutput(false);
    }
    ~MaterialRead() {
        if (unit_) h_.plug().UnlockOutput();
    }
    const std::vector<std::string>& errors() const { return h_.errors(); }
    bool hasUnit() const { return unit_ != nullptr; }
    DuTrans& unit() { return *unit_; }
    MaterialGroupSet& set() { return *unit_->materialGroups; }
    DuTriang& mesh() { return *unit_->triangulation; }
    VirtHistory& history() { return *mesh().history(); }
    UMFHistory& umfHistory() { return static_cast<UMFHistory&>(history()); }
    TxtCache& cache() { return cache_; }

    // The corner words of the faces in use.
    std::vector<Words> CornerWords() {
        std::vector<Words> words;
        for (int32_t f = 0; f < mesh().faceCount(); ++f) {
            const int32_t* w = set().CornerTexIndices(mesh().Face(f));
            words.push_back(Words{w[0], w[1], w[2]});
        }
        return words;
    }

private:
    fixtures::UMFPlugHarness h_;
    TxtCache cache_;
    TxtCacheAccess access_;
    DuTrans* unit_ = nullptr;
};

// The writer's words for the faces in use after `record` (-1: base mesh).
std::vector<Words> Expected(const writer::UMFCreaseTxtWriter& w, int32_t record, int32_t faces) {
    const auto& all = w.WordsAfter(record);
    return std::vector<Words>(all.begin(), all.begin() + faces);
}

void ExpectGroups(MaterialRead& r, const std::vector<UMFMaterialGroupSpec>& specs) {
    MaterialGroupSet& set = r.set();
    ASSERT_EQ(set.groupCount(), static_cast<int32_t>(specs.size()));
    for (size_t g = 0; g < specs.size(); ++g) {
        const MaterialGroup& group = set.groups[g];
        const MaterialRecord& want = specs[g].material;
        EXPECT_EQ(group.hasMaterial, specs[g].hasMaterial && want.flags != 0) << g;
        EXPECT_EQ(group.material.flags, specs[g].hasMaterial ? want.flags : 0) << g;
        if (group.hasMaterial) {
            EXPECT_TRUE(group.material == want) << g;
        }
        EXPECT_EQ(group.hasTexture, specs[g].texture >= 0) << g;
        if (group.hasTexture) {
            EXPECT_EQ(group.Texture()->index, specs[g].texture) << g;
        }
    }
}

// Decoding, then every history position down to 0 and back up: the corner
// words of the faces in use are those decoding produced at that position,
// seams and flips included; blocking and fed in random slices alike.
TEST(CreaseTxtPlug, CornerWordsAtEveryHistoryPosition) {
    std::vector<UMFMaterialGroupSpec> specs = MixedGroups();
    MaterialBody b = WriteMaterialBody(RecordsWithFlips(70, 21), specs, 4);
    const writer::UMFCreaseTxtWriter& w = *b.plug;
    for (int32_t round = 0; round < 3; ++round) {
        std::vector<int32_t> pieces;
        if (round > 0) pieces = fixtures::RandomPieces(b.body.bytes.size(), 13 * round, static_cast<uint64_t>(round));
        MaterialRead r(b.body, pieces);
        ASSERT_TRUE(r.errors().empty()) << r.errors()[0];
        ExpectGroups(r, specs);
        MaterialGroupSet& set = r.set();
        EXPECT_TRUE(set.cornerTexCoords);
        ASSERT_EQ(set.texCoordTable.count(), static_cast<int32_t>(w.table().size()));
        for (int32_t i = 0; i < set.texCoordTable.count(); ++i) {
            EXPECT_EQ(set.texCoordTable[i].u, w.table()[static_cast<size_t>(i)].u);
            EXPECT_EQ(set.texCoordTable[i].v, w.table()[static_cast<size_t>(i)].v);
        }
        for (int32_t f = 0; f < r.mesh().faceCount(); ++f)
            EXPECT_EQ(set.GroupIndex(r.mesh().Face(f)), b.faceGroups[static_cast<size_t>(f)]);

        VirtHistory& h = r.history();
        int32_t records = h.RecordCount();
        ASSERT_EQ(records, static_cast<int32_t>(b.mesh.records.size()));
        fixtures::MeshSnapshot full = fixtures::Snapshot(r.mesh());
        for (int32_t p = records; p >= 0; --p) {
            h.SetPosition(p);
            ASSERT_EQ(r.CornerWords(), Expected(w, p - 1, r.mesh().faceCount())) << "down to " << p;
        }
        for (int32_t p = 1; p <= records; ++p) {
            h.SetPosition(p);
            ASSERT_EQ(r.CornerWords(), Expected(w, p - 1, r.mesh().faceCount())) << "up to " << p;
        }
        EXPECT_EQ(fixtures::Snapshot(r.mesh()), full);
    }
}

// Without flips every corner holds the author's coordinate of its face and
// vertex at every level: an undone record's moved faces hold V again and
// get back V's coordinate for that face.
TEST(CreaseTxtPlug, WithoutFlipsCornersAreTheAuthorsCoordinates) {
    std::vector<UMFMaterialGroupSpec> specs = MixedGroups();
    MaterialBody b = WriteMaterialBody(writer::RefinedSphere(60, 8), specs, 11);
    MaterialRead r(b.body);
    ASSERT_TRUE(r.errors().empty()) << r.errors()[0];
    for (int32_t p = r.history().RecordCount(); p >= 0; p -= 7) {
        r.history().SetPosition(p);
        for (int32_t f = 0; f < r.mesh().faceCount(); ++f) {
            DuFace* face = r.mesh().Face(f);
            const UMFMaterialGroupSpec& g = specs[static_cast<size_t>(b.faceGroups[static_cast<size_t>(f)])];
            const int32_t* words = r.set().CornerTexIndices(face);
            for (int32_t k = 0; k < 3; ++k) {
                if (g.texture < 0) {
                    EXPECT_EQ(words[k], kNoTexCoord);
                    continue;
                }
                writer::UMFTxtGridPoint q = writer::QuantiseTexCoord(g.quantiser, SeamedCoordinate(f, face->v[k]));
                TexCoord want = g.quantiser.Coordinate(q.q[0], q.q[1]);
                ASSERT_GE(words[k], 0);
                ASSERT_LT(words[k], r.set().texCoordTable.count());
                EXPECT_EQ(r.set().texCoordTable[words[k]].u, want.u) << f << " " << k << " at " << p;
                EXPECT_EQ(r.set().texCoordTable[words[k]].v, want.v) << f << " " << k << " at " << p;
            }
        }
    }
}

// Simple splits without flips store flags and, when a moved face is
// textured, n and the moved faces' old words (kNoTexCoord for untextured
// groups); a record whose moved faces are all untextured stores none.
TEST(CreaseTxtPlug, CornerDataOfRecords) {
    MaterialBody b = WriteMaterialBody(writer::RefinedSphere(80, 3), MixedGroups(), 6);
    MaterialRead r(b.body);
    ASSERT_TRUE(r.errors().empty()) << r.errors()[0];
    UMFHistory& h = r.umfHistory();
    int32_t p = 0;
    bool sawUntexturedMoved = false, sawNoData = false;
    for (int32_t rec = 0; rec < h.RecordCount(); ++rec) {
        uint32_t flags = h.Word(p++);
        ASSERT_EQ(flags & ~(kRecordSimpleSplit | kRecordCornerData), 0u) << rec;
        const std::vector<uint32_t>& want = b.plug->CornerDataOf(rec);
        if (!(flags & kRecordCornerData)) {
            EXPECT_TRUE(want.empty()) << rec;
            sawNoData = true;
            continue;
        }
        uint32_t n = h.Word(p);
        ASSERT_EQ(static_cast<size_t>(n) + 1, want.size()) << rec;
        for (uint32_t i = 0; i <= n; ++i) {
            EXPECT_EQ(h.Word(p + static_cast<int32_t>(i)), want[i]) << rec << " word " << i;
            if (i > 0 && want[i] == static_cast<uint32_t>(kNoTexCoord)) sawUntexturedMoved = true;
        }
        p += 1 + static_cast<int32_t>(n);
    }
    EXPECT_EQ(p, h.WordCount());
    EXPECT_TRUE(sawUntexturedMoved);
    EXPECT_TRUE(sawNoData);
}

// A header and faces laid out field by field: group 0 with a material of
// 32-bit colours (flags 0x23: ambient, diffuse), group 1 textured with
// texture 3 and no material; faces alternate between the groups.
class HandMaterialWriter : public writer::UMFPlugWriter {
public:
    void WriteHeader(writer::StreamLayout& layout, const UMFMeshCounts&) override {
        writer::BitWriter& out = layout.plain();
        out.WritePackedUInt(2);
        out.WriteBit(true);  // group 0: material
        out.WriteBits(0x23, 7);
        out.WriteBits(0xA1B2C3D4u, 32);
        out.WriteBits(0x11223344u, 32);
        out.WriteBit(false);  // no texture
        out.WriteBit(false);  // group 1: no material
        out.WriteBit(true);   // texture
        out.WritePackedUInt(3);
        for (float f : {0.0f, 0.0f, 1.0f, 1.0f}) out.WriteFloat(f);
        out.WriteBits(2, 5);  // bits u
        out.WriteBits(1, 5);  // bits v
        u_.WriteHeader(out);
        v_.WriteHeader(out);
        unused_.WriteHeader(out);
        unused_.WriteHeader(out);
    }
    void WriteFace(writer::StreamLayout& layout, int32_t face) override {
        writer::BitWriter& out = layout.plain();
        writer::WriteIndex(out, face % 2, 2);
        if (face == 1) {
            NewCoordinate(out, 0, 3, 1);  // local 0
            NewCoordinate(out, 1, 0, 0);  // local 1
            writer::WriteIndex(out, 0, 3);
        } else if (face == 3) {
            writer::WriteIndex(out, 1, 3);
            NewCoordinate(out, 2, 2, 0);  // local 2
            writer::WriteIndex(out, 0, 4);
        }
    }

private:
    // The index one past the m coordinates so far, then the grid point.
    void NewCoordinate(writer::BitWriter& out, int32_t m, int32_t qu, int32_t qv) {
        writer::WriteIndex(out, m, m + 1);
        u_.Encode(out, qu);
        v_.Encode(out, qv);
    }
    writer::RangeEncoder u_{0, 4};
    writer::RangeEncoder v_{0, 2};
    writer::RangeEncoder unused_{0, 1};
};

fixtures::UMFBody BodyWith(const writer::UMFSampleMesh& mesh, writer::UMFPlugWriter* plug) {
    writer::UMFBodyOptions options;
    options.flags = mesh.headerFlags;
    writer::UMFBodyWriter w(mesh.base, mesh.records, options);
    w.AddPlug(kPlugNameCreaseTxt, plug);
    return fixtures::RenderBody(w);
}

TEST(CreaseTxtPlug, HandWrittenHeaderWithMaterial) {
    HandMaterialWriter plug;
    writer::UMFSampleMesh mesh = writer::RefinedSphere(0, 1);
    mesh.base = writer::Tetrahedron();
    mesh.records.clear();
    MaterialRead r(BodyWith(mesh, &plug));
    ASSERT_TRUE(r.errors().empty()) << r.errors()[0];
    MaterialGroupSet& set = r.set();
    ASSERT_EQ(set.groupCount(), 2);
    const MaterialGroup& g0 = set.groups[0];
    EXPECT_TRUE(g0.hasMaterial);
    EXPECT_EQ(g0.material.flags, 0x23);
    EXPECT_EQ(g0.material.ambient, 0xA1B2C3D4u);
    EXPECT_EQ(g0.material.diffuse, 0x11223344u);
    EXPECT_FALSE(g0.hasTexture);
    const MaterialGroup& g1 = set.groups[1];
    EXPECT_FALSE(g1.hasMaterial);
    ASSERT_TRUE(g1.hasTexture);
    EXPECT_EQ(g1.Texture()->index, 3);
    EXPECT_TRUE(set.cornerTexCoords);
    EXPECT_TRUE(set.groupsValid);
    // u: step 1 / 3 as a float; v: step 1.
    float third = 1.0f / 3.0f;
    auto u = [&](int32_t q) { return static_cast<float>(q * static_cast<double>(third)); };
    ASSERT_EQ(set.texCoordTable.count(), 3);
    EXPECT_EQ(set.texCoordTable[0].u, u(3));
    EXPECT_EQ(set.texCoordTable[0].u, 1.0f);
    EXPECT_EQ(set.texCoordTable[0].v, 1.0f);
    EXPECT_EQ(set.texCoordTable[1].u, 0.0f);
    EXPECT_EQ(set.texCoordTable[2].u, u(2));
    EXPECT_EQ(set.texCoordTable[2].v, 0.0f);
    EXPECT_EQ(r.CornerWords(), (std::vector<Words>{{-1, -1, -1}, {0, 1, 0}, {-1, -1, -1}, {1, 2, 0}}));
    ASSERT_EQ(g0.faces.count(), 2);
    ASSERT_EQ(g1.faces.count(), 2);
    EXPECT_EQ(g1.faces[0]->index, 1);
    EXPECT_EQ(g1.faces[1]->index, 3);
    // The unit's single texture and vertex coordinates give way to the groups.
    EXPECT_EQ(r.unit().Texture(), nullptr);
    EXPECT_EQ(r.unit().texCoords.count(), 0);
}

// One untextured group without material: its header is three fields and
// faces and records read nothing at all.
class SingleGroupWriter : public writer::UMFPlugWriter {
public:
    void WriteHeader(writer::StreamLayout& layout, const UMFMeshCounts&) override {
        layout.plain().WritePackedUInt(1);
        layout.plain().WriteBit(false);
        layout.plain().WriteBit(false);
    }
    void WriteRecord(writer::StreamLayout&, UMFMeshBuilder&, UMFRecordInfo&) override {}
};

TEST(CreaseTxtPlug, SingleUntexturedGroupReadsNothingPerFace) {
    SingleGroupWriter plug;
    writer::UMFSampleMesh mesh = writer::RefinedSphere(30, 4);
    MaterialRead r(BodyWith(mesh, &plug));
    ASSERT_TRUE(r.errors().empty()) << r.errors()[0];
    MaterialGroupSet& set = r.set();
    EXPECT_FALSE(set.cornerTexCoords);
    EXPECT_EQ(set.cornerTexIndexOffset, 0);
    EXPECT_EQ(r.mesh().faceCount(), mesh.fullFaceCount);
    set.RegroupFaces(false);
    ASSERT_EQ(set.groupCount(), 1);
    EXPECT_EQ(set.groups[0].faces.count(), mesh.fullFaceCount);
    EXPECT_FALSE(set.groups[0].hasMaterial || set.groups[0].hasTexture);
    for (int32_t rec = 0; rec < r.history().RecordCount(); ++rec)
        EXPECT_EQ(r.umfHistory().RecordFlags(rec) & kRecordCornerData, 0u);
}

// A body without groups has none to put its faces in: refused.
class NoGroupsWriter : public writer::UMFPlugWriter {
public:
    void WriteHeader(writer::StreamLayout& layout, const UMFMeshCounts&) override { layout.plain().WritePackedUInt(0); }
    void WriteRecord(writer::StreamLayout&, UMFMeshBuilder&, UMFRecordInfo&) override {}
};

TEST(CreaseTxtPlug, FacesWithoutGroupsAreRefused) {
    NoGroupsWriter plug;
    fixtures::UMFPlugHarness h;
    h.ReadBlocking(BodyWith(writer::RefinedSphere(3, 1), &plug));
    ASSERT_EQ(h.errors().size(), 1u);
    EXPECT_EQ(h.errors()[0], "UMF Reader: File is corrupt");
}

// Without a texture accessor a textured group gets a texture of its own.
TEST(CreaseTxtPlug, WithoutAccessorGroupsHaveTexturesOfTheirOwn) {
    MaterialBody b = WriteMaterialBody(writer::RefinedSphere(10, 2), MixedGroups(), 1);
    fixtures::UMFPlugHarness h;
    h.ReadBlocking(b.body);
    ASSERT_TRUE(h.errors().empty()) << h.errors()[0];
    DuTrans* unit = h.plug().LockOutput(false);
    ASSERT_TRUE(unit && unit->materialGroups);
    const auto& groups = unit->materialGroups->groups;
    EXPECT_TRUE(groups[1].hasTexture && groups[2].hasTexture);
    EXPECT_NE(groups[1].Texture(), groups[2].Texture());
    EXPECT_EQ(groups[1].Texture()->cache, nullptr);
    h.plug().UnlockOutput();
}

// Patches the packed length of chunk `chunk` to `shorter` bits (same field width).
void ShortenChunk(fixtures::UMFBody& body, int32_t chunk, int32_t cut) {
    int64_t at = body.chunkStarts[static_cast<size_t>(chunk)];
    auto bit = [&](int64_t i) { return (body.bytes[static_cast<size_t>(i >> 3)] >> (i & 7)) & 1; };
    auto set = [&](int64_t i, int v) {
        uint8_t& byte = body.bytes[static_cast<size_t>(i >> 3)];
        byte = static_cast<uint8_t>(v ? byte | (1 << (i & 7)) : byte & ~(1 << (i & 7)));
    };
    int32_t k = 0;
    for (int i = 0; i < 5; ++i) k |= bit(at + i) << i;
    uint32_t length = 1u << (k - 1);
    for (int i = 0; i < k - 1; ++i) length |= static_cast<uint32_t>(bit(at + 5 + i)) << i;
    uint32_t floor = 1u << (k - 1);
    uint32_t shorter = length - std::min<uint32_t>(static_cast<uint32_t>(cut), length - floor);
    for (int i = 0; i < k - 1; ++i) set(at + 5 + i, (shorter >> i) & 1);
}

// A record chunk cut short fails inside a record: the mesh, its corner
// words and the history stand at the last whole record, and the history
// still moves exactly.
TEST(CreaseTxtPlug, DamagedRecordRollsBackCornerWords) {
    // Textured groups only: the data at the end of a record is the moved
    // faces' coordinates, so some cuts fall after moved faces took words.
    std::vector<UMFMaterialGroupSpec> textured = MixedGroups();
    textured.erase(textured.begin() + 3);
    textured.erase(textured.begin());
    MaterialBody b = WriteMaterialBody(RecordsWithFlips(40, 5), textured, 9, 8);
    const writer::UMFCreaseTxtWriter& w = *b.plug;
    int32_t checked = 0;
    for (int32_t chunk = 1; chunk + 1 < static_cast<int32_t>(b.body.chunkStarts.size()); ++chunk) {
        for (int32_t cut = 1; cut <= 48; ++cut) {
            fixtures::UMFBody damaged = b.body;
            ShortenChunk(damaged, chunk, cut);
            MaterialRead r(damaged);
            if (r.errors().empty()) continue;
            VirtHistory& h = r.history();
            int32_t p = h.Position();
            ASSERT_EQ(p, h.RecordCount());
            EXPECT_EQ(fixtures::CheckFans(r.mesh()), "");
            ASSERT_EQ(r.CornerWords(), Expected(w, p - 1, r.mesh().faceCount())) << chunk << " " << cut;
            fixtures::MeshSnapshot at = fixtures::Snapshot(r.mesh());
            h.SetPosition(0);
            ASSERT_EQ(r.CornerWords(), Expected(w, -1, r.mesh().faceCount()));
            h.SetPosition(p);
            EXPECT_EQ(fixtures::Snapshot(r.mesh()), at);
            ++checked;
        }
    }
    EXPECT_GT(checked, 0);
}

// Bits flipped anywhere in a body: every read ends with a sound mesh whose
// corner words name coordinates of the table (or none), fed or blocking.
TEST(CreaseTxtPlug, DamagedBodiesLeaveSoundCornerWords) {
    MaterialBody b = WriteMaterialBody(RecordsWithFlips(30, 17), MixedGroups(), 2, 6);
    std::mt19937_64 rng(77);
    std::uniform_int_distribution<int64_t> bit(0, b.body.bits - 1);
    for (int32_t round = 0; round < 120; ++round) {
        fixtures::UMFBody damaged = b.body;
        for (int32_t k = 0; k <= round % 3; ++k) {
            int64_t at = bit(rng);
            damaged.bytes[static_cast<size_t>(at >> 3)] ^= static_cast<uint8_t>(1u << (at & 7));
        }
        std::vector<int32_t> pieces;
        if (round % 2) pieces = fixtures::RandomPieces(damaged.bytes.size(), 40, static_cast<uint64_t>(round));
        MaterialRead r(damaged, pieces);
        if (!r.hasUnit() || !r.unit().triangulation || !r.unit().materialGroups) continue;
        EXPECT_EQ(fixtures::CheckFans(r.mesh()), "") << round;
        MaterialGroupSet& set = r.set();
        if (!set.cornerTexCoords) continue;
        for (const Words& w : r.CornerWords())
            for (int32_t i : w) EXPECT_TRUE(i == kNoTexCoord || (i >= 0 && i < set.texCoordTable.count())) << round;
        if (VirtHistory* h = r.mesh().history()) {
            std::vector<Words> top = r.CornerWords();
            int32_t p = h->Position();
            h->SetPosition(0);
            h->SetPosition(p);
            EXPECT_EQ(r.CornerWords(), top) << round;
        }
    }
}

} // namespace
} // namespace vex
