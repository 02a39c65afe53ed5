// The corner expander over hand-made parts: one output vertex per distinct
// (vertex, normal, colour) corner, numbered in the order the corners first
// come, an older variant of a vertex found behind newer ones, polygons as
// fans, and one expander serving parts one after another.
#include <gtest/gtest.h>

#include <vector>

#include "export_scene.h"

namespace quillframe {
namespace testing {
namespace {

namespace d3d = vex::platform;

constexpr d3d::D3DCOLOR kRed = 0xFFFF0000u, kGreen = 0xFF00FF00u;

// A part over four shared vertices and three normals, its faces given as
// corner lists.
struct HandPart {
    std::vector<d3d::D3DVECTOR> vertices{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    std::vector<d3d::D3DVECTOR> normals{{0, 0, 1}, {0, 1, 0}, {1, 0, 0}};
    std::vector<d3d::D3DCOLOR> vertexColors = std::vector<d3d::D3DCOLOR>(4, 0xFFFFFFFFu);
    std::vector<d3d::DWORD> faceStarts{0};
    std::vector<d3d::D3DRMCORNER> corners;
    std::vector<d3d::D3DCOLOR> faceColors;

    void Face(std::initializer_list<d3d::D3DRMCORNER> face, d3d::D3DCOLOR color = kRed) {
        corners.insert(corners.end(), face);
        faceStarts.push_back(d3d::DWORD(corners.size()));
        faceColors.push_back(color);
    }

    ExportPart Part(bool uniformColor) const {
        ExportPart part;
        d3d::D3DRMMESHVIEW& v = part.view;
        v.vertexCount = d3d::DWORD(vertices.size());
        v.vertices = vertices.data();
        v.vertexColors = vertexColors.data();
        v.normalCount = d3d::DWORD(normals.size());
        v.normals = normals.data();
        v.faceCount = d3d::DWORD(faceColors.size());
        v.faceStarts = faceStarts.data();
        v.corners = corners.data();
        v.faceColors = faceColors.data();
        part.uniformColor = uniformColor;
        return part;
    }
};

TEST(CornerExpanderTest, CornersThatDifferByNormalSplitAndAnOlderVariantIsFoundAgain) {
    HandPart hand;
    hand.Face({{0, 0}, {1, 0}, {2, 0}});
    hand.Face({{0, 1}, {2, 1}, {3, 1}});
    hand.Face({{0, 0}, {3, 2}, {1, 0}});          // vertex 0 with its first normal again
    hand.Face({{2, 1}, {3, 1}, {0, 1}, {1, 2}});  // a quad: a fan of two
    CornerExpander expander;
    ExpandedPart out;
    expander.Expand(hand.Part(true), &out);
    EXPECT_EQ(out.vertex, (std::vector<uint32_t>{0, 1, 2, 0, 2, 3, 3, 1}));
    EXPECT_EQ(out.normal, (std::vector<uint32_t>{0, 0, 0, 1, 1, 1, 2, 2}));
    EXPECT_TRUE(out.color.empty());
    EXPECT_EQ(out.triangles, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 0, 6, 1, 4, 5, 3, 4, 3, 7}));
    EXPECT_EQ(out.triangleFace, (std::vector<uint32_t>{0, 1, 2, 3, 3}));
}

TEST(CornerExpanderTest, FaceColoursSplitCornersAndTheExpanderStartsAfreshForTheNextPart) {
    HandPart first;
    first.Face({{0, 0}, {1, 0}, {2, 0}});
    first.Face({{3, 1}, {2, 1}, {1, 1}});
    HandPart second;
    second.Face({{0, 0}, {1, 0}, {2, 0}}, kRed);
    second.Face({{0, 0}, {2, 0}, {3, 0}}, kRed);
    second.Face({{0, 0}, {1, 0}, {3, 0}}, kGreen);
    CornerExpander expander;
    ExpandedPart out;
    expander.Expand(first.Part(true), &out);
    ASSERT_EQ(out.vertex.size(), 6u);
    // Nothing of the first part's vertices is taken for the second's.
    expander.Expand(second.Part(false), &out);
    EXPECT_EQ(out.vertex, (std::vector<uint32_t>{0, 1, 2, 3, 0, 1, 3}));
    EXPECT_EQ(out.normal, (std::vector<uint32_t>(7, 0)));
    EXPECT_EQ(out.color, (std::vector<d3d::D3DCOLOR>{kRed, kRed, kRed, kRed, kGreen, kGreen, kGreen}));
    EXPECT_EQ(out.triangles, (std::vector<uint32_t>{0, 1, 2, 0, 2, 3, 4, 5, 6}));
}

}  // namespace
}  // namespace testing
}  // namespace quillframe
