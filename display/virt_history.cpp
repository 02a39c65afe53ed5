/*
 * Gathers the faces or vertices a history has parked into a caller's array, walking the mesh's
 * next links from the list head that the history's implementation supplies.
 */
#include "display/virt_history.h"

#include "display/du_triang.h"

namespace vex {

void VirtHistory::CollectHiddenFaces(Array<DuFace*>& out) const {
    out.SetCount(0);
    DuFace* f = HiddenFaceList();
    if (!f) return;
    out.Reserve(MaxFaceCount() - FaceCount());
    for (; f; f = mesh_->NextFace(f)) out.Append(f);
}

void VirtHistory::CollectHiddenVertices(Array<DuVertex*>& out) const {
    out.SetCount(0);
    DuVertex* x = HiddenVertexList();
    if (!x) return;
    out.Reserve(MaxVertexCount() - VertexCount());
    for (; x; x = mesh_->NextVertex(x)) out.Append(x);
}

} // namespace vex
