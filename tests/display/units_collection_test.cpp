// The unit collection: ownership, bounds, face totals and the distribution
// of a face budget over units with different base and maximum counts.
#include <memory>

#include <gtest/gtest.h>

#include "display/du_trans.h"
#include "display/du_trans_coll.h"
#include "display/du_triang.h"
#include "tests/display/fake_history.h"
#include "writer/shape_meshes.h"

namespace {

using vex::DuTrans;
using vex::DuTransColl;
using vex::DuTriang;

// A unit whose mesh has `faces` faces (no geometry), with a history from
// `base` faces in steps of `perRecord`, or no history when perRecord is 0.
DuTrans* UnitWithFaces(int32_t faces, int32_t base, int32_t perRecord) {
    auto* u = new DuTrans;
    auto* t = new DuTriang(DuTriang::kPoolLater, DuTriang::kPoolLater, 1000);
    t->Prepare();
    for (int32_t i = 0; i < faces; ++i) t->NewFace();
    if (perRecord > 0) t->SetHistory(new qf_test::FakeHistory(t, base, perRecord), true);
    u->AttachTriangulation(t);
    return u;
}

// Counts the deletions of its units.
struct CountedUnit : DuTrans {
    explicit CountedUnit(int* deleted) : deleted_(deleted) {}
    ~CountedUnit() override { ++*deleted_; }
    int* deleted_;
};

// B (0..100 in steps of 10), A (10..50 in steps of 1), C (20..20), then a
// unit without history (30 faces) and one without mesh.
struct FiveUnits {
    FiveUnits() {
        coll.Append(b = UnitWithFaces(100, 0, 10));
        coll.Append(a = UnitWithFaces(50, 10, 1));
        coll.Append(c = UnitWithFaces(20, 20, 1));
        coll.Append(d = UnitWithFaces(30, 0, 0));
        coll.Append(e = new DuTrans);
    }
    DuTransColl coll;
    DuTrans *a, *b, *c, *d, *e;
};

TEST(UnitsCollection, FaceTotalsCountUnitsWithoutHistoryAtTheirFaceCount) {
    FiveUnits u;
    EXPECT_EQ(u.coll.BaseFaceTotal(), 0 + 10 + 20 + 30);
    EXPECT_EQ(u.coll.MaxFaceTotal(), 100 + 50 + 20 + 30);
}

struct DistributeCase {
    int64_t target;
    int32_t b, a, c;  // faces shown afterwards
    int64_t shown;
};

TEST(UnitsCollection, DistributeFacesPassesWhatAUnitDidNotTakeOn) {
    // Σlow = 30, Σhigh = 170. Each case starts where the previous one ended.
    const DistributeCase cases[] = {
        // B's share 46 lands on 50; the 4 extra faces come off A's share.
        {95, 50, 25, 20, 95},
        // Moving down B stops at the first level at or below its share 32.
        {75, 30, 25, 20, 75},
        // Below Σlow every unit sits at its base; above Σhigh at its maximum.
        {-5, 0, 10, 20, 30},
        {29, 0, 10, 20, 30},
        {1000, 100, 50, 20, 170},
        // The exact fit.
        {100, 50, 30, 20, 100},
    };
    FiveUnits u;
    int64_t previous = 0 + 10 + 20;
    for (const DistributeCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "target " << c.target);
        int64_t current = -1;
        EXPECT_EQ(u.coll.DistributeFaces(c.target, &current, false), c.shown);
        EXPECT_EQ(current, previous);
        EXPECT_EQ(u.b->FaceCount(), c.b);
        EXPECT_EQ(u.a->FaceCount(), c.a);
        EXPECT_EQ(u.c->FaceCount(), c.c);
        EXPECT_EQ(u.d->FaceCount(), 30);
        previous = c.shown;
    }
    EXPECT_EQ(u.coll.DistributeFaces(50, nullptr, false), 50);
}

TEST(UnitsCollection, UnitsWithoutRangeKeepTheirBase) {
    DuTransColl coll;
    DuTrans* fixed1 = UnitWithFaces(12, 12, 1);
    DuTrans* fixed2 = UnitWithFaces(7, 7, 1);
    coll.Append(fixed1);
    coll.Append(fixed2);
    coll.Append(UnitWithFaces(5, 0, 0));
    for (int64_t target : {0, 19, 100}) {
        EXPECT_EQ(coll.DistributeFaces(target, nullptr, false), 19);
        EXPECT_EQ(fixed1->FaceCount(), 12);
        EXPECT_EQ(fixed2->FaceCount(), 7);
    }
    DuTransColl none;
    int64_t current = -1;
    EXPECT_EQ(none.DistributeFaces(10, &current, true), 0);
    EXPECT_EQ(current, 0);
}

TEST(UnitsCollection, DistributeRefreshesOnlyNormalsThatWereValid) {
    DuTransColl coll;
    qf_test::ShapeMesh torus = qf_test::TorusShape(8, 6);  // 96 faces
    DuTrans* units[3];
    for (DuTrans*& u : units) {
        u = new DuTrans;
        auto* t = new DuTriang(DuTriang::kPoolLater, DuTriang::kPoolLater, 1000);
        qf_test::FillTriang(*t, torus);
        t->SetHistory(new qf_test::FakeHistory(t, 16, 8), true);
        u->AttachTriangulation(t);
        u->positions = qf_test::PositionsOf(torus);
        u->UpdateNormals(false);
        coll.Append(u);
    }
    units[1]->normals[0] = {5, 5, 5};  // stale and valid: must be recomputed
    units[2]->InvalidateNormals();
    units[2]->normals[0] = {5, 5, 5};  // invalid before: left for later

    coll.DistributeFaces(3 * 96, nullptr, true);
    EXPECT_TRUE(units[1]->HasFlag(DuTrans::NormalsValid));
    EXPECT_NEAR(vex::Length(units[1]->normals[0]), 1.0, 1e-5);
    EXPECT_FALSE(units[2]->HasFlag(DuTrans::NormalsValid));
    EXPECT_EQ(units[2]->normals[0].x, 5.0f);

    coll.DistributeFaces(0, nullptr, false);
    EXPECT_FALSE(units[0]->HasFlag(DuTrans::NormalsValid));
}

TEST(UnitsCollection, BoundsAreTheUnionOfTheUnits) {
    DuTransColl coll;
    EXPECT_GT(coll.Bounds().minimum.x, coll.Bounds().maximum.x);
    auto* a = new DuTrans;
    a->positions.Append({0, 0, 0});
    a->positions.Append({1, 2, 3});
    auto* b = new DuTrans;
    b->positions.Append({-4, 1, 1});
    coll.Append(a);
    coll.Append(b);
    coll.Append(new DuTrans);  // no positions: adds nothing
    vex::Box box = coll.Bounds();
    EXPECT_EQ(box.minimum.x, -4.0f);
    EXPECT_EQ(box.minimum.y, 0.0f);
    EXPECT_EQ(box.maximum.y, 2.0f);
    EXPECT_EQ(box.maximum.z, 3.0f);
    EXPECT_TRUE(a->HasFlag(DuTrans::BoundsValid));
}

TEST(UnitsCollection, ClearDeletesOrForgetsTheUnits) {
    int deleted = 0;
    {
        DuTransColl coll;
        auto* kept = new CountedUnit(&deleted);
        coll.Append(kept);
        coll.Clear(false);
        EXPECT_EQ(coll.count(), 0);
        EXPECT_EQ(deleted, 0);
        delete kept;
        EXPECT_EQ(deleted, 1);

        coll.Append(new CountedUnit(&deleted));
        coll.Append(new CountedUnit(&deleted));
        coll.Clear(true);
        EXPECT_EQ(coll.count(), 0);
        EXPECT_EQ(deleted, 3);

        coll.Append(new CountedUnit(&deleted));
    }
    EXPECT_EQ(deleted, 4);  // the collection deletes what it still holds
}

} // namespace
