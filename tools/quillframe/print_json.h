#pragma once

#include <ostream>

#include <nlohmann/json.hpp>

#include "info_report.h"

namespace quillframe {

using Json = nlohmann::ordered_json;

// The report as one JSON object:
//   "root": {"name", "version", "flags"} or null
//   "lastErrorCode": integer
//   "errors": [{"where": string or null, "what": string}] in recorded order
//   "tags": [{"name", "bits", "children": [...]}]
//   "meshes": [{"name", "baseVertices", "baseFaces", "maxVertices",
//               "maxFaces", "records", "basePosition"}] in file order; with
//               geometry also "positions": [[x, y, z]] by vertex and
//               "faces": [[v0, v1, v2]] in use at the chosen level
Json ReportJson(const InfoReport& report);
void PrintJson(const InfoReport& report, std::ostream& out);

} // namespace quillframe
