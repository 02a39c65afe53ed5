#include "mesh/umf_history.h"

#include <algorithm>

#include "mesh/int_decoders.h"
#include "mesh/umf_record_info.h"

namespace vex {

namespace {

// A simple split adds exactly this many faces, so its record stores no face count.
constexpr int32_t kSimpleSplitFaces = 2;

// Steps ahead of the current level at which the memory of a step is
// fetched: its pair's records and its stored record first, the faces
// around the pair once the pair is in the cache, then the faces one hop
// into the fan from either end once those are.
constexpr int32_t kFetchPairAhead = 24;
constexpr int32_t kFetchNeighboursAhead = 16;
constexpr int32_t kFetchFanAhead = 8;

// Bounds a fan walk by the number of face corners, so that damaged links forming a loop that
// misses the end cannot hang it. A mesh of 10 faces allows 33 steps.
int64_t WalkLimit(const DuTriang& mesh) { return 3 * static_cast<int64_t>(mesh.faceCount()) + 3; }

// Fetches the line at p for writing. GCC takes a function whose only
// effect is __builtin_prefetch for one without side effects and deletes
// the calls to it, fetches and all; a volatile asm stays where it is.
inline void FetchLine(const void* p) {
#if defined(__x86_64__)
    asm volatile("prefetchw %0" : : "m"(*static_cast<const char*>(p)));
#else
    __builtin_prefetch(p, 1);
#endif
}

// A link the steps ahead may follow: one of a face that exists. Links
// read ahead can be stale or absent (kNoLink), never followed unchecked.
inline bool Exists(DuLink x, int32_t faceLimit) {
    return static_cast<uint32_t>(LinkFaceIndex(x)) < static_cast<uint32_t>(faceLimit);
}

// Face fields a step uses: a neighbour's slot only, or for a face of the
// moved fan its links (the walk) and corners (the move).
inline void FetchSlot(const DuFaceTable& faces, DuLink x) { FetchLine(&faces.Slot(x)); }
inline void FetchWalked(const DuFaceTable& faces, DuLink x) {
    const DuFace* f = faces[x];
    FetchLine(&f->link[0]);
    FetchLine(&f->v[2]);
}

// The records of the pair F1, F1 + 1 (72 bytes: up to three lines).
inline void FetchPair(const DuFaceTable& faces, int32_t F1) {
    const char* second = reinterpret_cast<const char*>(faces[F1 + 1]);
    FetchLine(faces[F1]);
    FetchLine(second);
    FetchLine(second + kFaceRecordBytes - 1);
}

// The pair F2 = (V, P, W), F1 = (V, W, Q): F2's links LA (the fan's first
// link) and A, F1's links B (whose successor is the fan's last link) and LB.
inline void FetchNeighbours(const DuFaceTable& faces, const DuFace* F2, const DuFace* F1, int32_t faceLimit) {
    if (Exists(F2->link[0], faceLimit)) FetchWalked(faces, F2->link[0]);
    if (Exists(F2->link[2], faceLimit)) FetchSlot(faces, F2->link[2]);
    if (Exists(F1->link[0], faceLimit)) FetchWalked(faces, F1->link[0]);
    if (Exists(F1->link[1], faceLimit)) FetchSlot(faces, F1->link[1]);
}

// The faces one hop into the fan: after its first link and before its
// last (whose slot holds the edge link of the link before it). Runs of up
// to four faces need no more.
inline void FetchFanEnds(const DuFaceTable& faces, const DuFace* F2, const DuFace* F1, int32_t faceLimit) {
    DuLink first = F2->link[0];
    if (Exists(first, faceLimit)) {
        DuLink ahead = StepLink(faces, first);
        if (Exists(ahead, faceLimit)) FetchWalked(faces, ahead);
    }
    DuLink B = F1->link[0];
    if (Exists(B, faceLimit)) {
        DuLink before = faces.Slot(WithEdge(B, Next3(LinkEdge(B))));
        if (Exists(before, faceLimit)) FetchWalked(faces, before);
    }
}

// The fetches for the steps ahead of a level whose next pair starts at
// face F1; pairs follow at Stride faces (2 upward, -2 downward).
template <int32_t Stride>
inline void FetchSteps(const DuFaceTable& faces, int32_t faceLimit, int32_t F1) {
    auto fits = [faceLimit](int32_t F) { return F >= 0 && F + 1 < faceLimit; };
    int32_t F = F1 + Stride * kFetchPairAhead;
    if (fits(F)) FetchPair(faces, F);
    F = F1 + Stride * kFetchNeighboursAhead;
    if (fits(F)) FetchNeighbours(faces, faces[F + 1], faces[F], faceLimit);
    F = F1 + Stride * kFetchFanAhead;
    if (fits(F)) FetchFanEnds(faces, faces[F + 1], faces[F], faceLimit);
}

} // namespace

UMFHistory::UMFHistory(DuTriang* mesh, bool attach, bool owned)
    : VirtHistory(mesh),
      editor_(mesh),
      maxVertexCount_(mesh->vertexCount()),
      maxFaceCount_(mesh->faceCount()),
      baseVertexCount_(mesh->vertexCount()),
      baseFaceCount_(mesh->faceCount()) {
    if (attach) mesh->SetHistory(this, owned);
}

UMFHistory::~UMFHistory() = default;

// ------------------------------------------------------------------ reading

void UMFHistory::SetBaseCounts(const UMFMeshCounts& counts) {
    // A count above INT32_MAX would turn negative in a plain cast and upset the comparisons with
    // position_ and the mesh counts, so it saturates instead.
    auto clamp = [](uint32_t n) { return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n); };
    baseVertexCount_ = clamp(counts.baseVertices);
    baseFaceCount_ = clamp(counts.baseFaces);
    basePosition_ = clamp(counts.basePosition);
    // The base mesh is the largest level reached so far.
    if (mesh_->vertexCount() > maxVertexCount_) maxVertexCount_ = mesh_->vertexCount();
    if (mesh_->faceCount() > maxFaceCount_) maxFaceCount_ = mesh_->faceCount();
}

void UMFHistory::Reserve(int32_t n) {
    if (n <= 0) return;
    starts_.Reserve(starts_.count() + n);
    // A simple split without plug data is one word.
    words_.Reserve(words_.count() + n);
}

void UMFHistory::BeginRecord() {
    // Records are appended at the full level only: the word stream grows at its end, and parked
    // faces or vertices would occupy the numbers the new record needs.
    assert(position_ == recordCount_ && parkedFaces_ < 0 && parkedVertices_ < 0);
    starts_.Append(static_cast<uint32_t>(words_.count()));
}

void UMFHistory::AfterRecord() {
    if (position_ > recordCount_) recordCount_ = position_;
    int32_t vertices = mesh_->vertexCount();
    int32_t faces = mesh_->faceCount();
    // With basePosition_ at 5, records 1 to 5 raise the base counts along with the maxima, and
    // record 6 raises the maxima alone.
    if (position_ <= basePosition_) {
        if (vertices > baseVertexCount_) baseVertexCount_ = vertices;
        if (faces > baseFaceCount_) baseFaceCount_ = faces;
    }
    if (vertices > maxVertexCount_) maxVertexCount_ = vertices;
    if (faces > maxFaceCount_) maxFaceCount_ = faces;
}

void UMFHistory::DropRecord() {
    assert(starts_.count() > 0);
    int32_t last = starts_.count() - 1;
    // starts_[last] is the word count from before the record began, so it has to be read before
    // starts_ shrinks. The mesh itself is not changed here.
    words_.SetCount(static_cast<int32_t>(starts_[last]));
    starts_.SetCount(last);
    position_ = last;
    if (recordCount_ > last) recordCount_ = last;
}

// ------------------------------------------------------------ level changes

void UMFHistory::SetFaceCount(int32_t n) {
    if (!mesh_->HasFacePool()) return;  // no mesh read yet
    // The first test covers a claimed base count above the count really reached: with base 100 and
    // maximum 80 the target is 80 whatever n is.
    int32_t target = maxFaceCount_ < baseFaceCount_ ? maxFaceCount_
                     : n < baseFaceCount_          ? baseFaceCount_
                     : n > maxFaceCount_           ? maxFaceCount_
                                                   : n;
    DuFaceTable faces = mesh_->Faces();
    // Steps are whole records, so the result can miss the target. With simple splits, asking for
    // 11 faces ends at 12 when coming from 10, and at 10 when coming from 12.
    if (FaceCount() < target) {
        while (position_ < recordCount_ && FaceCount() < target) RedoStep(faces);
    } else {
        while (position_ >= 1 && FaceCount() > target) UndoStep(faces);
    }
    // The newest records may add no face (a general record with none):
    // the full face count is the whole mesh, wherever the move came from.
    if (target == maxFaceCount_) {
        while (position_ < recordCount_) RedoStep(faces);
    }
}

void UMFHistory::SetVertexCount(int32_t n) {
    if (!mesh_->HasFacePool()) return;  // no mesh read yet
    int32_t target = maxVertexCount_ < baseVertexCount_ ? maxVertexCount_
                     : n < baseVertexCount_            ? baseVertexCount_
                     : n > maxVertexCount_             ? maxVertexCount_
                                                       : n;
    DuFaceTable faces = mesh_->Faces();
    // No final pass is needed as for faces: a simple split adds one vertex and a general record
    // extra + 1, so the full vertex count is reached with the last record.
    if (VertexCount() < target) {
        while (position_ < recordCount_ && VertexCount() < target) RedoStep(faces);
    } else {
        while (position_ >= 1 && VertexCount() > target) UndoStep(faces);
    }
}

void UMFHistory::SetPosition(int32_t n) {
    // The limits are 0 and recordCount_, not the base level, so this call can go coarser than the
    // two count setters.
    int32_t target = n < 0 ? 0 : n > recordCount_ ? recordCount_ : n;
    if (position_ == target || !mesh_->HasFacePool()) return;
    DuFaceTable faces = mesh_->Faces();
    while (position_ < target) RedoStep(faces);
    while (position_ > target) UndoStep(faces);
}

void UMFHistory::Truncate() {
    if (position_ >= recordCount_) return;
    // Parked records are the numbers above the counts: the container hands
    // their storage out again.
    parkedFaces_ = kNoRecord;
    parkedVertices_ = kNoRecord;
    recordCount_ = position_;
    maxVertexCount_ = mesh_->vertexCount();
    maxFaceCount_ = mesh_->faceCount();
    // The first dropped record starts at starts_[position_]; read it before starts_ is cut.
    words_.SetCount(static_cast<int32_t>(starts_[position_]));
    starts_.SetCount(position_);
}

void UMFHistory::MakeBase() {
    // The records below the new base are kept. The count setters stop here from now on, but
    // SetPosition can still go below.
    basePosition_ = position_;
    baseVertexCount_ = mesh_->vertexCount();
    baseFaceCount_ = mesh_->faceCount();
}

// Finds the parts of a record without applying it. Optional parts have no stored offsets, so the
// flags must be tested in stream order. A general record at word 100 with two faces and no other
// parts has its face count at 101, triples at 102 to 107 and data at 108.
UMFHistory::Layout UMFHistory::Parse(int32_t record) const {
    const uint32_t* w = words_.data();
    int32_t p = static_cast<int32_t>(starts_[record]);
    Layout r{};
    r.flags = w[p++];
    if (!(r.flags & kRecordSimpleSplit)) {
        if (r.flags & kRecordHasExtraVertices) r.extra = static_cast<int32_t>(w[p++]);
        if (r.flags & kRecordFanCut) {
            r.A = w[p++];
            r.B = w[p++];
        }
        r.faces = static_cast<int32_t>(w[p++]);
        r.triples = p;
        p += 3 * r.faces;
    }
    if (r.flags & kRecordHasFlips) {
        r.flips = static_cast<int32_t>(w[p++]);
        r.flipLinks = p;
        p += r.flips;
    }
    r.data = p;
    // The list form begins with its own length word, so a length of 3 skips 4 words; the one-value
    // form skips one.
    if (r.flags & kRecordCornerData) p += 1 + static_cast<int32_t>(w[p]);
    else if (r.flags & kRecordCornerValue) p += 1;
    r.flipWords = -1;
    if (r.flags & kRecordFlipWords) {
        r.flipWords = p;
        p += kFlipWordsPerFlip * r.flips;
    }
    // Without the update flag this is merely the index just past the record.
    r.update = p;
    return r;
}

void UMFHistory::RedoStep(const DuFaceTable& faces) {
    PrefetchRedo(faces);
    int32_t start = static_cast<int32_t>(starts_[position_]);
    uint32_t flags = words_[start];
    // A simple split without flips or plug data is one word.
    if (flags == kRecordSimpleSplit) {
        RedoSimple(faces, flags, start + 1);
        ++position_;
        return;
    }
    Layout r = Parse(position_);
    // Faces the record adds get numbers from facesBefore upwards. UpdateFan uses this as its limit
    // to leave their normal words alone.
    int32_t facesBefore = mesh_->faceCount();
    if (r.flags & kRecordSimpleSplit) RedoSimple(faces, r.flags, r.data);
    else RedoGeneral(r);
    if (r.flags & kRecordHasFlips) RedoFlips(r);
    if (r.flags & kRecordUpdateList) ApplyUpdateList(words_, r.update, facesBefore);
    ++position_;
}

void UMFHistory::UndoStep(const DuFaceTable& faces) {
    PrefetchUndo(faces);
    int32_t start = static_cast<int32_t>(starts_[position_ - 1]);
    uint32_t flags = words_[start];
    if (flags == kRecordSimpleSplit) {
        UndoSimple(faces, flags, start + 1);
        --position_;
        return;
    }
    Layout r = Parse(position_ - 1);
    int32_t newFaces = (r.flags & kRecordSimpleSplit) ? kSimpleSplitFaces : r.faces;
    // The list has to run while the flips and new faces are still in place. Subtracting the
    // record's faces gives the same limit as in RedoStep: 12 faces after a simple split give 10.
    if (r.flags & kRecordUpdateList) ApplyUpdateList(words_, r.update, mesh_->faceCount() - newFaces);
    if (r.flags & kRecordHasFlips) UndoFlips(r);
    if (r.flags & kRecordSimpleSplit) UndoSimple(faces, r.flags, r.data);
    else UndoGeneral(r);
    --position_;
}

// The faces a step touches are its pair, the outer neighbours of the pair
// and the faces between them around V or W. For the steps a few ahead
// these are known already, and each is fetched once the memory that names
// it is in the cache: the pair (a face number), then its neighbours (the
// pair's links), then the next face of the fan from either end (the
// neighbours' links). Runs of more faces are walked at the step. Faces of
// general records are fetched the same way, only less exactly.
bool UMFHistory::PrefetchPays() const {
    return static_cast<int64_t>(maxFaceCount_) * mesh_->faceRecordSize() >= kPrefetchMinBytes;
}

void UMFHistory::PrefetchRedo(const DuFaceTable& faces) const {
    if (!PrefetchPays()) return;
    // Parked pairs ahead: F1 at the even offset, F2 after it.
    FetchSteps<kSimpleSplitFaces>(faces, maxFaceCount_, mesh_->faceCount());
    int32_t record = position_ + kFetchPairAhead;
    if (record < recordCount_) FetchLine(&starts_[record]);
    record = position_ + kFetchNeighboursAhead;
    if (record < recordCount_) FetchLine(&words_[static_cast<int32_t>(starts_[record])]);
}

void UMFHistory::PrefetchUndo(const DuFaceTable& faces) const {
    if (!PrefetchPays()) return;
    FetchSteps<-kSimpleSplitFaces>(faces, maxFaceCount_, mesh_->faceCount() - kSimpleSplitFaces);
    int32_t record = position_ - 1 - kFetchPairAhead;
    if (record >= 0) FetchLine(&starts_[record]);
    record = position_ - 1 - kFetchNeighboursAhead;
    if (record >= 0) FetchLine(&words_[static_cast<int32_t>(starts_[record])]);
}

// ------------------------------------------------------------ simple split

// The pair of a simple split: F2 = (V, P, W) with links (LA, (F1, 2), A),
// F1 = (V, W, Q) with links (B, LB, (F2, 1)).
static bool PairFits(const DuFace* F2, const DuFace* F1, int32_t W) {
    // Checks the pair alone; the callers compare the four outer neighbours, whose expected links
    // differ between redo and undo.
    return F2->index == F1->index + 1 && F2->v[2] == W && F1->v[1] == W && F2->v[0] == F1->v[0] &&
           F2->link[1] == MakeLink(F1->index, 2) && F1->link[2] == MakeLink(F2->index, 1);
}

// The last link of the run a simple split moves: F1's link B is that
// link's edge link, so the link itself is B with the next edge.
static DuLink LastMoved(const DuFace* F1) {
    DuLink B = F1->link[0];
    return WithEdge(B, Next3(LinkEdge(B)));
}

void UMFHistory::RedoSimple(const DuFaceTable& faces, uint32_t flags, int32_t data) {
    DuTriang& m = *mesh_;
    if (parkedFaces_ < 0 || parkedVertices_ != m.vertexCount()) ThrowFileCorrupt();
    DuFace* F2 = faces[parkedFaces_];
    if (F2->next < 0) ThrowFileCorrupt();
    DuFace* F1 = faces[F2->next];
    int32_t W = parkedVertices_;
    // Parked while their neighbours were joined directly across them.
    DuLink& slotA = faces.Slot(F2->link[2]);
    DuLink& slotLA = faces.Slot(F2->link[0]);
    DuLink& slotLB = faces.Slot(F1->link[1]);
    DuLink& slotB = faces.Slot(F1->link[0]);
    if (F1->index != m.faceCount() || !PairFits(F2, F1, W) || slotA != F2->link[0] || slotLA != F2->link[2] ||
        slotLB != F1->link[0] || slotB != F1->link[1])
        ThrowFileCorrupt();
    UnparkVertices(1);
    parkedFaces_ = F1->next;
    m.PushFace(F1);
    m.PushFace(F2);
    slotA = MakeLink(F2->index, 2);
    slotLA = MakeLink(F2->index, 0);
    slotLB = MakeLink(F1->index, 1);
    slotB = MakeLink(F1->index, 0);
    if (flags == kRecordSimpleSplit) MovePlainFan(faces, W, F2->link[0], LastMoved(F1), MakeLink(F1->index, 0));
    else MoveFan(flags, W, F2->link[0], MakeLink(F1->index, 0), data);
}

void UMFHistory::UndoSimple(const DuFaceTable& faces, uint32_t flags, int32_t data) {
    DuTriang& m = *mesh_;
    if (m.faceCount() < kSimpleSplitFaces || m.vertexCount() < 1) ThrowFileCorrupt();
    DuFace* F2 = faces[m.faceCount() - 1];
    DuFace* F1 = faces[m.faceCount() - 2];
    int32_t W = m.vertexCount() - 1;
    DuLink& slotA = faces.Slot(F2->link[2]);
    DuLink& slotLA = faces.Slot(F2->link[0]);
    DuLink& slotLB = faces.Slot(F1->link[1]);
    DuLink& slotB = faces.Slot(F1->link[0]);
    if (!PairFits(F2, F1, W) || slotA != MakeLink(F2->index, 2) || slotLA != MakeLink(F2->index, 0) ||
        slotLB != MakeLink(F1->index, 1) || slotB != MakeLink(F1->index, 0))
        ThrowFileCorrupt();
    ParkVertices(1);
    m.PopFace();
    m.PopFace();
    F1->next = parkedFaces_;
    F2->next = F1->index;
    parkedFaces_ = F2->index;
    if (flags == kRecordSimpleSplit)
        MovePlainFan(faces, F2->v[0], F2->link[0], LastMoved(F1), MakeLink(F1->index, 0));
    else MoveFan(flags, F2->v[0], F2->link[0], MakeLink(F1->index, 0), data);
    slotA = F2->link[0];
    slotLA = F2->link[2];
    slotLB = F1->link[0];
    slotB = F1->link[1];
}

// ---------------------------------------------------------- general record

void UMFHistory::RedoGeneral(const Layout& r) {
    // The extra vertices take the lower numbers and W the highest: with 50 vertices and extra 2, W
    // is 52.
    UnparkVertices(r.extra + 1);
    int32_t W = mesh_->vertexCount() - 1;
    if (r.flags & kRecordFanCut) {
        DuLink E = SwapLinks(editor_, r.A, r.B);
        // Equal start and end mean one full turn around W, since MoveFan tests for the end after
        // stepping.
        MoveFan(r.flags, W, E, E, r.data);
    }
    const uint32_t* triple = words_.data() + r.triples;
    for (int32_t j = 0; j < r.faces; ++j, triple += 3) {
        UnparkFace();
        int32_t F = mesh_->faceCount() - 1;
        // Only the neighbours' slots need writing, as the face kept its own links while parked.
        // UndoGeneral reverses this exact order.
        mesh_->Slot(triple[0]) = MakeLink(F, 0);
        mesh_->Slot(triple[1]) = MakeLink(F, 1);
        mesh_->Slot(triple[2]) = MakeLink(F, 2);
    }
}

void UMFHistory::UndoGeneral(const Layout& r) {
    DuTriang& m = *mesh_;
    if (m.faceCount() < r.faces || m.vertexCount() < r.extra + 1) ThrowFileCorrupt();
    ParkVertices(r.extra + 1);
    const uint32_t* triple = words_.data() + r.triples + 3 * r.faces;
    DuFace* oldestNew = nullptr;
    for (int32_t j = r.faces - 1; j >= 0; --j) {
        triple -= 3;
        DuFace* F = m.faceList();
        ParkFace();
        // The new face's links double as the saved slot values: triple[0] held what is now
        // link[2], triple[1] link[0] and triple[2] link[1]. Going backwards lets a slot named
        // twice end with its oldest value.
        m.Slot(triple[2]) = F->link[1];
        m.Slot(triple[1]) = F->link[0];
        m.Slot(triple[0]) = F->link[2];
        oldestNew = F;
    }
    if (!(r.flags & kRecordFanCut)) return;
    if (r.A != kNoLink) {
        int32_t V = m.VertexAt(WithEdge(r.A, Next3(LinkEdge(r.A))));
        // V and the link at A must be read before the swap changes them: the faces from the
        // rejoined link up to this former one are those that return to V.
        DuLink former = m.Slot(r.A);
        SwapLinks(editor_, r.A, r.B);
        MoveFan(r.flags, V, m.Slot(r.A), former, r.data);
    } else {
        // A whole-fan cut always creates faces (decoding refuses one that
        // does not), and every new face has V at corner 0.
        if (!oldestNew) ThrowFileCorrupt();
        // The walk makes one full turn from B's side. oldestNew is already parked, but its corners
        // can still be read.
        DuLink x = WithEdge(r.B, Next3(LinkEdge(r.B)));
        MoveFan(r.flags, oldestNew->v[0], x, x, r.data);
    }
}

// -------------------------------------------------------------------- flips

void UMFHistory::RedoFlips(const Layout& r) {
    int32_t offset = cornerDataEnabled() ? cornerOffset_ : 0;
    const uint32_t* links = words_.data() + r.flipLinks;
    for (int32_t i = 0; i < r.flips; ++i) FlipEdge(editor_, links[i], offset, FlipWords(r, i));
}

void UMFHistory::UndoFlips(const Layout& r) {
    int32_t offset = cornerDataEnabled() ? cornerOffset_ : 0;
    const uint32_t* links = words_.data() + r.flipLinks;
    // Last flip first, since a later flip may involve faces that an earlier one changed.
    for (int32_t i = r.flips - 1; i >= 0; --i) UnflipEdge(editor_, links[i], offset, FlipWords(r, i));
}

uint32_t* UMFHistory::FlipWords(const Layout& r, int32_t flip) {
    // The pointer leads into the stored record, so whatever a flip writes through it stays there
    // for the opposite step. Null stands for a record without flip words.
    return r.flipWords < 0 ? nullptr : words_.data() + r.flipWords + kFlipWordsPerFlip * flip;
}

// ------------------------------------------------------------------ parking

void UMFHistory::ParkFace() {
    DuFace* f = mesh_->PopFace();
    f->next = parkedFaces_;
    parkedFaces_ = f->index;
}

void UMFHistory::UnparkFace() {
    // The parked list is a stack whose head must be the next free face number; anything else means
    // that list and mesh are out of step.
    if (parkedFaces_ != mesh_->faceCount()) ThrowFileCorrupt();
    DuFace* f = mesh_->Face(parkedFaces_);
    parkedFaces_ = f->next;
    mesh_->PushFace(f);
}

void UMFHistory::ParkVertices(int32_t n) {
    // The newest n vertices move as one block, keeping their order.
    int32_t top = mesh_->vertexCount() - 1;
    DuVertex* bottom = nullptr;
    for (int32_t i = 0; i < n; ++i) bottom = mesh_->PopVertex();
    // Only the lowest vertex of the block links onward, and the head names the highest. Parking 3
    // of 53 vertices sets the head to 52 and the link in vertex 50. n must be at least 1, as
    // bottom is used after the loop.
    bottom->next = parkedVertices_;
    parkedVertices_ = top;
}

void UMFHistory::UnparkVertices(int32_t n) {
    int32_t bottom = mesh_->vertexCount();
    // A block has to come back with the n it was parked with: for 50 vertices in use and n of 3,
    // the head must be 52.
    if (parkedVertices_ != bottom + n - 1) ThrowFileCorrupt();
    int32_t rest = mesh_->Vertex(bottom)->next;
    for (int32_t i = bottom; i < bottom + n; ++i) mesh_->PushVertex(mesh_->Vertex(i));
    parkedVertices_ = rest;
}

// ------------------------------------------------------- fan moves and data

uint32_t* UMFHistory::CornerWord(DuLink x) const {
    return mesh_->FaceWords(mesh_->Face(x), cornerOffset_) + LinkCorner(x);
}

uint32_t* UMFHistory::NormalWord(DuLink x) const {
    return mesh_->FaceWords(mesh_->Face(x), normalOffset_) + LinkCorner(x);
}

// The walk runs forward from start and backward from last at once, two
// independent chains of reads that meet in the middle, so a long run costs
// about half the dependent misses. Where a neighbour does not answer, the
// rest is walked forward.
void UMFHistory::MovePlainFan(const DuFaceTable& faces, int32_t vertex, DuLink start, DuLink last, DuLink end) {
    auto move = [&](DuLink x) { faces[x]->v[NextEdge(LinkEdge(x))] = vertex; };
    int64_t limit = WalkLimit(*mesh_);
    DuLink f = start;
    DuLink g = last;
    for (;;) {
        if ((limit -= 2) < 0) ThrowFileCorrupt();
        move(f);
        if (f == g) return;
        move(g);
        DuLink ahead = StepLink(faces, f);
        if (ahead == g) return;
        DuLink behind = StepBack(faces, g);
        if (behind == kNoLink) break;
        if (behind == ahead) {
            move(ahead);
            return;
        }
        f = ahead;
        g = behind;
    }
    // One way from the link after f up to g, which is moved already.
    for (DuLink x = StepLink(faces, f); x != g; x = StepLink(faces, x)) {
        if (--limit < 0 || x == end) ThrowFileCorrupt();
        move(x);
    }
}

// Gives the fan from start up to, not including, end to vertex and exchanges its corner words with
// the record. Returns the index just past the corner data. Redo and undo must walk in the same
// order, because stored word k belongs to the k-th link visited.
int32_t UMFHistory::MoveFan(uint32_t flags, int32_t vertex, DuLink start, DuLink end, int32_t dataIndex) {
    DuTriang& m = *mesh_;
    int64_t limit = WalkLimit(m);
    DuLink x = start;
    if (!(flags & (kRecordCornerData | kRecordCornerValue))) {
        do {
            if (--limit < 0) ThrowFileCorrupt();
            DuFace* F = m.Face(x);
            int32_t e = LinkEdge(x);
            editor_.SetVertex(F, Next3(e), vertex);
            x = F->link[Prev3(e)];
        } while (x != end);
        return dataIndex;
    }
    bool words = cornerDataEnabled();
    uint32_t* data = words_.data() + dataIndex;
    int32_t count = (flags & kRecordCornerData) ? static_cast<int32_t>(data[0]) : 0;
    // Copied out because the first visit overwrites data[0] with the mesh's old word.
    uint32_t value = data[0];  // one-value form
    int32_t visited = 0;
    do {
        if (--limit < 0) ThrowFileCorrupt();
        DuFace* F = m.Face(x);
        int32_t e = LinkEdge(x);
        editor_.SetVertex(F, Next3(e), vertex);
        if (words) {
            uint32_t* w = CornerWord(x);
            if (flags & kRecordCornerData) {
                // Links past the stored count still change vertex but keep their corner words.
                if (visited < count) {
                    uint32_t stored = data[1 + visited];
                    data[1 + visited] = *w;
                    editor_.SetWord(w, stored);
                }
            } else {
                // One old word is saved for the whole fan, so this form relies on the moved
                // corners having shared a single word.
                if (visited == 0) data[0] = *w;
                editor_.SetWord(w, value);
            }
        }
        ++visited;
        x = F->link[Prev3(e)];
    } while (x != end);
    // The data is skipped even when corner words are switched off, so the index stays right for
    // what follows.
    return dataIndex + ((flags & kRecordCornerData) ? 1 + count : 1);
}

// Sets the normal words of the links after `from` up to, not including,
// `to` (faces below faceLimit only) from expected to value.
int32_t UMFHistory::UpdateFan(DuLink from, DuLink to, uint32_t expected, uint32_t value, int32_t faceLimit) {
    int64_t limit = WalkLimit(*mesh_);
    int32_t n = 0;
    // The word at from is left to the caller, which has already exchanged it. When to equals from,
    // the walk covers the rest of the fan and ends on its return.
    for (DuLink y = mesh_->Step(from); y != to; y = mesh_->Step(y)) {
        if (--limit < 0) ThrowFileCorrupt();
        if (y == from) ThrowFileCorrupt();  // `to` is not in this fan
        if (LinkFaceIndex(y) >= faceLimit) continue;
        uint32_t* w = NormalWord(y);
        // Demanding the old value ensures that the whole arc shared one word, so the single word
        // saved by the caller is enough to restore it.
        if (*w != expected) ThrowFileCorrupt();
        editor_.SetWord(w, value);
        Touch(w);
        ++n;
    }
    return n;
}

void UMFHistory::ApplyUpdateList(uint32_t* words, int32_t wordCount, int32_t index, int32_t faceLimit) {
    if (normalOffset_ == 0 || index < 0 || index >= wordCount) ThrowFileCorrupt();
    // The list's length word comes first: index 10 holding 5 means entries at 11 to 15 and an end
    // of 16. The sum is 64-bit because a length near 2^32 would wrap.
    int64_t end = static_cast<int64_t>(index) + 1 + words[index];
    if (end > wordCount) ThrowFileCorrupt();
    auto link = [&](int64_t p) {
        DuLink L = words[p];
        if (L == kNoLink || LinkEdge(L) == 3 || LinkFaceIndex(L) >= mesh_->faceCount()) ThrowFileCorrupt();
        return L;
    };
    auto exchange = [&](DuLink L, int64_t p) {
        uint32_t* w = NormalWord(L);
        uint32_t old = *w;
        // The mesh's old word takes the new one's place in the list, so applying the list again
        // reverses it.
        editor_.SetWord(w, words[p]);
        words[p] = old;
        Touch(w);
        return old;
    };
    int64_t p = index + 1;
    while (p < end) {
        int32_t head = static_cast<int32_t>(words[p]);
        // A head with its top bit clear is itself the normal word for the entire fan of the link
        // after it. A negative head counts arcs: 0xFFFFFFFD is -3, followed by three link and
        // value pairs, 7 words in total.
        if (head >= 0) {
            if (p + 2 > end) ThrowFileCorrupt();
            DuLink L = link(p + 1);
            uint32_t value = words[p];
            uint32_t old = exchange(L, p);
            UpdateFan(L, L, old, value, faceLimit);
            p += 2;
            continue;
        }
        int64_t arcs = -static_cast<int64_t>(head);
        if (arcs <= 1 || p + 1 + 2 * arcs > end) ThrowFileCorrupt();
        for (int64_t j = 0; j < arcs; ++j) {
            int64_t at = p + 1 + 2 * j;
            DuLink L = link(at);
            // An arc ends where the next one begins, and the last wraps to the first: with three
            // arcs, arc 2 stops at the link of arc 0.
            DuLink to = link(p + 1 + 2 * ((j + 1) % arcs));
            uint32_t value = words[at + 1];
            uint32_t old = exchange(L, at + 1);
            UpdateFan(L, to, old, value, faceLimit);
        }
        p += 1 + 2 * arcs;
    }
    if (p != end) ThrowFileCorrupt();
}

void UMFHistory::ApplyNewUpdateList(Array<uint32_t>& words, int32_t index, int32_t faceLimit) {
    touchedWords_.SetCount(0);
    touched_ = &touchedWords_;
    try {
        ApplyUpdateList(words, index, faceLimit);
    } catch (...) {
        // Cleared on failure too, or later level changes would go on collecting into this list.
        touched_ = nullptr;
        throw;
    }
    touched_ = nullptr;
    // What the list wrote is in the record's undo log: refusing the record
    // takes it back.
    uint32_t** begin = touchedWords_.data();
    uint32_t** end = begin + touchedWords_.count();
    std::sort(begin, end);
    // A word written twice would break reversal, as undo applies the list in the same order.
    // Setting 1 to 2 and then to 3 stores 1 and 2; replaying that ends at 2, not 1.
    if (std::adjacent_find(begin, end) != end) ThrowFileCorrupt();
}

} // namespace vex
