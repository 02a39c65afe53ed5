// The attributes of an encoded mesh as attribute plug writers: texture
// coordinates per vertex ("t") when the mapping has no seam and the mesh
// one material, otherwise material groups with per-corner coordinates
// ("T"); one material without groups as the overall material ("m"); vertex
// colours ("vc").
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "display/material_groups.h"
#include "display/material_record.h"
#include "writer/pm_encoder.h"

namespace vex {
namespace writer {

struct PMMaterial {
    bool hasMaterial = false;
    MaterialRecord record;
    int32_t texture = -1;  // texture number, -1 for none
};

// By the input's vertex and face numbers; empty arrays: not present.
struct PMAttributes {
    std::vector<uint32_t> vertexColors;             // packed colour per vertex
    std::vector<std::array<TexCoord, 3>> cornerUV;  // per face corner
    std::vector<int32_t> faceMaterial;              // per face; empty: material 0
    std::vector<PMMaterial> materials;

    bool Empty() const { return vertexColors.empty() && cornerUV.empty() && materials.empty(); }
};

constexpr int32_t kTexCoordGridBits = 12;

class PMAttributePlugs {
public:
    PMAttributePlugs(const PMMesh& mesh, const PMAttributes& attributes, const PMEncodedMesh& encoded);
    PMAttributePlugs(const PMAttributePlugs&) = delete;
    PMAttributePlugs& operator=(const PMAttributePlugs&) = delete;
    ~PMAttributePlugs();

    const std::vector<PMPlug>& plugs() const { return plugs_; }
    // Whether the coordinates went per vertex ("t") or per corner ("T").
    bool perVertex() const { return perVertex_; }

private:
    void AddOverallMaterial(const PMAttributes& a);
    void AddPerVertex(const PMMesh& mesh, const PMAttributes& a, const PMEncodedMesh& e);
    void AddGroups(const PMMesh& mesh, const PMAttributes& a, const PMEncodedMesh& e);

    std::vector<std::unique_ptr<UMFPlugWriter>> writers_;
    std::vector<PMPlug> plugs_;
    std::vector<int32_t> keptOnto_;  // the vertex each input vertex collapses onto, itself if none
    std::vector<int32_t> number_;    // input vertex -> vertex number
    std::vector<int32_t> newestAtCreation_;  // reader face -> newest vertex when it was created
    bool perVertex_ = false;
};

// Whether every vertex has one coordinate in all its corners.
bool SeamlessMapping(const PMMesh& mesh, const std::vector<std::array<TexCoord, 3>>& cornerUV);

} // namespace writer
} // namespace vex
