// `quillframe info FILE [--json]`: reads a file as the streamed file's
// outermost reader does and prints the tag tree and the contained errors.
#pragma once

#include "arguments.h"
#include "file_bytes.h"
#include "info_report.h"

namespace quillframe {

// Reads the loaded file into a report.
InfoReport ReadInfo(const std::string& path, FileBytes& file);

// Runs the command; returns the exit status.
int RunInfo(const InfoOptions& options);

} // namespace quillframe
