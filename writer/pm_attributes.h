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
#include "writer/crease_norm_writer.h"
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
    std::vector<std::array<Vector3, 3>> cornerNormals;  // per face corner
    std::vector<int32_t> faceMaterial;              // per face; empty: material 0
    std::vector<PMMaterial> materials;

    bool Empty() const { return vertexColors.empty() && cornerUV.empty() && materials.empty(); }
};

constexpr int32_t kTexCoordGridBits = 12;

// Which corner of an input face a reader's face corner stands for at some
// level: the corner holds the first vertex of the input corner's chain of
// collapses that exists at that level. Attribute writers ask by (face,
// vertex) while the records are written, so the level is the newest of
// the face's creation and the vertex (vertex numbers fall along a chain).
class PMCornerLookup {
public:
    explicit PMCornerLookup(const PMMesh& mesh, const PMEncodedMesh& encoded);
    // The input face and its corner (0 to 2) behind reader face `face`'s
    // corner holding vertex number `vertex`.
    std::pair<int32_t, int32_t> InputCorner(int32_t face, int32_t vertex) const;

private:
    const PMMesh& mesh_;
    const PMEncodedMesh& encoded_;
    std::vector<int32_t> keptOnto_;  // the vertex each input vertex collapses onto, itself if none
    std::vector<int32_t> number_;    // input vertex -> vertex number
    std::vector<int32_t> newestAtCreation_;  // reader face -> newest vertex when it was created
};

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
    std::unique_ptr<PMCornerLookup> corners_;
    bool perVertex_ = false;
};

// Explicit normals: the distinct corner normals as the author's table, a
// reader's corner showing the normal of the input corner standing there.
// The lookup must outlive the author.
UMFCreaseNormAuthor ExplicitNormalAuthor(const std::vector<std::array<Vector3, 3>>& cornerNormals,
                                         const PMCornerLookup& corners);

// Whether every vertex has one coordinate in all its corners.
bool SeamlessMapping(const PMMesh& mesh, const std::vector<std::array<TexCoord, 3>>& cornerUV);

} // namespace writer
} // namespace vex
