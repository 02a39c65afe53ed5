/*
 * Copies the attribute data of a decoded display unit into a plain AttributeInfo for reporting.
 * DescribeAttributes first fixes the vertex and face counts of the current level, then fills the
 * per-vertex, material, normal, per-face and per-object parts in turn, each helper appending to
 * the same AttributeInfo. Lists that run by face or by group keep the unit's order, so an index in
 * one list can be used in another. Missing data is left as an empty list or an empty optional.
 */
#include "attribute_recorder.h"

#include <algorithm>

#include "display/du_trans.h"
#include "display/du_triang.h"
#include "mesh/umf_plugs.h"
#include "textures/txt_info.h"

namespace quillframe {

namespace {

constexpr int32_t kCorners = 3;

// The cast is unchecked, so the caller must pass a reference that really points to a TxtInfo, or
// null.
std::optional<int32_t> TextureNumber(const vex::refobj* txt) {
    if (!txt) return std::nullopt;
    int32_t index = static_cast<const vex::TxtInfo*>(txt)->index;
    if (index < 0) return std::nullopt;  // a texture of the mesh's own, without number
    return index;
}

std::optional<MaterialInfo> Material(const vex::MaterialRecord* record) {
    // A record with no flag set carries no field, so it is reported like a missing record.
    if (!record || record->flags == 0) return std::nullopt;
    using M = vex::MaterialRecord;
    MaterialInfo m;
    m.flags = record->flags;
    // A field counts only when its flag bit is set. With kDiffuse alone, diffuse gets a value and
    // the other four stay empty, which keeps an absent colour apart from a colour of 0.
    auto field = [&](uint16_t bit, uint32_t value) { return (record->flags & bit) ? std::optional<uint32_t>(value) : std::nullopt; };
    m.ambient = field(M::kAmbient, record->ambient);
    m.diffuse = field(M::kDiffuse, record->diffuse);
    m.specular = field(M::kSpecular, record->specular);
    m.emissive = field(M::kEmissive, record->emissive);
    m.power = field(M::kPower, record->power);
    return m;
}

TexCoordInfo Coordinate(const vex::TexCoord& t) { return {t.u, t.v}; }

// Each table is cut to the vertices in use and may also be shorter: with 100 vertices, a table of
// 120 gives 100 entries and a table of 80 gives 80.
void PerVertex(const vex::DuTrans& unit, int32_t vertexCount, AttributeInfo& info) {
    int32_t coords = std::min(vertexCount, unit.texCoords.count());
    for (int32_t i = 0; i < coords; ++i) info.texCoords.push_back(Coordinate(unit.texCoords[i]));
    int32_t colours = std::min(vertexCount, unit.vertexColors.count());
    for (int32_t i = 0; i < colours; ++i) info.vertexColors.push_back(unit.vertexColors[i]);
}

void MaterialGroups(const vex::MaterialGroupSet& set, AttributeInfo& info) {
    for (const vex::MaterialGroup& g : set.groups) {
        MaterialGroupInfo group;
        if (g.hasMaterial) group.material = Material(&g.material);
        if (g.hasTexture) group.texture = TextureNumber(g.texture.get());
        // Groups with neither material nor texture are added as well, so that a face's group
        // number still points at the right entry.
        info.materialGroups.push_back(group);
    }
}

// A face's group and corner coordinates; indices out of the tables (which
// the plug never writes) show as group -1 and no coordinates.
void FaceGroup(const vex::MaterialGroupSet& set, vex::DuFace* face, AttributeInfo& info) {
    int32_t g = set.GroupIndex(face);
    info.faceGroups.push_back(g);
    // The range tests must come before the lookup in groups, since the index read from the face is
    // not checked elsewhere. Corner coordinates are looked up only for a group that has a texture.
    bool textured = set.cornerTexCoords && g >= 0 && g < set.groupCount() && set.groups[static_cast<size_t>(g)].hasTexture;
    if (!textured) {
        // Every path through this function adds exactly one entry to cornerTexCoords, even an
        // empty one, so entry n belongs to the same face as entry n of faceGroups.
        info.cornerTexCoords.emplace_back();
        return;
    }
    const int32_t* corners = set.CornerTexIndices(face);
    std::array<TexCoordInfo, kCorners> uv{};
    for (int32_t k = 0; k < kCorners; ++k) {
        int32_t i = corners[k];
        // One bad corner drops the coordinates of the whole face: with a table of 10, corners 4, 9
        // and 10 give an empty entry, not two good corners.
        if (i < 0 || i >= set.texCoordTable.count()) {
            info.cornerTexCoords.emplace_back();
            return;
        }
        uv[static_cast<size_t>(k)] = Coordinate(set.texCoordTable[i]);
    }
    info.cornerTexCoords.push_back(uv);
}

void PerFace(const vex::DuTrans& unit, const vex::DuTriang& mesh, AttributeInfo& info) {
    const vex::MaterialGroupSet* groups = unit.materialGroups.get();
    const vex::CreaseNormalSet* crease = unit.creaseNormals.get();
    // An offset of 0 means the faces carry no such data, so each offset is tested before the face
    // is read through it. A list is thus either empty or has one entry per face.
    bool cornerNormals = crease && crease->cornerNormalOffset != 0;
    bool grouped = groups && groups->groupIndexOffset != 0;
    for (int32_t i = 0; i < mesh.faceCount(); ++i) {
        vex::DuFace* face = mesh.Face(i);
        if (unit.faceColorOffset != 0) info.faceColors.push_back(mesh.FaceWords(face, unit.faceColorOffset)[0]);
        if (grouped) FaceGroup(*groups, face, info);
        if (cornerNormals) {
            const int32_t* c = crease->CornerNormals(face);
            info.cornerNormals.push_back({c[0], c[1], c[2]});
        }
    }
}

// Needs no triangulation, so settings, material and transform are reported even for a unit without
// a mesh.
void PerObject(const vex::DuTrans& unit, AttributeInfo& info) {
    using U = vex::DuTrans;
    info.displaySettings = {unit.HasFlag(U::FlatShading), unit.HasFlag(U::DisplaySetting1),
                            unit.HasFlag(U::DisplaySetting2), unit.HasFlag(U::NormalsValid)};
    info.overallMaterial = Material(unit.overallMaterial.get());
    const vex::DuTransform& t = unit.transform;
    info.transform.scale = t.scale;
    info.transform.rotation = {t.rotation.x, t.rotation.y, t.rotation.z, t.rotation.w};
    info.transform.translation = {t.translation.x, t.translation.y, t.translation.z};
}

} // namespace

std::vector<std::string> ListedAttributes(const vex::UMFIPlugs& table) {
    std::vector<std::string> names;
    for (int32_t i = 0; i < table.entryCount(); ++i) {
        const char* name = table.entry(i).listedName.c_str();
        // A null name becomes an empty string instead of being skipped, since building a
        // std::string from null is undefined and skipping would shift later names away from their
        // table index.
        names.emplace_back(name ? name : "");
    }
    return names;
}

AttributeInfo DescribeAttributes(const vex::DuTrans& unit) {
    AttributeInfo info;
    const vex::DuTriang* mesh = unit.triangulation.get();
    // Without a triangulation both counts are 0, which makes PerVertex copy nothing.
    info.vertexCount = mesh ? mesh->vertexCount() : 0;
    info.faceCount = mesh ? mesh->faceCount() : 0;
    info.texture = TextureNumber(unit.texture.get());
    PerVertex(unit, info.vertexCount, info);
    if (unit.materialGroups) MaterialGroups(*unit.materialGroups, info);
    // The whole normal table is copied, not cut to vertexCount as the texture coordinates and
    // vertex colours are.
    if (const vex::CreaseNormalSet* crease = unit.creaseNormals.get())
        for (const vex::Vector3& n : crease->normals) info.normals.push_back({n.x, n.y, n.z});
    if (mesh) PerFace(unit, *mesh, info);
    PerObject(unit, info);
    return info;
}

} // namespace quillframe
