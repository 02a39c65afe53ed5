// What the exporters write: the output mesh builder read back into parts (one
// per builder that holds faces), each with its look, over the top builder's
// shared vertex and normal lists, and the textures as upright 8-bit images.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/d3drm.h"

namespace quillframe {

namespace d3d = vex::platform;

// Rows top to bottom as a picture shows them, `channels` bytes per pixel
// (3: RGB, 4: RGBA), no padding.
struct ExportImage {
    int width = 0;
    int height = 0;
    int channels = 3;
    std::vector<uint8_t> pixels;
};

struct ExportLook {
    bool hasMaterial = false;
    float power = 0;
    float specular[3] = {0, 0, 0};
    float emissive[3] = {0, 0, 0};
    float ambient[3] = {0, 0, 0};
    int image = -1;  // index into ExportScene::images
    bool wrapU = true;
    bool wrapV = true;
    bool Emissive() const { return emissive[0] > 0 || emissive[1] > 0 || emissive[2] > 0; }
};

struct ExportPart {
    d3d::ComPtr<d3d::IDirect3DRMMeshBuilder3> builder;  // keeps `view` valid
    d3d::D3DRMMESHVIEW view{};
    bool fromVertexColors = false;  // corner colours are the vertices', else the faces'
    ExportLook look;
    // Every corner has `color` (then formats use one material colour).
    bool uniformColor = true;
    d3d::D3DCOLOR color = 0xFFFFFFFFu;

    d3d::D3DCOLOR CornerColor(uint32_t face, uint32_t vertex) const {
        return fromVertexColors ? view.vertexColors[vertex] : view.faceColors[face];
    }
    bool Textured() const { return look.image >= 0; }
    // Every corner of every face has a normal.
    bool HasNormals() const;
    uint64_t TriangleCount() const;
};

struct ExportScene {
    d3d::D3DRMMESHVIEW lists{};  // the shared vertex and normal lists
    std::vector<ExportPart> parts;
    std::vector<ExportImage> images;

    uint64_t FaceCount() const;
    uint64_t TriangleCount() const;
};

// Reads `top` and its sub-meshes (depth first, in creation order) into
// `scene`. False with a one-line reason when a position is not finite or a
// texture's pixels cannot be read.
bool CollectScene(d3d::IDirect3DRMMeshBuilder3* top, ExportScene* scene, std::string* problem);

// A part with one output vertex per distinct (vertex, normal, colour) corner
// (the colour only when it varies), for formats whose vertices carry every
// attribute. Polygons become fans of triangles.
struct ExpandedPart {
    std::vector<uint32_t> vertex;  // per output vertex: its shared vertex
    std::vector<uint32_t> normal;  // its shared normal (D3DRM_NO_NORMAL: none)
    std::vector<d3d::D3DCOLOR> color;  // its colour (empty when uniform)
    std::vector<uint32_t> triangles;   // three output vertices per triangle
    std::vector<uint32_t> triangleFace;  // the part's face of each triangle
};
class CornerExpander {
public:
    void Expand(const ExportPart& part, ExpandedPart* out);

private:
    // An output vertex's key, and the output vertex made before it for the
    // same shared vertex (kept together: one look-up per step of a chain).
    struct Slot {
        uint32_t normal;
        d3d::D3DCOLOR color;
        uint32_t next;
    };
    // How far ahead of the corner being expanded its look-ups are fetched.
    static constexpr uint32_t kHeadsAhead = 16;
    static constexpr uint32_t kSlotsAhead = 8;
    void PrefetchAhead(const d3d::D3DRMMESHVIEW& v, uint32_t corner) const;
    // The output vertex of a face's corner, made when it is new.
    uint32_t OutputVertex(const ExportPart& part, uint32_t face, const d3d::D3DRMCORNER& corner, ExpandedPart* out);

    // Per shared vertex, its newest output vertex.
    std::vector<uint32_t> head_;
    std::vector<Slot> slots_;  // per output vertex
};

// A unit vector along `n` ((0, 0, 1) for a zero or non-finite vector).
d3d::D3DVECTOR UnitNormal(const d3d::D3DVECTOR& n);

// A colour channel in [0, 1] as stored, and converted to linear light.
float ChannelUnit(uint8_t value);
float ChannelLinear(uint8_t value);

}  // namespace quillframe
