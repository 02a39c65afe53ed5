// OBJ and PLY output parsed back: positions that read back as the same
// 32-bit floats, faces with their indices, materials and colours, texture
// files beside the output; and output that is left only whole.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <unistd.h>

#include <cmath>
#include <vector>

#include "export_fixture.h"
#include "export_obj.h"
#include "export_ply.h"
#include "export_scene.h"

namespace quillframe {
namespace testing {
namespace {

// A file that cannot be opened gives an empty list, so it shows up later as a failed size or name
// check. The newline at the end of the file adds no empty last line, which the exact line count of
// the PLY test relies on.
std::vector<std::string> Lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Splits at runs of white space, so column spacing does not matter. A blank line gives an empty
// vector, which the OBJ and MTL loops skip before they look at the first word.
std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// Converts straight to a 32-bit float. Going through double could round twice and spoil the exact
// comparisons with the source positions.
float ReadFloat(const std::string& word) { return std::strtof(word.c_str(), nullptr); }


class TextExportTest : public ::testing::Test {
protected:
    // Runs before each test of the fixture. A failed ASSERT here keeps the test body from running
    // on a half-filled scene.
    void SetUp() override {
        std::string problem;
        ASSERT_TRUE(CollectScene(fixture.top.Get(), &scene, &problem)) << problem;
    }

    // Declared before the scene, so it is destroyed after it and the collected scene never
    // outlives the objects it was taken from.
    ExportFixture fixture;
    ExportScene scene;
};

TEST_F(TextExportTest, ObjKeepsTheSharedListsAndAMaterialPerColour) {
    const std::string dir = OutputFolder("obj");
    std::string problem;
    {
        // The inner scope destroys the OutputFiles before anything is read back, so the checks
        // also show that committed files survive its destructor.
        OutputFiles files;
        ASSERT_TRUE(ExportObj(scene, dir + "/scene.obj", &files, &problem)) << problem;
        ASSERT_TRUE(files.Commit(&problem)) << problem;
    }
    // Each entry keeps its keyword as word 0, so x, y and z of a v line are words 1 to 3.
    std::vector<std::vector<std::string>> v, vt, vn, f;
    std::vector<std::string> usemtl;
    std::string mtllib;
    for (const std::string& line : Lines(dir + "/scene.obj")) {
        const auto w = Words(line);
        if (w.empty()) continue;
        if (w[0] == "v") v.push_back(w);
        if (w[0] == "vt") vt.push_back(w);
        if (w[0] == "vn") vn.push_back(w);
        if (w[0] == "f") f.push_back(w);
        // Names are kept in file order, repeats included. They serve below as keys into the
        // material file, so the test does not depend on how materials are named.
        if (w[0] == "usemtl") usemtl.push_back(w[1]);
        if (w[0] == "mtllib") mtllib = w[1];
    }
    EXPECT_EQ(mtllib, "scene.mtl");
    ASSERT_EQ(v.size(), size_t(kFixtureVertexCount));
    for (int i = 0; i < kFixtureVertexCount; ++i) {
        EXPECT_EQ(ReadFloat(v[i][1]), FixtureVertices()[i].x) << i;
        EXPECT_EQ(ReadFloat(v[i][2]), FixtureVertices()[i].y) << i;
        EXPECT_EQ(ReadFloat(v[i][3]), FixtureVertices()[i].z) << i;
    }
    // Vertex colours travel on the v lines (part 1 takes its colours from them).
    ASSERT_EQ(v[1].size(), 7u);
    // A colour channel is written as a fraction: 0x10 is 16, and 16 / 255 is about 0.0627. The
    // comparison allows a few units in the last place, unlike the one for positions.
    EXPECT_FLOAT_EQ(ReadFloat(v[1][4]), 0x10 / 255.0f);
    // Texture coordinates as the texture has them (v = 0 at the bottom).
    ASSERT_EQ(vt.size(), size_t(kFixtureVertexCount));
    EXPECT_EQ(ReadFloat(vt[1][1]), 0.25f);
    EXPECT_EQ(ReadFloat(vt[1][2]), 0.75f);
    ASSERT_EQ(vn.size(), 3u);
    EXPECT_EQ(ReadFloat(vn[0][3]), 1.0f);  // (0, 0, 2) made unit
    EXPECT_FLOAT_EQ(ReadFloat(vn[2][1]), 0.6f);

    ASSERT_EQ(f.size(), 4u);
    // OBJ indices count from 1. The three faces checked show the three forms of a corner:
    // position//normal, position/texture/normal, and the position alone for the quad, which has
    // neither normals nor texture coordinates.
    EXPECT_EQ(f[0], (std::vector<std::string>{"f", "1//1", "2//1", "3//1"}));
    EXPECT_EQ(f[2], (std::vector<std::string>{"f", "2/2/3", "3/3/3", "5/5/3"}));
    EXPECT_EQ(f[3], (std::vector<std::string>{"f", "1", "2", "3", "4"}));
    // Red and green faces of part 0, the textured part, the blue quad.
    ASSERT_EQ(usemtl.size(), 4u);

    // Collects the property lines under the latest newmtl name. The name line itself is not
    // stored.
    std::map<std::string, std::vector<std::vector<std::string>>> materials;
    std::string current;
    for (const std::string& line : Lines(dir + "/scene.mtl")) {
        const auto w = Words(line);
        if (w.empty() || w[0] == "#") continue;
        if (w[0] == "newmtl") current = w[1];
        else materials[current].push_back(w);
    }
    // Gives the first line of that keyword, or an empty vector when the material or keyword is
    // missing, so a mismatch is reported as a failed comparison and not as an access out of range.
    auto field = [&](const std::string& material, const std::string& name) {
        for (const auto& w : materials[material])
            if (w[0] == name) return w;
        return std::vector<std::string>{};
    };
    EXPECT_EQ(field(usemtl[0], "Kd"), (std::vector<std::string>{"Kd", "1", "0", "0"}));
    EXPECT_EQ(field(usemtl[1], "Kd"), (std::vector<std::string>{"Kd", "0", "1", "0"}));
    EXPECT_EQ(field(usemtl[0], "Ns"), (std::vector<std::string>{"Ns", "25"}));
    EXPECT_EQ(field(usemtl[0], "Ks"), (std::vector<std::string>{"Ks", "0.5", "0.5", "0.5"}));
    EXPECT_EQ(field(usemtl[2], "map_Kd"), (std::vector<std::string>{"map_Kd", "scene_0.png"}));
    // The one image serves as diffuse and as emission map. An MTL map is multiplied by its colour,
    // so Ke has to be 1 1 1 for the image to show at full strength.
    EXPECT_EQ(field(usemtl[2], "map_Ke"), (std::vector<std::string>{"map_Ke", "scene_0.png"}));
    EXPECT_EQ(field(usemtl[2], "Ke"), (std::vector<std::string>{"Ke", "1", "1", "1"}));
    EXPECT_EQ(field(usemtl[3], "Kd"), (std::vector<std::string>{"Kd", "0", "0", "1"}));
    EXPECT_TRUE(FileExists(dir + "/scene_0.png"));
}

TEST_F(TextExportTest, PlyHasOneVertexPerCornerVariantWithItsColour) {
    const std::string dir = OutputFolder("ply");
    std::string problem;
    {
        OutputFiles files;
        ASSERT_TRUE(ExportPly(scene, dir + "/scene.ply", &files, &problem)) << problem;
        ASSERT_TRUE(files.Commit(&problem)) << problem;
    }
    const std::vector<std::string> lines = Lines(dir + "/scene.ply");
    // Ends on the index of the end_header line, so the first vertex is at body + 1. Without such a
    // line it ends at lines.size() and the line count check below fails.
    size_t body = 0;
    uint64_t vertices = 0, faces = 0;
    std::vector<std::string> properties;
    bool textureNamed = false;
    for (; body < lines.size(); ++body) {
        const auto w = Words(lines[body]);
        if (w[0] == "end_header") break;
        if (w[0] == "element" && w[1] == "vertex") vertices = std::stoull(w[2]);
        if (w[0] == "element" && w[1] == "face") faces = std::stoull(w[2]);
        // The name follows the type, as word 2. The list property is left out because its name
        // stands further back. The first eight names collected belong to the vertices, while
        // texnumber is the value after each face's indices.
        if (w[0] == "property" && w[1] != "list") properties.push_back(w[2]);
        if (w[0] == "comment" && w.size() == 3 && w[1] == "TextureFile" && w[2] == "scene_0.png") textureNamed = true;
    }
    EXPECT_TRUE(textureNamed);
    EXPECT_TRUE(FileExists(dir + "/scene_0.png"));
    // Normals are left out: the quad has none.
    EXPECT_EQ(properties, (std::vector<std::string>{"x", "y", "z", "s", "t", "red", "green", "blue", "texnumber"}));
    // 6 corners of the two-coloured triangles, 3 of the textured one, 4 of the quad.
    EXPECT_EQ(vertices, 13u);
    // The OBJ file keeps the quad as one face and has 4; here it is split into two triangles,
    // which makes 2 + 1 + 2 = 5.
    EXPECT_EQ(faces, 5u);
    // With 13 vertices and 5 faces, exactly 18 lines must follow the header. This also guards the
    // indexing below.
    ASSERT_EQ(lines.size(), body + 1 + vertices + faces);
    std::vector<std::vector<std::string>> vertex;
    for (uint64_t i = 0; i < vertices; ++i) vertex.push_back(Words(lines[body + 1 + i]));
    // A face line has five words: the corner count, three vertex indices and the texture number.
    const auto faceWords = [&](int k) { return Words(lines[body + 1 + vertices + k]); };

    // Second face of part 0 is green: its corners' colours are.
    const auto green = faceWords(1);
    ASSERT_EQ(green.size(), 5u);
    for (int c = 1; c <= 3; ++c) {
        // PLY indices count from 0, so they index the vertex list directly. Words 5 to 7 of a
        // vertex are its colour, after x y z s t.
        const auto& w = vertex[std::stoul(green[c])];
        EXPECT_EQ((std::vector<std::string>{w[5], w[6], w[7]}), (std::vector<std::string>{"0", "255", "0"}));
    }
    // An untextured face carries -1. The textured one below carries 0, the number of the first
    // texture.
    EXPECT_EQ(green[4], "-1");
    // The textured triangle: positions exact, s t as the texture has them.
    const auto textured = faceWords(2);
    EXPECT_EQ(textured[4], "0");
    const auto& corner4 = vertex[std::stoul(textured[3])];
    EXPECT_EQ(ReadFloat(corner4[0]), 0.1f);
    EXPECT_EQ(ReadFloat(corner4[1]), 1e-7f);
    EXPECT_EQ(ReadFloat(corner4[2]), -3.25f);
    EXPECT_EQ(ReadFloat(corner4[3]), 0.5f);
    const auto& corner1 = vertex[std::stoul(textured[1])];
    // This is the vertex that is v[1] in the OBJ test: its red of 16 is the 0x10 checked there,
    // here as a whole byte and not as a fraction.
    EXPECT_EQ((std::vector<std::string>{corner1[5], corner1[6], corner1[7]}),
              (std::vector<std::string>{"16", "32", "48"}));
}

TEST(OutputFilesTest, NothingIsLeftUnlessCommitted) {
    const std::string dir = OutputFolder("staged");
    std::string problem;
    {
        // Stage gives the path to write to in place of the final one. The scope ends without a
        // Commit, so the destructor has to remove both staged files.
        OutputFiles files;
        ASSERT_TRUE(WriteWholeFile(files.Stage(dir + "/a.obj"), "x", 1, &problem)) << problem;
        ASSERT_TRUE(WriteWholeFile(files.Stage(dir + "/a.mtl"), "y", 1, &problem)) << problem;
    }
    // ls -A also lists names that begin with a dot, so a hidden leftover would make this fail too.
    EXPECT_EQ(std::system(("test -z \"$(ls -A '" + dir + "')\"").c_str()), 0);

    // A final path that cannot be made: the rename fails, and the file
    // already renamed is removed again.
    {
        OutputFiles files;
        ASSERT_TRUE(WriteWholeFile(files.Stage(dir + "/b.obj"), "x", 1, &problem)) << problem;
        ASSERT_TRUE(WriteWholeFile(files.Stage(dir + "/b.mtl"), "y", 1, &problem)) << problem;
        // Takes the staged b.mtl away, so its rename has no source. This repeats the naming rule
        // of staged files (final path, ".partial-", process id) and must change along with it.
        std::rename((dir + "/b.mtl.partial-" + std::to_string(getpid())).c_str(), (dir + "/moved").c_str());
        EXPECT_FALSE(files.Commit(&problem));
        EXPECT_NE(problem.find("b.mtl"), std::string::npos) << problem;
    }
    // OutputFiles knows nothing of this name, so the test removes it itself before it checks that
    // the folder is empty.
    std::remove((dir + "/moved").c_str());
    EXPECT_EQ(std::system(("test -z \"$(ls -A '" + dir + "')\"").c_str()), 0);

    // An unwritable place fails when the file is made.
    OutputFile file;
    EXPECT_FALSE(file.Open(dir + "/missing/dir/c.ply", &problem));
    EXPECT_NE(problem.find("cannot create"), std::string::npos) << problem;
}

TEST(CollectSceneTest, NonFinitePositionsAreRefused) {
    ExportFixture fixture;
    // The face data is only the closing 0, so one vertex is added and no face uses it. The scene
    // must still be refused.
    const d3d::D3DVECTOR bad[] = {{std::nanf(""), 0, 0}};
    const d3d::DWORD none[] = {0};
    ASSERT_EQ(fixture.top->AddFaces(1, bad, 0, nullptr, none, nullptr), d3d::D3DRM_OK);
    ExportScene scene;
    std::string problem;
    EXPECT_FALSE(CollectScene(fixture.top.Get(), &scene, &problem));
    EXPECT_EQ(problem, "the scene has positions that are not finite numbers");
}

TEST(CollectSceneTest, PartsInOrderWithLookAndCounts) {
    ExportFixture fixture;
    ExportScene scene;
    std::string problem;
    ASSERT_TRUE(CollectScene(fixture.top.Get(), &scene, &problem)) << problem;
    ASSERT_EQ(scene.parts.size(), 3u);
    EXPECT_EQ(scene.FaceCount(), 4u);
    // The quad counts as one face but two triangles, hence 5 against 4.
    EXPECT_EQ(scene.TriangleCount(), 5u);
    EXPECT_FALSE(scene.parts[0].uniformColor);
    EXPECT_FALSE(scene.parts[1].uniformColor);
    EXPECT_TRUE(scene.parts[1].fromVertexColors);
    EXPECT_TRUE(scene.parts[2].uniformColor);
    EXPECT_EQ(scene.parts[2].color, kBlue);
    EXPECT_FALSE(scene.parts[1].look.wrapU);
    ASSERT_EQ(scene.images.size(), 1u);
    EXPECT_EQ(scene.images[0].channels, 3);
    // A part without faces is no part; the top's own faces come first.
    auto empty = fixture.SubMesh();
    // Face data is a corner count, that many indices and a closing 0: one triangle with corners 0,
    // 1 and 2.
    const d3d::DWORD tri[] = {3, 0, 1, 2, 0};
    ASSERT_EQ(fixture.top->AddFacesIndexed(d3d::D3DRMADDFACES_VERTICESONLY, tri, nullptr, nullptr), d3d::D3DRM_OK);
    // Collects into the scene filled above. The old parts must be replaced: adding to them would
    // give 3 + 4 = 7 parts, not 4.
    ASSERT_TRUE(CollectScene(fixture.top.Get(), &scene, &problem)) << problem;
    ASSERT_EQ(scene.parts.size(), 4u);
    EXPECT_EQ(scene.parts[0].builder.Get(), fixture.top.Get());
}

}  // namespace
}  // namespace testing
}  // namespace quillframe
