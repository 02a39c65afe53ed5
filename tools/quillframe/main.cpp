// quillframe: command-line tool over the scene file reader.
#include <cstdio>
#include <string>
#include <vector>

#include "arguments.h"
#include "convert_command.h"
#include "exit_codes.h"
#include "info_command.h"
#include "register_command.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // The host commands parse their own arguments.
    if (!args.empty() && args[0] == "convert") return quillframe::RunConvertCommand(args);
    if (!args.empty() && (args[0] == "register" || args[0] == "unregister"))
        return quillframe::RunRegisterCommand(args);
    quillframe::Arguments parsed = quillframe::ParseArguments(args);
    switch (parsed.command) {
    case quillframe::Arguments::Command::Help:
        std::printf("%s\n", quillframe::kUsage);
        return quillframe::kExitOk;
    case quillframe::Arguments::Command::Info:
        return quillframe::RunInfo(parsed.info);
    case quillframe::Arguments::Command::Invalid:
        break;
    }
    std::fprintf(stderr, "quillframe: %s\n%s\n", parsed.problem.c_str(), quillframe::kUsage);
    return quillframe::kExitUsage;
}
