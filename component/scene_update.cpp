// The transform's execution: collecting the units of the streamed file frame
// by frame, finding the scene box, choosing the level of detail once the
// file is complete, and building the output mesh builder from the units.
#include <cmath>
#include <mutex>

#include "component/dxt_quillframe.h"
#include "container/rfi_file.h"
#include "container/vers_plug.h"
#include "platform/d3drm.h"
#include "runtime/errors.h"
#include "scene/hist_file.h"
#include "streams/byte_pipe.h"

namespace vex {

using namespace platform;

namespace {

bool IsEmptyBox(const Box& box) {
    return box.minimum.x > box.maximum.x || box.minimum.y > box.maximum.y || box.minimum.z > box.maximum.z;
}

// A box made from no geometry at all is all zeros.
Box ZeroIfEmpty(const Box& box) {
    if (!IsEmptyBox(box)) return box;
    Box zero;
    zero.minimum = Vector3{0.0f, 0.0f, 0.0f};
    zero.maximum = Vector3{0.0f, 0.0f, 0.0f};
    return zero;
}

}  // namespace

void CDXTQuillframe::Execute() {
    busy = true;
    OnUpdateGenerationId();
    if (generationId != builtGenerationId) {
        dirty = false;
        OnUpdateGenerationId();
        builtGenerationId = generationId;
        const bool frameOpen = UpdateScene(pendingUnits);
        ComPtr<IDirect3DRMMeshBuilder3> mesh = OutputMeshBuilder();
        if (mesh) BuildOutput(mesh.Get());
        if (frameOpen) streamedFile->EndFrame();
    }
    busy = false;
}

void CDXTQuillframe::BuildOutput(IDirect3DRMMeshBuilder3* mesh) {
    mesh->Empty(0);
    builtUnits_ = builtFaces_ = 0;
    if (pendingUnits.count() == 0 && units.count() == 0) return;
    for (DuTrans* unit : units.units) pendingUnits.Append(unit);
    IDirect3DRM3* d3drm = Direct3DRM();
    for (DuTrans* unit : pendingUnits) output.PrepareMaterials(*static_cast<CachedTrans*>(unit), d3drm, selfLitTextures);
    UnitOutput::ReserveOutput(mesh, pendingUnits);
    output.Begin(selfLitTextures);
    for (DuTrans* unit : pendingUnits) {
        if (unit->positions.count() == 0) continue;
        try {
            output.ScalePositions(*unit, autoScale, sceneBounds);
            unit->UpdateNormals(false);
            auto& cached = *static_cast<CachedTrans*>(unit);
            if (unit->materialGroups)
                output.BuildGroupedUnit(mesh, cached);
            else
                output.BuildUnit(mesh, cached);
            ++builtUnits_;
            builtFaces_ += static_cast<uint32_t>(unit->FaceCount());
        } catch (const ErrorX&) {
            // The unit is left out; the others are still shown.
        }
    }
}

bool CDXTQuillframe::ReadHasEnded() const {
    return streamedFile->reader.started && streamedFile->reader.done.signalled();
}

void CDXTQuillframe::ExamineVersionRecord() {
    if (headerSeen) return;
    const RFIQfxPlug* root = streamedFile->GetQfxRoot();
    if (!root || !root->versionRead) return;
    headerSeen = true;
    selfLitTextures = (root->flags & RFIQfxPlug::kDisplayOptionFlag) != 0;
}

void CDXTQuillframe::KeepReaderErrors() {
    const Array<ContainedError> errors = streamedFile->reader.Errors();
    errorCount_ = static_cast<uint32_t>(errors.count());
    firstError_.clear();
    if (errors.count() == 0) return;
    const ErrorX first = errors[0].ToError();
    if (first.where()) firstError_ = std::string(first.where()) + ": ";
    if (first.what()) firstError_ += first.what();
}

void CDXTQuillframe::SetLevelOfDetail() {
    const double range = static_cast<double>(maxFaceTotal - baseFaceTotal);
    const double target = std::trunc(range * static_cast<double>(quality) + static_cast<double>(baseFaceTotal));
    // Far outside the range (or NaN) the budget is clamped by the units anyway.
    const double limit = static_cast<double>(INT64_MAX / 2);
    const int64_t faces = target != target ? baseFaceTotal : static_cast<int64_t>(std::fmax(-limit, std::fmin(target, limit)));
    // The totals count the faces of units without a history, which always
    // show all of them; only the rest of the budget is shared among the
    // others, so that quality 0 shows every mesh at its base count.
    int64_t fixedFaces = 0;
    for (const DuTrans* unit : units.units)
        if (!unit->History()) fixedFaces += unit->FaceCount();
    units.DistributeFaces(faces - fixedFaces, nullptr, false);
}

bool CDXTQuillframe::UpdateScene(Array<DuTrans*>& pending) {
    pending.SetCount(0);
    bool frameOpen = false;
    if (streamedFile) {
        if (!boundsKnown) boundsKnown = streamedFile->GetBBox(sceneBounds);
        if (!ReadHasEnded()) {
            streamedFile->BeginFrame(units.units, &pending);
            frameOpen = true;
            ExamineVersionRecord();
            if (!boundsKnown) {
                Box box = units.Bounds();
                for (DuTrans* unit : pending) {
                    unit->ComputeBounds(false);
                    Accumulate(box, unit->bounds);
                }
                sceneBounds = ZeroIfEmpty(box);
            }
        } else {
            streamedFile->Update(units.units);
            // The last collection may have found the file's box: it wins
            // over the units' box, whatever the slicing of the data was.
            if (!boundsKnown) boundsKnown = streamedFile->GetBBox(sceneBounds);
            ExamineVersionRecord();
            KeepReaderErrors();
            if (!streamedFile->HasPendingTextures()) {
                if (pipe) StopDownload();
                streamedFile = nullptr;
            }
            baseFaceTotal = units.BaseFaceTotal();
            maxFaceTotal = units.MaxFaceTotal();
            if (!boundsKnown) {
                boundsKnown = true;
                sceneBounds = ZeroIfEmpty(units.Bounds());
            }
        }
    }
    if (streamedFile) {
        if (pipe && pipe->ended()) Changed();
    } else {
        SetLevelOfDetail();
    }
    return frameOpen;
}

}  // namespace vex
