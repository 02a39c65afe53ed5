// Triangle container: records, lists, links and fans, plug bytes, marks.
#include <gtest/gtest.h>

#include <memory>

#include "display/du_triang.h"
#include "display/virt_history.h"
#include "runtime/errors.h"

namespace vex {
namespace {

// Prepare has to come before the first NewFace or NewVertex. The caller owns the returned mesh, so
// the tests wrap it in a unique_ptr at once.
DuTriang* NewPreparedMesh() {
    DuTriang* t = new DuTriang(DuTriang::kPoolLater, DuTriang::kPoolLater, 1000);
    t->Prepare();
    return t;
}

TEST(TrianglesContainer, LinksKeepFaceZeroDistinctFromNoLink) {
    EXPECT_NE(MakeLink(0, 0), kNoLink);
    // Tries both ends of the range of face indices a link can hold, 0 and kMaxLinkFaces - 1.
    for (int32_t face : {0, 1, 77, kMaxLinkFaces - 1}) {
        for (int32_t e = 0; e < 3; ++e) {
            DuLink l = MakeLink(face, e);
            EXPECT_EQ(LinkFaceIndex(l), face);
            EXPECT_EQ(LinkEdge(l), e);
            // A link stores a face and an edge e, and the corner follows from e. For edge 0 the
            // corner is 1 and EdgeLink gives edge 2 of the same face.
            EXPECT_EQ(LinkCorner(l), (e + 1) % 3);
            EXPECT_EQ(EdgeLink(l), MakeLink(face, (e + 2) % 3));
        }
    }
}

TEST(TrianglesContainer, RecordsAreNumberedAndListedNewestFirst) {
    std::unique_ptr<DuTriang> t(NewPreparedMesh());
    // Enough records to span several blocks of both pools.
    const int32_t n = 3 * DuTriang::kFacesPerBlock + 5;
    for (int32_t i = 0; i < n; ++i) {
        DuVertex* x = t->NewVertex();
        DuFace* f = t->NewFace();
        EXPECT_EQ(x->index, i);
        EXPECT_EQ(x->flags, 0u);
        EXPECT_EQ(f->index, i);
        // A new face starts with its low eight flag bits set, unlike a vertex, which starts at 0.
        // Its links and vertex indices start at the "none" values rather than at 0, which would
        // name a real record.
        EXPECT_EQ(f->flags, 0xFFu);
        EXPECT_EQ(f->link[0], kNoLink);
        EXPECT_EQ(f->v[2], kNoRecord);
        EXPECT_EQ(t->Face(i), f);
        EXPECT_EQ(t->Vertex(i), x);
    }
    EXPECT_EQ(t->faceCount(), n);
    // The lists run from the newest record to the oldest, so the expected index counts down from n
    // - 1. Ending at -1 proves that no record was skipped or visited twice.
    int32_t expected = n - 1;
    for (DuFace* f = t->faceList(); f; f = t->NextFace(f)) EXPECT_EQ(f->index, expected--);
    EXPECT_EQ(expected, -1);
    expected = n - 1;
    for (DuVertex* x = t->vertexList(); x; x = t->NextVertex(x)) EXPECT_EQ(x->index, expected--);
    EXPECT_EQ(expected, -1);
}

TEST(TrianglesContainer, PopThenRestorePutsRecordsBackAtTheHead) {
    std::unique_ptr<DuTriang> t(NewPreparedMesh());
    for (int i = 0; i < 3; ++i) {
        t->NewFace();
        t->NewVertex();
    }
    // A pop unlinks the newest record and lowers the count, but the record's memory stays in the
    // pool. That is why the pointer can still be read here and later given to Restore.
    DuFace* f = t->PopFace();
    DuVertex* x = t->PopVertex();
    EXPECT_EQ(f->index, 2);
    EXPECT_EQ(t->faceCount(), 2);
    EXPECT_EQ(t->faceList()->index, 1);
    Array<DuFace*> faces;
    faces.Append(f);
    Array<DuVertex*> vertices;
    vertices.Append(x);
    t->Restore(faces, vertices);
    EXPECT_EQ(t->faceCount(), 3);
    EXPECT_EQ(t->faceList(), f);
    EXPECT_EQ(t->vertexCount(), 3);
    EXPECT_EQ(t->vertexList(), x);
    // A popped record's storage is reused by the next record of that number.
    t->PopFace();
    EXPECT_EQ(t->NewFace(), f);
}

TEST(TrianglesContainer, SingleSelfLinkedFaceIsAFanOfOneAtEachCorner) {
    std::unique_ptr<DuTriang> t(NewPreparedMesh());
    DuFace* f = t->NewFace();
    for (int k = 0; k < 3; ++k) {
        f->v[k] = t->NewVertex()->index;
        // Alone at corner c: link[(c+1) mod 3] = (F, (c+2) mod 3).
        f->link[(k + 1) % 3] = MakeLink(f->index, (k + 2) % 3);
    }
    for (int c = 0; c < 3; ++c) {
        // The link to corner c carries edge (c + 2) mod 3. For c = 0 that is edge 2, and the step
        // from there reads link[1], which was set to edge 2 of the same face, so the walk is back
        // at its start after one face.
        DuLink start = MakeLink(f->index, (c + 2) % 3);
        EXPECT_EQ(t->VertexAt(start), f->v[c]);
        EXPECT_EQ(t->Step(start), start);
        EXPECT_EQ(t->FanSize(start), 1);
    }
}

TEST(TrianglesContainer, FanThatNeverClosesIsRefused) {
    std::unique_ptr<DuTriang> t(NewPreparedMesh());
    DuFace* a = t->NewFace();
    DuFace* b = t->NewFace();
    // Walk from (a, 0) enters b's self-loop and never comes back.
    a->link[2] = MakeLink(b->index, 0);
    // The walk goes from (a, 0) to (b, 0) and then to (b, 0) again without end. Merely waiting for
    // the start to come round would hang, so FanSize has to give up with an exception.
    b->link[2] = MakeLink(b->index, 0);
    EXPECT_THROW(t->FanSize(MakeLink(a->index, 0)), ErrorX);
}

TEST(TrianglesContainer, PlugBytesFollowTheFixedFieldsAndStartZeroed) {
    DuTriang t(DuTriang::kPoolLater, DuTriang::kPoolLater, 1000);
    // Reservations must be made before Prepare. The fixed fields take 36 bytes, so the first 12
    // bytes start at 36, the next 4 at 48, and the record ends at 52.
    EXPECT_EQ(t.ReserveFaceBytes(12), 36);
    EXPECT_EQ(t.ReserveFaceBytes(4), 48);
    EXPECT_EQ(t.faceRecordSize(), 52);
    t.Prepare();
    EXPECT_EQ(t.facesPerBlock(), 128);
    EXPECT_EQ(t.verticesPerBlock(), 64);
    DuFace* f = t.NewFace();
    uint32_t* words = t.FaceWords(f, 36);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(words[i], 0u);
    // Word 3 counted from offset 36 lies at 36 + 3 * 4 = 48, the start of the second reservation,
    // so the value is read back below through the other offset.
    words[3] = 0xDEADBEEF;
    // Created after the write to f, to show that its bytes are zeroed and separate from those of
    // its neighbour.
    DuFace* g = t.NewFace();
    EXPECT_EQ(t.FaceWords(f, 48)[0], 0xDEADBEEF);
    EXPECT_EQ(t.FaceWords(g, 48)[0], 0u);
    // Eager pools take their sizes from the constructor.
    DuTriang eager(4, 8, 10);
    EXPECT_TRUE(eager.HasFacePool());
    // The first two constructor arguments are the extra bytes per record: 12 + 4 = 16 for a vertex
    // and 36 + 8 = 44 for a face.
    EXPECT_EQ(eager.vertexRecordSize(), 16);
    EXPECT_EQ(eager.faceRecordSize(), 44);
}

TEST(TrianglesContainer, MarksAreAllocatedFromTheFreeBits) {
    DuTriang t(DuTriang::kPoolLater, DuTriang::kPoolLater, 1000);
    // Faces get bits 11 to 13 and vertices bit 4. The two kinds of mark are handed out
    // independently of each other.
    EXPECT_EQ(t.ReserveFaceMarks(3), 0x3800u);
    EXPECT_EQ(t.ReserveVertexMarks(1), 0x10u);
    // Fill bits 14..27: none are left for faces.
    for (int bit = 14; bit <= 27; ++bit) EXPECT_EQ(t.ReserveFaceMarks(1), 1u << bit);
    // With bits 11 to 27 taken the result is 0, so a caller must check for 0 before using a mark;
    // a zero mask would never test as set.
    EXPECT_EQ(t.ReserveFaceMarks(1), 0u);
    EXPECT_EQ(t.ReserveFaceMarks(3), 0u);
    // Bits 11 to 13 become free again and the request for two gets the lowest, 11 and 12. Bit 13
    // is still free, so the 0 for an empty request does not come from a lack of bits.
    t.ReleaseFaceMarks(0x3800, false, false);
    EXPECT_EQ(t.ReserveFaceMarks(2), 0x1800u);
    EXPECT_EQ(t.ReserveFaceMarks(0), 0u);
}

// A history that hides the records it was given, reporting them only
// through CollectHidden*, like a history without parked lists.
class CollectingHistory : public VirtHistory {
public:
    // The flag may be null when a test does not care about deletion. Otherwise it must outlive the
    // history, whose destructor writes to it.
    explicit CollectingHistory(DuTriang* t, bool* deleted) : VirtHistory(t), deleted_(deleted) {}
    ~CollectingHistory() override { if (deleted_) *deleted_ = true; }
    int32_t BaseFaceCount() const override { return 0; }
    int32_t FaceCount() const override { return mesh_->faceCount(); }
    // Hidden faces are no longer in the mesh's own count, so they are added to get the finest
    // level.
    int32_t MaxFaceCount() const override { return mesh_->faceCount() + hidden.count(); }
    void SetFaceCount(int32_t) override {}
    int32_t BaseVertexCount() const override { return 0; }
    int32_t VertexCount() const override { return mesh_->vertexCount(); }
    int32_t MaxVertexCount() const override { return mesh_->vertexCount(); }
    void SetVertexCount(int32_t) override {}
    int32_t Position() const override { return 0; }
    void SetPosition(int32_t) override {}
    int32_t RecordCount() const override { return 0; }
    void Truncate() override {}
    void MakeBase() override {}
    uint32_t TypeTag() const override { return 0; }
    // Replaces the contents of the output array instead of appending to it.
    void CollectHiddenFaces(Array<DuFace*>& out) const override { out = hidden; }

    // Filled by the test with faces popped from the mesh. The memory belongs to the mesh, not to
    // this array.
    Array<DuFace*> hidden;

private:
    bool* deleted_;
};

TEST(TrianglesContainer, ReleasingMarksClearsThemInListedAndHiddenRecords) {
    std::unique_ptr<DuTriang> t(NewPreparedMesh());
    for (int i = 0; i < 4; ++i) t->NewFace();
    auto* h = new CollectingHistory(t.get(), nullptr);
    t->SetHistory(h, true);
    uint32_t m = t->ReserveFaceMarks(1);
    for (int i = 0; i < 4; ++i) t->Face(i)->flags |= m;
    // Face 3 leaves the list while it still carries the mark. Its record can be reached through
    // Face(3) as before.
    h->hidden.Append(t->PopFace());
    // The first true asks for the mark to be cleared in listed faces, and the false leaves hidden
    // ones alone.
    t->ReleaseFaceMarks(m, true, false);
    EXPECT_EQ(t->Face(3)->flags & m, m);  // hidden, not included
    EXPECT_EQ(t->Face(0)->flags & m, 0u);
    // The released bit is handed out again while face 3 still has it set from the first round. A
    // holder that trusts the bit to start cleared must have it released with hidden records
    // included.
    m = t->ReserveFaceMarks(1);
    t->Face(3)->flags |= m;
    t->Face(1)->flags |= m;
    t->ReleaseFaceMarks(m, true, true);
    // Back at the initial flags: the mark is gone from the hidden and the listed face, and the
    // other bits are untouched.
    EXPECT_EQ(t->Face(3)->flags, 0xFFu);
    EXPECT_EQ(t->Face(1)->flags, 0xFFu);
}

TEST(TrianglesContainer, SetHistoryDeletesOnlyAnOwnedPredecessor) {
    bool firstDeleted = false, secondDeleted = false;
    {
        DuTriang t(DuTriang::kPoolLater, DuTriang::kPoolLater, 1000);
        auto* first = new CollectingHistory(&t, &firstDeleted);
        // Lives on the stack and is destroyed before the mesh, so it is handed over without
        // ownership and detached again before the block ends.
        CollectingHistory second(&t, &secondDeleted);
        t.SetHistory(first, true);
        // Deleting the predecessor without first comparing it with the new history would leave the
        // mesh with a dangling pointer here.
        t.SetHistory(first, true);  // the same history stays
        EXPECT_FALSE(firstDeleted);
        t.SetHistory(&second, false);
        EXPECT_TRUE(firstDeleted);
        t.SetHistory(nullptr, false);
        EXPECT_FALSE(secondDeleted);
        EXPECT_EQ(t.history(), nullptr);
    }
}

} // namespace
} // namespace vex
