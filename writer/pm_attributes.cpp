/*
 * Turns the attributes of an input mesh into plug writers that speak in the vertex and face
 * numbers of the encoded mesh. The PMAttributePlugs constructor checks the arrays, then chooses
 * per-vertex coordinates, a lone overall material or material groups, and adds vertex colours
 * last. Per-vertex data is simply reordered by vertexOrder, while per-corner data is looked up
 * through PMCornerLookup, which follows collapses to find the input corner behind a reader's
 * corner. The plug list holds plain pointers to writers owned by the same object, so that object
 * must live until the body has been written.
 */
#include "writer/pm_attributes.h"

#include <algorithm>
#include <map>
#include <memory>
#include <tuple>

#include "mesh/umf_plugs.h"
#include "runtime/errors.h"
#include "writer/color_writer.h"
#include "writer/crease_txt_writer.h"
#include "writer/per_object_writer.h"
#include "writer/txt_writer.h"

namespace vex {
namespace writer {

namespace {

constexpr const char* kWhere = "PM attributes";

// Exact comparison: coordinates that differ by rounding count as a seam, and so does a NaN, which
// equals nothing.
bool SameCoordinate(const TexCoord& a, const TexCoord& b) { return a.u == b.u && a.v == b.v; }

int32_t MaterialOf(const PMAttributes& a, int32_t face) {
    return a.faceMaterial.empty() ? 0 : a.faceMaterial[static_cast<size_t>(face)];
}

} // namespace

// Builds the tables InputCorner walks. Only references to the mesh and the encoding are kept, so
// both must outlive the lookup.
PMCornerLookup::PMCornerLookup(const PMMesh& mesh, const PMEncodedMesh& e) : mesh_(mesh), encoded_(e) {
    keptOnto_.resize(mesh.positions.size());
    for (size_t v = 0; v < keptOnto_.size(); ++v) keptOnto_[v] = static_cast<int32_t>(v);
    for (const PMCollapse& c : e.simplification.collapses) keptOnto_[static_cast<size_t>(c.removed)] = c.kept;
    // The inverse of vertexOrder: if vertexOrder[5] is 12, number_[12] is 5. A vertex absent from
    // the order keeps -1.
    number_.assign(mesh.positions.size(), -1);
    for (size_t i = 0; i < e.records.vertexOrder.size(); ++i) number_[static_cast<size_t>(e.records.vertexOrder[i])] = static_cast<int32_t>(i);
    // Base faces see the base vertices, a record's faces its W.
    const int32_t baseVertices = e.records.base.vertexCount;
    newestAtCreation_.assign(e.records.faceOrder.size(), baseVertices - 1);
    size_t face = e.records.base.faces.size();
    for (size_t r = 0; r < e.simplification.collapses.size(); ++r) {
        // Records undo the collapses from last to first, so record r belongs to collapse size - 1
        // - r and brings in vertex baseVertices + r. With 10 base vertices and 16 base faces, a
        // last collapse with deletedCount 2 gives faces 16 and 17 the value 10.
        const PMCollapse& c = e.simplification.collapses[e.simplification.collapses.size() - 1 - r];
        for (uint32_t j = 0; j < c.deletedCount; ++j) newestAtCreation_[face++] = baseVertices + static_cast<int32_t>(r);
    }
}

std::pair<int32_t, int32_t> PMCornerLookup::InputCorner(int32_t face, int32_t vertex) const {
    const int32_t f = encoded_.records.faceOrder[static_cast<size_t>(face)];
    // A face can be asked about a vertex that came after the face itself, so the level is the
    // later of the two.
    const int32_t newest = std::max(newestAtCreation_[static_cast<size_t>(face)], vertex);
    // Each input corner slides down its chain until it reaches a vertex present at this level.
    // With newest 11, a corner numbered 14 that collapsed onto number 9 stops at 9, and it is the
    // answer if vertex is 9. The walk ends because numbers fall along a chain and base vertices
    // are never above newest.
    for (int32_t k = 0; k < 3; ++k) {
        int32_t x = mesh_.faces[static_cast<size_t>(f)][static_cast<size_t>(k)];
        while (number_[static_cast<size_t>(x)] > newest) x = keptOnto_[static_cast<size_t>(x)];
        if (number_[static_cast<size_t>(x)] == vertex) return {f, k};
    }
    // Reached when none of the three corners leads to vertex; the face's first corner is given.
    return {f, 0};
}

// The distinct corner normals as the author's table; a reader's corner
// shows the normal of the input corner standing there.
UMFCreaseNormAuthor ExplicitNormalAuthor(const std::vector<std::array<Vector3, 3>>& given, const PMCornerLookup& corners) {
    UMFCreaseNormAuthor author;
    author.type = UMFCreaseNormPlugEnum::kExplicitNormals;
    // Normals are shared only when their components compare equal, and the first one met enters
    // the table. Ids are handed out in order of first appearance.
    std::map<std::tuple<float, float, float>, int32_t> index;
    // Shared ownership lets the callback below keep the table after this function returns. It is
    // indexed by input face, so given must hold one entry per input face in mesh order.
    auto table = std::make_shared<std::vector<std::array<int32_t, 3>>>();
    for (const auto& face : given) {
        std::array<int32_t, 3> ids;
        for (size_t k = 0; k < 3; ++k) {
            auto key = std::make_tuple(face[k].x, face[k].y, face[k].z);
            auto found = index.find(key);
            if (found == index.end()) {
                found = index.emplace(key, static_cast<int32_t>(author.normals.size())).first;
                author.normals.push_back(face[k]);
            }
            ids[k] = found->second;
        }
        table->push_back(ids);
    }
    const PMCornerLookup* lookup = &corners;
    author.cornerNormal = [table, lookup](int32_t face, int32_t, int32_t vertex) {
        std::pair<int32_t, int32_t> c = lookup->InputCorner(face, vertex);
        return (*table)[static_cast<size_t>(c.first)][static_cast<size_t>(c.second)];
    };
    return author;
}

// Compares each corner with the last coordinate stored for its vertex and stops at the first
// difference. cornerUV must have an entry per face, which the PMAttributePlugs constructor checks
// before calling; a vertex in no face cannot cause a seam.
bool SeamlessMapping(const PMMesh& mesh, const std::vector<std::array<TexCoord, 3>>& cornerUV) {
    std::vector<int8_t> seen(mesh.positions.size(), 0);
    std::vector<TexCoord> uv(mesh.positions.size());
    for (size_t f = 0; f < mesh.faces.size(); ++f)
        for (size_t k = 0; k < 3; ++k) {
            const size_t v = static_cast<size_t>(mesh.faces[f][k]);
            if (seen[v] && !SameCoordinate(uv[v], cornerUV[f][k])) return false;
            seen[v] = 1;
            uv[v] = cornerUV[f][k];
        }
    return true;
}

PMAttributePlugs::PMAttributePlugs(const PMMesh& mesh, const PMAttributes& a, const PMEncodedMesh& e) {
    if (!a.cornerUV.empty() && a.cornerUV.size() != mesh.faces.size()) throw ErrorX(kWhere, "Coordinates not per face");
    if (!a.faceMaterial.empty() && a.faceMaterial.size() != mesh.faces.size()) throw ErrorX(kWhere, "Materials not per face");
    // With an empty material list any entry fails here, so face materials cannot be given without
    // materials.
    for (size_t f = 0; f < a.faceMaterial.size(); ++f)
        if (a.faceMaterial[f] < 0 || a.faceMaterial[f] >= static_cast<int32_t>(a.materials.size()))
            throw ErrorX(kWhere, "Face material out of range");
    // No material at all counts as one. Two or more materials therefore always lead to groups,
    // even without coordinates, and a seam leads there even with a single material.
    const bool oneMaterial = a.materials.size() <= 1;
    if (!a.cornerUV.empty() && oneMaterial && SeamlessMapping(mesh, a.cornerUV)) {
        AddPerVertex(mesh, a, e);
        AddOverallMaterial(a);
    } else if (a.cornerUV.empty() && oneMaterial) {
        AddOverallMaterial(a);
    } else {
        AddGroups(mesh, a, e);
    }
    if (!a.vertexColors.empty()) {
        if (a.vertexColors.size() != mesh.positions.size()) throw ErrorX(kWhere, "Colours not per vertex");
        std::vector<uint32_t> colors;
        // Colours arrive by input vertex and must leave in the order in which the encoding numbers
        // the vertices.
        for (int32_t v : e.records.vertexOrder) colors.push_back(a.vertexColors[static_cast<size_t>(v)]);
        writers_.push_back(std::make_unique<UMFVertColorWriter>(std::move(colors)));
        plugs_.emplace_back(kPlugNameVertColor, writers_.back().get());
    }
}

PMAttributePlugs::~PMAttributePlugs() = default;

// One material for the whole mesh goes into the overall material plug.
void PMAttributePlugs::AddOverallMaterial(const PMAttributes& a) {
    // Only the record goes into this plug; the texture number travels with the per-vertex
    // coordinates.
    if (a.materials.empty() || !a.materials[0].hasMaterial) return;
    writers_.push_back(std::make_unique<UMFOverallMatWriter>(a.materials[0].record));
    plugs_.emplace_back(kPlugNameOverallMat, writers_.back().get());
}

void PMAttributePlugs::AddPerVertex(const PMMesh& mesh, const PMAttributes& a, const PMEncodedMesh& e) {
    perVertex_ = true;
    std::vector<TexCoord> uv(mesh.positions.size(), TexCoord{0, 0});
    // Later corners overwrite earlier ones, which is harmless because SeamlessMapping has found
    // them equal. A vertex in no face keeps 0, 0.
    for (size_t f = 0; f < mesh.faces.size(); ++f)
        for (size_t k = 0; k < 3; ++k) uv[static_cast<size_t>(mesh.faces[f][k])] = a.cornerUV[f][k];
    std::vector<TexCoord> ordered;
    for (int32_t v : e.records.vertexOrder) ordered.push_back(uv[static_cast<size_t>(v)]);
    // The points below must be quantised with this same grid, as the writer receives both.
    UMFTxtQuantiser grid = FitTxtQuantiser(ordered, {kTexCoordGridBits, kTexCoordGridBits});
    std::vector<UMFTxtGridPoint> points;
    for (const TexCoord& t : ordered) points.push_back(QuantiseTexCoord(grid, t));
    const int32_t texture = a.materials.empty() ? -1 : a.materials[0].texture;
    writers_.push_back(std::make_unique<UMFTxtWriter>(texture, grid, std::move(points)));
    plugs_.emplace_back(kPlugNameTxt, writers_.back().get());
}

void PMAttributePlugs::AddGroups(const PMMesh& mesh, const PMAttributes& a, const PMEncodedMesh& e) {
    std::vector<PMMaterial> materials = a.materials;
    // Seamed coordinates without materials still need a group, and MaterialOf sends every face to
    // group 0.
    if (materials.empty()) materials.push_back(PMMaterial());
    // Every textured group's grid spans its faces' coordinates.
    std::vector<std::vector<TexCoord>> coords(materials.size());
    for (size_t f = 0; f < mesh.faces.size() && !a.cornerUV.empty(); ++f)
        for (const TexCoord& t : a.cornerUV[f]) coords[static_cast<size_t>(MaterialOf(a, static_cast<int32_t>(f)))].push_back(t);
    std::vector<UMFMaterialGroupSpec> groups;
    for (size_t g = 0; g < materials.size(); ++g) {
        UMFMaterialGroupSpec spec;
        spec.hasMaterial = materials[g].hasMaterial;
        spec.material = materials[g].record;
        // A group is textured when it has coordinates to show a texture with.
        if (!coords[g].empty()) {
            spec.texture = materials[g].texture;
            spec.quantiser = FitTxtQuantiser(coords[g], {kTexCoordGridBits, kTexCoordGridBits});
        }
        groups.push_back(spec);
    }
    // Indexed by reader face: faceOrder gives the input face, whose material number is also its
    // group number.
    std::vector<int32_t> faceGroups;
    for (int32_t f : e.records.faceOrder) faceGroups.push_back(MaterialOf(a, f));
    corners_ = std::make_unique<PMCornerLookup>(mesh, e);
    // Captures this and a by reference and is called while records are written, so the attributes,
    // the mesh and the encoding must all still exist then. The deleted copy operations keep this
    // pointing at the right object.
    auto uv = [this, &a](int32_t face, int32_t vertex) {
        if (a.cornerUV.empty()) return TexCoord{0, 0};
        std::pair<int32_t, int32_t> c = corners_->InputCorner(face, vertex);
        return a.cornerUV[static_cast<size_t>(c.first)][static_cast<size_t>(c.second)];
    };
    writers_.push_back(std::make_unique<UMFCreaseTxtWriter>(e.records.base, std::move(groups), std::move(faceGroups), uv));
    plugs_.emplace_back(kPlugNameCreaseTxt, writers_.back().get());
}

} // namespace writer
} // namespace vex
