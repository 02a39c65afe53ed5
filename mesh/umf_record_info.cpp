/*
 * Keeps vertex arrays sorted by index without repeats, and gathers the vertices around W on first
 * request, cached until the record info is reset.
 */
#include "mesh/umf_record_info.h"

#include <algorithm>
#include <cstring>

#include "mesh/int_decoders.h"

namespace vex {

void InsertSortedVertex(Array<DuVertex*>& sorted, DuVertex* x) {
    int32_t lo = 0, hi = sorted.count();
    while (lo < hi) {
        int32_t mid = (lo + hi) >> 1;
        if (sorted[mid]->index < x->index) lo = mid + 1;
        else hi = mid;
    }
    // The search stops at the first index not below x's, so one comparison finds a duplicate: with
    // indices 2, 5, 9 and x at 5, lo is 1 and nothing changes.
    if (lo < sorted.count() && sorted[lo] == x) return;
    int32_t n = sorted.count();
    sorted.Reserve(n + 1);
    sorted.SetCount(n + 1);
    DuVertex** data = sorted.data();
    std::memmove(data + lo + 1, data + lo, sizeof(DuVertex*) * static_cast<size_t>(n - lo));
    data[lo] = x;
}

const Array<DuVertex*>& UMFRecordInfo::WRing() {
    if (wRingReady_ || !mesh || wLink == kNoLink) return wRing_;
    wRingReady_ = true;
    // Vertex numbers first, so that sorting reads no vertex record.
    Array<int32_t> index;
    DuFaceTable faces = mesh->Faces();
    // Each link of a closed fan is a distinct face corner, so a longer walk can never return to
    // wLink.
    int64_t limit = 3 * static_cast<int64_t>(mesh->faceCount());
    DuLink x = wLink;
    do {
        if (--limit < 0) ThrowFileCorrupt();
        const DuFace* F = faces[x];
        int32_t e = LinkEdge(x);
        // W sits at corner Next3(e); neighbouring faces repeat the other two, hence the unique
        // pass below.
        index.Append(F->v[e]);
        index.Append(F->v[Prev3(e)]);
        x = F->link[Prev3(e)];
    } while (x != wLink);
    std::sort(index.begin(), index.end());
    int32_t* last = std::unique(index.begin(), index.end());
    wRing_.Reserve(static_cast<int32_t>(last - index.begin()));
    for (int32_t* i = index.begin(); i != last; ++i) wRing_.Append(mesh->Vertex(*i));
    return wRing_;
}

} // namespace vex
