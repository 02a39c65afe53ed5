// What `quillframe info` found in a file, independent of how it is printed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillframe {

struct TagNode {
    std::string name;
    int32_t bits = 0;  // declared body length
    std::vector<TagNode> children;
};

struct RootInfo {
    std::string name;
    std::optional<int32_t> version;  // as read, also when refused
    std::optional<uint32_t> flags;
};

struct ErrorInfo {
    std::optional<std::string> where;
    std::string what;
};

struct InfoReport {
    std::string path;
    uint64_t fileBytes = 0;
    std::optional<RootInfo> root;
    int32_t lastErrorCode = 0;
    std::vector<ErrorInfo> errors;  // in recorded order
    std::vector<TagNode> tags;      // the tag tree as read
    // The read ended without an accepted root (bad signature, version too
    // new, no readable root tag).
    bool refused = false;
};

} // namespace quillframe
