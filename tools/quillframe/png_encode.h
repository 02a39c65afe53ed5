// PNG files of exported texture images.
#pragma once

#include <cstdint>
#include <vector>

#include <string>

#include "export_scene.h"
#include "output_files.h"

namespace quillframe {

// The image as a PNG file's bytes; false when it cannot be encoded.
bool EncodePng(const ExportImage& image, std::vector<uint8_t>* png);

// Where image n of a scene written to STEM.ext goes: STEM_n.png.
std::string TexturePath(const std::string& stem, int image);

// Writes every image of the scene beside the output (staged in `files`).
bool WriteTextureFiles(const ExportScene& scene, const std::string& stem, OutputFiles* files, std::string* problem);

}  // namespace quillframe
