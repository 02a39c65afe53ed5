/*
 * Turns the words after the program name into one Arguments value, and holds the two help texts.
 * ParseArguments picks the command from args[0] and hands info to ParseInfo, which walks the
 * remaining words once and reads numbers through OptionValue and ClassifyInt32. Nothing is printed
 * here: a wrong command line comes back as Command::Invalid with the reason in problem. The first
 * problem met ends the parse, so one call reports one problem.
 */
#include "arguments.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace quillframe {

// The extern declaration in the header gives this constant external linkage; a const at namespace
// scope would otherwise be private to its source file.
const char* const kMainHelp =
    "quillframe - look inside streamed 3D scene files (.vex, .qfx)\n"
    "\n"
    "usage: quillframe COMMAND [OPTIONS]\n"
    "\n"
    "commands:\n"
    "  info FILE      show what a scene file holds: its structure, objects,\n"
    "                 textures and any damage (quillframe info --help)\n"
    "  help [COMMAND] show this help, or a command's\n"
    "\n"
    "options:\n"
    "  -h, --help     show this help\n"
    "  --version      show the version\n"
    "\n"
    "exit codes:\n"
    "  0  done\n"
    "  1  the file cannot be opened or read, or is not a scene\n"
    "  2  wrong arguments\n"
    "  3  the output could not be written\n"
    "  4  (info --strict) parts of the file were damaged\n";

// ParseInfo enforces part of what this text promises: --slice takes 1 or more, and --position is
// refused without --geometry. Change the text and the parser together.
const char* const kInfoHelp =
    "usage: quillframe info FILE [--json] [--geometry] [--position N] [--slice N] [--strict]\n"
    "\n"
    "Reads the scene file FILE (\"-\" reads standard input; an http://,\n"
    "https:// or file:// URL is downloaded first) as a stream, the\n"
    "way a viewer does while it downloads, and prints what it holds: the\n"
    "file's records, every object (mesh) with its face and vertex counts\n"
    "from the coarsest to the full level of detail, the textures, and any\n"
    "damage found. A damaged part does not stop the reading: the rest of\n"
    "the scene is still shown.\n"
    "\n"
    "options:\n"
    "  --json          print the report as one JSON object; damage entries\n"
    "                  keep the reader's own place (\"where\") and text (\"what\")\n"
    "  --geometry      also print every object's positions and triangles, and\n"
    "                  its surface data (texture coordinates, colours,\n"
    "                  materials, normals, transform)\n"
    "  --position N    with --geometry: show the objects at refinement level N\n"
    "                  (0 is the coarsest; levels beyond an object's last are\n"
    "                  shown at its last, with a note on standard error);\n"
    "                  default: the full level\n"
    "  --slice N       hand the file to the reader N bytes at a time (as a slow\n"
    "                  download would); the report does not change\n"
    "  --strict        exit with status 4 when parts of the file were damaged\n"
    "  -h, --help      show this help\n"
    "\n"
    "exit codes:\n"
    "  0  the file was read (damaged parts allowed unless --strict)\n"
    "  1  the file cannot be opened or read, or is not a scene\n"
    "  2  wrong arguments\n"
    "  3  the report could not be written (for example, the disk is full)\n"
    "  4  --strict was given and parts of the file were damaged\n";

namespace {

// infoUsage defaults to true because ParseInfo is the main caller; ParseArguments passes false for
// problems with the command word itself.
Arguments Invalid(std::string problem, bool infoUsage = true) {
    Arguments parsed;
    parsed.command = Arguments::Command::Invalid;
    parsed.problem = std::move(problem);
    parsed.infoUsage = infoUsage;
    return parsed;
}

Arguments Simple(Arguments::Command command) {
    Arguments parsed;
    parsed.command = command;
    return parsed;
}

// A lone "-" has size 1 and so is not an option, which lets it through as the FILE that means
// standard input.
bool IsOption(const std::string& arg) { return arg.size() > 1 && arg[0] == '-'; }
bool IsHelp(const std::string& arg) { return arg == "--help" || arg == "-h"; }

enum class IntParse { Ok, NotAnInteger, OutOfRange };

// A whole decimal 32-bit integer, optionally signed.
IntParse ClassifyInt32(const std::string& text, int32_t& value) {
    if (text.empty()) return IntParse::NotAnInteger;
    errno = 0;
    char* end = nullptr;
    long long parsed = std::strtoll(text.c_str(), &end, 10);
    // Trailing text is tested before the range, so "12x" and "99999999999x" are both reported as
    // not whole numbers, while "99999999999" alone is out of range.
    if (*end != '\0' || end == text.c_str()) return IntParse::NotAnInteger;
    // strtoll reports overflow of long long only through errno, which is why errno is cleared
    // before the call. Values that fit long long but not 32 bits are caught by the two
    // comparisons.
    if (errno == ERANGE || parsed < INT32_MIN || parsed > INT32_MAX) return IntParse::OutOfRange;
    value = static_cast<int32_t>(parsed);
    return IntParse::Ok;
}

// The value after an option: a problem text, or empty when it was read.
std::string OptionValue(const std::vector<std::string>& args, size_t& i, int32_t& value, bool positive) {
    // Keeps naming the option in the messages after i has moved on to its value.
    const std::string& option = args[i];
    if (i + 1 >= args.size()) return option + " needs a number after it";
    // Moves the caller's index onto the value, so the caller's own ++i then steps past it. The
    // next word is taken whatever it looks like: "--position -1" reads -1, and "--slice --help"
    // complains about "--help" instead of showing help.
    const std::string& text = args[++i];
    switch (ClassifyInt32(text, value)) {
    case IntParse::NotAnInteger:
        return option + " needs a whole number, not \"" + text + "\"";
    case IntParse::OutOfRange:
        return option + " " + text + " is out of range (" + (positive ? "1" : std::to_string(INT32_MIN)) + " to " +
               std::to_string(INT32_MAX) + ")";
    case IntParse::Ok:
        break;
    }
    // Zero and negative numbers fit 32 bits and pass the classification, so "--slice 0" is turned
    // away only here.
    if (positive && value < 1) return option + " needs a positive number, not " + text;
    return "";
}

// info FILE [options], options on either side of the file.
Arguments ParseInfo(const std::vector<std::string>& args) {
    Arguments parsed;
    parsed.command = Arguments::Command::Info;
    InfoOptions& o = parsed.info;
    bool havePath = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Help wins over whatever follows it, but not over a problem found earlier: "info --bad
        // --help" reports the unknown option.
        if (IsHelp(arg)) return Simple(Arguments::Command::InfoHelp);
        // Sets a switch that was still off, and returns false when it was already on, which is how
        // a repeated switch is noticed.
        auto flag = [&](bool& value) {
            if (value) return false;
            value = true;
            return true;
        };
        if (arg == "--json" || arg == "--geometry" || arg == "--strict") {
            bool& value = arg == "--json" ? o.json : arg == "--geometry" ? o.geometry : o.strict;
            if (!flag(value)) return Invalid(arg + " given twice");
        } else if (arg == "--position" || arg == "--slice") {
            std::optional<int32_t>& target = arg == "--position" ? o.position : o.slice;
            // The optional tells "not given" from a given 0, so a second --position is refused
            // even after "--position 0".
            if (target) return Invalid(arg + " given twice");
            int32_t n = 0;
            std::string problem = OptionValue(args, i, n, arg == "--slice");
            if (!problem.empty()) return Invalid(problem);
            target = n;
        } else if (IsOption(arg)) {
            return Invalid("unknown option " + arg);
        } else if (havePath) {
            // havePath, not an empty path, marks that FILE was seen, so an empty argument counts
            // as a FILE too.
            return Invalid("more than one FILE (" + o.path + " and " + arg + ")");
        } else {
            o.path = arg;
            havePath = true;
        }
    }
    if (!havePath) return Invalid("missing FILE (a scene file, or - for standard input)");
    // Tested after the loop so that --position may stand before --geometry on the command line.
    if (o.position && !o.geometry) return Invalid("--position needs --geometry");
    return parsed;
}

} // namespace

bool ParseInt32(const std::string& text, int32_t& value) { return ClassifyInt32(text, value) == IntParse::Ok; }

// Expects the command in args[0], with the program name already removed. Words after --help, -h or
// --version are ignored; info alone goes on to read options.
Arguments ParseArguments(const std::vector<std::string>& args) {
    if (args.empty()) return Invalid("missing command", false);
    const std::string& command = args[0];
    if (IsHelp(command)) return Simple(Arguments::Command::Help);
    if (command == "help") {
        if (args.size() == 1) return Simple(Arguments::Command::Help);
        if (args[1] == "info" && args.size() == 2) return Simple(Arguments::Command::InfoHelp);
        return Invalid("no help for " + args[1], false);
    }
    if (command == "--version") return Simple(Arguments::Command::Version);
    if (command == "info") return ParseInfo(args);
    return Invalid("unknown command " + command, false);
}

} // namespace quillframe
