// Mesh history: random valid record sequences decoded, then moved between
// levels; every level change must restore the mesh exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fixtures/error_text.h"
#include "fixtures/meshcore_fixture.h"
#include "runtime/errors.h"

namespace vex {
namespace {

using fixtures::DecodedRecords;
using fixtures::MeshSnapshot;
using fixtures::RecordCase;
using fixtures::Snapshot;

// One starting mesh with the record mix run on it. general and flips are passed on by Options as
// the generalShare and flipShare of the random records, and flags become the header flags of the
// record case.
struct HistoryCase {
    const char* name;
    writer::UMFBaseMesh base;
    uint32_t flags;
    double general;
    double flips;
};

// Parked picks its options by index from this list (entry 3, the open general case), so an entry
// inserted before that one changes what Parked tests without any failure to show it.
std::vector<HistoryCase> Cases() {
    return {
        {"closed simple splits", writer::Octahedron(), kUMFRingRuleFlag, 0.0, 0.0},
        {"closed with flips", writer::Octahedron(), kUMFRingRuleFlag, 0.0, 0.4},
        {"closed general", writer::Tetrahedron(), kUMFRingRuleFlag, 0.5, 0.3},
        {"open general", writer::GridPatch(3, 3), kUMFRingRuleFlag, 0.5, 0.3},
        {"open general, old ring rule", writer::GridPatch(2, 2), 0, 0.6, 0.2},
        {"closed all general", writer::Octahedron(), 0, 1.0, 0.5},
    };
}

// Sets the two shares only; the other options keep their defaults.
writer::UMFRandomRecordOptions Options(const HistoryCase& c) {
    writer::UMFRandomRecordOptions o;
    o.generalShare = c.general;
    o.flipShare = c.flips;
    return o;
}

// The test bodies are functions of their own, and they must return void: a failing ASSERT macro
// leaves its function with a plain return.
void FullSweep();

TEST(MeshcoreHistory, FullSweepRestoresTheMeshIdentically) { QF_NO_ERRORX(FullSweep()); }

void FullSweep() {
    for (const HistoryCase& hc : Cases()) {
        for (uint64_t seed = 1; seed <= 6; ++seed) {
            SCOPED_TRACE(std::string(hc.name) + " seed " + std::to_string(seed));
            // The case is built once per seed and decoded twice below, so the runs with and
            // without the plug see the same 120 records.
            RecordCase c = fixtures::RandomRecordCase(hc.base, hc.flags, seed, 120, Options(hc));
            for (bool withPlug : {false, true}) {
                DecodedRecords d(c, withPlug);
                d.DecodeAll(static_cast<int32_t>(c.records.size()));
                ASSERT_EQ(fixtures::CheckFans(d.mesh()), "");
                // The reference is taken at full detail. Going down to 0 undoes every record and
                // coming back replays them from the history alone, with no further decoding, so a
                // difference means that an undo or a redo lost something.
                MeshSnapshot full = Snapshot(d.mesh());
                UMFHistory& h = d.history();
                ASSERT_EQ(h.RecordCount(), 120);
                h.SetPosition(0);
                EXPECT_EQ(h.Position(), 0);
                EXPECT_EQ(d.mesh().faceCount(), static_cast<int32_t>(hc.base.faces.size()));
                EXPECT_EQ(d.mesh().vertexCount(), hc.base.vertexCount);
                // The fans are checked at the base level too, because a wrong link left by an undo
                // need not show in the face and vertex counts.
                ASSERT_EQ(fixtures::CheckFans(d.mesh()), "");
                h.SetPosition(h.RecordCount());
                MeshSnapshot again = Snapshot(d.mesh());
                ASSERT_TRUE(full == again) << Describe(full, again, d.mesh());
            }
        }
    }
}

// A mesh whose faces fill more than the last-level cache: the steps fetch
// the faces of the steps ahead, through links read early (stale ones and
// open edges' missing links among them), which must change nothing.
void LargeSweep() {
    constexpr int32_t kRecords = 160000;
    constexpr int64_t kFetchAheadBytes = int64_t{16} << 20;
    writer::UMFRandomRecordOptions o;
    o.generalShare = 0.2;
    o.flipShare = 0.2;
    RecordCase c = fixtures::RandomRecordCase(writer::GridPatch(3, 3), kUMFRingRuleFlag, 5, kRecords, o);
    DecodedRecords d(c, true);
    d.DecodeAll(kRecords);
    UMFHistory& h = d.history();
    ASSERT_GE(static_cast<int64_t>(h.MaxFaceCount()) * d.mesh().faceRecordSize(), kFetchAheadBytes);
    MeshSnapshot full = Snapshot(d.mesh());
    h.SetPosition(kRecords / 3);
    MeshSnapshot third = Snapshot(d.mesh());
    h.SetPosition(0);
    EXPECT_EQ(d.mesh().faceCount(), h.BaseFaceCount());
    h.SetPosition(kRecords / 3);
    ASSERT_TRUE(third == Snapshot(d.mesh())) << Describe(third, Snapshot(d.mesh()), d.mesh());
    h.SetPosition(kRecords);
    MeshSnapshot again = Snapshot(d.mesh());
    ASSERT_TRUE(full == again) << Describe(full, again, d.mesh());
    ASSERT_EQ(fixtures::CheckFans(d.mesh()), "");
}

TEST(MeshcoreHistory, SweepsOfAMeshBeyondTheCacheRestoreItIdentically) { QF_NO_ERRORX(LargeSweep()); }

} // namespace
} // namespace vex

namespace vex {
namespace {

// Tests each record at the moment it is decoded, where FullSweep moves over all of them at once. A
// fault is thus pinned to the record that causes it and cannot be hidden by a later one.
void UndoOne() {
    for (const HistoryCase& hc : Cases()) {
        SCOPED_TRACE(hc.name);
        RecordCase c = fixtures::RandomRecordCase(hc.base, hc.flags, 21, 80, Options(hc));
        DecodedRecords d(c, true);
        UMFHistory& h = d.history();
        for (int32_t r = 0; r < 80; ++r) {
            MeshSnapshot before = Snapshot(d.mesh());
            d.DecodeNext();
            MeshSnapshot after = Snapshot(d.mesh());
            // Position r means that records 0 to r - 1 are applied, so this takes back just the
            // record decoded above.
            h.SetPosition(r);
            MeshSnapshot undone = Snapshot(d.mesh());
            ASSERT_TRUE(undone == before) << "record " << r << ": " << Describe(before, undone, d.mesh());
            // The redo is checked, and it also puts the history back at its newest record before
            // the next pass decodes another.
            h.SetPosition(r + 1);
            ASSERT_TRUE(Snapshot(d.mesh()) == after) << "record " << r;
        }
    }
}

TEST(MeshcoreHistory, UndoingOneRecordRestoresTheMeshBeforeIt) { QF_NO_ERRORX(UndoOne()); }

// Face counts after each record of a fixed sequence, for level tests.
struct Levels {
    std::vector<int32_t> faces;     // faces[p]: face count at position p
    std::vector<int32_t> vertices;  // vertices[p]
};

// Visits every position from 0 to RecordCount(), so the vectors hold one entry more than there are
// records and can be indexed by position. The caller's position is put back at the end.
Levels LevelsOf(DecodedRecords& d) {
    Levels l;
    UMFHistory& h = d.history();
    int32_t keep = h.Position();
    for (int32_t p = 0; p <= h.RecordCount(); ++p) {
        h.SetPosition(p);
        l.faces.push_back(d.mesh().faceCount());
        l.vertices.push_back(d.mesh().vertexCount());
    }
    h.SetPosition(keep);
    return l;
}

void LevelsByCount() {
    writer::UMFRandomRecordOptions o;
    o.generalShare = 0.5;
    RecordCase c = fixtures::RandomRecordCase(writer::Octahedron(), kUMFRingRuleFlag, 4, 60, o);
    DecodedRecords d(c);
    d.DecodeAll(60);
    UMFHistory& h = d.history();
    Levels l = LevelsOf(d);
    const int32_t base = l.faces[0];
    EXPECT_EQ(h.BaseFaceCount(), base);
    EXPECT_EQ(h.MaxFaceCount(), *std::max_element(l.faces.begin(), l.faces.end()));
    // Steps of 3 make targets fall between levels as well as on them, since a simple split adds
    // two faces. Where a level of 10 faces is followed by one of 12, a target of 11 must stop at
    // 10 on the way down and at 12 on the way up.
    for (int32_t target = base; target <= h.MaxFaceCount(); target += 3) {
        // Down from the top: the first level at or below the target.
        h.SetPosition(h.RecordCount());
        h.SetFaceCount(target);
        int32_t p = h.Position();
        EXPECT_LE(d.mesh().faceCount(), target);
        // Each level passed on the way down must lie above the target; one that did not would have
        // been the right place to stop.
        for (int32_t q = p + 1; q <= h.RecordCount(); ++q)
            EXPECT_GT(l.faces[static_cast<size_t>(q)], target) << "stopped late at " << p;
        // Up from the bottom: the first level at or above the target.
        h.SetPosition(0);
        h.SetFaceCount(target);
        p = h.Position();
        EXPECT_GE(d.mesh().faceCount(), target);
        for (int32_t q = 0; q < p; ++q) EXPECT_LT(l.faces[static_cast<size_t>(q)], target) << "stopped late at " << p;
    }
    // Vertex counts move the same way.
    h.SetPosition(0);
    // Level 30 meets this target itself, so the move up from 0 may not go past it.
    h.SetVertexCount(l.vertices[30]);
    EXPECT_GE(d.mesh().vertexCount(), l.vertices[30]);
    EXPECT_LE(h.Position(), 30);
    // No level has 0 vertices, so the move down ends at the base level with the octahedron's 6.
    h.SetVertexCount(0);
    EXPECT_EQ(h.Position(), 0);
    EXPECT_EQ(d.mesh().vertexCount(), 6);
}

TEST(MeshcoreHistory, FaceAndVertexCountsLandAboveOrBelowTheTarget) { QF_NO_ERRORX(LevelsByCount()); }

// A simple split, then a fan cut that creates no face: both levels have the
// max face count. Asked for it, the history shows the whole mesh whichever
// level it comes from; below the max, moves keep their rule.
void MaxFaceCountIsTheNewestRecord() {
    writer::UMFRecordSpec split;
    split.vertex = 0;
    writer::UMFRecordSpec cut;
    cut.simple = false;
    cut.vertex = 1;
    cut.cut = true;
    cut.length = 2;
    RecordCase c = fixtures::FixedRecordCase(writer::Octahedron(), kUMFRingRuleFlag, {split, cut});
    DecodedRecords d(c);
    d.DecodeAll(2);
    UMFHistory& h = d.history();
    ASSERT_EQ(h.RecordCount(), 2);
    // The octahedron's 8 faces and 2 from the split; the cut adds none, so positions 1 and 2 both
    // have 10.
    ASSERT_EQ(h.MaxFaceCount(), 10);
    MeshSnapshot top = Snapshot(d.mesh());
    // Under the usual rule a move up from 0 would stop at position 1, and a start at 1 would not
    // move at all, as both already show 10 faces. Asking for the max must reach position 2 from
    // either.
    for (int32_t from : {0, 1, 2}) {
        h.SetPosition(from);
        h.SetFaceCount(h.MaxFaceCount());
        EXPECT_EQ(h.Position(), 2) << "from " << from;
        EXPECT_TRUE(Snapshot(d.mesh()) == top) << "from " << from;
    }
    h.SetPosition(0);
    // The levels have 8, 10 and 10 faces, so 9 is first reached at position 1.
    h.SetFaceCount(9);
    EXPECT_EQ(h.Position(), 1) << "up to a count below the max: the first level at or above it";
}

TEST(MeshcoreHistory, MaxFaceCountIsTheNewestRecord) { QF_NO_ERRORX(MaxFaceCountIsTheNewestRecord()); }

void BaseLevel() {
    RecordCase c = fixtures::RandomRecordCase(writer::Octahedron(), kUMFRingRuleFlag, 6, 40);
    DecodedRecords d(c);
    UMFHistory& h = d.history();
    // Records up to position 10 belong to the base level.
    UMFMeshCounts counts;
    counts.baseVertices = 6;
    counts.baseFaces = 8;
    counts.basePosition = 10;
    // Set before any record is decoded, so the history meets the base position while records are
    // still being added.
    h.SetBaseCounts(counts);
    d.DecodeAll(40);
    EXPECT_EQ(h.BasePosition(), 10);
    // The sums count on each of the first ten records adding two faces and one vertex, giving 28
    // faces and 16 vertices. Options that mix in other kinds of record would break them.
    EXPECT_EQ(h.BaseFaceCount(), 8 + 2 * 10);
    EXPECT_EQ(h.BaseVertexCount(), 6 + 10);
    h.SetFaceCount(0);
    EXPECT_EQ(h.Position(), 10) << "a face count below the base stops at the base level";
    h.SetPosition(0);
    EXPECT_EQ(h.Position(), 0) << "a position goes below the base level";
    EXPECT_EQ(d.mesh().faceCount(), 8);
    h.SetFaceCount(1 << 30);
    EXPECT_EQ(h.Position(), 40);
}

TEST(MeshcoreHistory, BaseLevelBoundsCountsButNotPositions) { QF_NO_ERRORX(BaseLevel()); }

void Parked() {
    RecordCase c = fixtures::RandomRecordCase(writer::GridPatch(3, 3), kUMFRingRuleFlag, 9, 50, Options(Cases()[3]));
    DecodedRecords d(c, true);
    d.DecodeAll(50);
    DuTriang& mesh = d.mesh();
    UMFHistory& h = d.history();
    std::vector<DuFace*> records;
    // Filled at full detail, so that records[i] is the storage of face i for every face that can
    // later be hidden. The checks below compare these pointers, not just the numbers.
    for (int32_t i = 0; i < mesh.faceCount(); ++i) records.push_back(mesh.Face(i));
    Array<DuFace*> hidden;
    h.CollectHiddenFaces(hidden);
    EXPECT_EQ(hidden.count(), 0) << "nothing is hidden at full detail";
    EXPECT_EQ(h.HiddenFaceList(), nullptr);

    h.SetPosition(17);
    h.CollectHiddenFaces(hidden);
    // Together with the loops below this proves that the hidden list is exact: its size is right,
    // every number in it is at or above the shown face count, and each such number turns up.
    EXPECT_EQ(hidden.count(), h.MaxFaceCount() - mesh.faceCount());
    std::vector<bool> seen(records.size(), false);
    for (DuFace* f : hidden) {
        ASSERT_GE(f->index, mesh.faceCount());
        EXPECT_EQ(f, records[static_cast<size_t>(f->index)]) << "a parked face keeps its record and number";
        seen[static_cast<size_t>(f->index)] = true;
    }
    for (size_t i = static_cast<size_t>(mesh.faceCount()); i < records.size(); ++i) EXPECT_TRUE(seen[i]);
    // Marks released with includeHidden are cleared in the parked faces too.
    uint32_t m = mesh.ReserveFaceMarks(1);
    // Sets the mark on parked faces as well as shown ones, since records holds both.
    for (DuFace* f : records) f->flags |= m;
    mesh.ReleaseFaceMarks(m, true, true);
    for (DuFace* f : records) EXPECT_EQ(f->flags & m, 0u);
    Array<DuVertex*> hiddenVertices;
    h.CollectHiddenVertices(hiddenVertices);
    EXPECT_EQ(hiddenVertices.count(), h.MaxVertexCount() - mesh.vertexCount());

    h.SetPosition(50);
    // Faces that were parked must come back at the same address and number, so pointers held
    // across a level change stay good.
    for (int32_t i = 0; i < mesh.faceCount(); ++i) EXPECT_EQ(mesh.Face(i), records[static_cast<size_t>(i)]);
}

TEST(MeshcoreHistory, ParkedRecordsKeepTheirNumbersAndStorage) { QF_NO_ERRORX(Parked()); }

void TruncateAndMakeBase() {
    RecordCase c = fixtures::RandomRecordCase(writer::Octahedron(), kUMFRingRuleFlag, 12, 30);
    DecodedRecords d(c);
    d.DecodeAll(30);
    UMFHistory& h = d.history();
    EXPECT_EQ(h.TypeTag(), 0x756D6668u);
    // MakeBase and Truncate both work from the current position, so the move to 12 has to come
    // before them.
    h.SetPosition(12);
    MeshSnapshot at12 = Snapshot(d.mesh());
    h.MakeBase();
    EXPECT_EQ(h.BasePosition(), 12);
    EXPECT_EQ(h.BaseFaceCount(), d.mesh().faceCount());
    h.Truncate();
    EXPECT_EQ(h.RecordCount(), 12);
    EXPECT_EQ(h.MaxFaceCount(), d.mesh().faceCount());
    EXPECT_EQ(h.HiddenFaceList(), nullptr);
    // Going down to 0 first makes the next call really replay the 12 kept records. It asks for 30
    // and must end at 12, as the records above that are gone.
    h.SetPosition(0);
    h.SetPosition(30);
    EXPECT_EQ(h.Position(), 12);
    EXPECT_TRUE(Snapshot(d.mesh()) == at12);
}

TEST(MeshcoreHistory, TruncateDropsTheRecordsAboveThePosition) { QF_NO_ERRORX(TruncateAndMakeBase()); }

} // namespace
} // namespace vex

namespace vex {
namespace {

// Update lists that do not fit the mesh are refused.
void BadUpdateLists() {
    RecordCase c = fixtures::RandomRecordCase(writer::Octahedron(), kUMFRingRuleFlag, 2, 3);
    DecodedRecords d(c, true);
    d.DecodeAll(3);
    UMFHistory& h = d.history();
    DuTriang& mesh = d.mesh();
    DuLink l = d.builder().Corner(0);
    // A fan of one would make l2 the same corner as l, and the whole-fan case below needs a second
    // corner whose word can disagree.
    ASSERT_GE(mesh.FanSize(l), 2);
    DuLink l2 = mesh.Step(l);
    int32_t limit = mesh.faceCount();
    // Feeds one hand-made list to the history and tells whether it threw; the error must carry the
    // MeshCorrupt code.
    auto refused = [&](std::vector<uint32_t> words) {
        Array<uint32_t> list;
        for (uint32_t w : words) list.Append(w);
        MeshSnapshot before = Snapshot(mesh);
        try {
            h.ApplyUpdateList(list, 0, limit);
        } catch (const ErrorX& e) {
            EXPECT_EQ(e.code(), ErrorCode::MeshCorrupt);
            return true;
        }
        return false;
    };
    // The first word counts the words after it. Next comes either a word and the link of the fan
    // that takes it, or a negative arc count followed by a link and a word for each arc.
    EXPECT_TRUE(refused({3, static_cast<uint32_t>(-1), l, 7})) << "one arc is no arc list";
    // Two arcs need four words after the -2, five in all as the first word says, but the word for
    // l2 is absent.
    EXPECT_TRUE(refused({5, static_cast<uint32_t>(-2), l, 7, l2})) << "the arcs end past the list";
    // 9 and l make a full entry; the 1 starts another that has no link.
    EXPECT_TRUE(refused({3, 9, l, 1})) << "the list ends inside its last entry";
    EXPECT_TRUE(refused({2, 9, 0})) << "no link";
    // Faces are numbered from 0, so faceCount() is the first number past the last face.
    EXPECT_TRUE(refused({2, 9, MakeLink(mesh.faceCount(), 0)})) << "a face not in use";
    // A whole-fan entry needs the fan's other corners to agree (the test
    // plug gives every face corner a word of its own).
    EXPECT_TRUE(refused({2, 9, l}));
    // A list that fits (one arc per link), replayed twice, restores the words.
    int32_t n = mesh.FanSize(l);
    Array<uint32_t> list;
    // For a fan of 4 the list is 9, -4 and then four pairs of link and word, ten words in all.
    list.Append(static_cast<uint32_t>(1 + 2 * n));
    list.Append(static_cast<uint32_t>(-n));
    DuLink x = l;
    for (int32_t j = 0; j < n; ++j, x = mesh.Step(x)) {
        list.Append(x);
        list.Append(100u + static_cast<uint32_t>(j));
    }
    MeshSnapshot before = Snapshot(mesh);
    // Applying the list must leave the replaced words in it, since the second call gets the same
    // list and has to bring the old words back.
    h.ApplyUpdateList(list, 0, limit);
    EXPECT_EQ(mesh.FaceWords(mesh.Face(l), d.plug()->normalOffset)[LinkCorner(l)], 100u);
    // Without this check the final comparison would also pass if neither call changed anything.
    EXPECT_FALSE(Snapshot(mesh) == before);
    h.ApplyUpdateList(list, 0, limit);
    EXPECT_TRUE(Snapshot(mesh) == before);
}

TEST(MeshcoreHistory, UpdateListsThatDoNotFitAreRefused) { QF_NO_ERRORX(BadUpdateLists()); }

} // namespace
} // namespace vex
