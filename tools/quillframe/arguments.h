// Command-line parsing and help texts of the quillframe tool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillframe {

constexpr const char* kUsage =
    "usage: quillframe info FILE [--json] [--geometry] [--position N] [--slice N] [--strict]\n"
    "       quillframe convert SOURCE -o OUT [--quality Q] [--no-autoscale] [--module PATH] [--timeout SECONDS]\n"
    "       quillframe register|unregister [--module PATH] [--registry FILE]\n"
    "       quillframe view SOURCE [--port N] [--throttle BYTES_PER_S] [--no-open] | --export DIR SOURCE...";

// `quillframe --help`: the commands, the general options and the exit codes.
extern const char* const kMainHelp;
// `quillframe info --help`: every option of info and the exit codes.
extern const char* const kInfoHelp;

struct InfoOptions {
    std::string path;  // "-" for standard input
    bool json = false;
    // Every mesh's positions and faces, at the level of `position` (the
    // newest record when not given).
    bool geometry = false;
    std::optional<int32_t> position;
    // The file goes to the reader in pieces of this many bytes.
    std::optional<int32_t> slice;
    // Exit with kExitProblems when the file had damaged parts.
    bool strict = false;
};

struct Arguments {
    enum class Command { Help, InfoHelp, Version, Info, Invalid };
    Command command = Command::Invalid;
    InfoOptions info;
    std::string problem;  // why the arguments are invalid
    bool infoUsage = false;  // the problem is about the info command's arguments
};

Arguments ParseArguments(const std::vector<std::string>& args);

// A whole decimal 32-bit integer, optionally signed.
bool ParseInt32(const std::string& text, int32_t& value);

} // namespace quillframe
