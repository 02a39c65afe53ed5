#include "mesh/umf_topology.h"

#include "mesh/int_decoders.h"

namespace vex {

namespace {

// Upper bound on the length of any fan walk: every link of a fan is a
// distinct corner in use.
int64_t WalkLimit(const DuTriang& mesh) { return 3 * static_cast<int64_t>(mesh.faceCount()) + 3; }

// The flip and its mirror image share one body: Forward chooses next(k) as
// the direction, the mirror uses prev(k).
template <bool kForward>
void FlipCore(UMFMeshEditor& ed, DuLink L, int32_t wordOffset, uint32_t* saved) {
    auto ahead = [](int32_t k) { return kForward ? Next3(k) : Prev3(k); };
    auto behind = [](int32_t k) { return kForward ? Prev3(k) : Next3(k); };
    DuTriang& mesh = ed.mesh();
    DuFace* F = mesh.Face(L);
    int32_t e = LinkEdge(L);
    DuLink M = F->link[e];
    DuFace* G = mesh.Face(M);
    int32_t f = LinkEdge(M);

    DuLink S1 = G->link[ahead(f)];
    DuLink S2 = F->link[ahead(e)];
    DuLink T1 = WithEdge(M, ahead(f));  // leaves G with the flip
    DuLink T2 = WithEdge(L, ahead(e));  // leaves F with the flip
    // The slots that point at T1 and T2 from outside; a reciprocal
    // neighbour answers directly, a closing link is found around the fan.
    DuLink X1 = mesh.Slot(S1) == T1 ? S1 : FindSlotHolding(mesh, T1);
    DuLink X2 = mesh.Slot(S2) == T2 ? S2 : FindSlotHolding(mesh, T2);
    int32_t apexF = F->v[e];
    int32_t apexG = G->v[f];

    ed.SetSlot(X1, L);
    ed.SetSlot(X2, M);
    ed.SetSlot(L, S1);
    ed.SetSlot(M, S2);
    ed.SetSlot(T2, T1);
    ed.SetSlot(T1, T2);
    ed.SetVertex(F, behind(e), apexG);
    ed.SetVertex(G, behind(f), apexF);
    if (wordOffset != 0) {
        // The corner of each face that takes the other face's apex: both
        // flip directions change the same two words.
        uint32_t* wordsF = mesh.FaceWords(F, wordOffset);
        uint32_t* wordsG = mesh.FaceWords(G, wordOffset);
        uint32_t* toF = &wordsF[behind(e)];
        uint32_t* toG = &wordsG[behind(f)];
        if (kForward) {
            uint32_t wordF = wordsF[e];
            uint32_t wordG = wordsG[f];
            if (saved) {
                saved[0] = *toF;
                saved[1] = *toG;
            }
            ed.SetWord(toF, wordG);
            ed.SetWord(toG, wordF);
        } else if (saved) {
            // The replaced words are not in the faces any more: they come
            // back from where the forward flip kept them.
            ed.SetWord(toF, saved[0]);
            ed.SetWord(toG, saved[1]);
        } else {
            // Nothing kept: the words of the other face's same vertex, exact
            // only where both faces carry one word per vertex.
            uint32_t wordF = wordsF[e];
            uint32_t wordG = wordsG[f];
            ed.SetWord(toF, wordG);
            ed.SetWord(toG, wordF);
        }
    }
}

} // namespace

FanLinks::FanLinks(const DuTriang& mesh, DuLink start) : mesh_(mesh) {
    DuFaceTable faces = mesh.Faces();
    if (!WalkBothWays(faces, start)) WalkForward(faces, start);
}

// StepBack(faces, y) where yFace = faces[y], leaving in yFace the face of
// the link returned. For a slot's edge 0 to 2 the link x before y lies in
// the slot's face and x's step is that face's entry at the slot's edge; a
// slot with the impossible edge 3 takes the general path.
inline DuLink FanLinks::StepBackFrom(const DuFaceTable& faces, const DuFace*& yFace, DuLink y) {
    DuLink s = yFace->link[LinkEdge(y)];
    if (s == kNoLink) return kNoLink;
    int32_t e = LinkEdge(s);
    if (e == kNoEdge) {
        DuLink x = StepBack(faces, y);
        if (x != kNoLink) yFace = faces[x];
        return x;
    }
    const DuFace* sFace = faces[s];
    if (sFace->link[e] != y) return kNoLink;
    yFace = sFace;
    return WithEdge(s, NextEdge(e));
}

// Walks forward from start and, where neighbours answer each other,
// backward at the same time: two independent chains of reads, so a fan
// costs about half the dependent cache misses of a one-way walk. Every
// backward link is checked to step to its successor, so the joined chain is
// exactly the forward cycle. False when a neighbour does not answer, the
// fan outgrows the buffer or the walk comes back to start the one way.
bool FanLinks::WalkBothWays(const DuFaceTable& faces, DuLink start) {
    int32_t ahead = 0;  // forward links kept after start
    int32_t behind = 0;
    DuLink f = start;
    DuLink b = start;
    // The backward end's face: the link before b lies in the face that b's
    // slot names, which the check below loads anyway, so each backward
    // step resolves one face number instead of two.
    const DuFace* bFace = faces[b];
    links_[0] = start;
    for (int32_t round = 0; round < kBuffered / 2 - 1; ++round) {
        DuLink nx = StepLink(faces, f);
        if (nx == b) return Join(ahead, behind);
        if (nx == start) return false;
        DuLink px = StepBackFrom(faces, bFace, b);
        if (px == kNoLink) return false;
        links_[++ahead] = nx;
        if (px == nx) return Join(ahead, behind);
        links_[kBuffered - 1 - behind++] = px;
        f = nx;
        b = px;
    }
    return false;
}

bool FanLinks::Join(int32_t ahead, int32_t behind) {
    size_ = ahead + 1 + behind;
    assert(size_ <= kBuffered);
    ahead_ = ahead;
    behindShift_ = kBuffered - size_;
    // The same bound as the one-way walk: a fan through parked faces of a
    // tiny mesh is as corrupt either way.
    if (size_ > WalkLimit(mesh_)) ThrowFileCorrupt();
    return true;
}

void FanLinks::WalkForward(const DuFaceTable& faces, DuLink start) {
    int64_t limit = WalkLimit(mesh_);
    size_ = 0;
    ahead_ = kBuffered;
    behindShift_ = 0;
    DuLink x = start;
    do {
        if (size_ < kBuffered) links_[size_] = x;
        if (++size_ > limit) ThrowFileCorrupt();
        x = StepLink(faces, x);
    } while (x != start);
}

void MoveFan(UMFMeshEditor& ed, int32_t vertex, DuLink start, DuLink end, Array<DuFace*>* moved) {
    DuTriang& mesh = ed.mesh();
    DuFaceTable faces = mesh.Faces();
    int64_t limit = WalkLimit(mesh);
    DuLink x = start;
    do {
        if (--limit < 0) ThrowFileCorrupt();
        DuFace* F = faces[x];
        int32_t e = LinkEdge(x);
        ed.SetVertex(F, NextEdge(e), vertex);
        if (moved) moved->Append(F);
        x = F->link[PrevEdge(e)];
    } while (x != end);
}

DuLink SwapLinks(UMFMeshEditor& ed, DuLink A, DuLink B) {
    if (A == kNoLink) return WithEdge(B, Next3(LinkEdge(B)));
    DuTriang& mesh = ed.mesh();
    DuLink contentA = mesh.Slot(A);
    DuLink contentB = mesh.Slot(B);
    ed.SetSlot(A, contentB);
    ed.SetSlot(B, contentA);
    return contentA;
}

DuLink FindSlotHolding(const DuTriang& mesh, DuLink target) {
    int64_t limit = WalkLimit(mesh);
    DuLink x = target;
    for (;;) {
        if (--limit < 0) ThrowFileCorrupt();
        DuLink next = mesh.Step(x);
        if (next == target) return EdgeLink(x);
        x = next;
    }
}

bool FlipFits(const DuTriang& mesh, DuLink L) {
    DuFace* F = mesh.Face(L);
    int32_t e = LinkEdge(L);
    DuLink M = F->link[e];
    if (M == kNoLink || LinkFaceIndex(M) >= mesh.faceCount() || LinkFaceIndex(M) == F->index) return false;
    DuFace* G = mesh.Face(M);
    int32_t f = LinkEdge(M);
    return F->v[e] != G->v[f] && F->v[Prev3(e)] == G->v[Next3(f)] && F->v[Next3(e)] == G->v[Prev3(f)] &&
           G->link[f] == L;
}

void FlipEdge(UMFMeshEditor& ed, DuLink L, int32_t wordOffset, uint32_t* saved) {
    FlipCore<true>(ed, L, wordOffset, saved);
}

void UnflipEdge(UMFMeshEditor& ed, DuLink L, int32_t wordOffset, uint32_t* saved) {
    FlipCore<false>(ed, WithEdge(L, Next3(LinkEdge(L))), wordOffset, saved);
}

} // namespace vex
