// Stanford PLY output (text): one vertex per distinct corner with position,
// unit normal, texture coordinate and colour, triangles with the number of
// their texture, and each texture as OUT_<n>.png named in a TextureFile
// comment.
#pragma once

#include <string>

#include "export_scene.h"
#include "output_files.h"

namespace quillframe {

bool ExportPly(const ExportScene& scene, const std::string& path, OutputFiles* files, std::string* problem);

}  // namespace quillframe
