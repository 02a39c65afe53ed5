// The description of one refinement record as decoded and applied, handed
// to the attribute plugs; and the flags of a stored record.
#pragma once

#include <cstdint>

#include "display/du_triang.h"
#include "runtime/array.h"

namespace vex {

// Record flags (the first word of a stored record).
constexpr uint32_t kRecordHasFlips = 0x1;
constexpr uint32_t kRecordHasExtraVertices = 0x2;
constexpr uint32_t kRecordSimpleSplit = 0x4;
constexpr uint32_t kRecordFanCut = 0x8;
constexpr uint32_t kRecordListsCandidates = 0x10;
constexpr uint32_t kRecordUpdateList = 0x400;
constexpr uint32_t kRecordCornerData = 0x800;
constexpr uint32_t kRecordCornerValue = 0x1000;
// The words the record's flips replaced while corner words travelled with
// them, two per flip, kept so that undoing the flips is exact.
constexpr uint32_t kRecordFlipWords = 0x2000;
constexpr int32_t kFlipWordsPerFlip = 2;

struct UMFRecordInfo {
    Array<DuFace*> newFaces;          // in creation order
    Array<DuFace*> movedFaces;        // faces whose corner at V went to W, in walking order
    Array<DuVertex*> extraVertices;   // extra new vertices in creation order, without V
    Array<DuVertex*> candidates;      // possible third vertices, sorted by index, distinct
    Array<DuVertex*> listedVertices;  // candidates the record lists explicitly
    Array<DuLink> flips;              // flipped edges
    DuVertex* W = nullptr;
    DuVertex* V = nullptr;
    bool vIsNew = false;
    DuLink A = kNoLink;               // fan cut links (A = 0: the whole fan moved)
    DuLink B = kNoLink;
    // Filled by plugs: words the history stores with the record.
    bool cornerDataPresent = false;
    bool cornerDataOneValue = false;
    Array<uint32_t> cornerData;
    bool updateListPresent = false;
    Array<uint32_t> updateList;
    // Filled by a plug that applies the flips again with corner words: what
    // each flip replaced (FlipEdge's saved words), kFlipWordsPerFlip each.
    bool flipWordsPresent = false;
    Array<uint32_t> flipWords;
    // The container and a link of W's fan (0: W has no face), set before
    // the plugs read the record.
    const DuTriang* mesh = nullptr;
    DuLink wLink = kNoLink;

    // The vertices adjacent to W after the record, sorted by index, each
    // once. Gathered on first use: most bodies never ask for it.
    const Array<DuVertex*>& WRing();

    void Reset() {
        newFaces.SetCount(0);
        movedFaces.SetCount(0);
        extraVertices.SetCount(0);
        candidates.SetCount(0);
        wRing_.SetCount(0);
        wRingReady_ = false;
        mesh = nullptr;
        wLink = kNoLink;
        listedVertices.SetCount(0);
        flips.SetCount(0);
        W = V = nullptr;
        vIsNew = false;
        A = B = kNoLink;
        cornerDataPresent = cornerDataOneValue = false;
        cornerData.SetCount(0);
        updateListPresent = false;
        updateList.SetCount(0);
        flipWordsPresent = false;
        flipWords.SetCount(0);
    }

private:
    Array<DuVertex*> wRing_;
    bool wRingReady_ = false;
};

// Inserts x into an array kept sorted by vertex index, unless present.
void InsertSortedVertex(Array<DuVertex*>& sorted, DuVertex* x);

} // namespace vex
