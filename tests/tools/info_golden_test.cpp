// `quillframe info` on the bundled sample, text and --json, compared byte for
// byte with the expected output checked in beside this file, so that every
// change to what info prints is a deliberate one. After such a change (or
// one to the sample or its encoder), regenerate both files from the build
// directory BUILD and review the difference before committing it:
//
//   BUILD/tools/quillframe info BUILD/samples/sample.vex --json > tests/tools/info_sample.golden.json
//   (cd BUILD/samples && ../tools/quillframe info sample.vex) > tests/tools/info_sample.golden.txt
#include <gtest/gtest.h>

#include <string>

#include "fixtures/tool_runner.h"

namespace {

using vex::fixtures::ReadWhole;
using vex::fixtures::ToolRun;

// The text report's first line names the file as given on the command line;
// the expected file names it as run from the samples folder.
constexpr const char* kSampleName = "sample.vex";

std::string Expected(const char* name) { return ReadWhole(std::string(QF_SOURCE_DIR) + "/tests/tools/" + name); }

// The first line where two outputs part, for a readable failure.
std::string FirstDifference(const std::string& expected, const std::string& actual) {
    size_t at = 0;
    while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
    size_t lineStart = expected.rfind('\n', at == 0 ? 0 : at - 1);
    lineStart = lineStart == std::string::npos || at == 0 ? 0 : lineStart + 1;
    auto lineFrom = [&](const std::string& text) {
        if (lineStart >= text.size()) return std::string("<end of output>");
        return text.substr(lineStart, text.find('\n', lineStart) - lineStart);
    };
    return "expected: " + lineFrom(expected) + "\nactual:   " + lineFrom(actual) +
           "\n(regenerate the expected files as the comment at the top of this test says)";
}

class InfoGolden : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(temp_.ok()); }
    ToolRun Info(std::vector<std::string> args) {
        args.insert(args.begin(), {"info", QF_SAMPLE_PATH});
        return vex::fixtures::RunTool(QF_TOOL_PATH, args, temp_.path());
    }
    vex::fixtures::TempDir temp_{"qf-info-golden"};
};

TEST_F(InfoGolden, JsonMatchesTheExpectedFile) {
    const ToolRun run = Info({"--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::string expected = Expected("info_sample.golden.json");
    ASSERT_FALSE(expected.empty());
    EXPECT_TRUE(run.out == expected) << FirstDifference(expected, run.out);
}

TEST_F(InfoGolden, TextMatchesTheExpectedFile) {
    ToolRun run = Info({});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::string given = std::string("file: ") + QF_SAMPLE_PATH + " (";
    ASSERT_EQ(run.out.compare(0, given.size(), given), 0) << run.out.substr(0, 200);
    run.out.replace(0, given.size(), std::string("file: ") + kSampleName + " (");
    const std::string expected = Expected("info_sample.golden.txt");
    ASSERT_FALSE(expected.empty());
    EXPECT_TRUE(run.out == expected) << FirstDifference(expected, run.out);
}

}  // namespace
