// `quillframe view`: serves the browser viewer (page, WebAssembly module and
// scenes) on 127.0.0.1, or writes it as a static site with --export.
#pragma once

#include <string>
#include <vector>

namespace quillframe {

constexpr const char* kViewUsage =
    "usage: quillframe view SOURCE [--port N] [--throttle BYTES_PER_S] [--no-open]\n"
    "       quillframe view --export DIR SOURCE...";

// args[0] is "view"; returns the exit code.
int RunView(const std::vector<std::string>& args);

}  // namespace quillframe
