// `quillframe info FILE [--json] [--geometry] [--position N] [--slice N]`:
// reads a file through the public reader as it arrives and prints the tag
// tree, the contained errors, the meshes and the textures it decoded.
#pragma once

#include "arguments.h"
#include "info_report.h"

namespace quillframe {

// Runs the command; returns the exit status.
int RunInfo(const InfoOptions& options);

} // namespace quillframe
