// Runs the built `quillframe info` on files written here and checks its
// output, its messages and its exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fixtures/jpeg_fixture.h"
#include "fixtures/tool_runner.h"
#include "writer/container_writer.h"
#include "writer/group_writer.h"
#include "writer/texture_writer.h"

namespace {

using Json = nlohmann::json;
using vex::writer::BitWriter;

using vex::fixtures::ToolRun;

class InfoTool : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp_.ok());
        dir_ = temp_.path();
    }

    std::string WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::string path = dir_ + "/" + name;
        vex::fixtures::WriteWhole(path, bytes);
        return path;
    }

    ToolRun Tool(const std::vector<std::string>& args) { return vex::fixtures::RunTool(QF_TOOL_PATH, args, dir_); }

    vex::fixtures::TempDir temp_{"qf-info"};
    std::string dir_;
};

vex::Box UnitBox() {
    vex::Box box;
    box.minimum = vex::Set(-1, -1, -1);
    box.maximum = vex::Set(1, 1, 1);
    return box;
}

// The defaults give a root the tool accepts. Changing one argument leaves the rest of the scene
// intact, so the refusal tests depend on the root header alone.
std::vector<uint8_t> BoxScene(const char* signature = "vex", uint32_t version = 0, uint32_t flags = 0) {
    BitWriter w;
    vex::writer::WriteRoot(w, signature, version, flags,
                           [](BitWriter& nested) { vex::writer::WriteBBox(nested, UnitBox()); });
    return w.TakeBytes();
}

// A root whose nested level is a bounding box cut short by its length.
std::vector<uint8_t> DamagedScene() {
    BitWriter w;
    vex::writer::WriteRoot(w, "vex", 0, 0, [](BitWriter& nested) {
        // One float is 32 bits, where a box needs six coordinates. The tag's length matches its
        // short body, so the tree can still be read and just the box is bad.
        vex::writer::WriteTag(nested, "bbox", [](BitWriter& body) { body.WriteFloat(0.5f); });
    });
    return w.TakeBytes();
}

int Lines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

TEST_F(InfoTool, PrintsTreeAndErrors) {
    ToolRun run = Tool({"info", WriteFile("damaged.vex", DamagedScene())});
    // A damaged tag is not a failed run: the status is 0, the tree shows the bbox with its stored
    // length, and the error belongs to the report on standard output, not to standard error.
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("root: vex, version 0, flags 0\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\n  vex ("), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\n    bbox (32 bits)\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("  RFIBBoxPlug: Bounding box body too short\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");
}

TEST_F(InfoTool, JsonShape) {
    BitWriter w;
    // Flags 1 is accepted under "qfx", while the same value under "vex" is refused in
    // RefusedRootsExitOne.
    vex::writer::WriteRoot(w, "qfx", 0, 1, [](BitWriter& nested) { vex::writer::WriteRawTag(nested, "note"); });
    ToolRun run = Tool({"info", "--json", WriteFile("note.qfx", w.TakeBytes())});
    ASSERT_EQ(run.status, 0) << run.err;
    Json report = Json::parse(run.out);
    EXPECT_EQ(report["root"], (Json{{"name", "qfx"}, {"version", 0}, {"flags", 1}}));
    EXPECT_EQ(report["lastErrorCode"], 0);
    EXPECT_EQ(report["errors"], Json::array());
    Json note = {{"name", "note"}, {"bits", 0}, {"children", Json::array()}};
    ASSERT_EQ(report["tags"].size(), 1u);
    EXPECT_EQ(report["tags"][0]["name"], "qfx");
    EXPECT_EQ(report["tags"][0]["children"], Json::array({note}));

    ToolRun damaged = Tool({"info", WriteFile("damaged.vex", DamagedScene()), "--json"});
    ASSERT_EQ(damaged.status, 0);
    EXPECT_EQ(Json::parse(damaged.out)["errors"],
              Json::array({{{"where", "RFIBBoxPlug"}, {"what", "Bounding box body too short"}}}));
    EXPECT_EQ(Json::parse(damaged.out)["tags"][0]["children"][0]["bits"], 32);
}

// A texture map's name is whatever bytes the file holds.
TEST_F(InfoTool, JsonShowsNamesThatAreNotUtf8WithReplacementCharacters) {
    vex::writer::TextureMapHeader header;
    // 0xB2 is a UTF-8 continuation byte with nothing to continue, and 0xFF occurs nowhere in
    // UTF-8. The V ends the first hex escape, since it is not a hex digit.
    header.name = "\xB2V\xFF";
    const std::vector<uint8_t> jpeg = vex::fixtures::MakeJpeg(vex::fixtures::JpegSpec());
    BitWriter w;
    vex::writer::WriteRoot(w, "vex", 0, 0, [&](BitWriter& nested) {
        vex::writer::WriteGroup(nested, {vex::writer::MakeMember("txm", [&](BitWriter& body) {
                                    vex::writer::WriteTextureMapBody(body, header, jpeg);
                                })});
    });
    ToolRun run = Tool({"info", "--json", WriteFile("names.vex", w.TakeBytes())});
    EXPECT_EQ(run.status, 0) << run.err;
    Json report = Json::parse(run.out);
    ASSERT_EQ(report["textures"].size(), 1u) << run.out;
    // Each bad byte becomes one U+FFFD, which is EF BF BD in UTF-8, and the V between them stays.
    EXPECT_EQ(report["textures"][0]["name"], "\xEF\xBF\xBDV\xEF\xBF\xBD");
}

// Nor can a name break the text output's lines or reach a terminal as
// control sequences.
TEST_F(InfoTool, TextEscapesNamesThatAreNotPrintable) {
    vex::writer::TextureMapHeader header;
    // Holds an escape sequence that clears a terminal, a quote, a backslash and a newline, which
    // between them could break the line or its quoting.
    header.name = "a\x1b[2J\"\\\n";
    const std::vector<uint8_t> jpeg = vex::fixtures::MakeJpeg(vex::fixtures::JpegSpec());
    BitWriter w;
    vex::writer::WriteRoot(w, "vex", 0, 0, [&](BitWriter& nested) {
        vex::writer::WriteGroup(nested, {vex::writer::MakeMember("txm", [&](BitWriter& body) {
                                    vex::writer::WriteTextureMapBody(body, header, jpeg);
                                })});
    });
    ToolRun run = Tool({"info", WriteFile("names.vex", w.TakeBytes())});
    EXPECT_EQ(run.status, 0) << run.err;
    // Control characters come out as \x and two hex digits, the quote and the backslash with a
    // backslash before them. 16 x 16 is the size of a default JpegSpec.
    EXPECT_NE(run.out.find("  0 \"a\\x1b[2J\\\"\\\\\\x0a\": 16 x 16"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
}

TEST_F(InfoTool, XWrappedSceneReadsAsTheBareOne) {
    BitWriter scene;
    // BoxScene builds the same bytes on each call, so the size of the second copy fits the first.
    // The pointer is into a temporary that lives until the end of this statement.
    scene.AppendBits(BoxScene().data(), static_cast<int64_t>(BoxScene().size()) * 8);
    ToolRun bare = Tool({"info", "--json", WriteFile("bare.vex", BoxScene())});
    ToolRun wrapped = Tool({"info", "--json", WriteFile("wrapped.x", vex::writer::WrapInXFile(scene))});
    ASSERT_EQ(wrapped.status, 0) << wrapped.err;
    // The whole reports are compared, so nothing of the wrapper may show in the JSON.
    EXPECT_EQ(Json::parse(wrapped.out), Json::parse(bare.out));
}

TEST_F(InfoTool, RefusedRootsExitOne) {
    struct Case {
        std::vector<uint8_t> bytes;
        int32_t code;
        std::string what;
        // Whether the report still shows the root: a wrong signature gives none, while a refused
        // version or flags value comes with the header that was read.
        bool hasRoot;
    };
    // A known tag name is still no root signature, and flags 1 is refused with the same code and
    // message as version 1.
    const Case cases[] = {
        {BoxScene("umf"), 1, "Bad file signature", false},
        {BoxScene("vex", 1), 2, "version too new", true},
        {BoxScene("vex", 0, 1), 2, "version too new", true},
    };
    for (const Case& c : cases) {
        std::string path = WriteFile("refused", c.bytes);
        ToolRun text = Tool({"info", path});
        EXPECT_EQ(text.status, 1) << c.what;
        EXPECT_EQ(Lines(text.err), 1) << text.err;
        EXPECT_NE(text.err.find(c.what), std::string::npos) << text.err;

        // A refused root still yields a JSON report with the code and the error, although the
        // status is 1.
        ToolRun json = Tool({"info", path, "--json"});
        EXPECT_EQ(json.status, 1);
        Json report = Json::parse(json.out);
        EXPECT_EQ(report["lastErrorCode"], c.code);
        EXPECT_EQ(report["errors"], Json::array({{{"where", "RFIFile"}, {"what", c.what}}}));
        EXPECT_EQ(report["root"].is_null(), !c.hasRoot);
    }
}

TEST_F(InfoTool, UnopenableFilesExitOneWithoutOutput) {
    const std::string missing = dir_ + "/no-such-file.vex";
    // The directory exists but cannot be read as a file. Unlike a refused root, neither case
    // prints a report, even with --json.
    for (const std::string& path : {missing, dir_}) {
        ToolRun run = Tool({"info", path, "--json"});
        EXPECT_EQ(run.status, 1) << path;
        EXPECT_EQ(run.out, "") << path;
        EXPECT_EQ(Lines(run.err), 1) << run.err;
        EXPECT_NE(run.err.find(path), std::string::npos) << run.err;
    }
}

// Files are read as a stream: no size cap, and what follows the scene's
// root is not kept.
TEST_F(InfoTool, HugeFileIsReadAsAStream) {
    std::string path = dir_ + "/huge.vex";
    WriteFile("huge.vex", BoxScene());
    // 300 << 20 is 314572800, the byte count expected below. The scene stays at the start and the
    // added rest reads as zeros.
    ASSERT_EQ(truncate(path.c_str(), 300ll << 20), 0);  // sparse: costs no disk
    ToolRun run = Tool({"info", path});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("root: vex, version 0, flags 0\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("(314572800 bytes)"), std::string::npos) << run.out;
}

TEST_F(InfoTool, RandomBytesGiveAClearError) {
    // A fixed seed makes the bytes the same on each run, so a failure can be repeated.
    std::mt19937 random(20240611);
    for (size_t size : {0, 3, 8, 64, 4096}) {
        std::vector<uint8_t> bytes(size);
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
        std::string path = WriteFile("random", bytes);
        ToolRun run = Tool({"info", path});
        EXPECT_EQ(run.status, 1) << size;
        EXPECT_EQ(Lines(run.err), 1) << run.err;
        EXPECT_NE(run.err.find("cannot read"), std::string::npos) << run.err;
        ToolRun json = Tool({"info", "--json", path});
        EXPECT_EQ(json.status, 1) << size;
        // Which error it is depends on the bytes, so the test asks just for at least one.
        EXPECT_FALSE(Json::parse(json.out)["errors"].empty()) << size;
    }
}

TEST_F(InfoTool, WrongArgumentsPrintUsage) {
    // No a.vex is written, yet the status is 2 and not the 1 of a missing file, so the arguments
    // are judged first. The cases are no command, no file, two files, an unknown option, a
    // repeated one and an unknown command.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"info"},
        {"info", "--json"},
        {"info", "a.vex", "b.vex"},
        {"info", "a.vex", "--verbose"},
        {"info", "a.vex", "--json", "--json"},
        {"dump", "a.vex"},
    };
    for (const auto& args : cases) {
        ToolRun run = Tool(args);
        EXPECT_EQ(run.status, 2) << args.size();
        EXPECT_NE(run.err.find("usage: quillframe info FILE [--json]"), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

} // namespace
