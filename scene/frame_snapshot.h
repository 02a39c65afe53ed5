// Describing decoded display units and textures in the public reader's
// terms (quillframe::Mesh, quillframe::Texture).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "quillframe/quillframe.h"

namespace vex {

class DuTrans;
class RFIUMFPlug;
class SceneTextureRecorder;
class TxtCache;
class UMFIPlugs;

struct MeshSnapshotOptions {
    bool geometry = true;
    bool normals = false;
    std::optional<int32_t> level;  // move the history here first (clamped)
    // Copy the arrays into the mesh (a unit the parse thread still writes)
    // instead of viewing the unit's own.
    bool copy = false;
};

// The plugin table's names, in table order.
std::vector<std::string> ListedAttributes(const UMFIPlugs& table);

// Counts, and with geometry the data, of a unit. A history that cannot
// reach the level adds its error to problems; the triangles and surface
// data then stay empty.
void DescribeUnit(DuTrans& unit, const MeshSnapshotOptions& options, quillframe::Mesh& mesh,
                  std::vector<quillframe::Problem>& problems);

// Every texture of the cache, by number.
std::vector<quillframe::Texture> DescribeTextures(TxtCache& cache, SceneTextureRecorder& recorder);

// A problem from an error's texts.
quillframe::Problem MakeProblem(const char* where, const char* what);

} // namespace vex
