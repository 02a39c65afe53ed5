// Command-line parsing of the quillframe tool.
#pragma once

#include <string>
#include <vector>

namespace quillframe {

constexpr const char* kUsage = "usage: quillframe info FILE [--json]";

struct InfoOptions {
    std::string path;
    bool json = false;
};

struct Arguments {
    enum class Command { Help, Info, Invalid };
    Command command = Command::Invalid;
    InfoOptions info;
    std::string problem;  // why the arguments are invalid
};

Arguments ParseArguments(const std::vector<std::string>& args);

} // namespace quillframe
