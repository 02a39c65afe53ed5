// `quillframe info --json --geometry` on meshes with attribute plugs: the
// plugin table's names and every attribute at the chosen level, compared
// with what the author gave the writers.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fixtures/tool_runner.h"
#include "fixtures/umf_body_fixture.h"
#include "writer/color_writer.h"
#include "writer/container_writer.h"
#include "writer/crease_norm_writer.h"
#include "writer/crease_txt_writer.h"
#include "writer/group_writer.h"
#include "writer/per_object_writer.h"
#include "writer/txt_writer.h"

namespace vex {
namespace {

using Json = nlohmann::json;

// The full mesh, and the last position the tests ask for. RefinedSphere starts from 6 vertices and
// 8 faces, and a record adds one vertex and two faces, so level 14 has 20 vertices and 36 faces.
constexpr int32_t kRecords = 14;
constexpr uint64_t kSeed = 91;
constexpr int32_t kTextureNumber = 2;  // "t" writes number + 1
constexpr uint32_t kFlatShadingAndNormalsValid = 0x9;
// The normals-valid bit (0x8) is clear here, yet the report is expected to show it as set, because
// mesh 0 also carries crease normals.
constexpr uint32_t kSettings1And2 = 0x6;
constexpr int32_t kFlatFaceEvery = 4;

writer::UMFSampleMesh Sphere() { return writer::RefinedSphere(kRecords, kSeed); }

// One channel per byte, lowest first. The third byte, 255 - v, differs for each v up to 255, so a
// colour given to the wrong vertex shows. For v = 7 the bytes are 280 % 256 = 24, 49 and 248, or
// 0xF83118.
uint32_t VertexColor(int32_t v) { return static_cast<uint32_t>((v * 40) % 256 | ((v * 7) % 256) << 8 | ((255 - v) % 256) << 16); }
uint32_t FaceColor(int32_t f) { return static_cast<uint32_t>(200 | ((f * 11) % 200) << 8 | ((f * 3) % 200) << 16); }
TexCoord PlanarUV(const Vector3& p) { return TexCoord{(p.x + 1.0f) / 2.0f, (p.y + 1.0f) / 2.0f}; }

// The same range and bit count in u and v. With n bits the unit range has 2^n - 1 steps, which is
// where the tests get their tolerances: 1/255 for 8 bits and 1/1023 for 10. The fields are filled
// before Derive runs on them.
UMFTxtQuantiser UnitGrid(int32_t bits) {
    UMFTxtQuantiser q;
    q.min[0] = q.min[1] = 0.0f;
    q.max[0] = q.max[1] = 1.0f;
    q.bits[0] = q.bits[1] = bits;
    q.Derive();
    return q;
}

// Sets each colour and the power whatever the flags say, so a field whose flag is missing still
// holds a value that must not turn up in the report.
MaterialRecord Material(uint16_t flags) {
    MaterialRecord m;
    m.flags = flags;
    m.ambient = 0x102030;
    m.diffuse = 0x405060;
    m.specular = 0x708090;
    m.emissive = 0xA0B0C0;
    m.power = 77;
    // The diffuse colour alone gets a fourth byte and becomes 0xEE405060; the others keep a zero
    // top byte.
    if (flags & MaterialRecord::kColours32) m.diffuse |= 0xEE000000u;
    return m;
}

// Writes the scene's meshes as "umf" tags of a group under a "vex" root.
std::string WriteScene(const std::string& path, const std::vector<fixtures::UMFBody>& bodies) {
    std::vector<writer::GroupMember> members;
    for (const fixtures::UMFBody& body : bodies)
        members.push_back(writer::MakeMember("umf", [&](writer::BitWriter& b) { b.AppendBits(body.bytes.data(), body.bits); }));
    writer::BitWriter w;
    writer::WriteRoot(w, writer::kVexSignature, 0, 0, [&](writer::BitWriter& nested) {
        writer::WriteTag(nested, "gp", [&](writer::BitWriter& b) { writer::WriteGroupBody(b, members, writer::GroupLayout()); });
    });
    fixtures::WriteWhole(path, w.bytes());
    return path;
}

// Writes one scene with two meshes before each test and runs the tool on it. Both bodies come from
// the same mesh_, so a vertex or face number means the same in either, and the expected values are
// worked out from mesh_ and authorNormals_ with the helpers that fed the writers.
class InfoAttributes : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp_.ok());
        writer::UMFBodyOptions options;
        // Splits the 14 records into chunks of 4, 4, 4 and 2, so the levels 5 and 7 used below end
        // inside a chunk.
        options.recordsPerChunk = 4;
        std::vector<fixtures::UMFBody> bodies = {VertexAttributesBody(options), MaterialsBody(options)};
        path_ = WriteScene(temp_.path() + "/attributes.vex", bodies);
    }

    // Mesh 0: explicit normals (some not of unit length), texture
    // coordinates, vertex and face colours, display settings, an overall
    // material, a transform and a quality curve a reader only skips.
    fixtures::UMFBody VertexAttributesBody(const writer::UMFBodyOptions& options) {
        // Normals 0 and 1 have lengths 2 and about 0.87, which shows whether anything rescales
        // them. The positions follow, so vertex v's own normal has index 2 + v.
        authorNormals_ = {{0, 0, 2}, {0.5f, 0.5f, 0.5f}};
        for (const Vector3& p : mesh_.positions) authorNormals_.push_back(p);
        writer::UMFCreaseNormAuthor author;
        author.type = UMFCreaseNormPlugEnum::kExplicitNormals;
        author.normals = authorNormals_;
        // Returns an index into authorNormals_. Face 4 gets 0, 1, 1 whatever its vertices are;
        // vertex 5 on face 1 gets 7.
        author.cornerNormal = [](int32_t face, int32_t corner, int32_t vertex) {
            return face % kFlatFaceEvery == 0 ? (corner == 0 ? 0 : 1) : 2 + vertex;
        };
        writer::UMFCreaseNormWriter normals(author, mesh_.base);
        UMFTxtQuantiser grid = UnitGrid(8);
        std::vector<writer::UMFTxtGridPoint> points;
        for (const Vector3& p : mesh_.positions) points.push_back(writer::QuantiseTexCoord(grid, PlanarUV(p)));
        writer::UMFTxtWriter coords(kTextureNumber, grid, points);
        std::vector<uint32_t> vertexColors, faceColors;
        for (int32_t v = 0; v < static_cast<int32_t>(mesh_.positions.size()); ++v) vertexColors.push_back(VertexColor(v));
        for (int32_t f = 0; f < mesh_.fullFaceCount; ++f) faceColors.push_back(FaceColor(f));
        writer::UMFVertColorWriter vc(vertexColors);
        writer::UMFFaceColorWriter fc(faceColors);
        writer::UMFDispSettingsWriter ds(kSettings1And2);
        writer::UMFOverallMatWriter m(Material(MaterialRecord::kAmbient | MaterialRecord::kEmissive | MaterialRecord::kPower));
        writer::UMFTransformBlock block;
        // 0.1 has no exact float and 1e-7 is very small, so a report with too few digits would not
        // read back as these values. The rotation is not of unit length (its squares add up to
        // 0.95) and is expected back as given.
        block.record.scale = 0.1f;
        block.record.rotation = Quaternion{0.1f, 0.2f, 0.3f, 0.9f};
        block.record.translation = Vector3{-1.5f, 2.25f, 1e-7f};
        writer::UMFTransformWriter xf(block);
        writer::PlugSkipCodes codes;
        codes.header = writer::StoredSkip::kPackedLength;
        codes.record = writer::StoredSkip::Fixed(3);
        writer::UMFSkippedPlugWriter curve(codes);
        // The plug writers are locals handed over by address, so they have to stay alive until
        // WriteBody returns the finished body.
        return fixtures::WriteBody(mesh_, options, {12, 12, 12}, [&](writer::UMFBodyWriter& w) {
            // The order of these calls is the order of the plugin table that the first test
            // checks; moving one changes the expected list.
            w.AddPlug(kPlugNameCreaseNorm, &normals);
            w.AddPlug(kPlugNameTxt, &coords);
            w.AddPlug(kPlugNameVertColor, &vc);
            w.AddPlug(kPlugNameFaceColor, &fc);
            w.AddPlug(kPlugNameDispSettings, &ds);
            w.AddPlug(kPlugNameOverallMat, &m);
            w.AddPlug(kPlugNameTransform, &xf);
            w.AddSkippablePlug("q", codes, &curve);
        });
    }

    // Mesh 1: three material groups (textured without material; untextured
    // with 32-bit colours; the empty material and textured), with seams,
    // and a flat shaded unit whose normals count as valid.
    fixtures::UMFBody MaterialsBody(const writer::UMFBodyOptions& options) {
        std::vector<writer::UMFMaterialGroupSpec> groups(3);
        groups[0].texture = 5;
        groups[0].quantiser = UnitGrid(10);
        groups[1].hasMaterial = true;
        groups[1].material = Material(MaterialRecord::kColours32 | MaterialRecord::kAmbient | MaterialRecord::kDiffuse);
        groups[2].hasMaterial = true;  // flags 0: written as the empty record
        groups[2].texture = 0;
        groups[2].quantiser = UnitGrid(10);
        std::vector<int32_t> faceGroups;
        // Groups go round by face number: faces 0, 3, 6 to group 0, faces 1, 4, 7 to group 1, and
        // so on.
        for (int32_t f = 0; f < mesh_.fullFaceCount; ++f) faceGroups.push_back(f % 3);
        const std::vector<Vector3>& positions = mesh_.positions;
        writer::UMFCreaseTxtWriter materials(mesh_.base, groups, faceGroups,
                                             [&positions](int32_t face, int32_t vertex) { return CornerUV(positions, face, vertex); });
        writer::UMFDispSettingsWriter ds(kFlatShadingAndNormalsValid);
        return fixtures::WriteBody(mesh_, options, {12, 12, 12}, [&](writer::UMFBodyWriter& w) {
            w.AddPlug(kPlugNameCreaseTxt, &materials);
            w.AddPlug(kPlugNameDispSettings, &ds);
        });
    }

    // Group 2 is shifted in u: a seam wherever it meets group 0.
    static TexCoord CornerUV(const std::vector<Vector3>& positions, int32_t face, int32_t vertex) {
        TexCoord t = PlanarUV(positions[static_cast<size_t>(vertex)]);
        // Must pick the same faces as the f % 3 rule in MaterialsBody. Halving keeps u inside the
        // grid's range: a vertex with u = 0.8 has 0.4 on a group 2 face.
        if (face % 3 == 2) t.u = t.u * 0.5f;
        return t;
    }

    // Puts the extra options after the path and returns the mesh list. The checks are EXPECT
    // because ASSERT cannot be used in a function that returns a value.
    Json Meshes(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {"info", "--json", "--geometry", path_};
        args.insert(args.end(), extra.begin(), extra.end());
        fixtures::ToolRun run = fixtures::RunTool(QF_TOOL_PATH, args, temp_.path());
        EXPECT_EQ(run.status, 0) << run.err;
        Json report = Json::parse(run.out);
        EXPECT_EQ(report["errors"], Json::array());
        return report["meshes"];
    }

    fixtures::TempDir temp_{"qf-attributes"};
    std::string path_;
    writer::UMFSampleMesh mesh_ = Sphere();
    std::vector<Vector3> authorNormals_;
};

// The tool prints floats with the digits that read back as the same float.
std::vector<float> Floats(const Json& list) {
    std::vector<float> values;
    // The narrowing matters: the text 0.1 parsed as a double is not equal to 0.1f, but cast to
    // float it is.
    for (const Json& v : list) values.push_back(static_cast<float>(v.get<double>()));
    return values;
}

// The entry "c" heads both lists although no AddPlug call names it; the rest follow the calls, the
// skipped plug "q" included.
TEST_F(InfoAttributes, ListsThePluginTableInTableOrder) {
    Json meshes = Meshes();
    ASSERT_EQ(meshes.size(), 2u);
    EXPECT_EQ(meshes[0]["attributes"], (Json{"c", "aN", "t", "vc", "fc", "ds", "m", "xf", "q"}));
    EXPECT_EQ(meshes[1]["attributes"], (Json{"c", "T", "ds"}));
}

TEST_F(InfoAttributes, PerVertexAndPerFaceDataFollowTheLevel) {
    for (int32_t position : {0, 5, kRecords}) {
        SCOPED_TRACE(position);
        Json mesh = Meshes({"--position", std::to_string(position)})[0];
        int32_t vertices = mesh["vertexCount"], faces = mesh["faceCount"];
        ASSERT_EQ(mesh["faces"].size(), static_cast<size_t>(faces));
        // One vertex per record: 6, 11 and 20 vertices at the three levels.
        EXPECT_EQ(vertices, mesh_.base.vertexCount + position);
        EXPECT_EQ(mesh["texture"], kTextureNumber);
        ASSERT_EQ(mesh["texCoords"].size(), static_cast<size_t>(vertices));
        for (int32_t v = 0; v < vertices; ++v) {
            TexCoord want = PlanarUV(mesh_.positions[static_cast<size_t>(v)]);
            EXPECT_NEAR(mesh["texCoords"][v][0].get<double>(), want.u, 1.0 / 255);
            EXPECT_NEAR(mesh["texCoords"][v][1].get<double>(), want.v, 1.0 / 255);
        }
        // Built just up to this level, so the comparisons below also fail if the tool lists
        // colours of vertices or faces that later records add.
        Json vertexColors = Json::array(), faceColors = Json::array();
        for (int32_t v = 0; v < vertices; ++v) vertexColors.push_back(VertexColor(v));
        for (int32_t f = 0; f < faces; ++f) faceColors.push_back(FaceColor(f));
        EXPECT_EQ(mesh["vertexColors"], vertexColors);
        EXPECT_EQ(mesh["faceColors"], faceColors);
        // Every corner shows the author's normal, unchanged (not normalised).
        ASSERT_EQ(mesh["cornerNormals"].size(), static_cast<size_t>(faces));
        for (int32_t f = 0; f < faces; ++f) {
            for (int32_t k = 0; k < 3; ++k) {
                // Repeats the cornerNormal rule with the vertex the face has at this level, so a
                // corner that moves to another vertex must change its normal as well.
                int32_t want = f % kFlatFaceEvery == 0 ? (k == 0 ? 0 : 1) : 2 + mesh["faces"][f][k].get<int32_t>();
                const Vector3& n = authorNormals_[static_cast<size_t>(want)];
                // Looks the normal up through the tool's own index and compares values, so the
                // tool may number its normals as it likes.
                EXPECT_EQ(Floats(mesh["normals"][mesh["cornerNormals"][f][k].get<int32_t>()]), (std::vector<float>{n.x, n.y, n.z}))
                    << "face " << f << " corner " << k;
            }
        }
        EXPECT_EQ(mesh["materialGroups"], Json::array());
        EXPECT_EQ(mesh["cornerTexCoords"], Json::array());
    }
}

TEST_F(InfoAttributes, PerObjectSettingsMaterialAndTransform) {
    Json meshes = Meshes();
    EXPECT_EQ(meshes[0]["displaySettings"],
              (Json{{"flatShading", false}, {"displaySetting1", true}, {"displaySetting2", true}, {"normalsValid", true}}))
        << "crease normals count as valid once the base mesh is read";
    // 0x19 holds the ambient, emissive and power bits; diffuse and specular were set by Material
    // without their flags and come out as null.
    EXPECT_EQ(meshes[0]["overallMaterial"], (Json{{"flags", 0x19},
                                                  {"ambient", 0x102030},
                                                  {"diffuse", nullptr},
                                                  {"specular", nullptr},
                                                  {"emissive", 0xA0B0C0},
                                                  {"power", 77}}));
    const Json& xf = meshes[0]["transform"];
    EXPECT_EQ(static_cast<float>(xf["scale"].get<double>()), 0.1f);
    EXPECT_EQ(Floats(xf["rotation"]), (std::vector<float>{0.1f, 0.2f, 0.3f, 0.9f}));
    EXPECT_EQ(Floats(xf["translation"]), (std::vector<float>{-1.5f, 2.25f, 1e-7f}));
    EXPECT_EQ(meshes[1]["displaySettings"],
              (Json{{"flatShading", true}, {"displaySetting1", false}, {"displaySetting2", false}, {"normalsValid", true}}));
    // Mesh 1 has neither plug, so the material is null and the transform is the identity.
    EXPECT_EQ(meshes[1]["overallMaterial"], nullptr);
    EXPECT_EQ(meshes[1]["transform"], (Json{{"scale", 1.0}, {"rotation", {0, 0, 0, 1}}, {"translation", {0, 0, 0}}}));
}

TEST_F(InfoAttributes, MaterialGroupsWithSeamsAtEveryLevel) {
    for (int32_t position : {0, 7, kRecords}) {
        SCOPED_TRACE(position);
        Json mesh = Meshes({"--position", std::to_string(position)})[1];
        // The list is the same at each level. Group 1's diffuse keeps its 0xEE top byte, group 2's
        // empty material reads as null like a missing one, and its texture 0 stays apart from
        // group 1's null.
        EXPECT_EQ(mesh["materialGroups"], (Json{{{"material", nullptr}, {"texture", 5}},
                                                {{"material",
                                                  {{"flags", 0x23},
                                                   {"ambient", 0x102030},
                                                   {"diffuse", 0xEE405060u},
                                                   {"specular", nullptr},
                                                   {"emissive", nullptr},
                                                   {"power", nullptr}}},
                                                 {"texture", nullptr}},
                                                {{"material", nullptr}, {"texture", 0}}}));
        EXPECT_EQ(mesh["texture"], nullptr);
        EXPECT_EQ(mesh["texCoords"], Json::array()) << "material groups replace per-vertex coordinates";
        size_t faces = mesh["faces"].size();
        ASSERT_EQ(mesh["faceGroups"].size(), faces);
        ASSERT_EQ(mesh["cornerTexCoords"].size(), faces);
        for (size_t f = 0; f < faces; ++f) {
            int32_t group = mesh["faceGroups"][f];
            EXPECT_EQ(group, static_cast<int32_t>(f % 3));
            const Json& corners = mesh["cornerTexCoords"][f];
            if (group == 1) {
                EXPECT_EQ(corners, nullptr);
                continue;
            }
            for (int32_t k = 0; k < 3; ++k) {
                // The expected coordinate follows the vertex this face has at the current level,
                // not the one it has in the full mesh.
                TexCoord want = CornerUV(mesh_.positions, static_cast<int32_t>(f), mesh["faces"][f][k]);
                EXPECT_NEAR(corners[k][0].get<double>(), want.u, 1.0 / 1023) << "face " << f << " corner " << k;
                EXPECT_NEAR(corners[k][1].get<double>(), want.v, 1.0 / 1023);
            }
        }
    }
}

}  // namespace
}  // namespace vex
