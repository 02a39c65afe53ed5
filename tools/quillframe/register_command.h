// `quillframe register [--module PATH] [--registry FILE]` and `quillframe
// unregister ...`: run the transform module's own registration against the
// registry file (FILE, else $QUILLFRAME_REGISTRY, else the user's
// configuration folder).
#pragma once

#include <string>
#include <vector>

namespace quillframe {

constexpr const char* kRegisterUsage = "quillframe register|unregister [--module PATH] [--registry FILE]";

// args[0] is "register" or "unregister"; returns the exit status.
int RunRegisterCommand(const std::vector<std::string>& args);

}  // namespace quillframe
