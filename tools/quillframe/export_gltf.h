// glTF 2.0 output (.gltf with its buffer embedded, or binary .glb): one node
// and mesh per part, positions, unit normals, texture coordinates, vertex
// colours where a part's colours vary, materials and PNG textures in the
// buffer.
#pragma once

#include <string>

#include "export_scene.h"
#include "output_files.h"

namespace quillframe {

// Writes `scene` to `path` (staged in `files`); false with a one-line reason.
bool ExportGltf(const ExportScene& scene, const std::string& path, bool binary, OutputFiles* files,
                std::string* problem);

}  // namespace quillframe
