// One refinement record, applied to the mesh while its values are taken
// from a symbol source: the reader's source decodes them from the body's
// coders, the writer's source encodes the values of a record it authors.
// Both run this one algorithm, so what the writer writes is what the reader
// reads, limits and refusals included.
//
// A record is a generalised vertex split: it picks a vertex V, creates W,
// hands part of V's fan to W, creates faces joining V, W and a third vertex
// and may flip edges around W. A simple split creates the two faces of the
// classic manifold split; a general record creates any number of faces,
// extra vertices, cuts V's fan anywhere and may list candidate vertices.
//
// Source, in the order the values are asked for (limits are >= 1; an
// index over n <= 1 values is 0 and costs nothing):
//   bool SimpleSplit()                  coder 0
//   int32_t FlipCount()                 coder 2
//   simple split:
//     int32_t SplitVertex(n)            index of V among the n vertices
//     int32_t SplitPosition(limit)      coder 8: the first edge
//     int32_t SecondEdge(limit)         coder 6
//   general record:
//     int32_t ListedCount()             coder 4
//     int32_t ExtraCount()              coder 5
//     bool FanCut()                     coder 1
//     int32_t ListedStep(n)             index: gap to the next listed vertex
//     int32_t VertexNumber(n)           index of V (old and extra vertices)
//     int32_t CutPosition(limit)        coder 8: where the cut starts
//     int32_t CutLength(limit)          coder 7
//     int32_t NewFaceCount()            coder 3
//     int32_t VWUCount(limit)           coder 9
//     per new face j:
//       int32_t Candidate(n)            index of the third vertex U
//       int32_t CornerPosition(k, limit) coder 8, for each corner k whose
//                                       vertex has faces
//   int32_t FlipPosition(limit)         coder 10, per flip
//   void PlugData(builder, info)        the plugs' data of the record
//
// Every failure takes the record back completely before it passes on: the
// mesh, the corner table and the history stand exactly at the previous
// record.
#pragma once

#include <cstdint>

#include "display/du_triang.h"
#include "mesh/int_decoders.h"
#include "mesh/umf_history.h"
#include "mesh/umf_mesh_builder.h"
#include "mesh/umf_record_info.h"
#include "mesh/umf_topology.h"
#include "runtime/errors.h"

namespace vex {

constexpr const char* kDegenerateFaceError = "Invalid UMF Record (degenerate face)";

template <class Source>
class UMFRecordApplier {
public:
    UMFRecordApplier(Source& source, UMFMeshBuilder& builder, UMFHistory* history, UMFRecordInfo& info,
                     bool ringRule)
        : src_(source),
          b_(builder),
          mesh_(*builder.mesh()),
          ed_(builder.editor()),
          h_(history),
          info_(info),
          ringRule_(ringRule) {}

    void Apply() {
        info_.Reset();
        // Records are appended at the newest record only.
        if (h_ && h_->Position() < h_->RecordCount()) h_->SetPosition(h_->RecordCount());
        nv0_ = mesh_.vertexCount();
        nf0_ = mesh_.faceCount();
        if (h_) {
            h_->BeginRecord();
            h_->SetUndoLog(b_.undoLog());
        }
        b_.BeginChanges();
        try {
            Steps();
        } catch (...) {
            b_.RollbackChanges(nv0_, nf0_);
            if (h_) {
                h_->SetUndoLog(nullptr);
                h_->DropRecord();
            }
            throw;
        }
        b_.CommitChanges();
        if (h_) {
            h_->SetUndoLog(nullptr);
            h_->AfterRecord();
        }
    }

private:
    void Steps() {
        uint32_t flags = src_.SimpleSplit() ? kRecordSimpleSplit : 0;
        int32_t flips = src_.FlipCount();
        if (flips > 0) flags |= kRecordHasFlips;
        if (flags & kRecordSimpleSplit) SimpleSplit(flags);
        else GeneralRecord(flags);
        if (flags_ & kRecordHasFlips) Flips(flips);
        End();
    }

    void Store(uint32_t word) {
        if (h_) h_->Store(word);
    }
    void StoreFlags(uint32_t flags) {
        flags_ = flags;
        flagsWord_ = h_ ? h_->WordCount() : 0;
        Store(flags);
    }
    void RewriteFlags(uint32_t flags) {
        flags_ = flags;
        if (h_) h_->Word(flagsWord_) = flags;
    }

    // V's number: its corner entry is looked up by number, so V's record is
    // not loaded on the way (only fetched for the plugs, which read it after
    // the record).
    int32_t SplitVertex(int32_t limit) {
        int32_t i = src_.SplitVertex(limit);
        if (i < 0 || i >= limit) ThrowFileCorrupt();
        __builtin_prefetch(mesh_.Vertex(i));
        return i;
    }
    // The far end of edge L = (F, e): F.v[next(e)].
    int32_t FarEnd(DuLink L) const { return mesh_.Face(L)->v[CornerOf(L)]; }

    // --------------------------------------------------------- simple split

    void SimpleSplit(uint32_t flags) {
        StoreFlags(flags);
        const int32_t v = SplitVertex(nv0_);
        DuVertex* W = b_.CreateVertex();
        info_.V = mesh_.Vertex(v);
        info_.W = W;
        DuLink c = b_.Corner(v);
        if (c == kNoLink) ThrowFileCorrupt();
        FanLinks fan(mesh_, c);
        int32_t n = fan.size();
        // Both edges lie in the fan and differ: a fan of one cannot split.
        if (n < 2) ThrowFileCorrupt();
        int32_t a = src_.SplitPosition(n);
        int32_t b = src_.SecondEdge(n - 1);
        // A's slot holds the link after x, y; B is the edge link of y stepped b times.
        // a < n and b < n - 1, so every position is below 2 n.
        DuLink A = EdgeLinkOf(fan.nearby(a));
        DuLink B = EdgeLinkOf(fan.nearby(a + 1 + b));
        DuLink LA = fan.nearby(a + 1);
        DuLink LB = fan.nearby(a + 2 + b);
        if (mesh_.Slot(LA) != A || mesh_.Slot(LB) != B) ThrowFileCorrupt();

        DuFace* F1 = b_.CreateFace();
        DuFace* F2 = b_.CreateFace();
        const int32_t w = W->index;
        int32_t P = FarEnd(A);
        if (P == v || P == w) ThrowFileCorrupt();
        b_.PrefetchCorner(P);
        SetFace(F2, v, P, w, LA, MakeLink(F1->index, 2), A);
        int32_t Q = FarEnd(B);
        if (Q == v || Q == w) ThrowFileCorrupt();
        b_.PrefetchCorner(Q);
        SetFace(F1, v, w, Q, B, LB, MakeLink(F2->index, 1));
        info_.newFaces.Append(F1);
        info_.newFaces.Append(F2);

        ed_.SetSlot(F2->link[2], MakeLink(F2->index, 2));
        ed_.SetSlot(F2->link[0], MakeLink(F2->index, 0));
        ed_.SetSlot(F1->link[1], MakeLink(F1->index, 1));
        ed_.SetSlot(F1->link[0], MakeLink(F1->index, 0));
        MoveFan(ed_, w, LA, MakeLink(F1->index, 0), &info_.movedFaces);

        b_.SetCorner(v, MakeLink(F2->index, 2));
        b_.SetCorner(P, MakeLink(F2->index, 0));
        b_.SetCorner(w, MakeLink(F2->index, 1));
        if (Q != P) b_.SetCorner(Q, MakeLink(F1->index, 1));
    }

    // A face created by this record: its own fields need no log.
    static void SetFace(DuFace* F, int32_t v0, int32_t v1, int32_t v2, DuLink l0, DuLink l1, DuLink l2) {
        F->v[0] = v0;
        F->v[1] = v1;
        F->v[2] = v2;
        F->link[0] = l0;
        F->link[1] = l1;
        F->link[2] = l2;
    }

    // ------------------------------------------------------- general record

    void GeneralRecord(uint32_t flags) {
        int32_t listed = src_.ListedCount();
        if (listed > 0) flags |= kRecordListsCandidates;
        int32_t extra = src_.ExtraCount();
        if (extra > 0) flags |= kRecordHasExtraVertices;
        if (src_.FanCut()) flags |= kRecordFanCut;
        StoreFlags(flags);

        ListedVertices(listed);
        if (extra > 0) {
            Store(static_cast<uint32_t>(extra));
            for (int32_t i = 0; i < extra; ++i) info_.extraVertices.Append(b_.CreateVertex());
        }
        int32_t i = src_.VertexNumber(nv0_ + extra);
        if (i < 0 || i >= nv0_ + extra) ThrowFileCorrupt();
        DuVertex* V = mesh_.Vertex(i);
        __builtin_prefetch(V);
        info_.V = V;
        if (i >= nv0_) {
            info_.vIsNew = true;
            RemoveExtraVertex(i - nv0_);
        }
        for (DuVertex* x : info_.extraVertices) InsertSortedVertex(info_.candidates, x);
        DuVertex* W = b_.CreateVertex();
        info_.W = W;

        if (!info_.vIsNew) {
            DuLink c = b_.Corner(i);
            int32_t n = c == kNoLink ? 0 : b_.FanSize(c);
            RingCandidates(c, n);
            if (flags_ & kRecordFanCut) CutFan(i, W->index, c, n);
        } else if (flags_ & kRecordFanCut) {
            // A new vertex has no fan to cut; the stored record must not claim one.
            RewriteFlags(flags_ & ~kRecordFanCut);
        }
        NewFaces(i, W->index);
    }

    void ListedVertices(int32_t listed) {
        int32_t base = 0;
        for (int32_t k = 0; k < listed; ++k) {
            int32_t step = src_.ListedStep(nv0_ - base);
            base += step;
            if (step < 0 || base >= nv0_) ThrowFileCorrupt();
            DuVertex* x = mesh_.Vertex(base);
            info_.listedVertices.Append(x);
            InsertSortedVertex(info_.candidates, x);
            base += 1;
        }
    }

    void RemoveExtraVertex(int32_t position) {
        Array<DuVertex*>& extra = info_.extraVertices;
        for (int32_t k = position; k + 1 < extra.count(); ++k) extra[k] = extra[k + 1];
        extra.SetCount(extra.count() - 1);
    }

    void RingCandidates(DuLink c, int32_t n) {
        DuLink x = c;
        for (int32_t k = 0; k < n; ++k, x = mesh_.Step(x)) {
            DuFace* F = mesh_.Face(x);
            int32_t e = LinkEdge(x);
            int32_t first = ringRule_ ? F->v[e] : F->v[1];
            int32_t second = ringRule_ ? F->v[Prev3(e)] : F->v[2];
            InsertSortedVertex(info_.candidates, mesh_.Vertex(first));
            InsertSortedVertex(info_.candidates, mesh_.Vertex(second));
        }
    }

    void CutFan(int32_t V, int32_t W, DuLink c, int32_t n) {
        if (n == 0) ThrowFileCorrupt();
        FanLinks fan(mesh_, c);
        int32_t a = src_.CutPosition(n);
        int32_t b = src_.CutLength(n);
        DuLink x = fan.at(a);
        DuLink z = fan.at(a + b);
        DuLink A = EdgeLink(x);
        DuLink B = EdgeLink(z);
        if (A == B) A = kNoLink;
        Store(A);
        Store(B);
        info_.A = A;
        info_.B = B;
        DuLink E = SwapLinks(ed_, A, B);
        MoveFan(ed_, W, E, E, &info_.movedFaces);
        if (A == kNoLink) b_.SetCorner(V, kNoLink);
        else b_.MarkStale(V, x);
        b_.MarkStale(W, z);
    }

    void NewFaces(int32_t V, int32_t W) {
        int32_t m = src_.NewFaceCount();
        int32_t t = src_.VWUCount(m + 1);
        Store(static_cast<uint32_t>(m));
        // Undo finds V of a whole-fan cut in the record's faces.
        if ((flags_ & kRecordFanCut) && info_.A == kNoLink && m == 0) ThrowFileCorrupt();
        if (m > 0 && info_.candidates.count() == 0) ThrowFileCorrupt();
        for (int32_t j = 0; j < m; ++j) {
            DuFace* F = b_.CreateFace();
            info_.newFaces.Append(F);
            int32_t u = src_.Candidate(info_.candidates.count());
            if (u < 0 || u >= info_.candidates.count()) ThrowFileCorrupt();
            int32_t U = info_.candidates[u]->index;
            if (U == W || U == V) throw ErrorX(kDegenerateFaceError);
            F->v[0] = V;
            F->v[1] = j < t ? W : U;
            F->v[2] = j < t ? U : W;
            DuLink L[3];
            for (int32_t k = 0; k < 3; ++k) L[k] = SpliceCorner(F, k);
            Store(L[1]);
            Store(L[2]);
            Store(L[0]);
        }
    }

    // Puts F into the fan of its corner k right after a chosen link (a
    // vertex without faces gets F as a fan of one); returns the slot used.
    DuLink SpliceCorner(DuFace* F, int32_t k) {
        int32_t X = F->v[k];
        DuLink c = b_.Corner(X);
        DuLink L;
        if (c != kNoLink) {
            FanLinks fan(mesh_, c);
            DuLink x = fan.at(src_.CornerPosition(k, fan.size()));
            L = EdgeLink(x);
            F->link[Next3(k)] = mesh_.Slot(L);
        } else {
            L = MakeLink(F->index, Next3(k));
        }
        DuLink self = MakeLink(F->index, Prev3(k));
        ed_.SetSlot(L, self);
        b_.SetCorner(X, self);
        return L;
    }

    // ---------------------------------------------------------------- flips

    void Flips(int32_t count) {
        DuLink x = b_.Corner(info_.W->index);
        int32_t limit = x == kNoLink ? 0 : b_.FanSize(x);
        Store(static_cast<uint32_t>(count));
        if (limit == 0) ThrowFileCorrupt();
        for (int32_t i = 0; i < count; ++i) {
            int32_t s = src_.FlipPosition(limit);
            x = mesh_.Step(x, s);
            DuLink L = WithEdge(x, Next3(LinkEdge(x)));
            Store(L);
            Flip(L);
            info_.flips.Append(L);
            limit = limit + 2 - s;
        }
    }

    void Flip(DuLink L) {
        if (!FlipFits(mesh_, L)) ThrowFileCorrupt();
        DuFace* F = mesh_.Face(L);
        int32_t e = LinkEdge(L);
        DuLink M = F->link[e];
        DuFace* G = mesh_.Face(M);
        int32_t f = LinkEdge(M);
        FlipEdge(ed_, L, 0);
        b_.MarkStale(F->v[e], WithEdge(L, Prev3(e)));
        b_.MarkStale(F->v[Prev3(e)], WithEdge(L, Next3(e)));
        b_.MarkStale(F->v[Next3(e)], L);
        b_.MarkStale(G->v[Next3(f)], M);
    }

    // ------------------------------------------------------------ common end

    void End() {
        if (h_) h_->AdvancePosition();
        info_.mesh = &mesh_;
        info_.wLink = b_.CornerEntry(info_.W->index);
        src_.PlugData(b_, info_);
        StorePlugWords();
    }

    void StorePlugWords() {
        uint32_t flags = flags_;
        if (info_.cornerDataPresent) {
            const Array<uint32_t>& d = info_.cornerData;
            if (info_.cornerDataOneValue) {
                if (d.count() != 1) ThrowFileCorrupt();
                flags |= kRecordCornerValue;
            } else {
                // n, then one word per moved face.
                if (d.count() < 1 || d[0] != static_cast<uint32_t>(info_.movedFaces.count()) ||
                    d.count() != 1 + info_.movedFaces.count())
                    ThrowFileCorrupt();
                flags |= kRecordCornerData;
            }
            for (uint32_t word : d) Store(word);
        }
        if (info_.flipWordsPresent) {
            const Array<uint32_t>& f = info_.flipWords;
            if (f.count() != kFlipWordsPerFlip * info_.flips.count()) ThrowFileCorrupt();
            flags |= kRecordFlipWords;
            for (uint32_t word : f) Store(word);
        }
        if (info_.updateListPresent) {
            const Array<uint32_t>& u = info_.updateList;
            if (u.count() < 1 || u[0] != static_cast<uint32_t>(u.count() - 1)) ThrowFileCorrupt();
            flags |= kRecordUpdateList;
            for (uint32_t word : u) Store(word);
        }
        if (flags != flags_) RewriteFlags(flags);
    }

    Source& src_;
    UMFMeshBuilder& b_;
    DuTriang& mesh_;
    UMFMeshEditor& ed_;
    UMFHistory* h_;
    UMFRecordInfo& info_;
    bool ringRule_;
    int32_t nv0_ = 0;
    int32_t nf0_ = 0;
    uint32_t flags_ = 0;
    int32_t flagsWord_ = 0;
};

template <class Source>
void ApplyRecord(Source& source, UMFMeshBuilder& builder, UMFHistory* history, UMFRecordInfo& info, bool ringRule) {
    UMFRecordApplier<Source>(source, builder, history, info, ringRule).Apply();
}

} // namespace vex
