// Command-line parsing of the quillframe tool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillframe {

constexpr const char* kUsage =
    "usage: quillframe info FILE [--json] [--geometry] [--position N] [--slice N]\n"
    "       quillframe convert SOURCE -o OUT [--quality Q] [--no-autoscale] [--module PATH] [--timeout SECONDS]\n"
    "       quillframe register|unregister [--module PATH] [--registry FILE]";

struct InfoOptions {
    std::string path;
    bool json = false;
    // Every mesh's positions and faces, at the level of `position` (the
    // newest record when not given).
    bool geometry = false;
    std::optional<int32_t> position;
    // The file goes into the streamed file's pipe in slices of this many
    // bytes from a thread of its own (the whole file at once when not given).
    std::optional<int32_t> slice;
};

struct Arguments {
    enum class Command { Help, Info, Invalid };
    Command command = Command::Invalid;
    InfoOptions info;
    std::string problem;  // why the arguments are invalid
};

Arguments ParseArguments(const std::vector<std::string>& args);

} // namespace quillframe
