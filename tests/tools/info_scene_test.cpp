// `quillframe info` on whole scenes read through the streamed file: meshes
// in file order whatever order the frames collected them in, the scene box,
// the textures, and --slice changing nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fixtures/jpeg_fixture.h"
#include "fixtures/tool_runner.h"
#include "writer/container_writer.h"
#include "writer/group_writer.h"
#include "writer/texture_writer.h"
#include "writer/umf_sample_mesh.h"

namespace vex {
namespace {

using Json = nlohmann::json;
using writer::BitWriter;
using writer::GroupLayout;
using writer::GroupMember;

using fixtures::ToolRun;

class InfoScenePipe : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp_.ok());
        dir_ = temp_.path();
    }

    std::string Write(const BitWriter& w) {
        std::string path = dir_ + "/scene" + std::to_string(files_++) + ".vex";
        fixtures::WriteWhole(path, w.bytes());
        return path;
    }

    ToolRun Tool(const std::vector<std::string>& args) { return fixtures::RunTool(QF_TOOL_PATH, args, dir_); }

    fixtures::TempDir temp_{"qf-scene"};
    std::string dir_;
    int files_ = 0;
};

// The record count doubles as the mesh's mark: the report gives it back, so the tests can tell the
// five meshes apart and check their order. Chunks of 3 spread even the smallest mesh, with 5
// records, over two chunks.
GroupMember Mesh(int32_t records, uint64_t seed) {
    writer::UMFBodyOptions options;
    options.recordsPerChunk = 3;
    writer::UMFSampleMesh mesh = writer::RefinedSphere(records, seed);
    return writer::MakeMember("umf", [&](BitWriter& body) { writer::WriteSampleBody(body, mesh, options, {12, 12, 12}); });
}

// Takes finished members, so a group can be nested in another by passing it as a member. The
// layout changes how the group is written, not the order the tool must report.
GroupMember Group(const std::vector<GroupMember>& members, GroupLayout layout) {
    return writer::MakeMember("gp", [&](BitWriter& body) { writer::WriteGroupBody(body, members, layout); });
}

// The number is the index the report shows and sorts by, whatever the order of the textures in the
// file. The kind decides the component count: 1 for grey and 3 for colour.
GroupMember Texture(uint32_t number, const char* name, int32_t width, int32_t height, fixtures::JpegKind kind) {
    fixtures::JpegSpec spec;
    spec.width = width;
    spec.height = height;
    spec.kind = kind;
    spec.progressive = true;
    const std::vector<uint8_t> jpeg = fixtures::MakeJpeg(spec);
    writer::TextureMapHeader header;
    header.number = number;
    header.name = name;
    return writer::MakeMember("txm", [&](BitWriter& body) { writer::WriteTextureMapBody(body, header, jpeg); });
}

// The coordinates are exact in binary, so the JSON numbers and the printed text can be compared
// digit by digit.
GroupMember BBox() {
    return writer::MakeMember("bbox", [](BitWriter& body) {
        writer::WriteBBoxBody(body, Box{Vector3{-1.5f, -2, -3}, Vector3{4, 5, 6.25f}});
    });
}

// Meshes of 5, 7, 9, 11 and 13 records in file order; the nested groups'
// headers are read later than those of the top group, so the plugs are not
// made in file order, nor are their units collected in it.
BitWriter Scene() {
    // Stone, number 1, comes before sky, number 0, in the file, so the expected texture order
    // cannot come from the file order.
    GroupMember inner = Group({Mesh(7, 2), Texture(1, "stone", 20, 12, fixtures::JpegKind::kGrey)}, GroupLayout{2, 30, {}});
    GroupMember sequential = Group({Mesh(9, 3), Mesh(11, 4)}, GroupLayout{0, 0, {}});
    // Reading down the tree gives 5, then 7 from inner, then 9 and 11 from sequential, then 13.
    // The box and the textures stand between the meshes.
    GroupMember top = Group({Mesh(5, 1), inner, BBox(), sequential, Texture(0, "sky", 33, 9, fixtures::JpegKind::kColour),
                             Mesh(13, 5)},
                            GroupLayout{1, 25, {}});
    BitWriter w;
    writer::WriteRoot(w, writer::kVexSignature, 0, 0, [&](BitWriter& nested) { writer::WriteRawTag(nested, top.name, top.body); });
    return w;
}

TEST_F(InfoScenePipe, MeshesBoxAndTexturesOfAWholeScene) {
    ToolRun run = Tool({"info", "--json", Write(Scene())});
    ASSERT_EQ(run.status, 0) << run.out;
    Json report = Json::parse(run.out);
    EXPECT_EQ(report["errors"], Json::array());
    // The counts stand for the meshes, so one comparison checks both how many there are and their
    // order.
    std::vector<int> records;
    for (const Json& mesh : report["meshes"]) records.push_back(mesh["records"].get<int>());
    EXPECT_EQ(records, (std::vector<int>{5, 7, 9, 11, 13}));
    EXPECT_EQ(report["bbox"], Json::array({-1.5, -2, -3, 4, 5, 6.25}));
    Json textures = Json::array({
        {{"index", 0}, {"name", "sky"}, {"width", 33}, {"height", 9}, {"components", 3}, {"complete", true}},
        {{"index", 1}, {"name", "stone"}, {"width", 20}, {"height", 12}, {"components", 1}, {"complete", true}},
    });
    EXPECT_EQ(report["textures"], textures);
}

TEST_F(InfoScenePipe, SlicingTheDownloadChangesNothing) {
    std::string path = Write(Scene());
    ToolRun whole = Tool({"info", "--json", "--geometry", path});
    ASSERT_EQ(whole.status, 0);
    // Standard output is compared as text, not as parsed JSON, so even a change in digits or key
    // order shows.
    for (const char* slice : {"1", "7", "100", "100000"}) {
        ToolRun sliced = Tool({"info", "--json", "--geometry", "--slice", slice, path});
        ASSERT_EQ(sliced.status, 0);
        EXPECT_EQ(sliced.out, whole.out) << "--slice " << slice;
    }
    ToolRun text = Tool({"info", "--slice", "3", path});
    EXPECT_NE(text.out.find("\nbbox: -1.5 -2 -3 to 4 5 6.25\n"), std::string::npos) << text.out;
    // Also pins the singular: "3 components" but "1 component".
    EXPECT_NE(text.out.find("\ntextures:\n  0 \"sky\": 33 x 9, 3 components, complete\n  1 \"stone\": 20 x 12, 1 component, complete\n"),
              std::string::npos)
        << text.out;
}

TEST_F(InfoScenePipe, NoBoxAndNoTexturesAreReportedAsSuch) {
    BitWriter w;
    // An empty tag that is neither mesh, box nor texture. The missing box is reported as null,
    // while missing textures and meshes are empty lists.
    writer::WriteRoot(w, writer::kVexSignature, 0, 0, [](BitWriter& nested) { writer::WriteRawTag(nested, "note"); });
    ToolRun run = Tool({"info", "--json", Write(w)});
    ASSERT_EQ(run.status, 0);
    Json report = Json::parse(run.out);
    EXPECT_EQ(report["bbox"], nullptr);
    EXPECT_EQ(report["textures"], Json::array());
    EXPECT_EQ(report["meshes"], Json::array());
}

TEST_F(InfoScenePipe, SliceNeedsAPositiveInteger) {
    std::string path = Write(Scene());
    // The first entry spells out its type because the loop deduces the list's type from it; the
    // rest are plain braces. The cases are no value, zero, a negative number, a word, and the
    // option given twice.
    for (std::vector<std::string> args : {std::vector<std::string>{"info", path, "--slice"},
                                          {"info", path, "--slice", "0"},
                                          {"info", path, "--slice", "-4"},
                                          {"info", path, "--slice", "x"},
                                          {"info", path, "--slice", "2", "--slice", "3"}})
        EXPECT_EQ(Tool(args).status, 2) << args.back();
}

} // namespace
} // namespace vex
