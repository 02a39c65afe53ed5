// What the attribute plugs gave a decoded mesh: the plugin table's names,
// and the per-vertex, per-face and per-object data of its display unit at
// the level the mesh stands at.
#pragma once

#include <string>
#include <vector>

#include "info_report.h"

namespace vex {
class DuTrans;
class UMFIPlugs;
}

namespace quillframe {

std::vector<std::string> ListedAttributes(const vex::UMFIPlugs& table);

// The unit's attribute data for the vertices and faces in use now.
AttributeInfo DescribeAttributes(const vex::DuTrans& unit);

} // namespace quillframe
