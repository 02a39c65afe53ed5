/*
 * Hands out mesh plugs and later turns each recorded plug into a MeshInfo. Create stores the plug
 * it makes, and the plug's CreateOutput reports its unit through NoteOutput; both can run on parse
 * threads, so mutex_ guards the two lists. Describe, meant for after the read, sorts the plugs,
 * finds the unit each one decoded into and fills in counts, attribute names and, on request,
 * geometry.
 */
#include "mesh_recorder.h"

#include "attribute_recorder.h"

#include <algorithm>
#include <new>

#include "display/du_trans.h"
#include "display/du_triang.h"
#include "display/virt_history.h"
#include "runtime/errors.h"

namespace quillframe {

namespace {

// Counts of a mesh without history: the mesh is its own base and maximum.
void DescribeStatic(const vex::DuTriang& mesh, MeshInfo& info) {
    info.baseVertices = info.maxVertices = mesh.vertexCount();
    info.baseFaces = info.maxFaces = mesh.faceCount();
}

void DescribeHistory(const vex::VirtHistory& h, MeshInfo& info) {
    info.baseVertices = h.BaseVertexCount();
    info.baseFaces = h.BaseFaceCount();
    info.maxVertices = h.MaxVertexCount();
    info.maxFaces = h.MaxFaceCount();
    info.records = h.RecordCount();
    info.basePosition = h.BasePosition();
}

void AddGeometry(vex::DuTrans& unit, std::optional<int32_t> position, MeshInfo& info) {
    // Set, like the positions, before the history is moved: if SetPosition throws, the mesh still
    // shows its vertices, with no faces or attribute data.
    info.hasGeometry = true;
    for (const vex::Vector3& p : unit.positions) info.positions.push_back({p.x, p.y, p.z});
    vex::DuTriang* mesh = unit.triangulation.get();
    if (!mesh) return;
    if (vex::VirtHistory* h = mesh->history()) {
        // This moves the mesh itself and leaves it at that level, so it must come before the face
        // loop and DescribeAttributes, which read the mesh as it then stands. The level is read
        // back from the history instead of being copied from the request.
        h->SetPosition(position ? *position : h->RecordCount());
        info.position = h->Position();
    }
    // The faces in use are the numbers 0 .. count - 1.
    for (int32_t i = 0; i < mesh->faceCount(); ++i) {
        const vex::DuFace* f = mesh->Face(i);
        info.faces.push_back({f->v[0], f->v[1], f->v[2]});
    }
    info.attributeData = DescribeAttributes(unit);
}

void DescribeUnit(vex::DuTrans& unit, bool geometry, std::optional<int32_t> position, MeshInfo& info,
                  std::vector<ErrorInfo>& errors) {
    if (vex::DuTriang* mesh = unit.triangulation.get()) {
        if (vex::VirtHistory* h = mesh->history()) DescribeHistory(*h, info);
        else DescribeStatic(*mesh, info);
    }
    try {
        if (geometry) AddGeometry(unit, position, info);
    } catch (const vex::ErrorX& e) {
        // A history that cannot reach the level: the faces stop where it failed.
        ErrorInfo error;
        // Either text can be null, and a std::string must not be built from a null pointer.
        if (e.where()) error.where = e.where();
        error.what = e.what() ? e.what() : "";
        errors.push_back(std::move(error));
    }
}

// A "umf" plug that tells the recorder which unit it decodes into.
class RecordedUMFPlug : public vex::RFIUMFPlug {
public:
    explicit RecordedUMFPlug(MeshRecorder* recorder) : recorder_(recorder) {}
    vex::DuTrans* CreateOutput() override {
        vex::DuTrans* unit = vex::RFIUMFPlug::CreateOutput();
        // Noted as soon as it exists, so Describe can match the plug to its unit even after a
        // frame has detached it.
        recorder_->NoteOutput(this, unit);
        return unit;
    }

private:
    MeshRecorder* recorder_;  // outlives its plugs' reads
};

} // namespace

vex::RFIPlug* MeshRecorder::Create() {
    auto* plug = new (std::nothrow) RecordedUMFPlug(this);
    if (!plug) return nullptr;
    // Done without the lock, since the recorder's list does not hold the new plug yet.
    plug->SetTextureAccess(accessor_);
    plug->SetStreamedFile(file_);
    std::lock_guard<std::mutex> guard(mutex_);
    plugs_.emplace_back(plug);
    return plug;
}

void MeshRecorder::NoteOutput(const vex::RFIUMFPlug* plug, vex::DuTrans* unit) {
    std::lock_guard<std::mutex> guard(mutex_);
    // A plug that makes another output replaces its earlier entry.
    outputs_[plug] = unit;
}

std::vector<MeshInfo> MeshRecorder::Describe(const std::vector<const vex::RFIPlug*>& order,
                                             const std::vector<vex::DuTrans*>& collected, bool geometry,
                                             std::optional<int32_t> position, std::vector<ErrorInfo>& errors) {
    // Plugs take their own lock before the recorder's (NoteOutput): the
    // lists are copied first and the plugs locked without the recorder's.
    std::vector<vex::RFIUMFPlug*> sorted;
    std::map<const vex::RFIUMFPlug*, vex::DuTrans*> outputs;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        for (const auto& plug : plugs_) sorted.push_back(plug.get());
        outputs = outputs_;
    }
    std::map<const vex::RFIPlug*, size_t> rank;
    // emplace keeps the first index if a plug is listed twice.
    for (size_t i = 0; i < order.size(); ++i) rank.emplace(order[i], i);
    std::stable_sort(sorted.begin(), sorted.end(), [&](const vex::RFIUMFPlug* a, const vex::RFIUMFPlug* b) {
        auto ra = rank.find(a), rb = rank.find(b);
        // Unlisted plugs share the rank order.size(), and the stable sort keeps them in the order
        // they were made. With order {B, A} and plugs made as A, B, C, the ranks are 1, 0, 2 and
        // the result is B, A, C.
        size_t ka = ra == rank.end() ? order.size() : ra->second;
        size_t kb = rb == rank.end() ? order.size() : rb->second;
        return ka < kb;
    });
    std::vector<MeshInfo> meshes;
    for (vex::RFIUMFPlug* plug : sorted) {
        MeshInfo info;
        info.name = plug->Name();
        info.attributes = ListedAttributes(plug->plugTable());
        auto noted = outputs.find(plug);
        // The noted pointer is only compared here and is dereferenced only if found in collected.
        // Otherwise the plug is asked for its output; if it has none, the entry keeps just its
        // name and attribute names.
        bool detached = noted != outputs.end() &&
                        std::find(collected.begin(), collected.end(), noted->second) != collected.end();
        if (detached) {
            DescribeUnit(*noted->second, geometry, position, info, errors);
        } else if (vex::DuTrans* unit = plug->LockOutput(false)) {
            DescribeUnit(*unit, geometry, position, info, errors);
            // DescribeUnit turns an ErrorX into a list entry, so such a failure does not skip this
            // unlock.
            plug->UnlockOutput();
        }
        meshes.push_back(std::move(info));
    }
    return meshes;
}

}  // namespace quillframe
