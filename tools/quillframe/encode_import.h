// Reads the meshes of a model file through the asset import library: one
// object per node that holds meshes, its vertices moved by the node's
// transform (and its parents'), triangles only, vertices that share a
// position welded into one.
#pragma once

#include <string>
#include <vector>

#include "writer/pm_scene.h"

namespace quillframe {

struct ImportedModel {
    std::vector<vex::writer::PMSceneObject> objects;
    int32_t droppedFaces = 0;  // faces a weld left with a repeated corner
};

// false with a one-line problem when the file cannot be read or holds no
// triangles.
bool ImportModel(const std::string& path, ImportedModel& model, std::string& problem);

} // namespace quillframe
