// `quillframe info` on scenes with compressed meshes: the "meshes" list,
// its geometry at a chosen level, and the options that choose it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fixtures/tool_runner.h"
#include "fixtures/umf_body_fixture.h"
#include "writer/container_writer.h"

namespace vex {
namespace {

using Json = nlohmann::json;

using fixtures::ToolRun;

// A scene file "vex" -> "umf" in a temporary directory, and the tool on it.
class InfoMeshes : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp_.ok());
        dir_ = temp_.path();
    }

    // Puts the body straight under the root, with no group around it. The counter gives each call
    // a new file name, so a test can hold several scenes at once.
    std::string WriteScene(const fixtures::UMFBody& body) {
        writer::BitWriter w;
        writer::WriteRoot(w, writer::kVexSignature, 0, 0, [&](writer::BitWriter& nested) {
            writer::WriteTag(nested, "umf", [&](writer::BitWriter& b) { b.AppendBits(body.bytes.data(), body.bits); });
        });
        std::string path = dir_ + "/scene" + std::to_string(files_++) + ".vex";
        fixtures::WriteWhole(path, w.bytes());
        return path;
    }

    ToolRun Tool(const std::vector<std::string>& args) { return fixtures::RunTool(QF_TOOL_PATH, args, dir_); }

    // Takes the whole command line, which must ask for --json because the output is parsed.
    Json Meshes(const std::vector<std::string>& args) {
        ToolRun run = Tool(args);
        EXPECT_EQ(run.status, 0);
        return Json::parse(run.out)["meshes"];
    }

    fixtures::TempDir temp_{"qf-meshes"};
    std::string dir_;
    int files_ = 0;
};

// perChunk sets how many records go into one chunk; the first basePosition records count as part
// of the base in the report.
writer::UMFBodyOptions Options(uint32_t perChunk, uint32_t basePosition) {
    writer::UMFBodyOptions o;
    o.recordsPerChunk = perChunk;
    o.basePosition = basePosition;
    return o;
}

// The faces in use as the tool lists them: by face number.
Json FacesJson(const writer::UMFBaseMesh& base) {
    Json faces = Json::array();
    for (const auto& f : base.faces) faces.push_back({f[0], f[1], f[2]});
    return faces;
}

TEST_F(InfoMeshes, CountsComeFromTheHistory) {
    fixtures::UMFBody body = fixtures::WriteBody(writer::RefinedSphere(18, 31), Options(5, 4));
    fixtures::UMFReadResult expected = fixtures::ReadBlocking(body);
    Json meshes = Meshes({"info", "--json", WriteScene(body)});
    ASSERT_EQ(meshes.size(), 1u);
    EXPECT_EQ(meshes[0], (Json{{"name", "mesh 0"},
                               {"tag", "umf"},
                               {"baseVertices", expected.baseVertices},
                               {"baseFaces", expected.baseFaces},
                               {"maxVertices", 24},
                               {"maxFaces", 44},
                               {"records", 18},
                               {"basePosition", 4},
                               {"attributes", {"c"}}}));
    // The base counts include the records up to the base position.
    EXPECT_EQ(expected.baseVertices, 6 + 4);
}

TEST_F(InfoMeshes, BodyWithoutHistoryIsItsOwnBaseAndMaximum) {
    // With zero records, base and maximum are both the 6 vertices and 8 faces that refinement
    // starts from.
    fixtures::UMFBody body = fixtures::WriteBody(writer::RefinedSphere(0, 32), Options(4, 0));
    Json meshes = Meshes({"info", "--json", WriteScene(body)});
    ASSERT_EQ(meshes.size(), 1u);
    EXPECT_EQ(meshes[0]["baseVertices"], 6);
    EXPECT_EQ(meshes[0]["maxVertices"], 6);
    EXPECT_EQ(meshes[0]["baseFaces"], 8);
    EXPECT_EQ(meshes[0]["maxFaces"], 8);
    EXPECT_EQ(meshes[0]["records"], 0);
}

TEST_F(InfoMeshes, GeometryAtTheChosenLevel) {
    writer::UMFSampleMesh mesh = writer::RefinedSphere(12, 33);
    fixtures::UMFBody body = fixtures::WriteBody(mesh, Options(4, 0), {9, 10, 11});
    // The tool's positions are checked against the library's own reading of the body, because the
    // values in the file need not be the author's exact floats.
    fixtures::UMFReadResult expected = fixtures::ReadBlocking(body);
    std::string path = WriteScene(body);

    Json newest = Meshes({"info", "--json", "--geometry", path})[0];
    ASSERT_EQ(newest["positions"].size(), expected.positions.size());
    for (size_t i = 0; i < expected.positions.size(); ++i) {
        const Vector3& p = expected.positions[i];
        // Printed so that the float reads back exactly.
        EXPECT_EQ(newest["positions"][i][0].get<float>(), p.x) << i;
        EXPECT_EQ(newest["positions"][i][1].get<float>(), p.y) << i;
        EXPECT_EQ(newest["positions"][i][2].get<float>(), p.z) << i;
    }
    EXPECT_EQ(newest["faces"].size(), static_cast<size_t>(mesh.fullFaceCount));

    // Position 0 is the base mesh as stored; every vertex stays listed.
    Json base = Meshes({"info", "--json", "--geometry", "--position", "0", path})[0];
    EXPECT_EQ(base["faces"], FacesJson(mesh.base));
    EXPECT_EQ(base["positions"], newest["positions"]);

    // SetPosition clamps.
    EXPECT_EQ(Meshes({"info", "--json", "--geometry", "--position", "-3", path})[0], base);
    // 1000 is cut to the last level, 12, as -3 above is raised to 0. Here options stand both
    // before and after the path, so their place does not matter either.
    EXPECT_EQ(Meshes({"info", "--geometry", "--json", path, "--position", "1000"})[0], newest);
    Json middle = Meshes({"info", "--json", "--geometry", "--position", "5", path})[0];
    EXPECT_EQ(middle["faces"].size(), 8u + 2 * 5);
}

TEST_F(InfoMeshes, DamagedBodyShowsWhatWasDecodedAndItsError) {
    fixtures::UMFBody body = fixtures::WriteBody(writer::RefinedSphere(10, 34), Options(4, 0), {14, 14, 14},
                                                 [](writer::UMFBodyWriter& w) { w.AddSpareBits(1, 3); });
    ToolRun run = Tool({"info", "--json", "--geometry", WriteScene(body)});
    ASSERT_EQ(run.status, 0);
    Json report = Json::parse(run.out);
    EXPECT_EQ(report["errors"], Json::array({{{"where", ""}, {"what", "Corrupt data"}}}));
    ASSERT_EQ(report["meshes"].size(), 1u);
    EXPECT_EQ(report["meshes"][0]["records"], 4);
    EXPECT_EQ(report["meshes"][0]["faces"].size(), 8u + 2 * 4);
}

TEST_F(InfoMeshes, TextReportListsMeshes) {
    fixtures::UMFBody body = fixtures::WriteBody(writer::RefinedSphere(3, 35), Options(4, 1));
    ToolRun run = Tool({"info", WriteScene(body)});
    ASSERT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("meshes:\n  mesh 0 (umf): vertices 7 to 9, faces 10 to 14, 3 records, base position 1\n"),
              std::string::npos)
        << run.out;
}

TEST_F(InfoMeshes, PositionOptionNeedsAnIntegerAndGeometry) {
    fixtures::UMFBody body = fixtures::WriteBody(writer::RefinedSphere(2, 36), Options(4, 0));
    std::string path = WriteScene(body);
    // In order: no value, not a number, a number too large for 32 bits, --position without
    // --geometry, and an option given twice. The scene itself is well formed, so status 2 comes
    // from the arguments.
    const std::vector<std::vector<std::string>> wrong = {
        {"info", "--json", "--geometry", path, "--position"},
        {"info", "--json", "--geometry", path, "--position", "two"},
        {"info", "--json", "--geometry", path, "--position", "99999999999"},
        {"info", "--json", path, "--position", "1"},
        {"info", "--json", "--geometry", "--geometry", path},
    };
    for (const auto& args : wrong) EXPECT_EQ(Tool(args).status, 2) << args.back();
}

} // namespace
} // namespace vex
