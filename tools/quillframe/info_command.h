// `quillframe info FILE [--json] [--geometry] [--position N]`: reads a file
// as the streamed file's outermost reader does and prints the tag tree, the
// contained errors and the compressed meshes it decoded.
#pragma once

#include "arguments.h"
#include "file_bytes.h"
#include "info_report.h"

namespace quillframe {

// Reads the loaded file into a report.
InfoReport ReadInfo(const InfoOptions& options, FileBytes& file);

// Runs the command; returns the exit status.
int RunInfo(const InfoOptions& options);

} // namespace quillframe
