#include "encode_import.h"

#include <cmath>

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

namespace quillframe {

namespace {

using vex::writer::PMMesh;
using vex::writer::PMTriangle;

constexpr unsigned kImportSteps = aiProcess_Triangulate | aiProcess_SortByPType;

// Appends the triangles of one mesh, its vertices through transform.
bool AppendMesh(const aiMesh& mesh, const aiMatrix4x4& transform, PMMesh& out) {
    const int32_t first = static_cast<int32_t>(out.positions.size());
    for (unsigned i = 0; i < mesh.mNumVertices; ++i) {
        aiVector3D p = transform * mesh.mVertices[i];
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return false;
        out.positions.push_back(vex::Vector3{p.x, p.y, p.z});
    }
    for (unsigned f = 0; f < mesh.mNumFaces; ++f) {
        const aiFace& face = mesh.mFaces[f];
        if (face.mNumIndices != 3) continue;  // points and lines
        PMTriangle t;
        for (size_t k = 0; k < 3; ++k) {
            if (face.mIndices[k] >= mesh.mNumVertices) return false;
            t[k] = first + static_cast<int32_t>(face.mIndices[k]);
        }
        out.faces.push_back(t);
    }
    return true;
}

bool CollectNode(const aiScene& scene, const aiNode& node, const aiMatrix4x4& parent, ImportedModel& model) {
    const aiMatrix4x4 transform = parent * node.mTransformation;
    PMMesh mesh;
    for (unsigned i = 0; i < node.mNumMeshes; ++i) {
        if (node.mMeshes[i] >= scene.mNumMeshes) return false;
        if (!AppendMesh(*scene.mMeshes[node.mMeshes[i]], transform, mesh)) return false;
    }
    if (!mesh.faces.empty()) {
        int32_t dropped = 0;
        vex::writer::PMSceneObject object;
        object.name = node.mName.C_Str();
        object.mesh = vex::writer::WeldPositions(mesh, nullptr, &dropped);
        model.droppedFaces += dropped;
        if (!object.mesh.faces.empty()) model.objects.push_back(std::move(object));
    }
    for (unsigned i = 0; i < node.mNumChildren; ++i)
        if (!CollectNode(scene, *node.mChildren[i], transform, model)) return false;
    return true;
}

// The importer's message up to its first line break.
std::string FirstLine(const char* text) {
    std::string s = text ? text : "";
    size_t end = s.find_first_of("\r\n");
    return end == std::string::npos ? s : s.substr(0, end);
}

} // namespace

bool ImportModel(const std::string& path, ImportedModel& model, std::string& problem) {
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile(path, kImportSteps);
    if (!scene || !scene->mRootNode) {
        problem = "cannot read " + path + ": " + FirstLine(importer.GetErrorString());
        return false;
    }
    if (!CollectNode(*scene, *scene->mRootNode, aiMatrix4x4(), model)) {
        problem = "cannot read " + path + ": damaged mesh data";
        return false;
    }
    if (model.objects.empty()) {
        problem = path + " holds no triangles";
        return false;
    }
    return true;
}

} // namespace quillframe
