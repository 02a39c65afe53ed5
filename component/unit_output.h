// Turns display units into the transform's output mesh builder: vertices
// and normals of every unit go into the output's shared lists, each unit
// (or each material group of a unit) becomes a sub-mesh with its own
// material, texture and colour source. The working arrays are kept from
// execution to execution.
#pragma once

#include <cstdint>

#include "display/du_trans.h"
#include "display/material_record.h"
#include "platform/com_base.h"
#include "runtime/array.h"
#include "runtime/geometry.h"
#include "runtime/hashmap.h"

namespace vex {

namespace platform {
struct IDirect3DRM3;
struct IDirect3DRMMaterial2;
struct IDirect3DRMMeshBuilder3;
}  // namespace platform

class MyTxtCache;
class TxtInfo;

// What a unit's OutputMaterial holds: the device material, counted.
class D3DMaterialHolder : public refobj {
public:
    explicit D3DMaterialHolder(platform::IDirect3DRMMaterial2* m);
    ~D3DMaterialHolder() override;
    platform::ComPtr<platform::IDirect3DRMMaterial2> material;
};
// The device material of an entry, or null (not counted).
platform::IDirect3DRMMaterial2* MaterialOf(const OutputMaterial& entry);

// The material every unit starts from before its own is merged.
MaterialRecord DefaultOutputMaterial();
// Copies the fields whose presence bits r sets into m (and sets those bits);
// the power is clamped to 0..128.
void MergeMaterial(MaterialRecord& m, const MaterialRecord& r);
// Packed colour (red in bits 0-7) -> opaque 0xAARRGGBB.
uint32_t PackedToD3DColor(uint32_t packed);

class UnitOutput {
public:
    static constexpr uint32_t kMaxPower = 128;
    // Vertices reserved for seam copies, per unit with corner coordinates.
    static constexpr double kSeamReserve = 1.05;

    explicit UnitOutput(MyTxtCache* textureCache) : textureCache_(textureCache) {}
    UnitOutput(const UnitOutput&) = delete;
    UnitOutput& operator=(const UnitOutput&) = delete;

    // Builds the materials of the unit that are not built yet (with a
    // Direct3D interface only).
    void PrepareMaterials(CachedTrans& unit, platform::IDirect3DRM3* d3drm, bool selfLit);
    static void BuildMaterial(OutputMaterial& entry, const MaterialRecord& record, platform::IDirect3DRM3* d3drm,
                              bool withAmbient);
    // One ReserveSpace for all units, with room for seam copies.
    static void ReserveOutput(platform::IDirect3DRMMeshBuilder3* mesh, const Array<DuTrans*>& units);

    // Starts an execution: nothing is in the output yet.
    void Begin(bool selfLitTextures);
    // scaledPositions = the unit's positions, moved and scaled into the
    // cube [-1, 1]^3 of the scene box when autoScale is set.
    void ScalePositions(const DuTrans& unit, bool autoScale, const Box& sceneBounds);
    // The unit after ScalePositions: a single sub-mesh, or one per group.
    // ErrorX when the unit's records index outside its own arrays.
    void BuildUnit(platform::IDirect3DRMMeshBuilder3* mesh, CachedTrans& unit);
    void BuildGroupedUnit(platform::IDirect3DRMMeshBuilder3* mesh, CachedTrans& unit);

    // Working storage, readable by tests.
    Array<Vector3> scaledPositions;
    Array<Vector3> flatNormals;
    Array<uint32_t> faceIndexList;
    uint32_t vertexBase = 0;
    uint32_t normalBase = 0;
    Array<uint32_t> seamSource;
    Array<int32_t> vertexTexIndex;
    Array<uint32_t> vertexGroup;
    HashMap<uint64_t, uint32_t> seamMap;
    bool selfLitTextures = false;

private:
    struct NormalSource;
    NormalSource Normals(DuTrans& unit);
    void ComputeFlatNormals(const DuTrans& unit);
    void AddVerticesAndNormals(platform::IDirect3DRMMeshBuilder3* mesh, const NormalSource& normals);
    void CollectSeams(const DuTrans& unit, const MaterialGroupSet& set);
    uint32_t CornerVertex(const MaterialGroupSet& set, DuFace* face, int32_t corner) const;
    void ApplyLook(platform::IDirect3DRMMeshBuilder3* subMesh, const OutputMaterial& entry, TxtInfo* txt);
    void ColourFaces(platform::IDirect3DRMMeshBuilder3* subMesh, const DuTrans& unit, DuFace* const* faces,
                     int32_t count);

    MyTxtCache* textureCache_;  // not owned
    Array<DuFace*> faceScratch_;
};

}  // namespace vex
