// The multiple-material plug ("T"): divides the faces into material groups,
// each with an optional material and an optional texture, and gives the
// faces of textured groups a texture coordinate per corner, so a seam in
// the texture mapping costs no extra vertex. The groups go to the output
// unit as a MaterialGroupSet, which replaces its single texture and
// per-vertex coordinates.
//
// Header, in stream order:
//   n                          packed: the number of groups
//   per group:
//     material bit             1: a material record follows
//     texture bit              1: a packed texture number follows
//     textured groups only:    the coordinate grid (min u, v, max u, v,
//                              bits u, v) and four range decoder headers:
//                              u, v of new coordinates, then two unused
// Per face: the group (index over n), then for a textured group the three
// corners' coordinates (ReadCornerCoordinate). Per record: the new faces as
// above, then one coordinate for the corner at W of every moved face of a
// textured group.
//
// Corner words: three indices into texCoordTable per face; faces of
// untextured groups hold kNoTexCoord there, so that moving and restoring
// words around them is exact.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "attributes/txt_plug.h"
#include "mesh/int_decoders.h"
#include "mesh/umf_plugs.h"
#include "runtime/array.h"

namespace vex {

class DuTrans;
class MaterialGroupSet;
class TxtCacheAccess;

// The corner word of a face without texture coordinates.
constexpr int32_t kNoTexCoord = -1;

// Decoders of one group's corner coordinates.
struct UMFTxtGroupCoder {
    UMFTxtQuantiser quantiser;
    RangeDecoder u;
    RangeDecoder v;
    RangeDecoder unusedU;  // headers read, never decoded
    RangeDecoder unusedV;
    // Entry i: the position in texCoordTable of the group's coordinate i.
    Array<int32_t> localToGlobal;
    bool textured = false;
};

class UMFICreaseTxtPlug : public UMFIPlug {
public:
    static constexpr const char* kDescription = "Multiple Material Plugin";
    // More groups than textures a cache can number is taken as damage.
    static constexpr uint32_t kMaxGroups = 1u << 16;

    UMFICreaseTxtPlug();
    ~UMFICreaseTxtPlug() override;

    void ReadHeader(BitStream& bits, UMFMeshBuilder& builder, const UMFMeshCounts& counts) override;
    void EndBaseMesh(BitStream& bits, UMFMeshBuilder& builder, const UMFMeshCounts& counts) override;
    void ReadFace(BitStream& bits, UMFMeshBuilder& builder, DuFace* face) override;
    void ReadRecord(BitStream& bits, UMFMeshBuilder& builder, UMFRecordInfo& info) override;
    const char* Description() const override { return kDescription; }

    void SetOutput(DuTrans* unit) { output_ = unit; }
    void SetTextures(TxtCacheAccess* textures) { textures_ = textures; }

    // One corner's coordinate for group g: an index over the group's
    // coordinates so far plus one, the last meaning a new coordinate whose
    // grid point follows. Returns the position in texCoordTable.
    int32_t ReadCornerCoordinate(BitStream& bits, int32_t g);

    // The set (owned by the plug until EndBaseMesh, then by the output).
    MaterialGroupSet* groups() const { return groups_; }
    const UMFTxtGroupCoder& coder(int32_t g) const { return *coders_[static_cast<size_t>(g)]; }

private:
    void ReadGroup(BitStream& bits, int32_t g);
    // The group of a face as its word says, checked against the groups.
    int32_t GroupOf(DuFace* face) const;
    void ReadMovedFaces(BitStream& bits, UMFMeshBuilder& builder, UMFRecordInfo& info);
    void ApplyFlipsAgain(UMFMeshBuilder& builder, UMFRecordInfo& info);

    DuTrans* output_ = nullptr;
    std::vector<std::unique_ptr<UMFTxtGroupCoder>> coders_;
    TxtCacheAccess* textures_ = nullptr;
    MaterialGroupSet* groups_ = nullptr;
    std::unique_ptr<MaterialGroupSet> ownedGroups_;  // until EndBaseMesh
};

// Installs a multiple-material plug, given the output unit and the mesh
// plug's texture accessor, as "T" in every body.
class UMFCreaseTxtFactory : public UMFPlugFactory {
public:
    void Install(RFIUMFPlug& umfPlug, DuTrans* outputUnit) override;
};

} // namespace vex
