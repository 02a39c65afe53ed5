// A whole scene file of progressive meshes: a "vex" root over one "gp"
// group that holds the scene's "bbox" and one "umf" body per object,
// multiplexed so that every object arrives coarse first, optionally inside
// a DirectX .x wrapper.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "writer/pm_attributes.h"
#include "writer/pm_encoder.h"

namespace vex {
namespace writer {

// Explicit: the input's corner normals where it has them (by angle where
// it has none).
enum class PMNormals { None, Angle, Explicit };

struct PMSceneObject {
    std::string name;
    PMMesh mesh;
    PMAttributes attributes;
};

// A texture map: its number (materials name it) and a JPEG picture.
struct PMTexture {
    int32_t number = 0;
    std::string name;
    std::vector<uint8_t> jpeg;
};

struct PMSceneOptions {
    PMEncodeOptions mesh;
    // Base faces of each object (empty: mesh.baseFaces for all).
    std::vector<int32_t> objectBaseFaces;
    PMNormals normals = PMNormals::Angle;
    uint32_t mplex = 1;          // group mode: 0 one after another, 1 round robin, 2 one at a time
    uint32_t sliceBytes = 1024;  // largest slice of a multiplexed group
    bool xWrapper = false;
    // Called with the object being encoded and the share of it done.
    std::function<void(size_t object, double share)> progress;
    // Told when an object is written otherwise than asked.
    std::function<void(size_t object, const char* what)> warn;
};

constexpr uint32_t kMaxGroupMode = 2;

// Raises ErrorX on an object it cannot encode or impossible options.
// The textures follow the meshes in the group.
std::vector<uint8_t> WriteProgressiveScene(const std::vector<PMSceneObject>& objects,
                                           const std::vector<PMTexture>& textures, const PMSceneOptions& options);

} // namespace writer
} // namespace vex
