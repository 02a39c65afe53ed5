/*
 * Translates display units and the texture cache into the public reader's structures. DescribeUnit
 * takes the counts first, then, if geometry is wanted, the positions, and last moves the history
 * to the asked level and gathers triangles, normals and surface data there. Vertex arrays are
 * either viewed in the unit's own memory, and then depend on the unit staying alive and unchanged,
 * or copied into a block the mesh keeps. An ErrorX at the level step becomes a Problem, and the
 * level's data is cleared.
 */
#include "scene/frame_snapshot.h"

#include <algorithm>

#include "display/du_trans.h"
#include "display/du_triang.h"
#include "display/virt_history.h"
#include "mesh/umf_plugs.h"
#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "scene/scene_recorders.h"
#include "textures/image.h"
#include "textures/txt_cache.h"
#include "textures/txt_info.h"

namespace vex {

namespace {

using quillframe::Mesh;
using quillframe::View;

constexpr int32_t kCorners = 3;

// ViewOf reinterprets pointers between these types, so besides the size checked here the order and
// types of their members must stay the same.
static_assert(sizeof(quillframe::Vec3) == sizeof(Vector3), "positions are viewed in place");
static_assert(sizeof(quillframe::TexCoord) == sizeof(TexCoord), "texture coordinates are viewed in place");

// Arrays copied out of a unit that keeps changing, kept by the mesh.
struct CopiedArrays {
    // Each vector is filled at most once per mesh: the views point into its storage, and refilling
    // it could move the elements under them.
    std::vector<Vector3> positions, normals, creaseNormals;
    std::vector<TexCoord> texCoords;
    std::vector<uint32_t> vertexColors;
};

// Views count elements at data, or at their copy when a vector is given. A negative count is taken
// as zero. The copy replaces what the vector held, and the vector must then stay unchanged for as
// long as the view is used.
template <class Public, class T>
View<Public> ViewOf(const T* data, int32_t count, std::vector<T>* copy) {
    size_t n = count > 0 ? static_cast<size_t>(count) : 0;
    if (copy) {
        copy->assign(data, data + n);
        data = copy->data();
    }
    return View<Public>(reinterpret_cast<const Public*>(data), n);
}

// The cast is unchecked, so only a TxtInfo may be passed in. No texture and a texture without a
// number both give an empty result.
std::optional<int32_t> TextureNumber(const refobj* txt) {
    if (!txt) return std::nullopt;
    int32_t index = static_cast<const TxtInfo*>(txt)->index;
    if (index < 0) return std::nullopt;  // a texture of the mesh's own, without number
    return index;
}

// A record without flags counts as no material. Otherwise a value is passed on only if its bit is
// set: with just kDiffuse and kPower, the ambient, specular and emissive values stay empty, which
// a caller can tell apart from a stored zero.
std::optional<quillframe::Material> Material(const MaterialRecord* record) {
    if (!record || record->flags == 0) return std::nullopt;
    using M = MaterialRecord;
    quillframe::Material m;
    m.flags = record->flags;
    auto field = [&](uint16_t bit, uint32_t value) {
        return (record->flags & bit) ? std::optional<uint32_t>(value) : std::nullopt;
    };
    m.ambient = field(M::kAmbient, record->ambient);
    m.diffuse = field(M::kDiffuse, record->diffuse);
    m.specular = field(M::kSpecular, record->specular);
    m.emissive = field(M::kEmissive, record->emissive);
    m.power = field(M::kPower, record->power);
    return m;
}

quillframe::TexCoord Coordinate(const TexCoord& t) { return {t.u, t.v}; }

// A unit without triangulation has no counts, and shows no texture.
void Counts(const DuTrans& unit, Mesh& mesh) {
    const DuTriang* t = unit.triangulation.get();
    if (!t) return;
    mesh.texture = TextureNumber(unit.texture.get());
    mesh.faces = t->faceCount();
    mesh.vertex_count = t->vertexCount();
    // These are the counts at the level the unit stands at now. LevelData later overwrites level,
    // faces and vertex_count, while the base, maximum and record counts stay as set here, even
    // after a failure.
    if (const VirtHistory* h = t->history()) {
        mesh.base_vertices = h->BaseVertexCount();
        mesh.base_faces = h->BaseFaceCount();
        mesh.max_vertices = h->MaxVertexCount();
        mesh.max_faces = h->MaxFaceCount();
        mesh.records = h->RecordCount();
        mesh.base_level = h->BasePosition();
        mesh.level = h->Position();
    } else {
        // A mesh without history is its own base and maximum.
        mesh.base_vertices = mesh.max_vertices = t->vertexCount();
        mesh.base_faces = mesh.max_faces = t->faceCount();
    }
}

void PerVertex(const DuTrans& unit, int32_t vertexCount, CopiedArrays* copy, Mesh& mesh) {
    // The smaller of the level's vertex count and the array's length bounds the view. With 100
    // vertices shown and 80 coordinates stored the view has 80; with 120 stored it has 100.
    mesh.tex_coords = ViewOf<quillframe::TexCoord>(unit.texCoords.data(), std::min(vertexCount, unit.texCoords.count()),
                                                   copy ? &copy->texCoords : nullptr);
    mesh.vertex_colors = ViewOf<uint32_t>(unit.vertexColors.data(), std::min(vertexCount, unit.vertexColors.count()),
                                          copy ? &copy->vertexColors : nullptr);
}

void MaterialGroups(const MaterialGroupSet& set, Mesh& mesh) {
    for (const MaterialGroup& g : set.groups) {
        quillframe::MaterialGroup group;
        if (g.hasMaterial) group.material = Material(&g.material);
        if (g.hasTexture) group.texture = TextureNumber(g.texture.get());
        // Added even when it has neither material nor texture, so that the numbers in face_groups
        // match positions in this list.
        mesh.material_groups.push_back(group);
    }
}

// A face's group and corner coordinates; indices out of the tables (which
// the plug never writes) show as group -1 and no coordinates.
void FaceGroup(const MaterialGroupSet& set, DuFace* face, Mesh& mesh) {
    int32_t g = set.GroupIndex(face);
    mesh.face_groups.push_back(g);
    // The range test on g must come before the group is looked up; the short circuit keeps a bad
    // number from indexing the table.
    bool textured = set.cornerTexCoords && g >= 0 && g < set.groupCount() && set.groups[static_cast<size_t>(g)].hasTexture;
    if (!textured) {
        // An empty entry keeps corner_tex_coords in step with face_groups, one entry per face.
        mesh.corner_tex_coords.emplace_back();
        return;
    }
    const int32_t* corners = set.CornerTexIndices(face);
    std::array<quillframe::TexCoord, kCorners> uv{};
    for (int32_t k = 0; k < kCorners; ++k) {
        int32_t i = corners[k];
        // One bad corner drops the coordinates of the whole face, since an entry holds either
        // three corners or none.
        if (i < 0 || i >= set.texCoordTable.count()) {
            mesh.corner_tex_coords.emplace_back();
            return;
        }
        uv[static_cast<size_t>(k)] = Coordinate(set.texCoordTable[i]);
    }
    mesh.corner_tex_coords.push_back(uv);
}

void PerFace(const DuTrans& unit, const DuTriang& t, Mesh& mesh) {
    const MaterialGroupSet* groups = unit.materialGroups.get();
    const CreaseNormalSet* crease = unit.creaseNormals.get();
    // An offset of zero means the faces carry no such data. Each per-face array therefore ends up
    // either empty or with one entry per face, in the order of the triangles.
    bool cornerNormals = crease && crease->cornerNormalOffset != 0;
    bool grouped = groups && groups->groupIndexOffset != 0;
    for (int32_t i = 0; i < t.faceCount(); ++i) {
        DuFace* face = t.Face(i);
        if (unit.faceColorOffset != 0) mesh.face_colors.push_back(t.FaceWords(face, unit.faceColorOffset)[0]);
        if (grouped) FaceGroup(*groups, face, mesh);
        if (cornerNormals) {
            const int32_t* c = crease->CornerNormals(face);
            mesh.corner_normals.push_back({c[0], c[1], c[2]});
        }
    }
}

void PerObject(const DuTrans& unit, Mesh& mesh) {
    using U = DuTrans;
    // Filled by position, so this order must follow the members of the public display structure.
    mesh.display = {unit.HasFlag(U::FlatShading), unit.HasFlag(U::DisplaySetting1), unit.HasFlag(U::DisplaySetting2),
                    unit.HasFlag(U::NormalsValid)};
    mesh.material = Material(unit.overallMaterial.get());
    const DuTransform& t = unit.transform;
    mesh.transform.scale = t.scale;
    mesh.transform.rotation = {t.rotation.x, t.rotation.y, t.rotation.z, t.rotation.w};
    mesh.transform.translation = {t.translation.x, t.translation.y, t.translation.z};
}

void Triangles(const DuTriang& t, Mesh& mesh) {
    // The faces in use are the numbers 0 .. count - 1.
    mesh.triangles.resize(static_cast<size_t>(t.faceCount()));
    for (int32_t i = 0; i < t.faceCount(); ++i) {
        const DuFace* f = t.Face(i);
        mesh.triangles[static_cast<size_t>(i)] = {f->v[0], f->v[1], f->v[2]};
    }
}

// The level's faces and the surface data; may raise when the history
// cannot reach the level.
void LevelData(DuTrans& unit, const MeshSnapshotOptions& options, CopiedArrays* copy, Mesh& mesh) {
    DuTriang* t = unit.triangulation.get();
    if (!t) return;
    if (VirtHistory* h = t->history()) {
        // Must come before the reads below: the move changes the face and vertex counts, and with
        // them the triangles, normals and texture that belong to the level.
        if (options.level) h->SetPosition(*options.level);
        // Read back rather than taken from the options, because a level out of range is clamped.
        mesh.level = h->Position();
    }
    mesh.faces = t->faceCount();
    mesh.vertex_count = t->vertexCount();
    Triangles(*t, mesh);
    if (options.normals) {
        // Done after the move so the normals are brought up to date for the level shown.
        unit.UpdateNormals(false);
        mesh.normals = ViewOf<quillframe::Vec3>(unit.normals.data(), std::min(unit.normals.count(), t->vertexCount()),
                                                copy ? &copy->normals : nullptr);
    }
    mesh.texture = TextureNumber(unit.texture.get());  // as the level leaves it
    PerVertex(unit, t->vertexCount(), copy, mesh);
    if (unit.materialGroups) MaterialGroups(*unit.materialGroups, mesh);
    if (const CreaseNormalSet* crease = unit.creaseNormals.get())
        mesh.crease_normals = ViewOf<quillframe::Vec3>(crease->normals.data(), crease->normals.count(),
                                                       copy ? &copy->creaseNormals : nullptr);
    PerFace(unit, *t, mesh);
    PerObject(unit, mesh);
}

// What the level's data would be without a triangulation or after a failure.
void ClearLevelData(Mesh& mesh) {
    // A default Mesh supplies the reset values. Positions, their storage and the base and maximum
    // counts are kept. A field newly filled by LevelData must be reset here too, or a failed mesh
    // would show a mix of old and partial data.
    Mesh empty;
    mesh.level = empty.level;
    mesh.faces = empty.faces;
    mesh.vertex_count = empty.vertex_count;
    mesh.triangles.clear();
    mesh.normals = {};
    mesh.crease_normals = {};
    mesh.corner_normals.clear();
    mesh.texture.reset();
    mesh.tex_coords = {};
    mesh.vertex_colors = {};
    mesh.face_colors.clear();
    mesh.material_groups.clear();
    mesh.face_groups.clear();
    mesh.corner_tex_coords.clear();
    mesh.display = empty.display;
    mesh.material.reset();
    mesh.transform = empty.transform;
}

} // namespace

std::vector<std::string> ListedAttributes(const UMFIPlugs& table) {
    std::vector<std::string> names;
    for (int32_t i = 0; i < table.entryCount(); ++i) {
        // The text pointer may be null, and building a std::string from null is undefined. An
        // empty name is stored instead, so positions still match the table.
        const char* name = table.entry(i).listedName.c_str();
        names.emplace_back(name ? name : "");
    }
    return names;
}

quillframe::Problem MakeProblem(const char* where, const char* what) {
    quillframe::Problem p;
    // Either text may be null. The code is worked out from the pointers as given; a null where
    // leaves that field at its default, and a null what becomes an empty text.
    p.code = static_cast<quillframe::ErrorCode>(ErrorCodeOf(where, what));
    if (where) p.where = where;
    p.what = what ? what : "";
    return p;
}

// Expects a fresh mesh, as material groups and per-face data are appended to whatever it already
// holds. A unit without triangulation still gets its positions, but no level data.
void DescribeUnit(DuTrans& unit, const MeshSnapshotOptions& options, Mesh& mesh,
                  std::vector<quillframe::Problem>& problems) {
    mesh.decoded = true;
    Counts(unit, mesh);
    if (!options.geometry) return;
    std::shared_ptr<CopiedArrays> copy = options.copy ? std::make_shared<CopiedArrays>() : nullptr;
    // Spans the whole position array, which can be longer than the vertex count of the level
    // shown.
    mesh.positions = ViewOf<quillframe::Vec3>(unit.positions.data(), unit.positions.count(),
                                              copy ? &copy->positions : nullptr);
    // The mesh shares ownership of the copies. Without this the views would dangle once this
    // function returns, also after a failure, when the positions are kept.
    mesh.storage = copy;
    try {
        LevelData(unit, options, copy.get(), mesh);
    } catch (const ErrorX& e) {
        // A history that cannot reach the level: the mesh stops where it failed.
        ClearLevelData(mesh);
        problems.push_back(MakeProblem(e.where(), e.what()));
    }
}

std::vector<quillframe::Texture> DescribeTextures(TxtCache& cache, SceneTextureRecorder& recorder) {
    std::vector<quillframe::Texture> textures;
    for (TxtInfo* txt : cache.slots) {
        // Empty slots are skipped, so a texture's place in the result can differ from its number:
        // three slots with the middle one empty give two entries. Look textures up by index.
        if (!txt) continue;
        quillframe::Texture t;
        t.index = txt->index;
        t.name = txt->Name();
        t.width = txt->width;
        t.height = txt->height;
        if (const Image* image = txt->pixels) {
            t.components = image->bytesPerPixel;
            // The pixels are viewed, not copied, so the image must outlive the result. Rows are to
            // be stepped by stride, and the buffer's size is reported apart from the texture's
            // own.
            t.pixels = View<uint8_t>(image->data, image->data ? static_cast<size_t>(image->Size()) : 0);
            t.buffer_width = image->width;
            t.buffer_height = image->height;
            t.stride = image->stride;
        }
        t.complete = recorder.IsComplete(txt);
        textures.push_back(std::move(t));
    }
    return textures;
}

} // namespace vex
