// Display units: the output node of one compressed mesh. The mesh reader
// hands a unit its triangle container (with the refinement history), the
// attribute plugs fill its per-vertex arrays, and the display side reads
// it. Between the two the unit caches its bounding box and vertex normals,
// each with a validity flag, so nothing is recomputed while the mesh stays.
#pragma once

#include <cstdint>

#include "display/material_groups.h"
#include "display/material_record.h"
#include "display/normals.h"
#include "runtime/array.h"
#include "runtime/geometry.h"
#include "runtime/refobj.h"

namespace vex {

class DuTriang;
class VirtHistory;
class TxtInfo;

// Placement of the object, written by the per-object transform plug; no
// output operation applies it. Eight 32-bit words in this order.
struct DuTransform {
    float scale = 1.0f;
    Quaternion rotation = QuaternionIdentity();
    Vector3 translation{0.0f, 0.0f, 0.0f};
};
static_assert(sizeof(DuTransform) == 8 * sizeof(float), "scale, rotation, translation");

class DuTrans {
public:
    // flags bits; no other bit is ever set.
    static constexpr uint32_t Constructed = 0x0001;  // set at construction, never tested
    static constexpr uint32_t NormalsUnit = 0x0020;
    static constexpr uint32_t NormalsValid = 0x0040;
    static constexpr uint32_t ForeignMark = 0x0080;
    static constexpr uint32_t NormalizeNormals = 0x0100;
    static constexpr uint32_t BoundsValid = 0x0200;
    static constexpr uint32_t FlatShading = 0x8000;
    static constexpr uint32_t DisplaySetting1 = 0x20000;
    static constexpr uint32_t DisplaySetting2 = 0x80000;
    static constexpr uint32_t kNewFlags = Constructed | NormalizeNormals;  // 0x101

    DuTrans();
    DuTrans(const DuTrans&) = delete;
    DuTrans& operator=(const DuTrans&) = delete;

    // Per-axis minimum and maximum of positions; nothing while BoundsValid
    // is set, unless forced.
    virtual void ComputeBounds(bool force);
    virtual ~DuTrans();

    // ---- filled by the mesh reader and the attribute plugs
    // Resets the unit, then owns t (when not null).
    void AttachTriangulation(DuTriang* t);
    // Drops the triangulation with its history, material groups and crease
    // normals.
    void ResetTriangulation();
    // Crease normals replace the smooth ones; null goes back to smooth normals.
    void SetCreaseNormals(CreaseNormalSet* set);
    // Material groups replace the single texture and the vertex coordinates.
    void SetMaterialGroups(MaterialGroupSet* set);
    // The unit's single texture, a TxtInfo held through its counted base.
    void SetTexture(refobj* txt);
    void SetTransform(const DuTransform& record);
    void SetFlatShading(bool on);
    void DropNormals();

    // ---- change marks and level of detail
    void InvalidateNormals();
    // What new records make stale: normals are sized to the vertex count
    // and invalidated, bounds invalidated. Applied by the mesh plug when its
    // reader has moved on since the display side last looked.
    void MarkChanged();
    // Moves the history to about n faces; normals become stale unless the
    // history maintains them itself.
    void SetFaceCount(int32_t n);

    // ---- display side
    // Brings normals (smooth or crease) up to date with the mesh.
    void UpdateNormals(bool force);

    // The history of the triangulation, or null.
    VirtHistory* History() const;
    // Faces in use now; 0 without a triangulation.
    int32_t FaceCount() const;
    template <class T = TxtInfo>
    T* Texture() const { return static_cast<T*>(texture.get()); }
    bool HasFlag(uint32_t bit) const { return (flags & bit) != 0; }

    // Fields, in declaration order.
    Box bounds;
    DuTransform transform;
    OwnPtr<CreaseNormalSet> creaseNormals;
    OwnPtr<MaterialGroupSet> materialGroups;
    uint32_t flags = kNewFlags;
    RefPtr<refobj> texture;
    OwnPtr<DuTriang> triangulation;
    Array<Vector3> positions;
    Array<TexCoord> texCoords;
    Array<Vector3> normals;
    Array<uint32_t> vertexColors;
    int32_t faceColorOffset = 0;
    OwnPtr<MaterialRecord> overallMaterial;

private:
    void SetFlag(uint32_t bit, bool on) { flags = on ? flags | bit : flags & ~bit; }
};

// A material built for the output, with its colour; `material` is a counted
// reference to the output's material object (or null).
struct OutputMaterial {
    refobj* material = nullptr;
    uint32_t color = 0;  // 0xAARRGGBB
    bool built = false;

    // Replaces the counted reference.
    void SetMaterial(refobj* m) {
        if (m) m->AddRef();
        if (material) material->Release();
        material = m;
    }
};

// A unit that also keeps the output materials built for it: one per
// material group, in group order, and one for a unit without groups.
class CachedTrans : public DuTrans {
public:
    CachedTrans() = default;
    // Releases every material reference.
    ~CachedTrans() override;

    Array<OutputMaterial> groupMaterials;
    OutputMaterial unitMaterial;
};

// Creates display units for the mesh reader.
class DuTransFactory {
public:
    DuTransFactory() = default;
    DuTransFactory(const DuTransFactory&) = delete;
    DuTransFactory& operator=(const DuTransFactory&) = delete;
    virtual ~DuTransFactory() = default;

    // A new unit with the defaults; the caller owns it.
    virtual DuTrans* Create();
};

// The factory the transform component installs in its streamed files; the
// component overrides Create() to make CachedTrans units.
class RFIDuTransFactory : public DuTransFactory {};

} // namespace vex
