// The simplifier's order of collapses.
#include <gtest/gtest.h>

#include <cmath>

#include "writer/pm_encoder.h"
#include "writer/pm_shapes.h"

namespace vex {
namespace {

double EdgeLength(const writer::PMMesh& m, const writer::PMCollapse& c) {
    const Vector3& a = m.positions[static_cast<size_t>(c.kept)];
    const Vector3& b = m.positions[static_cast<size_t>(c.removed)];
    return std::sqrt(double(a.x - b.x) * (a.x - b.x) + double(a.y - b.y) * (a.y - b.y) + double(a.z - b.z) * (a.z - b.z));
}

// Inside the flat sides of a long box every collapse costs nothing; the
// shortest edges go first, so the sides thin out evenly.
TEST(PMSimplify, FreeCollapsesTakeTheShortestEdgesFirst) {
    const int32_t n = 8;
    writer::PMMesh box = writer::WeldPositions(writer::BoxMesh(n, 4, 1, 1));
    writer::PMSimplifyOptions options;
    options.targetFaces = static_cast<int32_t>(box.faces.size()) / 2;
    writer::PMSimplification s = writer::Simplify(box, options);
    ASSERT_GT(s.collapses.size(), 40u);
    const double shortest = 2.0 / n;  // the box spans [-1, 1] on its short sides
    for (size_t i = 0; i < 40; ++i) EXPECT_LT(EdgeLength(box, s.collapses[i]), shortest * 1.01) << "collapse " << i;
}

} // namespace
} // namespace vex
