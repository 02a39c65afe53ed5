// Topology edits shared by record decoding and the mesh history: writes
// into a triangle container through an editor that can keep the old values
// for rollback, fan moves, link swaps and edge flips.
#pragma once

#include <cassert>
#include <cstdint>

#include "display/du_triang.h"
#include "runtime/array.h"

namespace vex {

// Old values of the words a record changes, so that a record that fails
// can be taken back exactly: record words (links, corner vertices, flags,
// plug words) by address (records never move) and corner-table entries with
// their stale bit by vertex index (the tables may grow).
class UMFUndoLog {
public:
    void SaveWord(uint32_t* word) { words_.Append(WordEntry{word, *word}); }
    void SaveWord(int32_t* word) { SaveWord(reinterpret_cast<uint32_t*>(word)); }
    void SaveCorner(int32_t vertex, DuLink old, bool stale) { corners_.Append(CornerEntry{vertex, old, stale}); }
    // Writes every saved value back, newest first, and empties the log;
    // restore(vertex, link, stale) puts a corner entry back.
    template <class RestoreCorner>
    void RestoreAll(RestoreCorner restore) {
        for (int32_t i = words_.count() - 1; i >= 0; --i) *words_[i].word = words_[i].old;
        for (int32_t i = corners_.count() - 1; i >= 0; --i) restore(corners_[i].vertex, corners_[i].old, corners_[i].stale);
        Clear();
    }
    void Clear() {
        words_.SetCount(0);
        corners_.SetCount(0);
    }

private:
    struct WordEntry {
        uint32_t* word;
        uint32_t old;
    };
    struct CornerEntry {
        int32_t vertex;
        DuLink old;
        bool stale;
    };
    Array<WordEntry> words_;
    Array<CornerEntry> corners_;
};

// Writes into the records of one container; with a log, every write first
// saves the old value.
class UMFMeshEditor {
public:
    explicit UMFMeshEditor(DuTriang* mesh) : mesh_(mesh) {}

    DuTriang& mesh() const { return *mesh_; }
    void SetLog(UMFUndoLog* log) { log_ = log; }
    UMFUndoLog* log() const { return log_; }

    void SetSlot(DuLink at, DuLink value) { SetWord(&mesh_->Slot(at), value); }
    void SetVertex(DuFace* f, int32_t corner, int32_t vertex) {
        if (log_) log_->SaveWord(&f->v[corner]);
        f->v[corner] = vertex;
    }
    void SetWord(uint32_t* word, uint32_t value) {
        if (log_) log_->SaveWord(word);
        *word = value;
    }

private:
    DuTriang* mesh_;
    UMFUndoLog* log_ = nullptr;
};

// Next3 and Prev3 from a table in one word, for the hot walks: a link's
// edge is as unpredictable as the fan, and a branch on it is mispredicted
// a third of the time. Equal to Next3 and Prev3 for every two-bit edge.
inline int32_t NextEdge(int32_t k) {
    constexpr uint32_t kNextByEdge = 0x4021;  // 1, 2, 0 and Next3(3) = 4
    return static_cast<int32_t>((kNextByEdge >> (4 * k)) & 0xFu);
}
inline int32_t PrevEdge(int32_t k) {
    constexpr uint32_t kPrevByEdge = 0x2102;  // 2, 0, 1 and Prev3(3) = 2
    return static_cast<int32_t>((kPrevByEdge >> (4 * k)) & 0xFu);
}
// faces.Step(x) without a branch on x's edge.
inline DuLink StepLink(const DuFaceTable& faces, DuLink x) { return faces[x]->link[PrevEdge(LinkEdge(x))]; }
// EdgeLink(x) and LinkCorner(x) without a branch on x's edge.
inline DuLink EdgeLinkOf(DuLink x) { return WithEdge(x, PrevEdge(LinkEdge(x))); }
inline int32_t CornerOf(DuLink x) { return NextEdge(LinkEdge(x)); }

// The link before y in its fan when y's neighbour answers it: y's slot
// holds the edge link of the link before y, whose step must lead to y
// (a closing link that does not answer gives 0).
inline DuLink StepBack(const DuFaceTable& faces, DuLink y) {
    DuLink s = faces.Slot(y);
    if (s == kNoLink) return kNoLink;
    DuLink x = WithEdge(s, NextEdge(LinkEdge(s)));
    return StepLink(faces, x) == y ? x : kNoLink;
}

// The links of one fan in walking order from a start link, collected in
// one walk (a fan longer than the buffer is walked again on demand).
class FanLinks {
public:
    static constexpr int32_t kBuffered = 48;

    // Raises "File is corrupt" when the walk does not come back.
    FanLinks(const DuTriang& mesh, DuLink start);

    int32_t size() const { return size_; }
    // The link i steps after the start, i >= 0 (taken modulo the size).
    DuLink at(int32_t i) const { return Buffered(i % size_); }
    // at(i) for 0 <= i < 2 size() without a division.
    DuLink nearby(int32_t i) const {
        assert(i >= 0 && i < 2 * size_);
        return Buffered(i - (size_ & -static_cast<int32_t>(i >= size_)));
    }

private:
    // Buffer layout: the links from the start forward in links_[0 ..
    // ahead_]; a walk both ways keeps the links behind the start at the end
    // of the buffer (the link one step behind in the last entry), so the two
    // halves need no joining. After a forward walk ahead_ covers the buffer.
    DuLink Buffered(int32_t i) const {
        if (i >= kBuffered) return mesh_.Step(links_[0], i);
        return links_[i + (behindShift_ & -static_cast<int32_t>(i > ahead_))];
    }
    bool WalkBothWays(const DuFaceTable& faces, DuLink start);
    static DuLink StepBackFrom(const DuFaceTable& faces, const DuFace*& yFace, DuLink y);
    // The two-bit edge no face has: corrupt links may carry it.
    static constexpr int32_t kNoEdge = 3;
    bool Join(int32_t ahead, int32_t behind);
    void WalkForward(const DuFaceTable& faces, DuLink start);

    const DuTriang& mesh_;
    int32_t size_ = 0;
    int32_t ahead_ = kBuffered;     // last forward entry
    int32_t behindShift_ = 0;       // kBuffered - size for links behind the start
    DuLink links_[kBuffered];
};

// For every link x = (F, e) from start up to, not including, end:
// F.v[(e+1) mod 3] = vertex (and F is appended to moved), then x becomes the
// link after x. start = end walks the whole cycle. A walk that does not
// reach end within the faces in use raises "File is corrupt".
void MoveFan(UMFMeshEditor& ed, int32_t vertex, DuLink start, DuLink end, Array<DuFace*>* moved);

// A = 0: returns (face of B, next(edge of B)). Otherwise exchanges the
// contents of the slots of A and B and returns the former content of A's.
DuLink SwapLinks(UMFMeshEditor& ed, DuLink A, DuLink B);

// The link whose slot holds target, found by walking target's fan.
DuLink FindSlotHolding(const DuTriang& mesh, DuLink target);

// Whether edge L = (F, e) can be flipped: M = F.link[e] = (G, f) with G's
// slot f answering L, the shared edge seen in opposite directions by F and
// G, and distinct far corners.
bool FlipFits(const DuTriang& mesh, DuLink L);

// Flips edge L = (F, e) (no check): the diagonal of F and G moves to
// F.v[e]-G.v[f]. With wordOffset != 0 the three per-corner words at that
// offset travel with their vertices: the corner of F that takes G's apex
// takes G's word for it, and the other way round. The two words this
// replaces go into saved[0] (F's) and saved[1] (G's) when saved is given.
void FlipEdge(UMFMeshEditor& ed, DuLink L, int32_t wordOffset, uint32_t* saved = nullptr);
// Takes back FlipEdge(L, wordOffset): the mirror flip of (F, (e+1) mod 3).
// With wordOffset != 0 the two replaced words come back from saved, which
// the forward flip filled, so faces get their own words back exactly
// (without saved they take the other face's word for the same vertex).
void UnflipEdge(UMFMeshEditor& ed, DuLink L, int32_t wordOffset, uint32_t* saved = nullptr);

} // namespace vex
