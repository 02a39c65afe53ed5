#include "display/material_groups.h"

#include <algorithm>
#include <cassert>

#include "display/du_triang.h"
#include "display/virt_history.h"

namespace vex {

void MaterialGroupSet::Attach(DuTriang* t) {
    Detach();
    triangulation = t;
    groupsValid = false;
    if (!t) return;
    if (t->HasFacePool()) {
        // Too late to add bytes to the face records.
        cornerTexCoords = false;
        return;
    }
    groupIndexOffset = t->ReserveFaceBytes(kGroupIndexBytes);
    if (cornerTexCoords) cornerTexIndexOffset = t->ReserveFaceBytes(kCornerTexIndexBytes);
}

void MaterialGroupSet::Detach() {
    triangulation = nullptr;
    texCoordTable.Release();
    groupIndexOffset = 0;
    cornerTexIndexOffset = 0;
}

int32_t MaterialGroupSet::AddGroup() {
    groups.emplace_back();
    return groupCount() - 1;
}

void MaterialGroupSet::SetGroupMaterial(int32_t group, const MaterialRecord& record) {
    MaterialGroup& g = groups.at(static_cast<size_t>(group));
    g.material = record;
    g.hasMaterial = record.flags != 0;
}

void MaterialGroupSet::SetGroupTexture(int32_t group, refobj* txt) {
    MaterialGroup& g = groups.at(static_cast<size_t>(group));
    g.texture = txt;
    g.hasTexture = txt != nullptr;
}

void MaterialGroupSet::AppendFace(int32_t group, DuFace* face) {
    groups.at(static_cast<size_t>(group)).faces.Append(face);
}

int32_t& MaterialGroupSet::GroupIndex(DuFace* face) const {
    assert(triangulation && groupIndexOffset != 0);
    return *reinterpret_cast<int32_t*>(triangulation->FaceWords(face, groupIndexOffset));
}

int32_t* MaterialGroupSet::CornerTexIndices(DuFace* face) const {
    assert(triangulation && cornerTexIndexOffset != 0);
    return reinterpret_cast<int32_t*>(triangulation->FaceWords(face, cornerTexIndexOffset));
}

void MaterialGroupSet::RegroupFaces(bool force) {
    if (groupsValid && !force) return;
    // Without a group index in the face records there is nothing to regroup by.
    if (!triangulation || groupIndexOffset == 0) return;
    VirtHistory* h = triangulation->history();
    DuFace* hidden = nullptr;
    bool restorePosition = false;
    int32_t position = 0;
    if (h) {
        hidden = h->HiddenFaceList();
        if (!hidden) {
            // No parked list to read the hidden faces from: bring them all in.
            position = h->Position();
            restorePosition = true;
            h->SetPosition(h->RecordCount());
        }
    }
    CollectFaces(hidden);
    if (restorePosition) h->SetPosition(position);
    groupsValid = true;
}

void MaterialGroupSet::CollectFaces(DuFace* hidden) {
    for (MaterialGroup& g : groups) g.faces.SetCount(0);
    // A face whose group index names no group belongs to none.
    auto append = [&](DuFace* f) {
        int32_t g = GroupIndex(f);
        if (g >= 0 && g < groupCount()) groups[static_cast<size_t>(g)].faces.Append(f);
    };
    // The face list runs newest first; reversed, each group starts with its
    // lowest face index.
    for (DuFace* f = triangulation->faceList(); f; f = triangulation->NextFace(f)) append(f);
    for (MaterialGroup& g : groups) std::reverse(g.faces.begin(), g.faces.end());
    // The parked list starts with the face parked last, the lowest index
    // above the faces in use, and climbs from there.
    for (DuFace* f = hidden; f; f = triangulation->NextFace(f)) append(f);
    for (MaterialGroup& g : groups) g.faces.Resize(g.faces.count());
}

} // namespace vex
