// `quillframe convert SOURCE -o OUT [--quality Q] [--no-autoscale]
// [--module PATH] [--timeout SECONDS]`: a host of the transform module. It
// creates the transform, gives it a site with our DirectDraw and Retained
// Mode, sets DXTquality, DXTAutoScale and DXTurl (SOURCE: a path or an
// http, https or file URL), pumps the download's notifications and executes
// while the generation id moves, until the scene is complete, then writes
// the output mesh builder to OUT by its extension (.gltf, .glb, .obj, .ply).
#pragma once

#include <string>
#include <vector>

namespace quillframe {

constexpr const char* kConvertUsage =
    "quillframe convert SOURCE -o OUT [--quality Q] [--no-autoscale] [--module PATH] [--timeout SECONDS]";

enum class OutputFormat { Gltf, Glb, Obj, Ply };

struct ConvertOptions {
    std::string source;
    std::string output;
    OutputFormat format = OutputFormat::Glb;
    float quality = 1.0f;
    bool autoScale = true;
    std::string modulePath;  // empty: the usual places
    int timeoutSeconds = 600;
};

// args[0] is "convert". False with a one-line reason.
bool ParseConvertArguments(const std::vector<std::string>& args, ConvertOptions* options, std::string* problem);

// Runs the command; returns the exit status.
int RunConvert(const ConvertOptions& options);

// Parses and runs; usage errors exit with kExitUsage.
int RunConvertCommand(const std::vector<std::string>& args);

}  // namespace quillframe
