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
Json ReportJson(const InfoReport& report);
void PrintJson(const InfoReport& report, std::ostream& out);

} // namespace quillframe
