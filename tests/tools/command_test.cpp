// The command as a new user meets it: help for every command with its
// options and exit codes, the version, standard input, a full disk, and
// --strict.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fixtures/tool_runner.h"
#include "writer/container_writer.h"

namespace {

using vex::fixtures::ToolRun;
using vex::writer::BitWriter;

// Runs the built tool on small scenes and judges it by exit status and by the text it prints.
// Tool() passes an argument list and returns status, output and errors, while Shell() goes through
// the system shell, for the redirections an argument list cannot express, and returns the status
// alone. Input scenes come from DamagedScene(), whole or cut short, or from plain bytes, and
// Write() puts them in the fixture's temporary folder. The statuses told apart are 0 for success,
// 1 for unreadable input, 2 for usage, 3 for failed output and 4 for damage under --strict.
class Command : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(temp_.ok()); }
    ToolRun Tool(const std::vector<std::string>& args) { return vex::fixtures::RunTool(QF_TOOL_PATH, args, temp_.path()); }
    // Runs a shell command line with the tool's path in front; its status.
    int Shell(const std::string& rest) {
        int raw = std::system((std::string("'") + QF_TOOL_PATH + "' " + rest).c_str());
        // system() returns a wait status, not the exit code: on Linux an exit with 3 arrives as
        // 768, and WEXITSTATUS turns it back into 3. A shell that could not start or was killed
        // gives -1, which matches no expected status.
        return raw != -1 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::string path = temp_.path() + "/" + name;
        vex::fixtures::WriteWhole(path, bytes);
        return path;
    }
    vex::fixtures::TempDir temp_{"qf-command"};
};

// The root is well formed, but its bounding box holds a single float, four bytes. The scene
// therefore still opens, and the damage shows only when the box is read.
std::vector<uint8_t> DamagedScene() {
    BitWriter w;
    vex::writer::WriteRoot(w, "vex", 0, 0, [](BitWriter& nested) {
        vex::writer::WriteTag(nested, "bbox", [](BitWriter& body) { body.WriteFloat(0.5f); });
    });
    return w.TakeBytes();
}

TEST_F(Command, HelpListsEveryOptionAndTheExitCodes) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"info", "--help"}, {"help", "info"}, {"info", "x", "-h"}}) {
        ToolRun run = Tool(args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        for (const char* option : {"--json", "--geometry", "--position N", "--slice N", "--strict", "exit codes", "standard input"})
            EXPECT_NE(run.out.find(option), std::string::npos) << option;
        // The blanks around each digit tie the match to the column of codes, so a digit inside
        // another number or word does not count.
        for (const char* code : {"  0 ", "  1 ", "  2 ", "  3 ", "  4 "}) EXPECT_NE(run.out.find(code), std::string::npos) << code;
    }
    ToolRun main = Tool({"--help"});
    EXPECT_EQ(main.status, 0);
    EXPECT_NE(main.out.find("info FILE"), std::string::npos);
    EXPECT_NE(main.out.find("--version"), std::string::npos);
    ToolRun version = Tool({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("quillframe 0.", 0), 0u) << version.out;
}

TEST_F(Command, UsageErrorsSayWhatIsWrong) {
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    // No test creates a.vex, so status 2 also shows that arguments are checked before the file is
    // opened. 99999999999 is a whole number too large for 32 bits, which is why its message
    // differs from the one for "two".
    const Case cases[] = {
        {{"info", "a.vex", "--geometry", "--position", "99999999999"}, "--position 99999999999 is out of range"},
        {{"info", "a.vex", "--geometry", "--position", "two"}, "--position needs a whole number, not \"two\""},
        {{"info", "a.vex", "--slice", "0"}, "--slice needs a positive number"},
        {{"info"}, "missing FILE"},
        {{"frobnicate"}, "unknown command frobnicate"},
    };
    for (const Case& c : cases) {
        ToolRun run = Tool(c.args);
        EXPECT_EQ(run.status, 2) << c.says;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("--help"), std::string::npos) << run.err;
    }
}

TEST_F(Command, StandardInputReadsAsTheFile) {
    std::string path = Write("damaged.vex", DamagedScene());
    ToolRun direct = Tool({"info", "--json", path});
    std::string out = temp_.path() + "/stdin.json";
    ASSERT_EQ(Shell("info --json - <'" + path + "' >'" + out + "'"), 0);
    std::string piped = vex::fixtures::ReadWhole(out);
    // The reports must match byte for byte, so one that quoted its source, a path here and "-"
    // there, would fail.
    EXPECT_EQ(piped, direct.out);
}

TEST_F(Command, OutputThatCannotBeWrittenFails) {
    std::string path = Write("damaged.vex", DamagedScene());
    // Every write to /dev/full fails for lack of space. Short output may sit in a buffer until the
    // last flush, so the tool has to notice an error that late.
    EXPECT_EQ(Shell("info '" + path + "' >/dev/full 2>/dev/null"), 3);
    EXPECT_EQ(Shell("--help >/dev/full"), 3);
}

TEST_F(Command, StrictFailsOnDamageAndRefusalsSpeakPlainly) {
    std::string path = Write("damaged.vex", DamagedScene());
    EXPECT_EQ(Tool({"info", path}).status, 0);
    ToolRun strict = Tool({"info", path, "--strict"});
    EXPECT_EQ(strict.status, 4);
    EXPECT_NE(strict.err.find("Bounding box body too short"), std::string::npos) << strict.err;

    std::vector<uint8_t> cut = DamagedScene();
    cut.resize(5);
    ToolRun shortRun = Tool({"info", Write("cut.vex", cut)});
    EXPECT_EQ(shortRun.status, 1);
    EXPECT_NE(shortRun.err.find("ends too early, after 5 bytes"), std::string::npos) << shortRun.err;
    ToolRun empty = Tool({"info", Write("empty.vex", {})});
    EXPECT_NE(empty.err.find("the file is empty"), std::string::npos) << empty.err;
    // The parentheses matter: they make 200 letters, where braces would make a vector of two
    // bytes.
    std::vector<uint8_t> text(200, 'a');
    ToolRun notScene = Tool({"info", Write("text.vex", text)});
    EXPECT_EQ(notScene.status, 1);
    EXPECT_NE(notScene.err.find("not a Quillframe scene"), std::string::npos) << notScene.err;
}

} // namespace
