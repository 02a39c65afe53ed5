#include "arguments.h"

namespace quillframe {

namespace {

Arguments Invalid(std::string problem) {
    Arguments parsed;
    parsed.command = Arguments::Command::Invalid;
    parsed.problem = std::move(problem);
    return parsed;
}

bool IsOption(const std::string& arg) { return arg.size() > 1 && arg[0] == '-'; }

// info FILE [--json], the option on either side of the file.
Arguments ParseInfo(const std::vector<std::string>& args) {
    Arguments parsed;
    parsed.command = Arguments::Command::Info;
    bool havePath = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--json") {
            if (parsed.info.json) return Invalid("--json given twice");
            parsed.info.json = true;
        } else if (IsOption(arg)) {
            return Invalid("unknown option " + arg);
        } else if (havePath) {
            return Invalid("more than one FILE");
        } else {
            parsed.info.path = arg;
            havePath = true;
        }
    }
    if (!havePath) return Invalid("missing FILE");
    return parsed;
}

} // namespace

Arguments ParseArguments(const std::vector<std::string>& args) {
    if (args.empty()) return Invalid("missing command");
    const std::string& command = args[0];
    if (command == "--help" || command == "-h" || command == "help") {
        Arguments parsed;
        parsed.command = Arguments::Command::Help;
        return parsed;
    }
    if (command == "info") return ParseInfo(args);
    return Invalid("unknown command " + command);
}

} // namespace quillframe
