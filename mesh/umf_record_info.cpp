#include "mesh/umf_record_info.h"

#include <cstring>

namespace vex {

void InsertSortedVertex(Array<DuVertex*>& sorted, DuVertex* x) {
    int32_t lo = 0, hi = sorted.count();
    while (lo < hi) {
        int32_t mid = (lo + hi) >> 1;
        if (sorted[mid]->index < x->index) lo = mid + 1;
        else hi = mid;
    }
    if (lo < sorted.count() && sorted[lo] == x) return;
    int32_t n = sorted.count();
    sorted.Reserve(n + 1);
    sorted.SetCount(n + 1);
    DuVertex** data = sorted.data();
    std::memmove(data + lo + 1, data + lo, sizeof(DuVertex*) * static_cast<size_t>(n - lo));
    data[lo] = x;
}

} // namespace vex
