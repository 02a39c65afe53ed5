// The crease-normal plug: header and per-face data of the three kinds of
// normals, the creasers' grouping, incremental normals after every record
// (against a recomputation), the history restoring the corner indices
// exactly, and refusal of damaged data with the mesh rolled back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>

#include "attributes/crease_norm_plug.h"
#include "display/du_trans.h"
#include "display/virt_history.h"
#include "fixtures/error_text.h"
#include "fixtures/umf_body_fixture.h"
#include "mesh/umf_history.h"
#include "writer/coord_writer.h"
#include "writer/crease_norm_writer.h"
#include "writer/int_encoders.h"

namespace vex {
namespace {

using writer::UMFCreaseNormAuthor;
using writer::UMFCreaseNormWriter;

constexpr int32_t kAngle = UMFCreaseNormPlugEnum::kAngleNormals;
constexpr int32_t kGroups = UMFCreaseNormPlugEnum::kSmoothGroupNormals;
constexpr int32_t kExplicit = UMFCreaseNormPlugEnum::kExplicitNormals;

// ---------------------------------------------------------------- bodies

// Writes its fields by hand, bit by bit, not through the plug's writer.
class HandPlug : public writer::UMFPlugWriter {
public:
    std::function<void(writer::BitWriter&)> header;
    std::function<void(writer::BitWriter&, int32_t)> face;
    // After the record's faces: the builder stands at the record.
    std::function<void(writer::BitWriter&, UMFMeshBuilder&, UMFRecordInfo&)> record;
    void WriteHeader(writer::StreamLayout& layout, const UMFMeshCounts&) override {
        if (!planning() && header) header(layout.plain());
    }
    void WriteFace(writer::StreamLayout& layout, int32_t f) override {
        if (!planning() && face) face(layout.plain(), f);
    }
    void WriteRecord(writer::StreamLayout& layout, UMFMeshBuilder& builder, UMFRecordInfo& info) override {
        writer::UMFPlugWriter::WriteRecord(layout, builder, info);
        if (!planning() && record) record(layout.plain(), builder, info);
    }
};

// A body with coordinates and one normals plug writer.
fixtures::UMFBody WriteNormalsBody(const writer::UMFSampleMesh& mesh, writer::UMFPlugWriter& normals,
                                   uint32_t recordsPerChunk = 1) {
    UMFQuantiser q = writer::UMFCoordWriter::FitQuantiser(mesh.positions, {16, 16, 16});
    writer::UMFCoordWriter coords(q, writer::UMFCoordWriter::Quantise(q, mesh.positions));
    writer::UMFBodyOptions options;
    options.flags = mesh.headerFlags;
    options.recordsPerChunk = recordsPerChunk;
    writer::UMFBodyWriter w(mesh.base, mesh.records, options);
    w.AddPlug(kPlugNameCoord, &coords);
    w.AddPlug(kPlugNameCreaseNorm, &normals);
    return fixtures::RenderBody(w);
}

writer::UMFSampleMesh MeshOf(const writer::UMFBaseMesh& base, std::vector<Vector3> positions) {
    writer::UMFSampleMesh m;
    m.base = base;
    m.positions = std::move(positions);
    m.fullFaceCount = static_cast<int32_t>(base.faces.size());
    return m;
}

// general: general records (extra vertices, fan cuts, faces spliced
// anywhere) besides simple splits; flips in either case.
writer::UMFSampleMesh RandomMesh(int32_t records, uint64_t seed, bool general = true) {
    writer::UMFRandomRecordOptions o;
    o.generalShare = general ? 0.5 : 0.0;
    o.flipShare = 0.3;
    o.newVertexShare = 0.2;
    o.maxExtraVertices = 2;
    return writer::RandomRecordsMesh(writer::Octahedron(), kUMFRingRuleFlag, records, seed, o);
}

const UMFICreaseNormPlug* NormalsPlug(fixtures::UMFPlugHarness& h) {
    const UMFIPlugs& table = h.plug().plugTable();
    for (int32_t i = 0; i < table.entryCount(); ++i)
        if (auto* p = dynamic_cast<const UMFICreaseNormPlug*>(table.entry(i).plug)) return p;
    return nullptr;
}

// The corner indices of the faces in use, by face number.
std::vector<uint32_t> CornerWords(const DuTriang& t, int32_t offset) {
    std::vector<uint32_t> words;
    for (int32_t i = 0; i < t.faceCount(); ++i) {
        const uint32_t* w = t.FaceWords(t.Face(i), offset);
        words.insert(words.end(), w, w + 3);
    }
    return words;
}

float Angle(const Vector3& a, const Vector3& b) {
    double d = Dot(a, b) / std::sqrt(Dot(a, a) * Dot(b, b));
    return static_cast<float>(std::acos(std::max(-1.0, std::min(1.0, d))));
}

// Feeds a body one chunk at a time and calls `look` with the output after
// the header chunk and after every record chunk.
void DecodeChunkByChunk(const fixtures::UMFBody& body, fixtures::UMFPlugHarness& h,
                        const std::function<void(int32_t chunk, DuTrans& unit)>& look) {
    size_t at = 0;
    for (size_t c = 0; c + 1 < body.chunkStarts.size(); ++c) {
        size_t to = static_cast<size_t>((body.chunkStarts[c + 1] + 7) / 8);
        h.FeedRange(body, at, to);
        at = to;
        DuTrans* unit = h.plug().LockOutput(false);
        ASSERT_NE(unit, nullptr);
        look(static_cast<int32_t>(c), *unit);
        h.plug().UnlockOutput();
    }
    h.FeedRange(body, at, body.bytes.size());
    h.EndFeed();
}

// ---------------------------------------------------------------- hand-assembled

// A tetrahedron with the vertices of a regular one centred on the origin.
writer::UMFSampleMesh Tetra() {
    return MeshOf(writer::Tetrahedron(), {Vector3{1, 1, 1}, Vector3{1, -1, -1}, Vector3{-1, 1, -1}, Vector3{-1, -1, 1}});
}

TEST(CreaseNormHand, ExplicitNormalsIndicesAndNewEntries) {
    // Corner indices by hand: over n table entries an index is the
    // bisection of [0, n + 1), and n brings three floats.
    //   face 0: new A (n = 0, no bits), new B (n = 1: bit 1), 0 (n = 2: bit 0)
    //   face 1: 1 (n = 2: bits 1 0), new C (n = 2: bits 1 1), 2 (n = 3: bits 1 0)
    //   faces 2, 3: 0 (n = 3: bits 0 0) at every corner
    const Vector3 A{0, 0, 2}, B{0.5f, -1, 0}, C{3, 4, 0};
    HandPlug plug;
    plug.header = [](writer::BitWriter& out) { out.WriteBits(2, 4); };
    plug.face = [&](writer::BitWriter& out, int32_t f) {
        auto normal = [&](const Vector3& v) {
            out.WriteFloat(v.x);
            out.WriteFloat(v.y);
            out.WriteFloat(v.z);
        };
        if (f == 0) {
            normal(A);
            out.WriteBits(1, 1);
            normal(B);
            out.WriteBits(0, 1);
        } else if (f == 1) {
            out.WriteBits(1, 1);
            out.WriteBits(0, 1);
            out.WriteBits(1, 1);
            out.WriteBits(1, 1);
            normal(C);
            out.WriteBits(1, 1);
            out.WriteBits(0, 1);
        } else {
            for (int32_t k = 0; k < 3; ++k) out.WriteBits(0, 2);
        }
    };
    fixtures::UMFBody body = WriteNormalsBody(Tetra(), plug);
    fixtures::UMFPlugHarness h;
    h.ReadBlocking(body);
    ASSERT_TRUE(h.errors().empty()) << h.errors()[0];
    DuTrans* unit = h.plug().LockOutput(false);
    ASSERT_TRUE(unit && unit->creaseNormals);
    const CreaseNormalSet& set = *unit->creaseNormals;
    ASSERT_EQ(set.normals.count(), 3);
    // Stored as read, not normalised.
    EXPECT_EQ(set.normals[0].z, 2.0f);
    EXPECT_EQ(set.normals[1].x, 0.5f);
    EXPECT_EQ(set.normals[2].y, 4.0f);
    std::vector<uint32_t> expected = {0, 1, 0, 1, 2, 2, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(CornerWords(*unit->triangulation, set.cornerNormalOffset), expected);
    h.plug().UnlockOutput();
}

// Type 0 header by hand: merge angle, crease angle.
HandPlug AngleHeader(float merge, float crease) {
    HandPlug plug;
    plug.header = [=](writer::BitWriter& out) {
        out.WriteBits(0, 4);
        out.WriteFloat(merge);
        out.WriteFloat(crease);
    };
    return plug;
}

TEST(CreaseNormHand, TetrahedronSharpAtSixtySmoothAtOneEighty) {
    // The faces of a regular tetrahedron meet at about 109.5 degrees between
    // normals: sharp under 60, one smooth normal per vertex under 180.
    for (float crease : {60.0f, 180.0f}) {
        HandPlug plug = AngleHeader(2.0f, crease);
        fixtures::UMFPlugHarness h;
        h.ReadBlocking(WriteNormalsBody(Tetra(), plug));
        ASSERT_TRUE(h.errors().empty()) << h.errors()[0];
        DuTrans* unit = h.plug().LockOutput(false);
        ASSERT_TRUE(unit && unit->creaseNormals);
        const CreaseNormalSet& set = *unit->creaseNormals;
        const DuTriang& t = *unit->triangulation;
        EXPECT_EQ(set.normals.count(), 4) << crease;
        for (int32_t f = 0; f < t.faceCount(); ++f) {
            const DuFace* F = t.Face(f);
            const uint32_t* w = t.FaceWords(const_cast<DuFace*>(F), set.cornerNormalOffset);
            for (int32_t k = 0; k < 3; ++k) {
                ASSERT_LT(w[k], 4u);
                const Vector3& n = set.normals[static_cast<int32_t>(w[k])];
                if (crease == 60.0f) {
                    // The face normal points away from the opposite vertex.
                    Vector3 p = unit->positions[F->v[0]];
                    Vector3 out = Scale(Add(Add(p, unit->positions[F->v[1]]), unit->positions[F->v[2]]), 1.0 / 3.0);
                    EXPECT_GT(Dot(n, out), 0.0);
                    EXPECT_EQ(w[k], w[0]);
                } else {
                    // Smooth: the vertex's own direction.
                    EXPECT_LT(Angle(n, unit->positions[F->v[k]]), 0.05f);
                }
            }
        }
        h.plug().UnlockOutput();
    }
}

TEST(CreaseNormHand, UnknownTypesRefusedBeforeTheRestOfTheHeader) {
    for (uint32_t type : {3u, 7u, 15u}) {
        HandPlug plug;
        plug.header = [=](writer::BitWriter& out) { out.WriteBits(type, 4); };
        fixtures::UMFPlugHarness h;
        h.ReadBlocking(WriteNormalsBody(Tetra(), plug));
        ASSERT_EQ(h.errors().size(), 1u);
        EXPECT_EQ(h.errors()[0], "Unknown: Unknown type of normals");
    }
}

TEST(CreaseNormHand, BodyEndingBeforeTheBaseMeshEndsFreesTheSet) {
    // Type 2 with one face of data for four faces: the bit stream runs out
    // inside the base mesh, the set never reaches the output (a leak shows
    // under the sanitizer).
    HandPlug plug;
    plug.header = [](writer::BitWriter& out) { out.WriteBits(2, 4); };
    plug.face = [](writer::BitWriter& out, int32_t f) {
        if (f == 0) out.WriteFloat(1.0f);
    };
    fixtures::UMFPlugHarness h;
    h.ReadBlocking(WriteNormalsBody(Tetra(), plug));
    EXPECT_FALSE(h.errors().empty());
    DuTrans* unit = h.plug().LockOutput(false);
    if (unit) {
        EXPECT_EQ(unit->creaseNormals.get(), nullptr);
    }
    h.plug().UnlockOutput();
}

TEST(CreaseNormHand, SmoothingCodeBeyondTheMaskTableIsRefused) {
    // The first face names table position 1 of an empty table.
    writer::ArithIntEncoder codes;
    codes.SetAlphabet(-1, 2);
    codes.SetLoFixed(true);
    class CodePlug : public writer::UMFPlugWriter {
    public:
        explicit CodePlug(writer::ArithIntEncoder& c) : c_(c) {}
        void WriteHeader(writer::StreamLayout& layout, const UMFMeshCounts&) override {
            if (planning()) return;
            layout.plain().WriteBits(1, 4);
            layout.plain().WriteFloat(2.0f);
            c_.WriteHeader(layout);
        }
        void WriteFace(writer::StreamLayout& layout, int32_t f) override {
            if (!planning() && f == 0) c_.Encode(layout, 1);
        }
        void Finish() override { c_.Finish(); }

    private:
        writer::ArithIntEncoder& c_;
    } plug(codes);
    fixtures::UMFPlugHarness h;
    h.ReadBlocking(WriteNormalsBody(Tetra(), plug));
    ASSERT_EQ(h.errors().size(), 1u);
    EXPECT_EQ(h.errors()[0], std::string(kCreaseNormWhere) + ": " + kSmoothingCodeError);
}

TEST(CreaseNormHand, ExplicitListWritingOneCornerTwiceIsRefused) {
    // One simple split on a tetrahedron, explicit normals by hand. Base:
    // corner 0 of face 0 brings entry 0 (n = 0: no index bits), every other
    // corner and both new faces name it (n = 1: one bit 0). The record's
    // list: present, an entry for W, two arcs, none for W's ring. Steps 0
    // and 1 give two arcs that share the fan; steps 0 and 0 start both arcs
    // at one corner, which the list would then write twice.
    const Vector3 A{0, 0, 1}, B{1, 0, 0};
    auto floats = [](writer::BitWriter& out, const Vector3& v) {
        out.WriteFloat(v.x);
        out.WriteFloat(v.y);
        out.WriteFloat(v.z);
    };
    writer::UMFRandomRecordOptions simple;
    writer::UMFSampleMesh mesh = writer::RandomRecordsMesh(writer::Tetrahedron(), kUMFRingRuleFlag, 1, 5, simple);
    const int32_t baseFaces = static_cast<int32_t>(mesh.base.faces.size());
    struct Case {
        int32_t steps[2];
        bool accepted;
    } cases[] = {{{0, 1}, true}, {{0, 0}, false}};
    for (const Case& c : cases) {
        HandPlug plug;
        plug.header = [](writer::BitWriter& out) { out.WriteBits(kExplicit, 4); };
        plug.face = [&](writer::BitWriter& out, int32_t f) {
            for (int32_t k = 0; k < 3; ++k) {
                if (f == 0 && k == 0) floats(out, A);
                else out.WriteBits(0, 1);
            }
        };
        plug.record = [&](writer::BitWriter& out, UMFMeshBuilder& builder, UMFRecordInfo& info) {
            const int32_t n = builder.FanSize(builder.Corner(info.W));
            ASSERT_GE(n, 3);
            out.WriteBits(1, 1);  // list present
            out.WriteBits(1, 1);  // an entry for W
            out.WriteBits(0, 1);  // arcs, not the whole fan
            writer::WriteIndex(out, 2, n);
            writer::WriteIndex(out, c.steps[0], n);
            writer::WriteIndex(out, 1, 2);  // arc 0: a new entry (n = 1)
            floats(out, B);
            writer::WriteIndex(out, c.steps[1], n);
            writer::WriteIndex(out, 0, 3);  // arc 1: entry 0 (n = 2)
            writer::WriteIndex(out, 0, info.WRing().count());
        };
        fixtures::UMFPlugHarness h;
        h.ReadBlocking(WriteNormalsBody(mesh, plug));
        DuTrans* unit = h.plug().LockOutput(false);
        ASSERT_TRUE(unit && unit->creaseNormals && unit->History());
        VirtHistory& hist = *unit->History();
        const DuTriang& t = *unit->triangulation;
        const int32_t offset = unit->creaseNormals->cornerNormalOffset;
        const std::vector<uint32_t> base(static_cast<size_t>(3 * baseFaces), 0u);
        if (c.accepted) {
            EXPECT_TRUE(h.errors().empty()) << h.errors()[0];
            ASSERT_EQ(hist.Position(), 1);
            std::vector<uint32_t> read = CornerWords(t, offset);
            EXPECT_NE(std::count(read.begin(), read.end(), 1u), 0);
            hist.SetPosition(0);
            EXPECT_EQ(CornerWords(t, offset), base);
            hist.SetPosition(1);
            EXPECT_EQ(CornerWords(t, offset), read);
        } else {
            ASSERT_EQ(h.errors().size(), 1u);
            EXPECT_EQ(h.errors()[0], "UMF Reader: File is corrupt");
            EXPECT_EQ(hist.Position(), 0);
            EXPECT_EQ(hist.RecordCount(), 0);
            EXPECT_EQ(CornerWords(t, offset), base);
            EXPECT_EQ(fixtures::CheckFans(t), "");
        }
        h.plug().UnlockOutput();
    }
}

// ---------------------------------------------------------------- creasing

// A 2 x 2 grid folded along x = 1: both halves rise towards the ridge at
// the given slope (degrees), so their normals differ by twice the slope.
writer::UMFSampleMesh Roof(float slopeDegrees) {
    float h = std::tan(slopeDegrees * 3.14159265f / 180.0f);
    std::vector<Vector3> p;
    for (int32_t y = 0; y <= 2; ++y)
        for (int32_t x = 0; x <= 2; ++x) p.push_back(Vector3{float(x), float(y), h * (1.0f - std::fabs(x - 1.0f))});
    return MeshOf(writer::GridPatch(2, 2), p);
}

struct Decoded {
    std::unique_ptr<fixtures::UMFPlugHarness> h;
    DuTrans* unit = nullptr;
    const UMFICreaseNormPlug* plug = nullptr;
    ~Decoded() {
        if (unit) h->plug().UnlockOutput();
    }
    uint32_t Word(int32_t face, int32_t corner) const {
        return unit->triangulation->FaceWords(unit->triangulation->Face(face), unit->creaseNormals->cornerNormalOffset)[corner];
    }
};

std::unique_ptr<Decoded> Decode(const fixtures::UMFBody& body) {
    auto d = std::make_unique<Decoded>();
    d->h = std::make_unique<fixtures::UMFPlugHarness>();
    d->h->ReadBlocking(body);
    EXPECT_TRUE(d->h->errors().empty()) << d->h->errors()[0];
    d->unit = d->h->plug().LockOutput(false);
    d->plug = NormalsPlug(*d->h);
    return d;
}

// The distinct corner indices at a vertex.
std::set<uint32_t> IndicesAt(const Decoded& d, int32_t vertex) {
    std::set<uint32_t> s;
    const DuTriang& t = *d.unit->triangulation;
    for (int32_t f = 0; f < t.faceCount(); ++f)
        for (int32_t k = 0; k < 3; ++k)
            if (t.Face(f)->v[k] == vertex) s.insert(d.Word(f, k));
    return s;
}

TEST(CreaseNormCreasing, SixtyDegreesSplitsNinetyAndKeepsThirty) {
    // Ridge vertices 1, 4, 7; vertex 4 is interior, 1 and 7 on the boundary.
    struct Case {
        float slope;
        size_t ridgeIndices;
    } cases[] = {{45.0f, 2}, {15.0f, 1}};
    for (const Case& c : cases) {
        UMFCreaseNormAuthor a;
        a.type = kAngle;
        a.creaseAngle = 60.0f;
        writer::UMFSampleMesh mesh = Roof(c.slope);
        UMFCreaseNormWriter w(a, mesh.base);
        auto d = Decode(WriteNormalsBody(mesh, w));
        ASSERT_TRUE(d->unit && d->unit->creaseNormals);
        for (int32_t v : {1, 4, 7}) EXPECT_EQ(IndicesAt(*d, v).size(), c.ridgeIndices) << c.slope << " vertex " << v;
        // Off the ridge every vertex lies in one plane.
        for (int32_t v : {0, 3, 6, 2, 5, 8}) EXPECT_EQ(IndicesAt(*d, v).size(), 1u) << c.slope << " vertex " << v;
    }
}

TEST(CreaseNormCreasing, GroupsDoNotDependOnWhereTheWalkStarts) {
    // At the interior ridge vertex every start gives the two halves, the
    // wrap-around merging the group the walk started in; at a boundary
    // vertex of a flat region the closing link splits nothing more.
    UMFCreaseNormAuthor a;
    a.type = kAngle;
    writer::UMFSampleMesh mesh = Roof(45.0f);
    UMFCreaseNormWriter w(a, mesh.base);
    auto d = Decode(WriteNormalsBody(mesh, w));
    UMFCreaser* creaser = d->plug->creaser();
    ASSERT_NE(creaser, nullptr);
    const DuTriang& t = *d->unit->triangulation;
    for (int32_t vertex : {4, 1, 0, 3}) {
        std::set<std::vector<float>> normals;
        for (int32_t f = 0; f < t.faceCount(); ++f) {
            for (int32_t k = 0; k < 3; ++k) {
                if (t.Face(f)->v[k] != vertex) continue;
                creaser->Crease(MakeLink(f, k));
                int32_t groups = creaser->groupNormals().count();
                EXPECT_EQ(groups, vertex == 4 || vertex == 1 ? 2 : 1) << vertex;
                ASSERT_EQ(creaser->groupStarts().count(), groups + 1);
                EXPECT_EQ(creaser->groupStarts()[0], creaser->groupStarts()[groups]);
                for (const Vector3& n : creaser->groupNormals()) {
                    EXPECT_NEAR(Dot(n, n), 1.0, 1e-5);
                    normals.insert({std::round(n.x * 1e4f), std::round(n.y * 1e4f), std::round(n.z * 1e4f)});
                }
            }
        }
        EXPECT_EQ(normals.size(), vertex == 4 || vertex == 1 ? 2u : 1u) << vertex;
    }
}

TEST(CreaseNormCreasing, SingleFaceVertexAndDegenerateWeights) {
    // One triangle: every vertex has a fan of one face (linked to itself).
    // A second body adds a sliver: non-zero area, one angle below 1e-5, so
    // weights 1, 1, 1; and a face without area, weights 0 and normal (0, 0, 1).
    writer::UMFBaseMesh one;
    one.vertexCount = 3;
    one.faces = {{0, 1, 2}};
    writer::ComputeFanNeighbours(one);
    UMFCreaseNormAuthor a;
    {
        writer::UMFSampleMesh mesh = MeshOf(one, {Vector3{0, 0, 0}, Vector3{1, 0, 0}, Vector3{0, 1, 0}});
        UMFCreaseNormWriter w(a, mesh.base);
        auto d = Decode(WriteNormalsBody(mesh, w));
        ASSERT_TRUE(d->unit && d->unit->creaseNormals);
        ASSERT_EQ(d->unit->creaseNormals->normals.count(), 1);
        EXPECT_EQ(d->unit->creaseNormals->normals[0].z, 1.0f);
        for (int32_t k = 0; k < 3; ++k) EXPECT_EQ(d->Word(0, k), 0u);
        const UMFCreaseFaceRecord& r = d->plug->creaser()->FaceRecord(0);
        EXPECT_NEAR(r.w[0] + r.w[1] + r.w[2], 3.1415927f, 1e-3f);
        EXPECT_NEAR(r.w[0], 1.5707964f, 1e-3f);
    }
    struct Case {
        std::vector<Vector3> p;
        float weight;
        Vector3 normal;
    } cases[] = {
        {{Vector3{0, 0, 0}, Vector3{1000, 0, 0}, Vector3{0, 0.001f, 0}}, 1.0f, Vector3{0, 0, 1}},
        {{Vector3{0, 0, 0}, Vector3{1, 0, 0}, Vector3{2, 0, 0}}, 0.0f, Vector3{0, 0, 1}},
    };
    for (const Case& c : cases) {
        writer::UMFSampleMesh mesh = MeshOf(one, c.p);
        UMFCreaseNormWriter w(a, mesh.base);
        // Grid resolution high enough to keep the sliver's corner.
        auto d = Decode(WriteNormalsBody(mesh, w));
        ASSERT_TRUE(d->plug && d->plug->creaser());
        const UMFCreaseFaceRecord& r = d->plug->creaser()->FaceRecord(0);
        for (int32_t k = 0; k < 3; ++k) EXPECT_EQ(r.w[k], c.weight);
        EXPECT_NEAR(r.n[2], c.normal.z, 1e-6f);
        // A vertex whose only face weighs nothing gets the fallback (1, 0, 0).
        if (c.weight == 0.0f) {
            EXPECT_EQ(d->unit->creaseNormals->normals[static_cast<int32_t>(d->Word(0, 0))].x, 1.0f);
        }
    }
}

TEST(CreaseNormCreasing, SmoothingMasksRawThenByTablePosition) {
    // Octahedron faces: masks 1, 2, 1, 2, ... and one face (5) with a mask
    // that shares no bit with anything: its corners have their own normals.
    writer::UMFSampleMesh mesh = writer::RefinedSphere(0, 1);
    UMFCreaseNormAuthor a;
    a.type = kGroups;
    for (size_t f = 0; f < mesh.base.faces.size(); ++f) a.masks.push_back(f == 5 ? 0x100u : (f % 2 ? 3u : 1u));
    UMFCreaseNormWriter w(a, mesh.base);
    auto d = Decode(WriteNormalsBody(mesh, w));
    ASSERT_TRUE(d->plug && d->unit->creaseNormals);
    const Array<uint32_t>& table = d->plug->maskTable();
    ASSERT_EQ(table.count(), 3);
    EXPECT_EQ(table[0], 1u);
    EXPECT_EQ(table[1], 3u);
    EXPECT_EQ(table[2], 0x100u);
    const DuTriang& t = *d->unit->triangulation;
    for (int32_t f = 0; f < t.faceCount(); ++f)
        EXPECT_EQ(d->unit->creaseNormals->SmoothingGroup(t.Face(f)), a.masks[static_cast<size_t>(f)]);
    // Face 5's corners appear in no other face.
    for (int32_t k = 0; k < 3; ++k)
        for (int32_t f = 0; f < t.faceCount(); ++f)
            for (int32_t j = 0; j < 3; ++j)
                if (f != 5) {
                    EXPECT_NE(d->Word(f, j), d->Word(5, k));
                }
    // Masks 1 and 3 share a bit: the other faces are smooth, one index per vertex.
    for (int32_t v = 0; v < 6; ++v) {
        std::set<uint32_t> s;
        for (int32_t f = 0; f < t.faceCount(); ++f)
            for (int32_t k = 0; k < 3; ++k)
                if (f != 5 && t.Face(f)->v[k] == v) s.insert(d->Word(f, k));
        EXPECT_LE(s.size(), 1u) << v;
    }
}

// ---------------------------------------------------------------- records and history

struct Scenario {
    int32_t type;
    writer::UMFSampleMesh mesh;
    UMFCreaseNormAuthor author;
};

// An author of explicit normals: a normal per vertex, and a second one on
// faces whose number is a multiple of 5 at every third vertex.
UMFCreaseNormAuthor ExplicitAuthor(int32_t vertices) {
    UMFCreaseNormAuthor a;
    a.type = kExplicit;
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<float> c(-1, 1);
    for (int32_t i = 0; i < 2 * vertices + 2; ++i) a.normals.push_back(Vector3{c(rng), c(rng), c(rng)});
    a.cornerNormal = [](int32_t face, int32_t, int32_t vertex) {
        return 2 * vertex + ((vertex % 3 == 0 && face % 5 == 0) ? 1 : 0);
    };
    return a;
}

Scenario MakeScenario(int32_t type, uint64_t seed, int32_t records, bool general) {
    Scenario s{type, RandomMesh(records, seed, general), UMFCreaseNormAuthor()};
    s.author.type = type;
    s.author.creaseAngle = 50.0f;
    if (type == kGroups) {
        std::mt19937_64 rng(seed);
        for (int32_t f = 0; f < s.mesh.fullFaceCount; ++f) s.author.masks.push_back(1u << (rng() % 3) | 1u << (rng() % 5));
    }
    if (type == kExplicit) s.author = ExplicitAuthor(static_cast<int32_t>(s.mesh.positions.size()));
    return s;
}

// Writes the scenario; explicit normals the format cannot express for a
// record (too many arcs or ring entries) make the writer refuse: the next
// seed is tried.
fixtures::UMFBody WriteScenario(Scenario& s, int32_t records, uint64_t seed, uint32_t perChunk,
                                std::unique_ptr<UMFCreaseNormWriter>* writerOut = nullptr, bool general = true) {
    for (uint64_t k = 0; k < 40; ++k) {
        s = MakeScenario(s.type, seed + k * 1000, records, general);
        auto w = std::make_unique<UMFCreaseNormWriter>(s.author, s.mesh.base);
        try {
            fixtures::UMFBody body = WriteNormalsBody(s.mesh, *w, perChunk);
            if (writerOut) *writerOut = std::move(w);
            return body;
        } catch (const ErrorX& e) {
            if (s.type != kExplicit) throw;
        }
    }
    ADD_FAILURE() << "no writable scenario";
    return fixtures::UMFBody();
}

// Recomputes every corner with a fresh creaser over the same mesh and
// compares the normals corner by corner; the mesh's words are restored.
void ExpectAgreesWithRecomputation(DuTrans& unit, const Scenario& s, const std::string& where) {
    CreaseNormalSet& set = *unit.creaseNormals;
    DuTriang& t = *unit.triangulation;
    std::vector<uint32_t> incremental = CornerWords(t, set.cornerNormalOffset);
    CreaseNormalSet scratch;
    scratch.cornerNormalOffset = set.cornerNormalOffset;
    scratch.smoothingGroupOffset = set.smoothingGroupOffset;
    scratch.triangulation = &t;
    std::unique_ptr<UMFCreaser> fresh;
    if (s.type == kAngle) fresh = std::make_unique<UMFAngleCreaser>(std::cos(s.author.creaseAngle * 3.1415927f * 0.0055555557f));
    else fresh = std::make_unique<UMFSmoothGroupCreaser>(set.smoothingGroupOffset);
    float merge = s.author.mergeAngle * 3.1415927f * 0.0055555557f;
    fresh->Init(&unit.positions, &scratch, &t, merge);
    fresh->ComputeAll();
    std::vector<uint32_t> recomputed = CornerWords(t, set.cornerNormalOffset);
    int32_t bad = 0;
    for (size_t i = 0; i < incremental.size(); ++i) {
        ASSERT_LT(incremental[i], static_cast<uint32_t>(set.normals.count())) << where;
        const Vector3& a = set.normals[static_cast<int32_t>(incremental[i])];
        const Vector3& b = scratch.normals[static_cast<int32_t>(recomputed[i])];
        // Both are table entries within a quantisation cell or two of the
        // same group normal.
        if (Angle(a, b) > 2.5f * merge + 1e-4f) ++bad;
    }
    EXPECT_EQ(bad, 0) << where;
    for (int32_t i = 0; i < t.faceCount(); ++i) {
        uint32_t* w = t.FaceWords(t.Face(i), set.cornerNormalOffset);
        for (int32_t k = 0; k < 3; ++k) w[k] = incremental[static_cast<size_t>(3 * i + k)];
    }
}

// Explicit normals: every corner shows the author's normal for its vertex.
void ExpectAuthorNormals(DuTrans& unit, const Scenario& s, const UMFCreaseNormWriter& w, const std::string& where) {
    const CreaseNormalSet& set = *unit.creaseNormals;
    DuTriang& t = *unit.triangulation;
    int32_t bad = 0;
    for (int32_t f = 0; f < t.faceCount(); ++f) {
        const uint32_t* words = t.FaceWords(t.Face(f), set.cornerNormalOffset);
        for (int32_t k = 0; k < 3; ++k) {
            int32_t want = s.author.cornerNormal(f, k, t.Face(f)->v[k]);
            if (words[k] >= static_cast<uint32_t>(set.normals.count()) ||
                w.AuthorIndex(static_cast<int32_t>(words[k])) != want)
                ++bad;
        }
    }
    EXPECT_EQ(bad, 0) << where;
}

class CreaseNormRecords : public ::testing::TestWithParam<int32_t> {};

// Computed normals are compared with a recomputation after every record, on
// streams of simple splits and flips and on streams with general records.
TEST_P(CreaseNormRecords, EveryRecordAgreesAndTheHistoryRestoresIt) {
    const int32_t type = GetParam();
    for (uint64_t seed : {11u, 12u, 13u, 14u, 15u, 16u}) {
        const bool general = seed % 2 == 0;
        Scenario s{type, {}, {}};
        std::unique_ptr<UMFCreaseNormWriter> w;
        fixtures::UMFBody body = WriteScenario(s, 60, seed, 1, &w, general);
        // Snapshot of the corner indices after the base mesh and after
        // every record, as they were first decoded.
        std::vector<std::vector<uint32_t>> decoded;
        int32_t lists = 0;
        fixtures::UMFPlugHarness h;
        DecodeChunkByChunk(body, h, [&](int32_t chunk, DuTrans& unit) {
            ASSERT_TRUE(unit.creaseNormals) << chunk;
            VirtHistory* hist = unit.History();
            ASSERT_NE(hist, nullptr);
            ASSERT_EQ(hist->Position(), chunk);
            std::string where = "type " + std::to_string(type) + " seed " + std::to_string(seed) + " record " + std::to_string(chunk);
            decoded.push_back(CornerWords(*unit.triangulation, unit.creaseNormals->cornerNormalOffset));
            if (chunk > 0) lists += (static_cast<UMFHistory*>(hist)->RecordFlags(chunk - 1) & kRecordUpdateList) != 0;
            if (type == kExplicit) ExpectAuthorNormals(unit, s, *w, where);
            else ExpectAgreesWithRecomputation(unit, s, where);
        });
        ASSERT_TRUE(h.errors().empty()) << h.errors()[0];
        ASSERT_EQ(decoded.size(), s.mesh.records.size() + 1);
        // Some records must have changed older faces, or the lists went untested.
        EXPECT_GT(lists, 5) << type;

        DuTrans* unit = h.plug().LockOutput(false);
        VirtHistory* hist = unit->History();
        int32_t offset = unit->creaseNormals->cornerNormalOffset;
        int32_t n = hist->RecordCount();
        auto check = [&](int32_t p, const char* way) {
            hist->SetPosition(p);
            ASSERT_EQ(hist->Position(), p);
            EXPECT_EQ(CornerWords(*unit->triangulation, offset), decoded[static_cast<size_t>(p)])
                << way << " at " << p << " seed " << seed;
            if (type == kExplicit) ExpectAuthorNormals(*unit, s, *w, way);
        };
        for (int32_t p = n - 1; p >= 0; --p) check(p, "undo");
        for (int32_t p = 1; p <= n; ++p) check(p, "redo");
        std::mt19937_64 rng(seed);
        for (int32_t i = 0; i < 20; ++i) check(static_cast<int32_t>(rng() % (n + 1)), "jump");
        h.plug().UnlockOutput();
    }
}

INSTANTIATE_TEST_SUITE_P(AllTypes, CreaseNormRecords, ::testing::Values(kAngle, kGroups, kExplicit));

TEST(CreaseNormRecords, BlockingAndFedInRandomSlicesAgree) {
    for (int32_t type : {kAngle, kGroups, kExplicit}) {
        Scenario s{type, {}, {}};
        fixtures::UMFBody body = WriteScenario(s, 80, 21, 7);
        auto words = [&](fixtures::UMFPlugHarness& h) {
            DuTrans* unit = h.plug().LockOutput(false);
            std::vector<uint32_t> w = CornerWords(*unit->triangulation, unit->creaseNormals->cornerNormalOffset);
            std::vector<float> normals;
            for (const Vector3& n : unit->creaseNormals->normals) normals.insert(normals.end(), {n.x, n.y, n.z});
            h.plug().UnlockOutput();
            return std::make_pair(w, normals);
        };
        fixtures::UMFPlugHarness blocking;
        blocking.ReadBlocking(body);
        ASSERT_TRUE(blocking.errors().empty()) << blocking.errors()[0];
        auto expected = words(blocking);
        for (uint64_t seed : {1u, 2u}) {
            fixtures::UMFPlugHarness fed;
            fed.Feed(body, fixtures::RandomPieces(body.bytes.size(), 9, seed));
            ASSERT_TRUE(fed.errors().empty()) << fed.errors()[0];
            EXPECT_EQ(words(fed), expected) << type;
        }
    }
}

// ---------------------------------------------------------------- damage

// A computed update list names no corner twice either. Corner 2 of face 0
// relabelled with the number of corner 1 makes two walks go round the vertex
// of corner 2: the refreshed vertex W = v[0] pends corner 2 first (as the
// relabelled vertex) and that vertex's real corners elsewhere, while the
// sound mesh is accepted. Every corner starts with an index no group has,
// so every walk rewrites its corners.
TEST(CreaseNormDamage, ComputedListNamingACornerTwiceIsRefused) {
    constexpr uint32_t kStale = 1000;
    writer::UMFRandomRecordOptions simple;
    writer::UMFSampleMesh mesh = writer::RandomRecordsMesh(writer::Tetrahedron(), kUMFRingRuleFlag, 1, 5, simple);
    UMFCreaseNormAuthor a;
    a.type = kAngle;
    for (bool relabel : {false, true}) {
        UMFCreaseNormWriter w(a, mesh.base);
        auto d = Decode(WriteNormalsBody(mesh, w));
        ASSERT_TRUE(d->unit && d->unit->creaseNormals && d->unit->History());
        DuTriang& t = *d->unit->triangulation;
        UMFCreaser& creaser = *d->plug->creaser();
        creaser.SetEditor(nullptr);
        for (int32_t f = 0; f < t.faceCount(); ++f)
            for (int32_t k = 0; k < 3; ++k) t.FaceWords(t.Face(f), d->unit->creaseNormals->cornerNormalOffset)[k] = kStale;
        DuFace* F = t.Face(0);
        if (relabel) F->v[2] = F->v[1];
        Array<uint32_t> words;
        auto* history = static_cast<UMFHistory*>(d->unit->History());
        // The walk link (0, 2) stands for corner 0.
        std::string error = fixtures::CaughtErrorText([&] { creaser.UpdateAfterRecord(words, MakeLink(0, 2), t.faceCount(), history); });
        EXPECT_EQ(error, relabel ? "UMF Reader: File is corrupt" : "no error");
    }
}

// Every bit of the record chunks flipped in turn: a body that fails in the
// chunk holding the flip stands exactly at the record before it, corner
// indices included.
TEST(CreaseNormDamage, DamagedRecordsRollBackToTheLastWholeRecord) {
    for (int32_t type : {kAngle, kGroups, kExplicit}) {
        Scenario s{type, {}, {}};
        fixtures::UMFBody body = WriteScenario(s, 12, 31, 1);
        std::vector<fixtures::UMFReadResult> clean;
        std::vector<std::vector<uint32_t>> cleanWords;
        fixtures::UMFPlugHarness h;
        DecodeChunkByChunk(body, h, [&](int32_t, DuTrans& unit) {
            cleanWords.push_back(CornerWords(*unit.triangulation, unit.creaseNormals->cornerNormalOffset));
        });
        int32_t refusedInPlace = 0;
        for (size_t c = 1; c + 2 < body.chunkStarts.size(); ++c) {
            for (int64_t bit = body.chunkStarts[c] + 8; bit < body.chunkStarts[c + 1]; ++bit) {
                fixtures::UMFBody bad = body;
                bad.bytes[static_cast<size_t>(bit / 8)] ^= static_cast<uint8_t>(1u << (bit % 8));
                fixtures::UMFPlugHarness r;
                r.ReadBlocking(bad);
                if (r.errors().empty()) continue;
                DuTrans* unit = r.plug().LockOutput(false);
                ASSERT_NE(unit, nullptr);
                if (unit->creaseNormals && unit->History()) {
                    int32_t p = unit->History()->Position();
                    if (p == static_cast<int32_t>(c) - 1) {
                        ++refusedInPlace;
                        EXPECT_EQ(CornerWords(*unit->triangulation, unit->creaseNormals->cornerNormalOffset),
                                  cleanWords[static_cast<size_t>(p)])
                            << "type " << type << " bit " << bit;
                        EXPECT_EQ(fixtures::CheckFans(*unit->triangulation), "");
                    }
                }
                r.plug().UnlockOutput();
            }
        }
        EXPECT_GT(refusedInPlace, 10) << type;
    }
}

// Every bit of the record chunks flipped in turn: whatever a damaged body
// keeps must move through its history exactly. Below the damaged chunk the
// corner indices are the clean body's; the top, left and reached again
// from position 0, shows the same indices as read.
TEST(CreaseNormDamage, AcceptedRecordsOfDamagedBodiesMoveThroughTheHistoryExactly) {
    for (int32_t type : {kAngle, kGroups, kExplicit}) {
        Scenario s{type, {}, {}};
        fixtures::UMFBody body = WriteScenario(s, 12, 41, 1);
        std::vector<std::vector<uint32_t>> clean;
        fixtures::UMFPlugHarness h;
        DecodeChunkByChunk(body, h, [&](int32_t, DuTrans& unit) {
            clean.push_back(CornerWords(*unit.triangulation, unit.creaseNormals->cornerNormalOffset));
        });
        for (size_t c = 1; c + 1 < body.chunkStarts.size(); ++c) {
            for (int64_t bit = body.chunkStarts[c]; bit < body.chunkStarts[c + 1]; ++bit) {
                fixtures::UMFBody bad = body;
                bad.bytes[static_cast<size_t>(bit / 8)] ^= static_cast<uint8_t>(1u << (bit % 8));
                fixtures::UMFPlugHarness r;
                r.ReadBlocking(bad);
                DuTrans* unit = r.plug().LockOutput(false);
                ASSERT_NE(unit, nullptr);
                VirtHistory* hist = unit->History();
                if (unit->creaseNormals && hist) {
                    const std::string where = "type " + std::to_string(type) + " bit " + std::to_string(bit);
                    const int32_t offset = unit->creaseNormals->cornerNormalOffset;
                    const int32_t top = hist->Position();
                    const std::vector<uint32_t> read = CornerWords(*unit->triangulation, offset);
                    try {
                        for (int32_t p = top - 1; p >= 0; --p) {
                            hist->SetPosition(p);
                            if (p < static_cast<int32_t>(c)) {
                                EXPECT_EQ(CornerWords(*unit->triangulation, offset), clean[static_cast<size_t>(p)]) << where << " at " << p;
                            }
                        }
                        hist->SetPosition(top);
                        EXPECT_EQ(CornerWords(*unit->triangulation, offset), read) << where;
                    } catch (const ErrorX& e) {
                        ADD_FAILURE() << where << ": the history raised " << e.where() << ": " << e.what();
                    }
                    EXPECT_EQ(fixtures::CheckFans(*unit->triangulation), "") << where;
                }
                r.plug().UnlockOutput();
            }
        }
    }
}

} // namespace
} // namespace vex
