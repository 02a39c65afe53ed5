/*
 * Gathers a file's finished display units frame by frame and sets the scene's level of detail.
 * While the read runs, BeginFrame leaves a frame open that EndFrame must close; after it, one
 * Update does both and the face totals used by SetQuality are refreshed.
 */
#include "scene/frame_collector.h"

#include <cassert>
#include <cmath>

#include "display/du_trans.h"
#include "scene/hist_file.h"

namespace vex {

FrameCollector::~FrameCollector() {
    if (frameOpen_) EndFrame();
}

bool FrameCollector::ReadEnded() const { return file_.reader.started && file_.reader.done.signalled(); }

bool FrameCollector::Complete() const { return ReadEnded() && !file_.HasPendingTextures(); }

bool FrameCollector::BeginFrame(Array<DuTrans*>* arriving) {
    assert(!frameOpen_);
    if (arriving) arriving->SetCount(0);
    if (!ReadEnded()) {
        file_.BeginFrame(units.units, arriving);
        frameOpen_ = true;
        return true;
    }
    file_.Update(units.units);
    baseFaceTotal = units.BaseFaceTotal();
    maxFaceTotal = units.MaxFaceTotal();
    return false;
}

void FrameCollector::EndFrame() {
    assert(frameOpen_);
    frameOpen_ = false;
    file_.EndFrame();
}

int64_t FrameCollector::SetQuality(double quality) {
    // With a base of 100 faces, a maximum of 900 and quality 0.25 the target is 300.
    double target = static_cast<double>(maxFaceTotal - baseFaceTotal) * quality + static_cast<double>(baseFaceTotal);
    // Far outside the range the collection clamps anyway; keep the cast defined.
    constexpr double kLimit = 9.0e18;
    // The negated comparison also catches NaN, which would otherwise reach the integer cast.
    if (!(target > -kLimit)) target = -kLimit;
    if (target > kLimit) target = kLimit;
    return SetFaceBudget(static_cast<int64_t>(std::trunc(target)));
}

// Units without history keep their faces: the budget they take is not
// the histories' to share.
int64_t FrameCollector::FixedFaces() const {
    int64_t fixed = 0;
    for (const DuTrans* unit : units.units)
        if (unit->triangulation && !unit->History()) fixed += unit->FaceCount();
    return fixed;
}

int64_t FrameCollector::SetFaceBudget(int64_t faces) {
    int64_t fixed = FixedFaces();
    // Asked for 1000 faces with 200 fixed, the histories share 800 and the 200 are added back to
    // the result.
    return units.DistributeFaces(faces - fixed, nullptr, false) + fixed;
}

} // namespace vex
