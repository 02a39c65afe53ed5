#include "arguments.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace quillframe {

namespace {

Arguments Invalid(std::string problem) {
    Arguments parsed;
    parsed.command = Arguments::Command::Invalid;
    parsed.problem = std::move(problem);
    return parsed;
}

bool IsOption(const std::string& arg) { return arg.size() > 1 && arg[0] == '-'; }

// info FILE [--json] [--geometry] [--position N] [--slice N], options on either side of the file.
Arguments ParseInfo(const std::vector<std::string>& args) {
    Arguments parsed;
    parsed.command = Arguments::Command::Info;
    bool havePath = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--json") {
            if (parsed.info.json) return Invalid("--json given twice");
            parsed.info.json = true;
        } else if (arg == "--geometry") {
            if (parsed.info.geometry) return Invalid("--geometry given twice");
            parsed.info.geometry = true;
        } else if (arg == "--position") {
            if (parsed.info.position) return Invalid("--position given twice");
            int32_t n = 0;
            if (i + 1 >= args.size() || !ParseInt32(args[i + 1], n)) return Invalid("--position needs an integer");
            parsed.info.position = n;
            ++i;
        } else if (arg == "--slice") {
            if (parsed.info.slice) return Invalid("--slice given twice");
            int32_t n = 0;
            if (i + 1 >= args.size() || !ParseInt32(args[i + 1], n) || n < 1)
                return Invalid("--slice needs a positive integer");
            parsed.info.slice = n;
            ++i;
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
    if (parsed.info.position && !parsed.info.geometry) return Invalid("--position needs --geometry");
    return parsed;
}

} // namespace

bool ParseInt32(const std::string& text, int32_t& value) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    long long parsed = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || parsed < INT32_MIN || parsed > INT32_MAX) return false;
    value = static_cast<int32_t>(parsed);
    return true;
}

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
