// quillframe encode as users run it: scene files the reader takes whole,
// several objects in one group, and refusals that leave nothing behind.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "fixtures/tool_runner.h"

namespace vex {
namespace {

using fixtures::RunTool;
using fixtures::TempDir;
using fixtures::ToolRun;

// The trailing slash is needed because model paths are built by plain concatenation, as in kModels
// + "OFF/Wuson.off".
const std::string kModels = "/usr/share/assimp/models/";

// Any failure of stat counts as absent, not just a missing file.
bool Exists(const std::string& path) {
    struct stat s;
    return stat(path.c_str(), &s) == 0;
}

// A failed run is recorded without stopping the test, and parsing runs with exceptions off, so bad
// output comes back as a discarded value. Callers must therefore assert is_object() before they
// index the result.
nlohmann::json Info(const std::string& file, const std::string& dir, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"info", file, "--json"};
    args.insert(args.end(), extra.begin(), extra.end());
    ToolRun run = RunTool(QF_TOOL_PATH, args, dir);
    EXPECT_EQ(run.status, 0) << run.err;
    return nlohmann::json::parse(run.out, nullptr, false);
}

TEST(EncodeCommand, SeveralInputsBecomeOneGroupAfterTheBox) {
    TempDir dir("qf-encode");
    ASSERT_TRUE(dir.ok());
    const std::string out = dir.path() + "/scene.vex";
    // All three modes write to the same path, so the second and third pass also show that an
    // existing output is replaced.
    for (const char* mplex : {"0", "1", "2"}) {
        SCOPED_TRACE(mplex);
        ToolRun run = RunTool(QF_TOOL_PATH,
                              {"encode", kModels + "OFF/Wuson.off", kModels + "PLY/cube.ply", "-o", out, "--mplex", mplex,
                               "--records-per-chunk", "5"},
                              dir.path());
        ASSERT_EQ(run.status, 0) << run.err;
        nlohmann::json info = Info(out, dir.path());
        ASSERT_TRUE(info.is_object());
        EXPECT_TRUE(info["errors"].empty()) << info["errors"].dump();
        ASSERT_EQ(info["meshes"].size(), 2u);
        const std::string dump = info["tags"].dump();
        // The tag list is searched as text. If "bbox" were absent, find would return npos, the
        // largest value, and the comparison would fail.
        EXPECT_LT(dump.find("\"bbox\""), dump.find("\"umf\"")) << dump;
    }
}

TEST(EncodeCommand, WrappedFileReadsLikeThePlainOne) {
    TempDir dir("qf-encode");
    ASSERT_TRUE(dir.ok());
    const std::string plain = dir.path() + "/plain.vex", wrapped = dir.path() + "/wrapped.x";
    ASSERT_EQ(RunTool(QF_TOOL_PATH, {"encode", kModels + "OBJ/spider.obj", "-o", plain}, dir.path()).status, 0);
    ASSERT_EQ(RunTool(QF_TOOL_PATH, {"encode", kModels + "OBJ/spider.obj", "-o", wrapped, "--x"}, dir.path()).status, 0);
    // Both files are read with the same options, so a difference in the meshes can only come from
    // how they were written. Other parts of the report are free to differ.
    nlohmann::json a = Info(plain, dir.path(), {"--geometry"}), b = Info(wrapped, dir.path(), {"--geometry"});
    ASSERT_TRUE(a.is_object() && b.is_object());
    EXPECT_EQ(a["meshes"], b["meshes"]);
    EXPECT_EQ(fixtures::ReadWhole(wrapped).compare(0, 4, "xof "), 0);
}

TEST(EncodeCommand, RefusalsAreOneLineAndLeaveNoOutput) {
    TempDir dir("qf-encode");
    ASSERT_TRUE(dir.ok());
    const std::string out = dir.path() + "/never.vex";
    // Status 2 goes with command lines that are refused as such: a missing input or output, a
    // value out of range, an unknown option. Status 1 goes with well-formed commands whose input
    // or output path fails.
    struct Case {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"encode", dir.path() + "/missing.obj", "-o", out}, 1},
        {{"encode", kModels + "OBJ/testpoints.obj", "-o", out}, 1},
        {{"encode", kModels + "OBJ/box.obj"}, 2},
        {{"encode", "-o", out}, 2},
        {{"encode", kModels + "OBJ/box.obj", "-o", out, "--bits", "0"}, 2},
        {{"encode", kModels + "OBJ/box.obj", "-o", out, "--mplex", "3"}, 2},
        {{"encode", kModels + "OBJ/box.obj", "-o", out, "--base-faces", "2"}, 2},
        {{"encode", kModels + "OBJ/box.obj", "-o", out, "--frobnicate"}, 2},
        {{"encode", kModels + "OBJ/box.obj", "-o", dir.path() + "/no/such/dir/x.vex"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        ToolRun run = RunTool(QF_TOOL_PATH, c.args, dir.path());
        EXPECT_EQ(run.status, c.status) << run.err;
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test.
        EXPECT_EQ(run.err.rfind("quillframe encode: ", 0), 0u) << run.err;
        if (c.status == 1) {
            // The first newline must also be the last character. Empty text would pass here, as
            // both sides become npos, but the prefix check above has already failed it.
            EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
        }
        // No case may create this path, so one check serves the whole loop, including the case
        // that names a different output.
        EXPECT_FALSE(Exists(out));
    }
}

} // namespace
} // namespace vex
