// Refinement records: the limits each value is decoded against, every
// record kind on closed and open meshes, writer and reader agreeing, and
// the refusals, each of which must leave the mesh at the previous record.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "fixtures/error_text.h"
#include "fixtures/meshcore_fixture.h"
#include "mesh/umf_record_apply.h"
#include "runtime/errors.h"

namespace vex {
namespace {

using fixtures::DecodedRecords;
using fixtures::RecordCase;
using writer::UMFNewFaceSpec;
using writer::UMFRecordSpec;

// Answers the record algorithm from a script and notes every limit asked.
class ScriptedSource {
public:
    explicit ScriptedSource(std::deque<int32_t> values) : values_(std::move(values)) {}

    bool SimpleSplit() { return Take("kind", 2) == 1; }
    int32_t FlipCount() { return Take("flips", 0); }
    int32_t SplitVertex(int32_t n) { return Take("V", n); }
    int32_t SplitPosition(int32_t limit) { return Take("a", limit); }
    int32_t SecondEdge(int32_t limit) { return Take("b", limit); }
    int32_t ListedCount() { return Take("listed", 0); }
    int32_t ExtraCount() { return Take("extra", 0); }
    bool FanCut() { return Take("cut", 2) == 1; }
    int32_t ListedStep(int32_t n) { return Take("step", n); }
    int32_t VertexNumber(int32_t n) { return Take("V", n); }
    int32_t CutPosition(int32_t limit) { return Take("a", limit); }
    int32_t CutLength(int32_t limit) { return Take("b", limit); }
    int32_t NewFaceCount() { return Take("m", 0); }
    int32_t VWUCount(int32_t limit) { return Take("t", limit); }
    int32_t Candidate(int32_t n) { return Take("U", n); }
    int32_t CornerPosition(int32_t, int32_t limit) { return Take("s", limit); }
    int32_t FlipPosition(int32_t limit) { return Take("flip", limit); }
    void PlugData(UMFMeshBuilder&, UMFRecordInfo&) {}

    // "name:limit" of every value asked, in order.
    std::string asked;

private:
    int32_t Take(const char* name, int32_t limit) {
        asked += std::string(asked.empty() ? "" : " ") + name + ":" + std::to_string(limit);
        if (values_.empty()) throw ErrorX("ScriptedSource", "script exhausted");
        int32_t v = values_.front();
        values_.pop_front();
        return v;
    }
    std::deque<int32_t> values_;
};

// Applies a scripted record to a builder; returns the refusal text or "".
std::string Apply(UMFMeshBuilder& b, ScriptedSource& src, UMFRecordInfo& info, bool ringRule = true) {
    try {
        ApplyRecord(src, b, b.history(), info, ringRule);
    } catch (const ErrorX& e) {
        return e.what();
    }
    return "";
}

UMFRecordSpec Simple(int32_t v, int32_t a, int32_t b, std::vector<int32_t> flips = {}) {
    UMFRecordSpec s;
    s.simple = true;
    s.vertex = v;
    s.position = a;
    s.length = b;
    s.flips = std::move(flips);
    return s;
}

UMFRecordSpec General(int32_t v, std::vector<UMFNewFaceSpec> faces) {
    UMFRecordSpec s;
    s.simple = false;
    s.vertex = v;
    s.faces = std::move(faces);
    return s;
}

// -------------------------------------------------------------- limits

TEST(MeshcoreRecords, SimpleSplitReadsItsEdgesWithinTheFan) {
    // Every vertex of the octahedron has a fan of four.
    for (int32_t a = 0; a < 4; ++a) {
        for (int32_t b = 0; b < 3; ++b) {
            auto builder = writer::BuildBaseMesh(writer::Octahedron());
            builder->CreateHistory();
            ScriptedSource src({1, 0, 2, a, b});
            UMFRecordInfo info;
            ASSERT_EQ(Apply(*builder, src, info), "");
            EXPECT_EQ(src.asked, "kind:2 flips:0 V:6 a:4 b:3");
            EXPECT_EQ(info.movedFaces.count(), b + 1);
            EXPECT_EQ(info.newFaces.count(), 2);
            DuTriang& mesh = *builder->mesh();
            EXPECT_EQ(mesh.vertexCount(), 7);
            EXPECT_EQ(mesh.faceCount(), 10);
            EXPECT_EQ(builder->FanSize(builder->Corner(6)), b + 3);
            EXPECT_EQ(builder->FanSize(builder->Corner(2)), 5 - b);
            EXPECT_EQ(fixtures::CheckFans(mesh), "");
            EXPECT_EQ(builder->history()->RecordFlags(0), kRecordSimpleSplit);
        }
    }
}

TEST(MeshcoreRecords, CandidatesAreCountedOncePerVertex) {
    // The fan of octahedron vertex 1 reaches its 4 ring vertices twice
    // each; listing 0 (in the ring) and 3 (opposite) adds one more.
    auto builder = writer::BuildBaseMesh(writer::Octahedron());
    // general, no flips, 2 listed, no extra, no cut; steps 0 and 2 list
    // vertices 0 and 3; V = 1; m = 1, t = 1; U; corner positions of V and U.
    ScriptedSource src({0, 0, 2, 0, 0, 0, 2, 1, 1, 1, 0, 0, 0});
    UMFRecordInfo info;
    ASSERT_EQ(Apply(*builder, src, info), "");
    EXPECT_EQ(src.asked,
              "kind:2 flips:0 listed:0 extra:0 cut:2 step:6 step:5 V:6 m:0 t:2 U:5 s:4 s:4");
    EXPECT_EQ(info.candidates.count(), 5);
    for (int32_t i = 1; i < info.candidates.count(); ++i)
        EXPECT_LT(info.candidates[i - 1]->index, info.candidates[i]->index);
    ASSERT_EQ(info.listedVertices.count(), 2);
    EXPECT_EQ(info.listedVertices[1]->index, 3);
}

TEST(MeshcoreRecords, SecondFlipIsReadBelowTheGrownLimit) {
    auto builder = writer::BuildBaseMesh(writer::Octahedron());
    // Simple split of vertex 0 with b = 1: W's fan has 4 faces; two flips,
    // the first one step on: the second limit is 4 + 2 - 1.
    ScriptedSource src({1, 2, 0, 0, 1, 1, 0});
    UMFRecordInfo info;
    ASSERT_EQ(Apply(*builder, src, info), "");
    EXPECT_EQ(src.asked, "kind:2 flips:0 V:6 a:4 b:3 flip:4 flip:5");
    EXPECT_EQ(info.flips.count(), 2);
    EXPECT_EQ(fixtures::CheckFans(*builder->mesh()), "");
}

TEST(MeshcoreRecords, OldRingRuleOffersVAsACandidateAndChoosingItIsDegenerate) {
    // Vertex 1 sits at corner 1 of the octahedron's face 0 = (0, 1, 2).
    // General record at V = 1 without faces: kind, flips, listed, extra,
    // cut, V, m, t.
    const std::deque<int32_t> noFaces = {0, 0, 0, 0, 0, 1, 0, 0};
    UMFRecordInfo info;
    auto probe = writer::BuildBaseMesh(writer::Octahedron());
    ScriptedSource old(noFaces);
    ASSERT_EQ(Apply(*probe, old, info, false), "");
    int32_t vAt = -1;
    for (int32_t i = 0; i < info.candidates.count(); ++i)
        if (info.candidates[i]->index == 1) vAt = i;
    ASSERT_GE(vAt, 0) << "the old rule takes corners 1 and 2 whatever V's position";

    auto ringRule = writer::BuildBaseMesh(writer::Octahedron());
    ScriptedSource ring(noFaces);
    ASSERT_EQ(Apply(*ringRule, ring, info, true), "");
    for (DuVertex* c : info.candidates) EXPECT_NE(c->index, 1);

    // Choosing U = V is refused and taken back.
    auto fresh = writer::BuildBaseMesh(writer::Octahedron());
    fresh->CreateHistory();
    fixtures::MeshSnapshot before = fixtures::Snapshot(*fresh->mesh());
    ScriptedSource pick({0, 0, 0, 0, 0, 1, 1, 1, vAt});
    EXPECT_EQ(Apply(*fresh, pick, info, false), "Invalid UMF Record (degenerate face)");
    EXPECT_TRUE(fixtures::Snapshot(*fresh->mesh()) == before);
    EXPECT_EQ(fresh->history()->RecordCount(), 0);
    EXPECT_EQ(fresh->history()->WordCount(), 0);
}

// ------------------------------------------------------- record kinds

TEST(MeshcoreRecords, WriterAndReaderAgreeOnEveryKind) {
    struct Kind {
        const char* name;
        writer::UMFBaseMesh base;
        uint32_t flags;
        double general, flips;
    };
    const Kind kinds[] = {
        {"closed splits", writer::Octahedron(), kUMFRingRuleFlag, 0.0, 0.0},
        {"closed splits with flips", writer::Tetrahedron(), kUMFRingRuleFlag, 0.0, 0.5},
        {"closed general", writer::Octahedron(), kUMFRingRuleFlag, 0.7, 0.3},
        {"open general", writer::GridPatch(4, 3), kUMFRingRuleFlag, 0.7, 0.3},
        {"open, old ring rule", writer::GridPatch(3, 3), 0, 0.7, 0.3},
    };
    for (const Kind& k : kinds) {
        for (uint64_t seed = 11; seed <= 14; ++seed) {
            SCOPED_TRACE(std::string(k.name) + " seed " + std::to_string(seed));
            writer::UMFRandomRecordOptions o;
            o.generalShare = k.general;
            o.flipShare = k.flips;
            writer::UMFRandomRecords random(k.base, k.flags, seed, o);
            std::vector<UMFRecordSpec> specs = random.Take(150);
            int64_t bits = 0;
            std::vector<uint8_t> bytes = writer::WriteRecordStream(k.base, k.flags, specs, random.alphabets(), &bits);
            DecodedRecords d(bytes, bits, k.base, k.flags);
            QF_NO_ERRORX(d.DecodeAll(150));
            EXPECT_EQ(d.bits().Tell(), d.bits().buffer.end) << "every bit is read";
            EXPECT_TRUE(fixtures::Snapshot(d.mesh()) ==
                        fixtures::Snapshot(*random.builder().mesh()));
            EXPECT_EQ(fixtures::CheckFans(d.mesh()), "");
        }
    }
}

TEST(MeshcoreRecords, WholeFanCutHandsEveryFaceToW) {
    // Octahedron vertex 0 (fan of 4): cut from a = 0 with b = 0, one new
    // face (V, W, U).
    UMFRecordSpec s = General(0, {UMFNewFaceSpec{0, {0, 0, 0}}});
    s.cut = true;
    s.vwuFaces = 1;
    RecordCase c = fixtures::FixedRecordCase(writer::Octahedron(), kUMFRingRuleFlag, {s});
    DecodedRecords d(c);
    QF_NO_ERRORX(d.DecodeNext());
    UMFRecordInfo& info = d.info();
    EXPECT_EQ(info.A, kNoLink);
    EXPECT_EQ(info.movedFaces.count(), 4);
    // V is left with the new face alone: a fan of one linked to itself.
    DuLink v = d.builder().Corner(0);
    EXPECT_EQ(LinkFaceIndex(v), info.newFaces[0]->index);
    EXPECT_EQ(d.mesh().Step(v), v);
    EXPECT_EQ(d.builder().FanSize(d.builder().Corner(info.W->index)), 5);
    EXPECT_EQ(d.history().RecordFlags(0), static_cast<uint32_t>(kRecordFanCut));
    EXPECT_EQ(fixtures::CheckFans(d.mesh()), "");
}

TEST(MeshcoreRecords, RecordWithoutFacesLeavesWAloneAndUndoes) {
    RecordCase c = fixtures::FixedRecordCase(writer::Octahedron(), kUMFRingRuleFlag, {General(3, {})});
    DecodedRecords d(c);
    fixtures::MeshSnapshot before = fixtures::Snapshot(d.mesh());
    QF_NO_ERRORX(d.DecodeNext());
    EXPECT_EQ(d.mesh().faceCount(), 8);
    EXPECT_EQ(d.builder().Corner(6), kNoLink);
    d.history().SetPosition(0);
    EXPECT_TRUE(fixtures::Snapshot(d.mesh()) == before);
}

TEST(MeshcoreRecords, NewVertexAsVGetsAFanOfOneAndNoCutIsStored) {
    // Two extra vertices, V = the second (number 6 + 1); the cut flag is
    // set but a new vertex has no fan: the stored flags drop it.
    UMFRecordSpec s = General(7, {UMFNewFaceSpec{0, {0, 0, 0}}});
    s.extra = 2;
    s.cut = true;
    s.listed = {0, 2};
    RecordCase c = fixtures::FixedRecordCase(writer::Octahedron(), kUMFRingRuleFlag, {s});
    DecodedRecords d(c);
    QF_NO_ERRORX(d.DecodeNext());
    UMFRecordInfo& info = d.info();
    EXPECT_TRUE(info.vIsNew);
    EXPECT_EQ(info.V->index, 7);
    ASSERT_EQ(info.extraVertices.count(), 1);
    EXPECT_EQ(info.extraVertices[0]->index, 6);
    EXPECT_EQ(info.W->index, 8);
    EXPECT_EQ(d.history().RecordFlags(0), kRecordHasExtraVertices | kRecordListsCandidates);
    // V and W had no faces: the new face is a fan of one at both.
    for (int32_t x : {7, 8}) {
        DuLink l = d.builder().Corner(x);
        EXPECT_EQ(d.mesh().Step(l), l);
    }
    d.history().SetPosition(0);
    EXPECT_EQ(d.mesh().vertexCount(), 6);
    d.history().SetPosition(1);
    EXPECT_EQ(d.mesh().vertexCount(), 9);
    EXPECT_EQ(fixtures::CheckFans(d.mesh()), "");
}

TEST(MeshcoreRecords, WRingListsWsNeighboursOnce) {
    RecordCase c = fixtures::FixedRecordCase(writer::Octahedron(), kUMFRingRuleFlag, {Simple(0, 0, 1)});
    DecodedRecords d(c);
    QF_NO_ERRORX(d.DecodeNext());
    const Array<DuVertex*>& ring = d.info().WRing();
    // W's fan: the two new faces and two moved ones, around V, P, Q and the
    // equator vertex between P and Q.
    ASSERT_EQ(ring.count(), 4);
    for (int32_t i = 1; i < ring.count(); ++i) EXPECT_LT(ring[i - 1]->index, ring[i]->index);
    EXPECT_EQ(ring[0]->index, 0);
}

// -------------------------------------------------------------- refusals

struct Refusal {
    const char* name;
    writer::UMFBaseMesh base;
    std::vector<UMFRecordSpec> valid;
    UMFRecordSpec corrupt;
    const char* error;
};

writer::UMFBaseMesh OneTriangle() {
    writer::UMFBaseMesh m;
    m.vertexCount = 3;
    m.faces = {{0, 1, 2}};
    m.next = {{0, 0, 0}};
    return m;
}

// The first candidate the reader refuses with the given text after the
// valid records (and, when acceptedWithoutFlips, that is accepted once its
// flips are dropped, so that the refusal comes from a flip).
UMFRecordSpec FirstRefused(const writer::UMFBaseMesh& base, const std::vector<UMFRecordSpec>& valid,
                           const std::vector<UMFRecordSpec>& candidates, const std::string& error,
                           bool acceptedWithoutFlips = false) {
    auto refuses = [&](const UMFRecordSpec& spec) {
        writer::UMFRecordWriter dry(base, kUMFRingRuleFlag);
        for (const auto& v : valid) dry.Write(nullptr, v);
        try {
            dry.Write(nullptr, spec);
        } catch (const ErrorX& e) {
            return error == e.what();
        }
        return false;
    };
    for (const UMFRecordSpec& spec : candidates) {
        if (!refuses(spec)) continue;
        UMFRecordSpec plain = spec;
        plain.flips.clear();
        if (acceptedWithoutFlips && refuses(plain)) continue;
        return spec;
    }
    ADD_FAILURE() << "no candidate is refused with " << error;
    return candidates.front();
}

std::vector<UMFRecordSpec> BoundarySplits() {
    std::vector<UMFRecordSpec> c;
    for (int32_t a = 0; a < 2; ++a) c.push_back(Simple(0, a, 0));
    return c;
}

std::vector<UMFRecordSpec> SplitsWithFlips(int32_t vertices) {
    std::vector<UMFRecordSpec> c;
    for (int32_t v = 0; v < vertices; ++v)
        for (int32_t s1 = 0; s1 < 3; ++s1)
            for (int32_t s2 = 0; s2 < 3; ++s2) c.push_back(Simple(v, 0, 0, {s1, s2}));
    return c;
}

std::vector<Refusal> Refusals() {
    const writer::UMFBaseMesh oct = writer::Octahedron();
    const writer::UMFBaseMesh grid = writer::GridPatch(2, 2);
    UMFRecordSpec lonely = General(3, {});  // W = vertex 6 without faces
    UMFRecordSpec cutLonely = General(6, {});
    cutLonely.cut = true;
    UMFRecordSpec wholeCutNoFace = General(2, {});
    wholeCutNoFace.cut = true;
    UMFRecordSpec flipsWithoutFaces = General(2, {});
    flipsWithoutFaces.flips = {0};
    // Face 0 joins (V, W, U = 0) fine; face 1 picks the listed vertex V
    // itself, candidate 1 after vertex 0.
    UMFRecordSpec secondFaceDegenerate = General(1, {UMFNewFaceSpec{0, {0, 0, 0}}, UMFNewFaceSpec{1, {1, 0, 0}}});
    secondFaceDegenerate.listed = {1};
    secondFaceDegenerate.cut = true;
    secondFaceDegenerate.position = 1;
    secondFaceDegenerate.length = 2;
    return {
        {"simple split at a vertex without faces", oct, {lonely}, Simple(6, 0, 0), "File is corrupt"},
        {"simple split at a fan of one", OneTriangle(), {}, Simple(1, 0, 0), "File is corrupt"},
        {"simple split across a closing link", grid, {}, FirstRefused(grid, {}, BoundarySplits(), "File is corrupt"),
         "File is corrupt"},
        {"fan cut at a vertex without faces", oct, {lonely}, cutLonely, "File is corrupt"},
        {"whole-fan cut without faces", oct, {}, wholeCutNoFace, "File is corrupt"},
        {"flips at a vertex without faces", oct, {}, flipsWithoutFaces, "File is corrupt"},
        {"third vertex equal to V after a cut and a face",
         oct, {Simple(4, 1, 1)}, secondFaceDegenerate, "Invalid UMF Record (degenerate face)"},
        {"flip check on an open mesh", grid, {Simple(4, 2, 1)},
         FirstRefused(grid, {Simple(4, 2, 1)}, SplitsWithFlips(9), "File is corrupt", true), "File is corrupt"},
    };
}

TEST(MeshcoreRecords, EveryRefusalLeavesTheMeshAtThePreviousRecord) {
    for (const Refusal& r : Refusals()) {
        for (bool withPlug : {false, true}) {
            SCOPED_TRACE(std::string(r.name) + (withPlug ? ", with plug" : ""));
            std::string writerError;
            RecordCase c = fixtures::CorruptRecordCase(r.base, kUMFRingRuleFlag, r.valid, r.corrupt, &writerError);
            ASSERT_EQ(writerError, r.error) << "the writer refuses it too";
            DecodedRecords d(c, withPlug);
            QF_NO_ERRORX(d.DecodeAll(static_cast<int32_t>(r.valid.size())));
            fixtures::DecoderState before = fixtures::CaptureState(d);
            std::string error;
            try {
                d.DecodeNext();
            } catch (const ErrorX& e) {
                error = e.what();
            }
            EXPECT_EQ(error, r.error);
            EXPECT_TRUE(fixtures::CaptureState(d) == before);
            EXPECT_EQ(fixtures::CheckFans(d.mesh()), "");
            // The history still moves over the records that were accepted.
            d.history().SetPosition(0);
            d.history().SetPosition(d.history().RecordCount());
            EXPECT_TRUE(fixtures::Snapshot(d.mesh()) == before.mesh);
        }
    }
}

TEST(MeshcoreRecords, StreamEndingInsideARecordIsTakenBack) {
    RecordCase c = fixtures::RandomRecordCase(writer::Octahedron(), kUMFRingRuleFlag, 3, 40);
    // Find the bit where the last record starts, then cut it short.
    DecodedRecords probe(c);
    QF_NO_ERRORX(probe.DecodeAll(39));
    int32_t lastStart = probe.bits().Tell();
    int32_t end = probe.bits().buffer.end;
    ASSERT_GT(end - lastStart, 2);
    int32_t refused = 0;
    for (int32_t cut = lastStart + 1; cut < end; cut += (end - lastStart) / 3 + 1) {
        std::vector<uint8_t> bytes = c.bytes;
        DecodedRecords d(bytes, c.bits - (end - cut), c.base, c.headerFlags);
        QF_NO_ERRORX(d.DecodeAll(39));
        fixtures::DecoderState before = fixtures::CaptureState(d);
        bool failed = false;
        try {
            d.DecodeNext();
        } catch (const ErrorX&) {
            failed = true;
        }
        if (failed) {
            ++refused;
            EXPECT_TRUE(fixtures::CaptureState(d) == before) << "cut at " << cut;
        }
    }
    EXPECT_GT(refused, 0);
}

TEST(MeshcoreRecords, PlugFailureTakesBackItsWordsAndTheTopology) {
    writer::UMFRandomRecordOptions o;
    o.generalShare = 0.5;
    o.flipShare = 0.5;
    RecordCase c = fixtures::RandomRecordCase(writer::Octahedron(), kUMFRingRuleFlag, 5, 30, o);
    for (int32_t failing : {3, 11, 29}) {
        DecodedRecords d(c, true);
        d.plug()->failAtRecord = failing;
        QF_NO_ERRORX(d.DecodeAll(failing));
        fixtures::DecoderState before = fixtures::CaptureState(d);
        EXPECT_THROW(d.DecodeNext(), ErrorX);
        EXPECT_TRUE(fixtures::CaptureState(d) == before) << "record " << failing;
    }
}

TEST(MeshcoreRecords, RecordsBeyondTheReservedVertexCountAreCorrupt) {
    RecordCase c = fixtures::RandomRecordCase(writer::Octahedron(), kUMFRingRuleFlag, 8, 5);
    DecodedRecords d(c);
    QF_NO_ERRORX(d.DecodeAll(4));
    d.builder().ReserveStorage(static_cast<uint32_t>(d.mesh().vertexCount()), 1000, 0, 0);
    fixtures::DecoderState before = fixtures::CaptureState(d);
    try {
        d.DecodeNext();
        ADD_FAILURE() << "accepted";
    } catch (const ErrorX& e) {
        EXPECT_EQ(e.code(), ErrorCode::MeshCorrupt);
    }
    EXPECT_TRUE(fixtures::CaptureState(d) == before);
}

} // namespace
} // namespace vex
