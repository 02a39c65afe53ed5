// glTF output read back with tinygltf: parts as nodes, attributes, colours
// as linear factors or COLOR_0, the texture upright with flipped v, and the
// self-lit material.
#include <gtest/gtest.h>

#include <tiny_gltf.h>

#include <cmath>
#include <vector>

#include "export_fixture.h"
#include "export_gltf.h"
#include "export_scene.h"

namespace quillframe {
namespace testing {
namespace {

// The standard sRGB decoding, for the expected colour factors.
double Linear(int byte) {
    // Bytes up to 10 fall on the straight part of the curve, since 10 / 255 is about 0.039; larger
    // ones take the power. For example, 0x10 gives about 0.063, which decodes to about 0.0052.
    const double c = byte / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// Returns the components flattened, so element i of a three-component accessor starts at 3 * i.
std::vector<float> Floats(const tinygltf::Model& m, int accessorIndex) {
    const tinygltf::Accessor& a = m.accessors[accessorIndex];
    // A non-fatal check is used because the fatal assertions cannot be used in a function that
    // returns a value.
    EXPECT_EQ(a.componentType, TINYGLTF_COMPONENT_TYPE_FLOAT);
    const tinygltf::BufferView& view = m.bufferViews[a.bufferView];
    const int width = tinygltf::GetNumComponentsInType(a.type);
    std::vector<float> out(a.count * width);
    // The data starts at the sum of the view's and the accessor's offsets. The copy takes one
    // contiguous run and does not look at a stride, so it holds for tightly packed elements only.
    std::memcpy(out.data(), m.buffers[view.buffer].data.data() + view.byteOffset + a.byteOffset, out.size() * 4);
    return out;
}

std::vector<uint32_t> Indices(const tinygltf::Model& m, int accessorIndex) {
    const tinygltf::Accessor& a = m.accessors[accessorIndex];
    // The copy below takes four bytes per index, so the component type has to be 32-bit.
    EXPECT_EQ(a.componentType, TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT);
    const tinygltf::BufferView& view = m.bufferViews[a.bufferView];
    std::vector<uint32_t> out(a.count);
    std::memcpy(out.data(), m.buffers[view.buffer].data.data() + view.byteOffset + a.byteOffset, out.size() * 4);
    return out;
}

// The parameter picks the form: true writes and loads binary .glb, false text .gltf. Each test
// gets its own fixture, so one that empties the builder does not affect another.
class GltfExportTest : public ::testing::TestWithParam<bool> {
protected:
    // Writes the fixture and loads it back.
    tinygltf::Model WriteAndLoad(const std::string& name) {
        ExportScene scene;
        std::string problem;
        EXPECT_TRUE(CollectScene(fixture.top.Get(), &scene, &problem)) << problem;
        const std::string path = GltfOutputPath(name + (GetParam() ? ".glb" : ".gltf"));
        {
            // The output is committed, and files goes out of scope, before the loader opens the
            // path.
            OutputFiles files;
            EXPECT_TRUE(ExportGltf(scene, path, GetParam(), &files, &problem)) << problem;
            EXPECT_TRUE(files.Commit(&problem)) << problem;
        }
        tinygltf::TinyGLTF loader;
        tinygltf::Model model;
        std::string error, warning;
        const bool loaded = GetParam() ? loader.LoadBinaryFromFile(&model, &error, &warning, path)
                                       : loader.LoadASCIIFromFile(&model, &error, &warning, path);
        EXPECT_TRUE(loaded) << error;
        return model;
    }

    ExportFixture fixture;
};

TEST_P(GltfExportTest, PartsBecomeNodesWithTheirCornersAndColours) {
    const tinygltf::Model m = WriteAndLoad("fixture_parts");
    ASSERT_EQ(m.nodes.size(), 3u);
    ASSERT_EQ(m.scenes.size(), 1u);
    EXPECT_EQ(m.scenes[0].nodes.size(), 3u);
    ASSERT_EQ(m.meshes.size(), 3u);

    // Part 0: face colours differ, so corners of a shared vertex split by
    // colour: six vertices, COLOR_0 in linear light, unit normals.
    const tinygltf::Primitive& p0 = m.meshes[m.nodes[0].mesh].primitives[0];
    const std::vector<float> pos0 = Floats(m, p0.attributes.at("POSITION"));
    // Six vertices of three floats. The two triangles use four positions, but vertices 0 and 2
    // occur in both a red and a green face and so appear twice: 4 + 2 = 6.
    ASSERT_EQ(pos0.size(), 18u);
    const std::vector<uint32_t> tri0 = Indices(m, p0.indices);
    ASSERT_EQ(tri0.size(), 6u);
    // Corners are compared through the index list, so the exporter may store its vertices in any
    // order as long as each triangle keeps its corners.
    const int expectedVertex[] = {0, 1, 2, 0, 2, 3};
    const std::vector<float> colors0 = Floats(m, p0.attributes.at("COLOR_0"));
    for (int k = 0; k < 6; ++k) {
        const d3d::D3DVECTOR& v = FixtureVertices()[expectedVertex[k]];
        EXPECT_EQ(pos0[3 * tri0[k]], v.x) << k;
        EXPECT_EQ(pos0[3 * tri0[k] + 1], v.y) << k;
        // The first three corners belong to the red triangle, the last three to the green one.
        // Channels of 0 and 255 decode to exactly 0 and 1, so no conversion is needed here.
        const bool green = k >= 3;
        EXPECT_FLOAT_EQ(colors0[3 * tri0[k]], green ? 0.0f : 1.0f) << k;
        EXPECT_FLOAT_EQ(colors0[3 * tri0[k] + 1], green ? 1.0f : 0.0f) << k;
    }
    const std::vector<float> n0 = Floats(m, p0.attributes.at("NORMAL"));
    // The fixture's normal is (0, 0, 2), so a 1 here shows that it was scaled to unit length.
    EXPECT_EQ(n0[2], 1.0f);
    const tinygltf::Accessor& position = m.accessors[p0.attributes.at("POSITION")];
    // The bounds cover only the vertices this part uses. The builder's fifth vertex, with z =
    // -3.25, belongs to another part and must not lower the minimum.
    EXPECT_EQ(position.minValues, (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(position.maxValues, (std::vector<double>{1, 1, 0}));
    const tinygltf::Material& mat0 = m.materials[p0.material];
    // glTF multiplies vertex colours by this factor, so it has to be white or the colours would be
    // tinted.
    EXPECT_EQ(mat0.pbrMetallicRoughness.baseColorFactor, (std::vector<double>{1, 1, 1, 1}));
    // The material's power of 25 becomes a roughness of sqrt(2 / (25 + 2)), about 0.272.
    EXPECT_NEAR(mat0.pbrMetallicRoughness.roughnessFactor, std::sqrt(2.0 / 27.0), 1e-9);
    EXPECT_EQ(mat0.pbrMetallicRoughness.metallicFactor, 0.0);

    // Part 2: one colour, as the material's factor; no normals at all; the
    // quad is a fan of two triangles.
    const tinygltf::Primitive& p2 = m.meshes[m.nodes[2].mesh].primitives[0];
    EXPECT_EQ(p2.attributes.count("COLOR_0"), 0u);
    EXPECT_EQ(p2.attributes.count("NORMAL"), 0u);
    EXPECT_EQ(p2.attributes.count("TEXCOORD_0"), 0u);
    const std::vector<uint32_t> tri2 = Indices(m, p2.indices);
    const std::vector<float> pos2 = Floats(m, p2.attributes.at("POSITION"));
    ASSERT_EQ(tri2.size(), 6u);
    const int fan[] = {0, 1, 2, 0, 2, 3};
    // The expected y values in corner order are 0, 0, 1, 0, 1, 1.
    for (int k = 0; k < 6; ++k) EXPECT_EQ(pos2[3 * tri2[k] + 1], FixtureVertices()[fan[k]].y) << k;
    const tinygltf::Material& mat2 = m.materials[p2.material];
    EXPECT_NEAR(mat2.pbrMetallicRoughness.baseColorFactor[2], 1.0, 1e-12);
    EXPECT_EQ(mat2.pbrMetallicRoughness.baseColorFactor[0], 0.0);
    EXPECT_EQ(mat2.pbrMetallicRoughness.roughnessFactor, 1.0);  // no material
}

TEST_P(GltfExportTest, TexturedPartHasFlippedVAndAnUprightSelfLitTexture) {
    const tinygltf::Model m = WriteAndLoad("fixture_texture");
    const tinygltf::Primitive& p1 = m.meshes[m.nodes[1].mesh].primitives[0];
    const std::vector<float> uv = Floats(m, p1.attributes.at("TEXCOORD_0"));
    const std::vector<float> pos = Floats(m, p1.attributes.at("POSITION"));
    const std::vector<float> colors = Floats(m, p1.attributes.at("COLOR_0"));
    const std::vector<float> normals = Floats(m, p1.attributes.at("NORMAL"));
    const std::vector<uint32_t> tri = Indices(m, p1.indices);
    ASSERT_EQ(tri.size(), 3u);
    // Corner order 1, 2, 4 with texture coordinates (0.25, 0.75), (1, 0), (0.5, 0.5).
    const float expectedV[] = {0.25f, 1.0f, 0.5f};
    // u passes through unchanged while v becomes 1 - v: the fixture's 0.75, 0 and 0.5 turn into
    // 0.25, 1 and 0.5.
    const float expectedU[] = {0.25f, 1.0f, 0.5f};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(uv[2 * tri[k]], expectedU[k]) << k;
        EXPECT_EQ(uv[2 * tri[k] + 1], expectedV[k]) << k;
    }
    EXPECT_EQ(pos[3 * tri[2] + 2], -3.25f);
    // Red of the first vertex colour, 0xFF102030, is 0x10, and blue of the second, 0xFF405060, is
    // 0x60. The third corner was given no colour in the fixture and is expected to be white.
    EXPECT_FLOAT_EQ(colors[3 * tri[0]], float(Linear(0x10)));
    EXPECT_FLOAT_EQ(colors[3 * tri[1] + 2], float(Linear(0x60)));
    EXPECT_FLOAT_EQ(colors[3 * tri[2]], 1.0f);
    // The fixture's normal (3, 4, 0) has length 5, hence 0.6 and 0.8.
    EXPECT_FLOAT_EQ(normals[0], 0.6f);
    EXPECT_FLOAT_EQ(normals[1], 0.8f);

    const tinygltf::Material& mat = m.materials[p1.material];
    // tinygltf leaves the index at -1 when a material has no texture, so this guards the lookups
    // below.
    ASSERT_GE(mat.pbrMetallicRoughness.baseColorTexture.index, 0);
    // A self-lit part shows its texture as emitted light, so both slots must refer to the same
    // texture.
    EXPECT_EQ(mat.emissiveTexture.index, mat.pbrMetallicRoughness.baseColorTexture.index);
    EXPECT_EQ(mat.emissiveFactor, (std::vector<double>{1, 1, 1}));
    const tinygltf::Texture& texture = m.textures[mat.pbrMetallicRoughness.baseColorTexture.index];
    // The fixture switches texture topology off in both directions, which must come out as
    // clamping rather than glTF's default of repeating.
    EXPECT_EQ(m.samplers[texture.sampler].wrapS, TINYGLTF_TEXTURE_WRAP_CLAMP_TO_EDGE);
    EXPECT_EQ(m.samplers[texture.sampler].wrapT, TINYGLTF_TEXTURE_WRAP_CLAMP_TO_EDGE);
    const tinygltf::Image& image = m.images[texture.source];
    EXPECT_EQ(image.mimeType, "image/png");
    EXPECT_GE(image.bufferView, 0);  // embedded in the buffer
    ASSERT_EQ(image.width, kTextureWidth);
    ASSERT_EQ(image.height, kTextureHeight);
    // The image's top row is the surface's last row.
    for (int y = 0; y < kTextureHeight; ++y)
        for (int x = 0; x < kTextureWidth; ++x) {
            uint8_t rgb[3];
            // Image row 0 is compared with surface row 1, so the pixel at x = 2 there should be
            // (21, 101, 200).
            TexelOf(x, kTextureHeight - 1 - y, rgb);
            // The step between pixels follows the decoded component count, so the check works with
            // or without an alpha channel; only the three colours are compared.
            const unsigned char* px = &image.image[(y * kTextureWidth + x) * image.component];
            EXPECT_EQ(px[0], rgb[0]) << x << "," << y;
            EXPECT_EQ(px[1], rgb[1]) << x << "," << y;
            EXPECT_EQ(px[2], rgb[2]) << x << "," << y;
        }
}

// An empty scene must still export, commit and load in both forms, and it must carry no buffer.
TEST_P(GltfExportTest, EmptyBuilderGivesAnAssetWithoutNodes) {
    fixture.top->Empty(0);
    const tinygltf::Model m = WriteAndLoad("empty");
    EXPECT_TRUE(m.nodes.empty());
    EXPECT_TRUE(m.buffers.empty());
    EXPECT_EQ(m.asset.version, "2.0");
}

// Runs each test above twice, and the lambda ends the test names in glb or gltf so that a failure
// shows which form broke.
INSTANTIATE_TEST_SUITE_P(TextAndBinary, GltfExportTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "glb" : "gltf"; });

}  // namespace
}  // namespace testing
}  // namespace quillframe
