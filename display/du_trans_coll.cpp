/*
 * Shares a face budget among display units and deletes the units it owns. Each unit counts with a
 * low and a high face count; without a history both are its current face count. DistributeFaces
 * sums these first, then walks the units in list order, so the order decides which units receive
 * faces that earlier ones left over.
 */
#include "display/du_trans_coll.h"

#include "display/du_trans.h"
#include "display/du_triang.h"
#include "display/virt_history.h"

namespace vex {

namespace {

// Base and maximum face counts of a unit with a triangulation.
int64_t BaseFaces(const DuTrans& unit) {
    VirtHistory* h = unit.History();
    return h ? h->BaseFaceCount() : unit.FaceCount();
}

int64_t MaxFaces(const DuTrans& unit) {
    VirtHistory* h = unit.History();
    return h ? h->MaxFaceCount() : unit.FaceCount();
}

// The unit's part of the remaining budget: its base plus its share of the
// remaining range, truncated toward zero.
int64_t ShareOf(int64_t low, int64_t high, int64_t budget, int64_t range) {
    // With no range left there is nothing to share, and the division below would be by zero.
    if (range == 0) return low;
    return low + static_cast<int64_t>(static_cast<double>(high - low) * static_cast<double>(budget) /
                                      static_cast<double>(range));
}

int32_t ClampToInt32(int64_t n) {
    if (n > INT32_MAX) return INT32_MAX;
    if (n < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(n);
}

} // namespace

DuTransColl::~DuTransColl() {
    Clear(true);
    units.Release();
}

void DuTransColl::Clear(bool deleteUnits) {
    if (deleteUnits) {
        for (DuTrans* unit : units)
            if (unit->HasFlag(DuTrans::ForeignMark) == ownsMarked) delete unit;
    }
    units.SetCount(0);
}

Box DuTransColl::Bounds() {
    Box box;
    for (DuTrans* unit : units) {
        unit->ComputeBounds(false);
        Accumulate(box, unit->bounds);
    }
    return box;
}

// Units without a history count here but are skipped by DistributeFaces, so the two totals can
// differ.
int64_t DuTransColl::BaseFaceTotal() const {
    int64_t total = 0;
    for (const DuTrans* unit : units)
        if (unit->triangulation) total += BaseFaces(*unit);
    return total;
}

int64_t DuTransColl::MaxFaceTotal() const {
    int64_t total = 0;
    for (const DuTrans* unit : units)
        if (unit->triangulation) total += MaxFaces(*unit);
    return total;
}

int64_t DuTransColl::DistributeFaces(int64_t target, int64_t* currentTotalOut, bool refreshNormals) {
    int64_t current = 0, sumLow = 0, sumHigh = 0;
    for (const DuTrans* unit : units) {
        if (!unit->History()) continue;
        current += unit->FaceCount();
        sumLow += BaseFaces(*unit);
        sumHigh += MaxFaces(*unit);
    }
    if (currentTotalOut) *currentTotalOut = current;

    int64_t range = sumHigh - sumLow;
    int64_t budget = target - sumLow;
    // A target above the summed maxima or below the summed bases is treated as that sum.
    if (budget >= range) budget = range;
    else if (budget < 0) budget = 0;

    int64_t shownTotal = 0;
    // Example: units of 100 to 300 and 50 to 150 faces with target 300 give budget 150 and range
    // 300. The first is asked for 100 + 200 * 150 / 300 = 200. If it shows 190, budget 60 and
    // range 100 remain, and the second is asked for 50 + 60 = 110.
    for (DuTrans* unit : units) {
        if (!unit->History()) continue;
        int64_t low = BaseFaces(*unit);
        int64_t high = MaxFaces(*unit);
        bool refresh = refreshNormals && unit->normals.count() > 0 && unit->HasFlag(DuTrans::NormalsValid);
        unit->SetFaceCount(ClampToInt32(ShareOf(low, high, budget, range)));
        if (refresh) unit->UpdateNormals(false);
        int64_t shown = unit->FaceCount();
        shownTotal += shown;
        // Faces this unit did not take (or took beyond its share) pass on.
        budget -= shown - low;
        range -= high - low;
    }
    return shownTotal;
}

} // namespace vex
