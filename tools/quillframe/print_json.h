#pragma once

#include <ostream>

#include <nlohmann/json.hpp>

#include "info_report.h"

namespace quillframe {

using Json = nlohmann::ordered_json;

// The report as one JSON object:
//   "root": {"name", "version", "flags"} or null
//   "lastErrorCode": integer
//   "errors": [{"where": string, "what": string}] in recorded order; "where"
//             is "" when the reader recorded no place
//   "tags": [{"name", "bits", "children": [...]}]
//   "meshes": [{"name": "mesh N" (N counts the file's meshes from 0),
//               "tag": the tag name ("umf"), "baseVertices", "baseFaces",
//               "maxVertices", "maxFaces", "records", "basePosition",
//               "attributes": [plugin names]}] in file order; with geometry
//               also "positions": [[x, y, z]] by vertex, "faces":
//               [[v0, v1, v2]] in use at the chosen level and the attribute
//               data at that level (AddAttributeData lists the keys)
//   "bbox": [min x, y, z, max x, y, z] or null
//   "textures": [{"index", "name", "width", "height", "components",
//                 "complete"}]
Json ReportJson(const InfoReport& report);
void PrintJson(const InfoReport& report, std::ostream& out);

} // namespace quillframe
