// `quillframe info` over URLs: a slow HTTP download and a file:// URL report
// exactly what the local file does; failing downloads give one line and exit 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fixtures/slow_http_server.h"
#include "fixtures/tool_runner.h"

namespace {

using vex::fixtures::ReadWhole;
using vex::fixtures::SlowHttpResponse;
using vex::fixtures::SlowHttpServer;
using vex::fixtures::ToolRun;

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

class InfoUrl : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes gtest skip the test body, so no tool run starts without a
    // working temporary directory.
    void SetUp() override { ASSERT_TRUE(temp_.ok()); }
    ToolRun Info(const std::string& source) {
        return vex::fixtures::RunTool(QF_TOOL_PATH, {"info", source, "--json", "--geometry"}, temp_.path());
    }
    vex::fixtures::TempDir temp_{"qf-info-url"};
};

TEST_F(InfoUrl, DownloadsReportWhatTheFileDoes) {
    // The run on the plain path is the reference: its output is compared character for character
    // with both URL runs, so it has to succeed first.
    const ToolRun local = Info(QF_SAMPLE_PATH);
    ASSERT_EQ(local.status, 0) << local.err;
    SlowHttpServer server;
    SlowHttpResponse response;
    response.body = Bytes(ReadWhole(QF_SAMPLE_PATH));
    // Division binds tighter than the bitwise or, so a 10000-byte sample gives 200 | 1 = 201. The
    // or also keeps the size at 1 or more for a sample under 50 bytes.
    response.pieceSize = response.body.size() / 50 | 1;
    response.delayMs = 2;
    server.Serve("/sample.vex", response);
    for (const std::string& source : {server.Url("/sample.vex"), std::string("file://") + QF_SAMPLE_PATH}) {
        const ToolRun run = Info(source);
        ASSERT_EQ(run.status, 0) << source << ": " << run.err;
        EXPECT_EQ(run.out, local.out) << source;
    }
}

TEST_F(InfoUrl, FailingDownloadsGiveOneLineAndExitOne) {
    SlowHttpServer server;
    SlowHttpResponse cut;
    cut.body = Bytes(ReadWhole(QF_SAMPLE_PATH));
    cut.cutAfter = cut.body.size() / 2;
    server.Serve("/cut.vex", cut);
    struct Case {
        std::string source;
        std::string text;
    };
    const Case cases[] = {
        {server.Url("/missing.vex"), "the server has no such file"},
        {server.Url("/cut.vex"), "the download failed"},
        {"http://127.0.0.1:1/scene.vex", "cannot connect"},
        {"ftp://127.0.0.1/scene.vex", "only http, https and file URLs are supported"},
    };
    for (const Case& c : cases) {
        const ToolRun run = Info(c.source);
        EXPECT_EQ(run.status, 1) << c.source;
        EXPECT_EQ(run.out, "") << c.source;
        // The message must name the source as it was given, with the reason directly after it;
        // find leaves room for more text behind the reason.
        EXPECT_NE(run.err.find("quillframe: cannot download " + c.source + ": " + c.text), std::string::npos)
            << c.source << ": " << run.err;
        // Counting newlines holds the whole error output to one line, so a second line of any kind
        // fails the case.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
}

} // namespace
