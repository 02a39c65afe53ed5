/*
 * Holds one mesh's vertex data and keeps its bounding box and normals as caches rebuilt on
 * request. Changes clear validity bits in flags; ComputeBounds and UpdateNormals recompute when
 * their bit is clear or force is set, then set it. Smooth normals are built from the
 * triangulation, crease normals from their own set, and flat shading stores none.
 */
#include "display/du_trans.h"

#include "display/du_triang.h"
#include "display/virt_history.h"

namespace vex {

DuTrans::DuTrans() = default;

DuTrans::~DuTrans() {
    // The same order as a reset: history, attachments, then the mesh.
    ResetTriangulation();
}

void DuTrans::ComputeBounds(bool force) {
    if (HasFlag(BoundsValid) && !force) return;
    // Starting from a new Box keeps old extents out when positions have moved inwards.
    bounds = Box();
    for (const Vector3& p : positions) Accumulate(bounds, p);
    flags |= BoundsValid;
}

void DuTrans::AttachTriangulation(DuTriang* t) {
    // When a mesh was already attached, this also drops its crease normals and material groups, so
    // new ones must be set afterwards.
    ResetTriangulation();
    triangulation = t;
}

void DuTrans::ResetTriangulation() {
    if (!triangulation) return;
    triangulation->SetHistory(nullptr, false);
    materialGroups = nullptr;
    creaseNormals = nullptr;
    triangulation = nullptr;
    if (normals.count() > 0) flags &= ~NormalsValid;
    faceColorOffset = 0;
}

void DuTrans::SetCreaseNormals(CreaseNormalSet* set) {
    if (set) normals.Release();
    // Null clears both bits, so the next UpdateNormals refills the smooth array.
    SetFlag(NormalsValid | NormalsUnit, set != nullptr);
    creaseNormals = set;
}

void DuTrans::SetMaterialGroups(MaterialGroupSet* set) {
    if (set) {
        texture = nullptr;
        texCoords.Release();
    }
    materialGroups = set;
}

void DuTrans::SetTexture(refobj* txt) { texture = txt; }

void DuTrans::SetTransform(const DuTransform& record) { transform = record; }

void DuTrans::SetFlatShading(bool on) {
    if (on) {
        DropNormals();
        flags |= FlatShading | NormalsValid;
    } else {
        flags &= ~FlatShading;
    }
}

void DuTrans::DropNormals() {
    normals.Release();
    // Marked valid although empty, so an unforced UpdateNormals does not build them again.
    flags |= NormalsValid;
    creaseNormals = nullptr;
}

void DuTrans::InvalidateNormals() {
    if (normals.count() > 0 || creaseNormals) flags &= ~NormalsValid;
}

void DuTrans::MarkChanged() {
    if (!creaseNormals && !HasFlag(FlatShading)) {
        int32_t old = normals.count();
        normals.SetCount(positions.count());
        // New entries are stale until the next UpdateNormals; keep them defined.
        for (int32_t i = old; i < normals.count(); ++i) normals[i] = Vector3{0.0f, 0.0f, 0.0f};
        InvalidateNormals();
    }
    flags &= ~BoundsValid;
}

void DuTrans::SetFaceCount(int32_t n) {
    VirtHistory* h = History();
    if (!h) return;
    int32_t before = h->FaceCount();
    if (before == n) return;
    h->SetFaceCount(n);
    // The count is read back because the history may not move to n; if it stayed put, the normals
    // still fit.
    if (h->FaceCount() != before && !h->HasNormalData()) InvalidateNormals();
}

void DuTrans::UpdateNormals(bool force) {
    // Without a mesh there are no faces to build from, so whatever is stored counts as valid.
    if (!triangulation) {
        flags |= NormalsValid;
        return;
    }
    if (HasFlag(NormalsValid) && !force) return;
    if (creaseNormals) {
        CreaseNormals(*creaseNormals, positions);
        flags |= NormalsValid | NormalsUnit;
        return;
    }
    bool normalize = HasFlag(NormalizeNormals);
    SmoothNormals(*triangulation, positions, normals, kSmoothAngleWeighted | (normalize ? 0 : kSmoothUnnormalised));
    flags |= NormalsValid;
    SetFlag(NormalsUnit, normalize);
}

VirtHistory* DuTrans::History() const { return triangulation ? triangulation->history() : nullptr; }

int32_t DuTrans::FaceCount() const { return triangulation ? triangulation->faceCount() : 0; }

CachedTrans::~CachedTrans() {
    // OutputMaterial has no destructor and holds a raw counted pointer, so each reference must be
    // given back here.
    for (OutputMaterial& m : groupMaterials) m.SetMaterial(nullptr);
    unitMaterial.SetMaterial(nullptr);
}

DuTrans* DuTransFactory::Create() { return new DuTrans(); }

} // namespace vex
