// quillframe: command-line tool over the scene file reader.
#include <cstdio>
#include <string>
#include <vector>

#include <quillframe/quillframe.h>

#include "arguments.h"
#include "convert_command.h"
#include "encode_command.h"
#include "exit_codes.h"
#include "info_command.h"
#include "register_command.h"
#include "view_command.h"

namespace {

// Prints text on stdout; kExitOutput when it could not be written.
int PrintOut(const char* text) {
    std::fputs(text, stdout);
    // fputs may only fill the buffer, so success is judged after the flush, when an error such as
    // a full disk shows up. ferror also catches a failure of the fputs itself.
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? quillframe::kExitOk : quillframe::kExitOutput;
}

} // namespace

int main(int argc, char** argv) {
    // The program name is dropped, so args[0] is the command. It may be missing, hence the empty
    // tests below.
    std::vector<std::string> args(argv + 1, argv + argc);
    // The host commands parse their own arguments.
    if (!args.empty() && args[0] == "convert") return quillframe::RunConvertCommand(args);
    if (!args.empty() && (args[0] == "register" || args[0] == "unregister"))
        return quillframe::RunRegisterCommand(args);
    if (!args.empty() && args[0] == "encode") return quillframe::RunEncode(args);
    if (!args.empty() && args[0] == "view") return quillframe::RunView(args);
    quillframe::Arguments parsed = quillframe::ParseArguments(args);
    switch (parsed.command) {
    case quillframe::Arguments::Command::Help:
        return PrintOut(quillframe::kMainHelp);
    case quillframe::Arguments::Command::InfoHelp:
        return PrintOut(quillframe::kInfoHelp);
    case quillframe::Arguments::Command::Version:
        // The temporary string lives until PrintOut has returned, so the pointer stays valid.
        return PrintOut((std::string("quillframe ") + quillframe::version() + "\n").c_str());
    case quillframe::Arguments::Command::Info:
        return quillframe::RunInfo(parsed.info);
    case quillframe::Arguments::Command::Invalid:
        break;
    }
    // infoUsage picks the help to point to: "quillframe info --help" when it is set, "quillframe
    // --help" otherwise.
    std::fprintf(stderr, "quillframe: %s\n%s\nTry 'quillframe %s--help' for more.\n", parsed.problem.c_str(),
                 quillframe::kUsage, parsed.infoUsage ? "info " : "");
    return quillframe::kExitUsage;
}
