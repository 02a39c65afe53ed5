/*
 * Feeds display units into a Direct3D Retained Mode mesh builder. For each execution Begin resets
 * the running bases; then each unit goes through ScalePositions, which fills scaledPositions, and
 * on to BuildUnit or BuildGroupedUnit, which read that array. Both builders write face data as
 * indices into the output's shared vertex and normal lists, offset by vertexBase and normalBase,
 * and advance the bases by what they added. PrepareMaterials has to run before a unit is built if
 * its sub-meshes are to get a material, because ApplyLook only reads the finished entries.
 */
#include "component/unit_output.h"

#include <algorithm>

#include "component/my_txt_cache.h"
#include "display/du_triang.h"
#include "mesh/int_decoders.h"
#include "platform/d3drm.h"
#include "runtime/errors.h"
#include "textures/txt_info.h"

namespace vex {

using namespace platform;

namespace {

constexpr const char* kWhere = "Quillframe Output";
constexpr const char* kAllocationFailed = "malloc failed";
// Maps a colour byte to 0..1: the default diffuse channel 0xCC is 204, which gives about 0.8.
constexpr float kByteToFloat = 0.003921569f;  // 1 / 255
constexpr uint32_t kCornersPerFace = 3;
// Per face in the face data: its corner count and three (vertex, normal) pairs.
constexpr int32_t kWordsPerFace = 1 + 2 * kCornersPerFace;
constexpr D3DCOLOR kWhite = 0xFFFFFFFFu;

// The default record: dark grey ambient, light grey diffuse, no specular or
// emissive colour, power 25, every field present.
constexpr uint32_t kDefaultAmbient = 0x0C0C0C;
constexpr uint32_t kDefaultDiffuse = 0xCCCCCC;
constexpr uint16_t kDefaultPower = 25;
constexpr uint16_t kAllFields = MaterialRecord::kAmbient | MaterialRecord::kDiffuse | MaterialRecord::kSpecular |
                                MaterialRecord::kEmissive | MaterialRecord::kPower;  // 0x1F

float Channel(uint32_t packed, int shift) { return static_cast<float>((packed >> shift) & 0xFF) * kByteToFloat; }
float Red(uint32_t packed) { return Channel(packed, 0); }
float Green(uint32_t packed) { return Channel(packed, 8); }
float Blue(uint32_t packed) { return Channel(packed, 16); }

// A face with a negative corner index has no drawable triangle. Every loop that writes or measures
// faces skips it with this test, before the index is used.
bool FaceHasVertices(const DuFace* f) { return f->v[0] >= 0 && f->v[1] >= 0 && f->v[2] >= 0; }


// The sub-mesh as a mesh builder (one count).
ComPtr<IDirect3DRMMeshBuilder3> NewSubMesh(IDirect3DRMMeshBuilder3* mesh) {
    // CreateSubMesh hands back a bare IUnknown, so the builder interface has to be queried from
    // it. Either failure is thrown as a memory error, and callers never see a null sub-mesh.
    ComPtr<IUnknown> created;
    if (FAILED(mesh->CreateSubMesh(created.ReleaseAndGetAddressOf())) || !created)
        throw MemErrorX(kWhere, kAllocationFailed, 0);
    ComPtr<IDirect3DRMMeshBuilder3> subMesh;
    if (FAILED(created.As(&subMesh))) throw MemErrorX(kWhere, kAllocationFailed, 0);
    return subMesh;
}

const D3DVECTOR* AsD3D(const Vector3* v) {
    static_assert(sizeof(D3DVECTOR) == sizeof(Vector3), "x, y, z floats both");
    return reinterpret_cast<const D3DVECTOR*>(v);
}

const DWORD* AsDwords(const Array<uint32_t>& words) {
    static_assert(sizeof(DWORD) == sizeof(uint32_t), "32-bit face data");
    return reinterpret_cast<const DWORD*>(words.data());
}

// A zero offset means the faces carry no corner normal words, so the crease normals can't be
// looked up and another normal source is used.
bool HasCornerNormals(const DuTrans& unit) {
    return unit.creaseNormals && unit.creaseNormals->cornerNormalOffset != 0;
}

}  // namespace

// ---- Materials ---------------------------------------------------------------

MaterialRecord DefaultOutputMaterial() {
    MaterialRecord m;
    m.ambient = kDefaultAmbient;
    m.diffuse = kDefaultDiffuse;
    m.flags = kAllFields;
    m.power = kDefaultPower;
    return m;
}

// Fields whose bit is missing in r keep the value m already had, which is what lets defaults, unit
// and group records be layered. A power of 200 is stored as 128. Bits outside kAllFields are not
// carried over.
void MergeMaterial(MaterialRecord& m, const MaterialRecord& r) {
    if (r.flags & MaterialRecord::kAmbient) m.ambient = r.ambient;
    if (r.flags & MaterialRecord::kDiffuse) m.diffuse = r.diffuse;
    if (r.flags & MaterialRecord::kSpecular) m.specular = r.specular;
    if (r.flags & MaterialRecord::kEmissive) m.emissive = r.emissive;
    if (r.flags & MaterialRecord::kPower) m.power = std::min<uint16_t>(r.power, UnitOutput::kMaxPower);
    m.flags |= r.flags & kAllFields;
}

// Swaps red and blue and forces full alpha: 0x112233 has red 0x33, green 0x22 and blue 0x11, and
// becomes 0xFF332211. The top byte of the input is ignored.
uint32_t PackedToD3DColor(uint32_t packed) {
    const uint32_t red = packed & 0xFF, green = (packed >> 8) & 0xFF, blue = (packed >> 16) & 0xFF;
    return 0xFF000000u | red << 16 | green << 8 | blue;
}

D3DMaterialHolder::D3DMaterialHolder(IDirect3DRMMaterial2* m) : material(m) {}
D3DMaterialHolder::~D3DMaterialHolder() = default;

// The static_cast relies on entry.material holding nothing but a D3DMaterialHolder, which is what
// BuildMaterial stores.
IDirect3DRMMaterial2* MaterialOf(const OutputMaterial& entry) {
    return entry.material ? static_cast<D3DMaterialHolder*>(entry.material)->material.Get() : nullptr;
}

// The diffuse colour is not part of the device material: it is kept in entry.color and set on the
// sub-mesh by ApplyLook. built is set only at the very end, so a missing device or a failed
// CreateMaterial leaves the entry to be tried again by the next PrepareMaterials.
void UnitOutput::BuildMaterial(OutputMaterial& entry, const MaterialRecord& record, IDirect3DRM3* d3drm,
                               bool withAmbient) {
    if (!d3drm) return;
    entry.SetMaterial(nullptr);
    entry.color = PackedToD3DColor(record.diffuse);
    ComPtr<IDirect3DRMMaterial2> material;
    if (FAILED(d3drm->CreateMaterial(static_cast<D3DVALUE>(record.power), material.ReleaseAndGetAddressOf())) ||
        !material)
        return;
    material->SetEmissive(Red(record.emissive), Green(record.emissive), Blue(record.emissive));
    material->SetSpecular(Red(record.specular), Green(record.specular), Blue(record.specular));
    if (withAmbient) material->SetAmbient(Red(record.ambient), Green(record.ambient), Blue(record.ambient));
    entry.SetMaterial(new D3DMaterialHolder(material.Get()));
    entry.built = true;
}

// Layers the records in the order default, overall, group, with later ones winning field by field.
// Entries already built are left alone, so a cached unit does not create its device materials
// again.
void UnitOutput::PrepareMaterials(CachedTrans& unit, IDirect3DRM3* d3drm, bool selfLit) {
    MaterialRecord m = DefaultOutputMaterial();
    if (unit.overallMaterial) MergeMaterial(m, *unit.overallMaterial);
    if (!unit.materialGroups) {
        if (!unit.unitMaterial.built) BuildMaterial(unit.unitMaterial, m, d3drm, selfLit);
        return;
    }
    const auto& groups = unit.materialGroups->groups;
    for (size_t g = 0; g < groups.size(); ++g) {
        // g rises from 0 in steps of one, so a single Append is enough to make entry g exist.
        if (static_cast<int32_t>(g) >= unit.groupMaterials.count()) unit.groupMaterials.Append(OutputMaterial());
        // Entries made while no device existed are built once one does.
        OutputMaterial& entry = unit.groupMaterials[static_cast<int32_t>(g)];
        if (entry.built) continue;
        // Each group merges into its own copy; merging into m would leak one group's fields into
        // the next.
        MaterialRecord merged = m;
        if (groups[g].hasMaterial) MergeMaterial(merged, groups[g].material);
        BuildMaterial(entry, merged, d3drm, selfLit);
    }
}

// ---- Reserving -----------------------------------------------------------------

void UnitOutput::ReserveOutput(IDirect3DRMMeshBuilder3* mesh, const Array<DuTrans*>& units) {
    // Sums are kept in 64 bits and clamped to the DWORD range only when passed on, so a large
    // total can't wrap round to a small one.
    uint64_t vertices = 0, normals = 0, faces = 0;
    for (const DuTrans* unit : units) {
        const int32_t positions = unit->positions.count();
        const bool seams = unit->materialGroups && unit->materialGroups->cornerTexCoords;
        // With seams, 1000 positions reserve 1050 vertices, leaving room for the copies
        // CollectSeams may append.
        vertices += seams ? static_cast<uint64_t>(positions * kSeamReserve) : static_cast<uint64_t>(positions);
        const int32_t faceCount = unit->FaceCount();
        // The three cases follow the same precedence as Normals(), so the count reserved belongs
        // to the normals that will be added.
        if (HasCornerNormals(*unit))
            normals += static_cast<uint64_t>(unit->creaseNormals->normals.count());
        else if (unit->HasFlag(DuTrans::FlatShading))
            normals += static_cast<uint64_t>(faceCount);
        else
            normals += static_cast<uint64_t>(unit->normals.count());
        faces += static_cast<uint64_t>(faceCount);
    }
    auto clamp = [](uint64_t n) { return static_cast<DWORD>(std::min<uint64_t>(n, UINT32_MAX)); };
    mesh->ReserveSpace(clamp(vertices), clamp(normals), clamp(faces));
}

// ---- Positions and normals -----------------------------------------------------

void UnitOutput::Begin(bool selfLit) {
    vertexBase = 0;
    normalBase = 0;
    selfLitTextures = selfLit;
}

// Has to run before the normals are computed, as flat normals are taken from scaledPositions.
// Setting the count to n also drops any seam copies left by the previous unit.
void UnitOutput::ScalePositions(const DuTrans& unit, bool autoScale, const Box& sceneBounds) {
    const int32_t n = unit.positions.count();
    scaledPositions.SetCount(n);
    if (!autoScale) {
        std::copy(unit.positions.begin(), unit.positions.end(), scaledPositions.begin());
        return;
    }
    // Centre and size come from the whole scene, not the unit, so units keep their places relative
    // to each other. One factor from the largest extent serves all axes and preserves proportions:
    // for a box from (0,0,0) to (4,2,2) the centre is (2,1,1) and the factor 0.5, so (4,2,2)
    // becomes (1,0.5,0.5).
    const Vector3 centre = Scale(Add(sceneBounds.minimum, sceneBounds.maximum), 0.5);
    const float size = MaxComponent(Subtract(sceneBounds.maximum, sceneBounds.minimum));
    // A box of no size (one point) keeps its scale: the point goes to the origin.
    const double factor = size > 0.0f ? 2.0 / size : 1.0;
    for (int32_t i = 0; i < n; ++i) scaledPositions[i] = Scale(Subtract(unit.positions[i], centre), factor);
}

// Says how a normal index is found: from the face's corner words, from the face index, or from the
// corner's vertex index.
enum class NormalKind { kCorner, kFace, kVertex };

// A borrowed view of one normal array. It stays usable only while that array is unchanged; for
// flat shading it points at flatNormals, which the next flat-shaded unit overwrites.
struct UnitOutput::NormalSource {
    NormalKind kind;
    const Vector3* data;
    int32_t count;
};

// Corner normals take precedence over the flat shading flag, and the unit's vertex normals are the
// fallback.
UnitOutput::NormalSource UnitOutput::Normals(DuTrans& unit) {
    if (HasCornerNormals(unit)) {
        const Array<Vector3>& normals = unit.creaseNormals->normals;
        return {NormalKind::kCorner, normals.data(), normals.count()};
    }
    if (unit.HasFlag(DuTrans::FlatShading)) {
        ComputeFlatNormals(unit);
        return {NormalKind::kFace, flatNormals.data(), flatNormals.count()};
    }
    return {NormalKind::kVertex, unit.normals.data(), unit.normals.count()};
}

// Fills flatNormals so that a face's own index finds its normal. Face indices may have gaps, so
// the size is the highest index plus one: faces 0, 3 and 5 need 6 slots.
void UnitOutput::ComputeFlatNormals(const DuTrans& unit) {
    const DuTriang* mesh = unit.triangulation.get();
    int32_t slots = 0;
    if (mesh)
        for (const DuFace* f = mesh->faceList(); f; f = mesh->NextFace(f)) slots = std::max(slots, f->index + 1);
    flatNormals.SetCount(slots);
    // Slots of gaps and of skipped faces keep this unit vector, so that each entry handed to the
    // mesh is defined.
    std::fill(flatNormals.begin(), flatNormals.end(), Vector3{1.0f, 0.0f, 0.0f});
    if (!mesh) return;
    const int32_t positions = scaledPositions.count();
    for (const DuFace* f = mesh->faceList(); f; f = mesh->NextFace(f)) {
        if (!FaceHasVertices(f)) continue;
        if (f->v[0] >= positions || f->v[1] >= positions || f->v[2] >= positions) ThrowFileCorrupt();
        flatNormals[f->index] =
            TriangleNormal(scaledPositions[f->v[0]], scaledPositions[f->v[1]], scaledPositions[f->v[2]]);
    }
}

void UnitOutput::AddVerticesAndNormals(IDirect3DRMMeshBuilder3* mesh, const NormalSource& normals) {
    // Face data is a zero-terminated list, so a lone 0 adds the vertices and normals without any
    // face. The faces follow later through the sub-meshes.
    static const DWORD kNoFaces[] = {0};
    mesh->AddFaces(static_cast<DWORD>(scaledPositions.count()), AsD3D(scaledPositions.data()),
                   static_cast<DWORD>(normals.count), AsD3D(normals.data), kNoFaces, nullptr);
}

namespace {

// The normal index of a face corner in the unit's normal source, checked.
uint32_t CornerNormal(const DuTrans& unit, NormalKind kind, int32_t normalCount, DuFace* f, int32_t corner) {
    int32_t n;
    // The index is still relative to the unit's own normals; callers add normalBase. The range
    // check below covers all three kinds, as each can come from damaged file data.
    switch (kind) {
        case NormalKind::kCorner: n = unit.creaseNormals->CornerNormals(f)[corner]; break;
        case NormalKind::kFace: n = f->index; break;
        default: n = f->v[corner]; break;
    }
    if (n < 0 || n >= normalCount) ThrowFileCorrupt();
    return static_cast<uint32_t>(n);
}

}  // namespace

// ---- Single-material units ---------------------------------------------------------

void UnitOutput::BuildUnit(IDirect3DRMMeshBuilder3* mesh, CachedTrans& unit) {
    ComPtr<IDirect3DRMMeshBuilder3> subMesh = NewSubMesh(mesh);
    const NormalSource normals = Normals(unit);
    const int32_t positions = scaledPositions.count();

    // Faces first into the scratch list, so a bad index leaves the output
    // without this unit's vertices.
    faceScratch_.SetCount(0);
    faceIndexList.SetCount(0);
    // Seven words per face plus the closing zero: two faces need 15.
    faceIndexList.Reserve(kWordsPerFace * unit.FaceCount() + 1);
    if (const DuTriang* t = unit.triangulation.get()) {
        for (DuFace* f = t->faceList(); f; f = t->NextFace(f)) {
            if (!FaceHasVertices(f)) continue;
            faceIndexList.Append(kCornersPerFace);
            for (int32_t j = 0; j < 3; ++j) {
                if (f->v[j] >= positions) ThrowFileCorrupt();
                // Vertex and normal alternate. With vertexBase 10, normalBase 20 and vertex
                // normals, face (0,1,2) is written as 3, 10, 20, 11, 21, 12, 22.
                faceIndexList.Append(static_cast<uint32_t>(f->v[j]) + vertexBase);
                faceIndexList.Append(CornerNormal(unit, normals.kind, normals.count, f, j) + normalBase);
            }
            // Records the faces actually written, in order. Skipped faces would otherwise shift
            // the numbering that ColourFaces uses to match sub-mesh faces with triangulation
            // faces.
            faceScratch_.Append(f);
        }
    }
    // The zero corner count that ends the face data; it is needed even when no face was written.
    faceIndexList.Append(0);

    // The shared vertices and normals have to be in the output before the sub-mesh adds faces that
    // index them.
    AddVerticesAndNormals(mesh, normals);
    subMesh->AddFacesIndexed(0, AsDwords(faceIndexList), nullptr, nullptr);

    TxtInfo* txt = unit.Texture();
    ApplyLook(subMesh.Get(), unit.unitMaterial, txt);
    if (txt) {
        // The coordinate array may be shorter or longer than the positions. The smaller count
        // keeps both the read and the vertex index in range, and the colours below are handled
        // alike.
        const int32_t n = std::min(unit.texCoords.count(), positions);
        for (int32_t i = 0; i < n; ++i)
            mesh->SetTextureCoordinates(vertexBase + static_cast<uint32_t>(i), unit.texCoords[i].u * txt->uScale,
                                        unit.texCoords[i].v * txt->vScale);
    }
    const int32_t colours = std::min(unit.vertexColors.count(), positions);
    for (int32_t i = 0; i < colours; ++i)
        mesh->SetVertexColor(vertexBase + static_cast<uint32_t>(i), PackedToD3DColor(unit.vertexColors[i]));
    if (colours > 0) subMesh->SetColorSource(D3DRMCOLOR_FROMVERTEX);

    // Advanced only after the last use of vertexBase above, so that the next unit's indices start
    // behind this unit's entries.
    normalBase += static_cast<uint32_t>(normals.count);
    vertexBase += static_cast<uint32_t>(positions);
    // Comes after the vertex colours, so where a unit has both, the face colour source set here
    // replaces the vertex one.
    if (unit.faceColorOffset != 0) ColourFaces(subMesh.Get(), unit, faceScratch_.data(), faceScratch_.count());
}

// faces[k] must be the face that was written k-th into this sub-mesh. A face that can't be fetched
// is passed over and the rest are still coloured.
void UnitOutput::ColourFaces(IDirect3DRMMeshBuilder3* subMesh, const DuTrans& unit, DuFace* const* faces,
                             int32_t count) {
    subMesh->SetColorSource(D3DRMCOLOR_FROMFACE);
    const DuTriang* t = unit.triangulation.get();
    for (int32_t k = 0; k < count; ++k) {
        ComPtr<IDirect3DRMFace2> face;
        if (FAILED(subMesh->GetFace(static_cast<DWORD>(k), face.ReleaseAndGetAddressOf())) || !face) continue;
        face->SetColor(PackedToD3DColor(t->FaceWords(faces[k], unit.faceColorOffset)[0]));
    }
}

// ---- Units with material groups ----------------------------------------------------

namespace {

// Seam copies by (group, texture coordinate index, vertex).
uint64_t SeamKey(uint32_t group, uint32_t texIndex, uint32_t vertex) {
    // The vertex takes bits 0-23, the coordinate index bits 24-47 and the group the bits from 48
    // up. Group 1, index 2, vertex 3 gives 0x0001000002000003. Keys are distinct as long as index
    // and vertex stay below 2^24 and the group below 2^16.
    return ((static_cast<uint64_t>(group) << 24 | texIndex) << 24) | vertex;
}

// The corner's texture coordinate index when its face's group is textured
// and the index names an entry of the table, else -1.
int32_t CornerTexIndex(const MaterialGroupSet& set, DuFace* f, int32_t group, int32_t corner) {
    // The group is used as an index without a check, so it has to come from FaceGroup, which
    // throws when it is out of range.
    if (!set.cornerTexCoords || !set.groups[static_cast<size_t>(group)].hasTexture) return -1;
    const int32_t t = set.CornerTexIndices(f)[corner];
    return t >= 0 && t < set.texCoordTable.count() ? t : -1;
}

int32_t FaceGroup(const MaterialGroupSet& set, DuFace* f) {
    const int32_t g = set.GroupIndex(f);
    if (g < 0 || g >= set.groupCount()) ThrowFileCorrupt();
    return g;
}

}  // namespace

// An output vertex holds one texture coordinate, so a vertex used with several needs copies. The
// first textured corner claims the vertex itself; each further (group, coordinate) pair gets one
// appended copy. With 100 positions, vertex 7 used first by group 0 with coordinate 5 and then by
// group 1 with coordinate 5 keeps index 7 for group 0 and gets copy 100 for group 1. The group
// counts because texture scales differ by group.
void UnitOutput::CollectSeams(const DuTrans& unit, const MaterialGroupSet& set) {
    const int32_t n = scaledPositions.count();
    vertexTexIndex.SetCount(n);
    std::fill(vertexTexIndex.begin(), vertexTexIndex.end(), -1);
    vertexGroup.SetCount(n);
    std::fill(vertexGroup.begin(), vertexGroup.end(), 0u);
    seamSource.SetCount(0);
    seamMap.Clear();
    const DuTriang* t = unit.triangulation.get();
    for (DuFace* f = t->faceList(); f; f = t->NextFace(f)) {
        if (!FaceHasVertices(f)) continue;
        const int32_t g = FaceGroup(set, f);
        for (int32_t j = 0; j < 3; ++j) {
            const int32_t tex = CornerTexIndex(set, f, g, j);
            if (tex < 0) continue;
            const int32_t v = f->v[j];
            if (v >= n) ThrowFileCorrupt();
            // -1 marks a vertex no textured corner has claimed yet.
            if (vertexTexIndex[v] == -1) {
                vertexTexIndex[v] = tex;
                vertexGroup[v] = static_cast<uint32_t>(g);
                continue;
            }
            if (vertexTexIndex[v] == tex && vertexGroup[v] == static_cast<uint32_t>(g)) continue;
            const uint64_t key = SeamKey(static_cast<uint32_t>(g), static_cast<uint32_t>(tex), static_cast<uint32_t>(v));
            if (seamMap.Find(key)) continue;
            // The count before the Append calls is the index the copy will have, so the insert has
            // to come first.
            seamMap.Insert(key, static_cast<uint32_t>(vertexTexIndex.count()));
            vertexGroup.Append(static_cast<uint32_t>(g));
            vertexTexIndex.Append(tex);
            seamSource.Append(static_cast<uint32_t>(v));
        }
    }
    // Copies are appended in seamSource order, so copy k lands at n + k, the index stored in
    // seamMap. Room is reserved first so the array need not grow while its own elements are being
    // appended.
    scaledPositions.Reserve(n + seamSource.count());
    for (uint32_t v : seamSource) scaledPositions.Append(scaledPositions[static_cast<int32_t>(v)]);
}

// Repeats the choice CollectSeams made for this corner: the vertex itself if untextured or if this
// pair claimed it, otherwise the copy.
uint32_t UnitOutput::CornerVertex(const MaterialGroupSet& set, DuFace* f, int32_t corner) const {
    const int32_t v = f->v[corner];
    if (!set.cornerTexCoords) return static_cast<uint32_t>(v);
    const int32_t g = FaceGroup(set, f);
    const int32_t tex = CornerTexIndex(set, f, g, corner);
    if (tex < 0 || (vertexTexIndex[v] == tex && vertexGroup[v] == static_cast<uint32_t>(g)))
        return static_cast<uint32_t>(v);
    const auto* seam = seamMap.Find(SeamKey(static_cast<uint32_t>(g), static_cast<uint32_t>(tex), static_cast<uint32_t>(v)));
    // Holds only if CollectSeams ran for this same unit and set, with the face groups unchanged
    // since.
    assert(seam);
    return seam->value;
}

void UnitOutput::BuildGroupedUnit(IDirect3DRMMeshBuilder3* mesh, CachedTrans& unit) {
    DuTriang* t = unit.triangulation.get();
    MaterialGroupSet& set = *unit.materialGroups;
    // Nothing is added and the bases stay as they are, so the next unit is unaffected.
    if (!t || t->faceCount() == 0 || set.groupIndexOffset == 0) return;
    // Has to precede CollectSeams and the loop over the groups' face lists, which both depend on
    // the grouping.
    set.RegroupFaces(false);
    // Taken as the highest face index to output. The skip and the break below are right only if
    // each group's list is in ascending index order.
    const int32_t top = t->faceList()->index;
    // Read before CollectSeams appends its copies, so corner indices are checked against the
    // unit's real positions.
    const int32_t positions = scaledPositions.count();
    // The corner words exist only when the set reserved them.
    const bool seams = set.cornerTexCoords && set.cornerTexIndexOffset != 0;
    if (seams) CollectSeams(unit, set);
    const NormalSource normals = Normals(unit);

    // Every sub-mesh's face data is checked before anything is added.
    struct GroupFaces {
        int32_t group;
        int32_t firstWord;
        int32_t firstFace;
    };
    // Offsets are stored rather than pointers, because faceIndexList may move as later groups make
    // it grow.
    Array<GroupFaces> ranges;
    faceIndexList.SetCount(0);
    faceScratch_.SetCount(0);
    for (int32_t g = 0; g < set.groupCount(); ++g) {
        const Array<DuFace*>& faces = set.groups[static_cast<size_t>(g)].faces;
        if (faces.count() == 0 || faces[0]->index > top) continue;
        ranges.Append({g, faceIndexList.count(), faceScratch_.count()});
        faceIndexList.Reserve(faceIndexList.count() + kWordsPerFace * faces.count() + 1);
        for (DuFace* f : faces) {
            if (f->index > top) break;
            if (!FaceHasVertices(f)) continue;
            faceIndexList.Append(kCornersPerFace);
            for (int32_t j = 0; j < 3; ++j) {
                if (f->v[j] >= positions) ThrowFileCorrupt();
                faceIndexList.Append((seams ? CornerVertex(set, f, j) : static_cast<uint32_t>(f->v[j])) + vertexBase);
                faceIndexList.Append(CornerNormal(unit, normals.kind, normals.count, f, j) + normalBase);
            }
            faceScratch_.Append(f);
        }
        faceIndexList.Append(0);
    }
    // An end marker that lets the last group's face count be found by subtraction. If group 0
    // writes 2 faces and group 2 writes 3, the ranges are {0,0,0}, {2,15,2}, {-1,37,5}.
    ranges.Append({-1, faceIndexList.count(), faceScratch_.count()});

    AddVerticesAndNormals(mesh, normals);
    if (seams) {
        // Runs over the originals and the seam copies alike, since both arrays were extended
        // together. Unclaimed vertices get no coordinates.
        for (int32_t i = 0; i < vertexTexIndex.count(); ++i) {
            if (vertexTexIndex[i] < 0) continue;
            const TexCoord& uv = set.texCoordTable[vertexTexIndex[i]];
            const TxtInfo* txt = set.groups[vertexGroup[i]].Texture();
            const float uScale = txt ? txt->uScale : 1.0f, vScale = txt ? txt->vScale : 1.0f;
            mesh->SetTextureCoordinates(vertexBase + static_cast<uint32_t>(i), uv.u * uScale, uv.v * vScale);
        }
    }
    static const OutputMaterial kNoMaterial;
    for (int32_t r = 0; r + 1 < ranges.count(); ++r) {
        const int32_t g = ranges[r].group;
        const MaterialGroup& group = set.groups[static_cast<size_t>(g)];
        ComPtr<IDirect3DRMMeshBuilder3> subMesh = NewSubMesh(mesh);
        subMesh->AddFacesIndexed(0, AsDwords(faceIndexList) + ranges[r].firstWord, nullptr, nullptr);
        // A group without an entry gets the empty one, for which ApplyLook sets neither colour nor
        // material.
        const OutputMaterial& entry = g < unit.groupMaterials.count() ? unit.groupMaterials[g] : kNoMaterial;
        // The texture is passed only when coordinates were written for it above.
        ApplyLook(subMesh.Get(), entry, seams && group.hasTexture ? group.Texture() : nullptr);
        if (unit.faceColorOffset != 0)
            ColourFaces(subMesh.Get(), unit, faceScratch_.data() + ranges[r].firstFace,
                        ranges[r + 1].firstFace - ranges[r].firstFace);
    }
    normalBase += static_cast<uint32_t>(normals.count);
    // Counts the seam copies too, as they were added to the output along with the unit's own
    // positions.
    vertexBase += static_cast<uint32_t>(scaledPositions.count());
}

// ---- Look ----------------------------------------------------------------------------

void UnitOutput::ApplyLook(IDirect3DRMMeshBuilder3* subMesh, const OutputMaterial& entry, TxtInfo* txt) {
    // Without a texture record, a cache or a cached texture, the sub-mesh is shown by its material
    // alone.
    IDirect3DRMTexture3* tex = txt && textureCache_ ? textureCache_->GetTexture(txt) : nullptr;
    if (tex) {
        subMesh->SetPerspective(1);
        subMesh->SetTexture(tex);
        subMesh->SetTextureTopology(0, 0);
    }
    IDirect3DRMMaterial2* material = MaterialOf(entry);
    if (!material) return;
    // White with full emission and no specular lets the texture show at its own brightness,
    // independent of lights. Textures whose keepsMaterialColors is 1 are exempt and take the
    // entry's colour.
    if (selfLitTextures && tex && txt->keepsMaterialColors != 1) {
        subMesh->SetColor(kWhite);
        material->SetEmissive(1.0f, 1.0f, 1.0f);
        material->SetSpecular(0.0f, 0.0f, 0.0f);
    } else {
        subMesh->SetColor(entry.color);
    }
    subMesh->SetMaterial(material);
}

}  // namespace vex
