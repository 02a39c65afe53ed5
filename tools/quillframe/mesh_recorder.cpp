#include "mesh_recorder.h"

#include "attributes/coord_plug.h"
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
    info.hasGeometry = true;
    for (const vex::Vector3& p : unit.positions) info.positions.push_back({p.x, p.y, p.z});
    vex::DuTriang* mesh = unit.triangulation.get();
    if (!mesh) return;
    if (vex::VirtHistory* h = mesh->history()) {
        h->SetPosition(position ? *position : h->RecordCount());
        info.position = h->Position();
    }
    // The faces in use are the numbers 0 .. count - 1.
    for (int32_t i = 0; i < mesh->faceCount(); ++i) {
        const vex::DuFace* f = mesh->Face(i);
        info.faces.push_back({f->v[0], f->v[1], f->v[2]});
    }
}

MeshInfo DescribePlug(vex::RFIUMFPlug& plug, bool geometry, std::optional<int32_t> position,
                      std::vector<ErrorInfo>& errors) {
    MeshInfo info;
    info.name = plug.Name();
    vex::DuTrans* unit = plug.LockOutput(false);
    if (!unit) return info;
    if (vex::DuTriang* mesh = unit->triangulation.get()) {
        if (vex::VirtHistory* h = mesh->history()) DescribeHistory(*h, info);
        else DescribeStatic(*mesh, info);
    }
    try {
        if (geometry) AddGeometry(*unit, position, info);
    } catch (const vex::ErrorX& e) {
        // A history that cannot reach the level: the faces stop where it failed.
        ErrorInfo error;
        if (e.where()) error.where = e.where();
        error.what = e.what() ? e.what() : "";
        errors.push_back(std::move(error));
    }
    plug.UnlockOutput();
    return info;
}

} // namespace

MeshFile::MeshFile() { AddAttributeFactory(new vex::UMFCoordFactory()); }

vex::RFIPlug* MeshRecorder::Create() {
    vex::RFIPlug* plug = vex::RFIUMFPlugFactory::Create();
    if (!plug) return nullptr;
    std::lock_guard<std::mutex> guard(mutex_);
    plugs_.emplace_back(static_cast<vex::RFIUMFPlug*>(plug));
    return plug;
}

std::vector<MeshInfo> MeshRecorder::Describe(bool geometry, std::optional<int32_t> position,
                                             std::vector<ErrorInfo>& errors) {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<MeshInfo> meshes;
    for (const auto& plug : plugs_) meshes.push_back(DescribePlug(*plug, geometry, position, errors));
    return meshes;
}

}  // namespace quillframe
