#pragma once

#include <ostream>

#include "info_report.h"

namespace quillframe {

// Human-readable report: root, tag tree (indented by depth), meshes, errors.
void PrintText(const InfoReport& report, std::ostream& out);

} // namespace quillframe
