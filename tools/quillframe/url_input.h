// Scene sources given as URLs: http://, https:// and file:// are downloaded
// through the platform's URL monikers (which refuse every other scheme).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quillframe {

// True when SOURCE names a URL rather than a path.
bool IsUrl(const std::string& source);

// Downloads the whole of URL; false with a one-line reason.
bool DownloadUrl(const std::string& url, std::vector<uint8_t>* bytes, std::string* problem);

} // namespace quillframe
