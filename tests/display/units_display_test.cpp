// Display units: defaults, attachments, validity flags, bounds, change marks
// and normals at the unit's level of detail.
#include <memory>

#include <gtest/gtest.h>

#include "display/du_trans.h"
#include "display/du_triang.h"
#include "tests/display/fake_history.h"
#include "writer/shape_meshes.h"

namespace {

using vex::DuTrans;
using vex::DuTriang;
using vex::Vector3;

// A unit holding an octahedron (8 faces) with positions.
std::unique_ptr<DuTrans> OctahedronUnit() {
    // AttachTriangulation makes the unit the owner of the mesh, so the raw pointer needs no
    // delete. The positions live in the unit and must match the mesh's vertex indices.
    auto u = std::make_unique<DuTrans>();
    qf_test::ShapeMesh m = qf_test::OctahedronShape();
    auto* t = new DuTriang(DuTriang::kPoolLater, DuTriang::kPoolLater, 1000);
    qf_test::FillTriang(*t, m);
    u->AttachTriangulation(t);
    u->positions = qf_test::PositionsOf(m);
    return u;
}

// Counts its deletions, to see what the unit deletes.
struct CountedHistory : qf_test::FakeHistory {
    // The base equals the current face count, so the history has no other level to move to and
    // these tests see its deletion alone. The counter must outlive the object.
    CountedHistory(DuTriang* t, int* deleted) : FakeHistory(t, t->faceCount(), 1), deleted_(deleted) {}
    ~CountedHistory() override { ++*deleted_; }
    int* deleted_;
};

TEST(UnitsDisplay, NewUnitDefaults) {
    DuTrans u;
    EXPECT_EQ(u.flags, 0x101u);
    // The empty box is inverted, with the largest float as its minimum and the negative of that as
    // its maximum, so the first point added replaces both. A minimum above the maximum therefore
    // means "no points".
    EXPECT_EQ(u.bounds.minimum.x, vex::kFloatMax);
    EXPECT_EQ(u.bounds.maximum.z, -vex::kFloatMax);
    EXPECT_EQ(u.transform.scale, 1.0f);
    EXPECT_EQ(u.transform.rotation.w, 1.0f);
    EXPECT_EQ(u.transform.translation.x, 0.0f);
    EXPECT_FALSE(u.triangulation || u.creaseNormals || u.materialGroups || u.overallMaterial || u.texture);
    EXPECT_EQ(u.faceColorOffset, 0);
    EXPECT_EQ(u.FaceCount(), 0);
    EXPECT_EQ(u.History(), nullptr);
}

TEST(UnitsDisplay, BoundsAreComputedOnceUntilTheChangeMarks) {
    DuTrans u;
    u.ComputeBounds(false);
    EXPECT_GT(u.bounds.minimum.x, u.bounds.maximum.x);  // empty positions: the empty box stays
    EXPECT_TRUE(u.HasFlag(DuTrans::BoundsValid));

    // Appending directly to the array does not touch the validity flag, so the next unforced call
    // keeps the old box. Code that edits positions must call MarkChanged or force the computation.
    u.positions.Append({1, 2, 3});
    u.ComputeBounds(false);
    EXPECT_EQ(u.bounds.maximum.x, -vex::kFloatMax);  // still valid: not recomputed
    u.ComputeBounds(true);
    EXPECT_EQ(u.bounds.maximum.x, 1.0f);

    u.positions.Append({-1, 5, 0});
    u.MarkChanged();
    EXPECT_FALSE(u.HasFlag(DuTrans::BoundsValid));
    u.ComputeBounds(false);
    EXPECT_EQ(u.bounds.minimum.x, -1.0f);
    // The points (1, 2, 3) and (-1, 5, 0) give a box from (-1, 2, 0) to (1, 5, 3), so its corners
    // mix coordinates of both points.
    EXPECT_EQ(u.bounds.minimum.y, 2.0f);
    EXPECT_EQ(u.bounds.minimum.z, 0.0f);
    EXPECT_EQ(u.bounds.maximum.y, 5.0f);
    EXPECT_EQ(u.bounds.maximum.z, 3.0f);
}

TEST(UnitsDisplay, ChangeMarksSizeAndInvalidateSmoothNormalsOnly) {
    auto u = OctahedronUnit();
    u->UpdateNormals(false);
    ASSERT_EQ(u->normals.count(), 6);
    ASSERT_TRUE(u->HasFlag(DuTrans::NormalsValid));
    u->positions.Append({9, 9, 9});
    u->MarkChanged();
    // The array grows along with the positions to 7 entries, so indexing it by vertex stays within
    // bounds, but its contents count as out of date.
    EXPECT_EQ(u->normals.count(), 7);
    EXPECT_FALSE(u->HasFlag(DuTrans::NormalsValid));

    // Flat shading keeps no normals to size.
    u->SetFlatShading(true);
    u->MarkChanged();
    EXPECT_EQ(u->normals.count(), 0);
    // With flat shading there is nothing to compute, so the normals count as valid although the
    // array is empty. Code must not take the flag as proof that there is an entry per vertex.
    EXPECT_TRUE(u->HasFlag(DuTrans::NormalsValid));
    EXPECT_TRUE(u->HasFlag(DuTrans::FlatShading));
    u->SetFlatShading(false);
    EXPECT_FALSE(u->HasFlag(DuTrans::FlatShading));
}

TEST(UnitsDisplay, UpdateNormalsFollowsTheUnitsSettings) {
    DuTrans bare;
    // Clears the default flags so that the comparison below shows exactly which bit the call sets.
    bare.flags = 0;
    bare.UpdateNormals(false);
    EXPECT_EQ(bare.flags, DuTrans::NormalsValid);  // without triangulation: only the flag

    auto u = OctahedronUnit();
    u->UpdateNormals(false);
    EXPECT_TRUE(u->HasFlag(DuTrans::NormalsUnit));
    EXPECT_NEAR(u->normals[4].z, 1.0f, 1e-6);
    // A value no computation would give: if it survives the next call, nothing was recomputed.
    u->normals[4].z = 7;
    u->UpdateNormals(false);  // valid: untouched
    EXPECT_EQ(u->normals[4].z, 7.0f);

    // Without NormalizeNormals the weighted sums stay as they are.
    u->flags &= ~DuTrans::NormalizeNormals;
    // Changing the flag by hand leaves NormalsValid set, so the update has to be forced.
    u->UpdateNormals(true);
    EXPECT_FALSE(u->HasFlag(DuTrans::NormalsUnit));
    // Four equilateral faces meet at this vertex. Each adds its corner angle, pi/3 or about 1.047,
    // times the z part of its normal, about 0.577, which sums to about 2.42, well above the length
    // 1 of a normalised vector.
    EXPECT_GT(u->normals[4].z, 1.5f);
}

TEST(UnitsDisplay, CreaseNormalsReplaceSmoothOnes) {
    auto u = std::make_unique<DuTrans>();
    qf_test::ShapeMesh cube = qf_test::CubeShape();
    auto* t = new DuTriang(DuTriang::kPoolLater, DuTriang::kPoolLater, 1000);
    auto* set = new vex::CreaseNormalSet;
    // Attached before FillTriang creates the faces, while room in the face records can still be
    // reserved.
    set->Attach(t);
    qf_test::FillTriang(*t, cube);
    u->AttachTriangulation(t);
    u->positions = qf_test::PositionsOf(cube);
    u->normals.SetCount(8);

    u->SetCreaseNormals(set);
    // Setting crease normals empties the smooth ones and marks the normals as valid and of unit
    // length without computing them. That is why the test has to invalidate before UpdateNormals
    // does any work.
    EXPECT_EQ(u->normals.count(), 0);
    EXPECT_TRUE(u->HasFlag(DuTrans::NormalsValid));
    EXPECT_TRUE(u->HasFlag(DuTrans::NormalsUnit));
    u->InvalidateNormals();
    EXPECT_FALSE(u->HasFlag(DuTrans::NormalsValid));
    u->UpdateNormals(false);
    // The two triangles of a side share a normal, so the 12 triangles need 6 and not one per
    // corner.
    EXPECT_EQ(set->normals.count(), 6);
    EXPECT_TRUE(u->HasFlag(DuTrans::NormalsValid));
    EXPECT_TRUE(u->HasFlag(DuTrans::NormalsUnit));
    u->MarkChanged();  // crease normals: no smooth normals sized
    EXPECT_EQ(u->normals.count(), 0);

    u->SetCreaseNormals(nullptr);
    // Neither kind of normals is left at this point, so the flag is cleared and the next
    // UpdateNormals builds smooth ones.
    EXPECT_FALSE(u->HasFlag(DuTrans::NormalsValid));
    EXPECT_FALSE(u->HasFlag(DuTrans::NormalsUnit));
    EXPECT_FALSE(u->creaseNormals);
}

TEST(UnitsDisplay, MaterialGroupsReplaceTheSingleTexture) {
    DuTrans u;
    vex::RefPtr<vex::refobj> texture(new vex::refobj);
    u.SetTexture(texture.get());
    EXPECT_EQ(texture->refs(), 2);
    EXPECT_EQ(u.Texture<vex::refobj>(), texture.get());
    u.texCoords.Append({0.25f, 0.75f});
    // The unit takes over the new set, gives back its reference to the single texture and empties
    // the texture coordinates that went with it.
    u.SetMaterialGroups(new vex::MaterialGroupSet);
    EXPECT_EQ(texture->refs(), 1);
    EXPECT_FALSE(u.texture);
    EXPECT_EQ(u.texCoords.count(), 0);
    EXPECT_TRUE(u.materialGroups);
}

TEST(UnitsDisplay, ResetDropsTheMeshWithItsHistoryAndAttachments) {
    // Declared before the units, so it still exists when a history deleted along with a unit
    // increments it.
    int deleted = 0;
    auto u = OctahedronUnit();
    u->triangulation->SetHistory(new CountedHistory(u->triangulation.get(), &deleted), true);
    u->SetCreaseNormals(new vex::CreaseNormalSet);
    u->SetMaterialGroups(new vex::MaterialGroupSet);
    // The offset and the flag are set by hand to nonzero values, so that the checks after the
    // reset can fail if either is left over.
    u->faceColorOffset = 40;
    u->normals.SetCount(6);
    u->flags |= DuTrans::NormalsValid;

    // Attaching null works as the reset: the old mesh goes together with its history, and what
    // depended on its face records, such as the colour offset, goes too.
    u->AttachTriangulation(nullptr);
    EXPECT_EQ(deleted, 1);
    EXPECT_FALSE(u->triangulation || u->creaseNormals || u->materialGroups);
    EXPECT_EQ(u->faceColorOffset, 0);
    EXPECT_FALSE(u->HasFlag(DuTrans::NormalsValid));

    // A unit deletes its history with its mesh.
    auto v = OctahedronUnit();
    v->triangulation->SetHistory(new CountedHistory(v->triangulation.get(), &deleted), true);
    v.reset();
    EXPECT_EQ(deleted, 2);
}

TEST(UnitsDisplay, LevelChangesInvalidateNormalsUnlessTheHistoryKeepsThem) {
    for (bool historyKeepsNormals : {false, true}) {
        SCOPED_TRACE(historyKeepsNormals);
        auto u = OctahedronUnit();
        // With 8 faces, a base of 4 and steps of 2, the levels are 4, 6 and 8, and the history
        // starts at the base.
        auto* h = new qf_test::FakeHistory(u->triangulation.get(), 4, 2);
        h->normalData = historyKeepsNormals;
        u->triangulation->SetHistory(h, true);
        u->UpdateNormals(false);
        ASSERT_TRUE(u->HasFlag(DuTrans::NormalsValid));

        u->SetFaceCount(4);  // already there: the history is not asked
        EXPECT_EQ(h->setFaceCountCalls, 0);
        u->SetFaceCount(3);  // clamped to the base: no change
        EXPECT_EQ(u->FaceCount(), 4);
        EXPECT_TRUE(u->HasFlag(DuTrans::NormalsValid));
        // 7 lies between two levels, and moving up takes the first one that is not below the
        // request, so the unit shows 8 faces.
        u->SetFaceCount(7);
        EXPECT_EQ(u->FaceCount(), 8);
        // A real change of level makes the normals stale unless the history carries normal data of
        // its own. The two calls above changed nothing and so kept them valid.
        EXPECT_EQ(u->HasFlag(DuTrans::NormalsValid), historyKeepsNormals);
    }
}

TEST(UnitsDisplay, TransformAndFactories) {
    DuTrans u;
    vex::DuTransform t;
    t.scale = 2;
    t.rotation = {0.5f, 0.5f, 0.5f, 0.5f};
    t.translation = {1, 2, 3};
    u.SetTransform(t);
    EXPECT_EQ(u.transform.scale, 2.0f);
    EXPECT_EQ(u.transform.rotation.x, 0.5f);
    EXPECT_EQ(u.transform.translation.z, 3.0f);

    vex::DuTransFactory factory;
    // Create returns a plain pointer that the caller must delete, hence the unique_ptr.
    std::unique_ptr<DuTrans> made(factory.Create());
    EXPECT_EQ(made->flags, 0x101u);
}

TEST(UnitsDisplay, CachedUnitReleasesItsOutputMaterials) {
    vex::RefPtr<vex::refobj> a(new vex::refobj), b(new vex::refobj);
    {
        vex::CachedTrans u;
        vex::OutputMaterial m;
        m.SetMaterial(a.get());
        u.groupMaterials.Append(m);
        u.groupMaterials[0].built = true;
        u.unitMaterial.SetMaterial(b.get());
        // Setting the same material twice must leave the count at 2, one for the local pointer and
        // one for the unit. An extra reference would show up after the block as a count that does
        // not return to 1.
        u.unitMaterial.SetMaterial(b.get());  // the same again: still one reference
        EXPECT_EQ(a->refs(), 2);
        EXPECT_EQ(b->refs(), 2);
    }
    EXPECT_EQ(a->refs(), 1);
    EXPECT_EQ(b->refs(), 1);
}

} // namespace
