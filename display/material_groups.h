// Faces grouped by material for the output: each group has an optional
// material and an optional texture, and textured groups give every face
// corner its own texture coordinate, addressed by index into one table.
#pragma once

#include <cstdint>
#include <vector>

#include "display/material_record.h"
#include "runtime/array.h"
#include "runtime/refobj.h"

namespace vex {

class DuTriang;
struct DuFace;
class TxtInfo;

struct TexCoord {
    float u, v;
};

struct MaterialGroup {
    // The group's texture, a TxtInfo held through its counted base so that
    // this layer does not depend on the texture code.
    RefPtr<refobj> texture;
    Array<DuFace*> faces;
    MaterialRecord material;
    bool hasMaterial = false;
    bool hasTexture = false;

    template <class T = TxtInfo>
    T* Texture() const { return static_cast<T*>(texture.get()); }
};

class MaterialGroupSet {
public:
    static constexpr int32_t kGroupIndexBytes = 4;
    static constexpr int32_t kCornerTexIndexBytes = 12;

    MaterialGroupSet() = default;
    MaterialGroupSet(const MaterialGroupSet&) = delete;
    MaterialGroupSet& operator=(const MaterialGroupSet&) = delete;

    // Reserves the group index (and the corner coordinate indices when
    // cornerTexCoords is set) in every face record of t. A container whose
    // pools exist already gets no reservation and no corner coordinates.
    void Attach(DuTriang* t);
    void Detach();

    // Appends an empty group and returns its index.
    int32_t AddGroup();
    void SetGroupMaterial(int32_t group, const MaterialRecord& record);
    // Replaces the group's counted texture reference (txt may be null).
    void SetGroupTexture(int32_t group, refobj* txt);
    void AppendFace(int32_t group, DuFace* face);

    // Fills every group's faces with every face that exists at any level of
    // detail, lowest face index first, so that the faces in use at any level
    // form a prefix of each group. Does nothing while groupsValid is set,
    // unless forced. The history's position is the same afterwards.
    void RegroupFaces(bool force);

    // Per-face words at the reserved offsets.
    int32_t& GroupIndex(DuFace* face) const;
    int32_t* CornerTexIndices(DuFace* face) const;

    int32_t groupCount() const { return static_cast<int32_t>(groups.size()); }

    Array<TexCoord> texCoordTable;
    DuTriang* triangulation = nullptr;
    bool cornerTexCoords = false;
    bool groupsValid = false;
    int32_t groupIndexOffset = 0;
    int32_t cornerTexIndexOffset = 0;
    // Groups hold counted references and arrays, so they live in a vector.
    std::vector<MaterialGroup> groups;

private:
    void CollectFaces(DuFace* hidden);
};

} // namespace vex
