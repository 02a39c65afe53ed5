// The scene every robustness case starts from: one file that reaches every
// reader of the engine. A "vex" (or "qfx") root holds a sequential group
// with a bounding box, meshes (one with a skippable plug nobody reads, three
// with every attribute plug between them), an
// unknown tag, two texture maps of one number (progressive and with restart
// markers), a picture on its own, and two multiplexed groups (round robin
// and one at a time, the latter with a third inside) that carry further
// meshes, a texture map and unknown tags.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "writer/group_writer.h"

namespace vex {
namespace robustness {

using Bytes = std::vector<uint8_t>;

// The clean scene's meshes and texture maps.
constexpr int32_t kSceneUnits = 9;
constexpr int32_t kSceneTextures = 2;

// Tag names of the scene, for mutations that aim at tag headers.
extern const std::vector<std::string> kSceneTagNames;

// The bodies the scene is assembled from: every tag that is no group, with
// each texture map split into its fields and its picture (the JPEG file).
// A damaged leaf is still framed exactly: the lengths around it follow it.
using SceneLeaves = std::vector<writer::GroupMember>;
// What each leaf is, in leaf order.
extern const std::vector<std::string> kLeafNames;
const SceneLeaves& CleanLeaves();

// The scene of the given leaves under the given root ("vex" or "qfx").
Bytes RichScene(const SceneLeaves& leaves, const char* root);
// The "vex" scene inside a DirectX .x wrapper.
Bytes RichSceneInXFile();

// A clean file and the name cases print it by.
struct BaseFile {
    std::string name;
    Bytes bytes;
};
// The three forms: "vex", "qfx" and "x" (wrapped).
const std::vector<BaseFile>& BaseFiles();

} // namespace robustness
} // namespace vex
