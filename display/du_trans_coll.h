// The collection of finished display units: owns them, gives the scene's
// bounds, and distributes a total face budget among their histories.
#pragma once

#include <cstdint>

#include "runtime/array.h"
#include "runtime/geometry.h"

namespace vex {

class DuTrans;

class DuTransColl {
public:
    DuTransColl() = default;
    DuTransColl(const DuTransColl&) = delete;
    DuTransColl& operator=(const DuTransColl&) = delete;

    // The destructor deletes every unit.
    virtual ~DuTransColl();
    // Forgets every unit; with deleteUnits, deletes those whose ForeignMark
    // bit equals ownsMarked first (in this system, all of them).
    virtual void Clear(bool deleteUnits);

    // Takes ownership of a unit.
    void Append(DuTrans* unit) { units.Append(unit); }
    int32_t count() const { return units.count(); }

    // Union of the units' bounds, computing those that are stale.
    Box Bounds();
    // Sums over the units with a triangulation of their histories' base
    // (maximum) face counts, or of the face count without history.
    int64_t BaseFaceTotal() const;
    int64_t MaxFaceTotal() const;

    // Shares `target` faces among the units with a history, between their
    // base and maximum counts in proportion to their ranges; faces one unit
    // does not take pass to the units after it. Stores the face total
    // before the change in *currentTotalOut when given; with refreshNormals,
    // units whose smooth normals were valid get them recomputed. Returns
    // the total of faces shown afterwards.
    int64_t DistributeFaces(int64_t target, int64_t* currentTotalOut, bool refreshNormals);

    bool ownsMarked = false;
    Array<DuTrans*> units;
};

} // namespace vex
