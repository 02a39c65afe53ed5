/*
 * Parses the command line, points the registry layer at the chosen file, loads the transform
 * module and calls its own register or unregister entry. Wrong arguments end with the usage
 * status, a failed load or registration with the general failure status.
 */
#include "register_command.h"

#include <cstdio>

#include "dxt_module.h"
#include "exit_codes.h"
#include "platform/registry.h"

namespace quillframe {

namespace {

struct RegisterOptions {
    bool unregister = false;
    std::string modulePath;
    std::string registryPath;
};

// Needs args[0] to exist, since it picks the direction. A repeated option overwrites the earlier
// value, and the word after an option is taken as its path whatever it looks like. A trailing
// "--module" has no such word and gives "--module needs a path".
bool Parse(const std::vector<std::string>& args, RegisterOptions* options, std::string* problem) {
    options->unregister = args[0] == "unregister";
    for (size_t i = 1; i < args.size(); ++i) {
        const bool hasValue = i + 1 < args.size();
        if (args[i] == "--module" && hasValue) {
            options->modulePath = args[++i];
        } else if (args[i] == "--registry" && hasValue) {
            options->registryPath = args[++i];
        } else {
            *problem = args[i] == "--module" || args[i] == "--registry" ? args[i] + " needs a path"
                                                                        : "unknown argument " + args[i];
            return false;
        }
    }
    return true;
}

}  // namespace

int RunRegisterCommand(const std::vector<std::string>& args) {
    RegisterOptions options;
    std::string problem;
    if (!Parse(args, &options, &problem)) {
        std::fprintf(stderr, "quillframe: %s\nusage: %s\n", problem.c_str(), kRegisterUsage);
        return kExitUsage;
    }
    // Names the file for the module's own copy of the registry layer too.
    if (!options.registryPath.empty()) vex::platform::SetRegistryPath(options.registryPath);
    DxtModule module;
    if (!module.Load(options.modulePath, &problem)) {
        std::fprintf(stderr, "quillframe: %s\n", problem.c_str());
        return kExitFailed;
    }
    // The registry path must be set by now, because this call does the writing.
    const vex::platform::HRESULT hr = options.unregister ? module.Unregister() : module.Register();
    const char* verb = options.unregister ? "unregister" : "register";
    if (vex::platform::FAILED(hr)) {
        std::fprintf(stderr, "quillframe: cannot %s %s: %s\n", verb, module.path().c_str(), DescribeHresult(hr).c_str());
        return kExitFailed;
    }
    // Adding "ed" to the verb gives "registered" or "unregistered".
    std::printf("%sed %s in %s\n", verb, module.path().c_str(), vex::platform::RegistryPath().c_str());
    return kExitOk;
}

}  // namespace quillframe
