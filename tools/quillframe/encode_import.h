// Reads the meshes of a model file through the asset import library: one
// object per node that holds meshes, its vertices moved by the node's
// transform (and its parents'), triangles only, vertices that share a
// position welded into one. Vertex colours, texture coordinates and
// materials come along; the materials' diffuse textures (files beside the
// model or embedded in it, any format the image library reads) become
// progressive JPEG pictures, and a progressive JPEG stays as it is.
#pragma once

#include <string>
#include <vector>

#include "writer/pm_scene.h"

namespace quillframe {

struct ImportedModel {
    std::vector<vex::writer::PMSceneObject> objects;
    std::vector<vex::writer::PMTexture> textures;
    int32_t firstTexture = 0;  // the number of this model's first texture
    int32_t droppedFaces = 0;  // faces a weld left with a repeated corner
};

// false with a one-line problem when the file cannot be read or holds no
// triangles.
bool ImportModel(const std::string& path, ImportedModel& model, std::string& problem);

// A picture as a progressive JPEG: the bytes themselves when they are one
// already, else decoded and compressed again. Empty when unreadable.
std::vector<uint8_t> ProgressivePicture(const std::vector<uint8_t>& file);

} // namespace quillframe
