// quillframe encode INPUT... -o OUT: writes the meshes of model files as a
// progressive scene file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quillframe {

constexpr const char* kEncodeUsage =
    "usage: quillframe encode INPUT... -o OUT [--base-faces N] [--bits N] [--normals angle|explicit] [--no-normals] [--mplex 0|1|2] [--x] "
    "[--records-per-chunk N]";

struct EncodeOptions {
    std::vector<std::string> inputs;
    std::string output;
    int32_t baseFaces = -1;  // all objects together; < 0: about 1% of each
    int32_t bits = 14;
    bool normals = true;
    bool explicitNormals = false;  // the input's own normals where it has them
    int32_t mplex = 1;
    bool xWrapper = false;
    int32_t recordsPerChunk = 64;
};

// args[0] is "encode". false with a one-line problem on bad arguments.
bool ParseEncode(const std::vector<std::string>& args, EncodeOptions& options, std::string& problem);

// Parses, encodes, writes; returns the exit code.
int RunEncode(const std::vector<std::string>& args);

} // namespace quillframe
