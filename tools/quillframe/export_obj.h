// Wavefront OBJ output: OUT.obj with the shared vertex, texture coordinate
// and normal lists and one object per part, OUT.mtl with the materials
// (one per part and face colour), and each texture as OUT_<n>.png.
#pragma once

#include <string>

#include "export_scene.h"
#include "output_files.h"

namespace quillframe {

bool ExportObj(const ExportScene& scene, const std::string& path, OutputFiles* files, std::string* problem);

}  // namespace quillframe
