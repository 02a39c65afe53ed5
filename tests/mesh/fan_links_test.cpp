// FanLinks walks a fan both ways where neighbours answer each other; the
// links it gives must be those of the plain forward walk in every case:
// closed fans of every size around the buffer's limits, fans closed by a
// link that does not answer, and a damaged fan whose backward step leads
// off the cycle.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "display/du_triang.h"
#include "mesh/umf_topology.h"
#include "runtime/errors.h"

namespace vex {
namespace {

// Faces F_i = (c, r_i, r_i+1) around one centre; x_i = (F_i, 2) designates
// the centre. Step(x_i) = F_i.link[1] = x_i+1, and F_i+1.link[2] answers
// with (F_i, 1), the edge link of x_i.
struct Wheel {
    std::unique_ptr<DuTriang> mesh;
    std::vector<DuLink> fan;
};

Wheel MakeWheel(int32_t n) {
    Wheel w;
    w.mesh.reset(new DuTriang(DuTriang::kPoolLater, DuTriang::kPoolLater, 1000));
    w.mesh->Prepare();
    std::vector<DuFace*> faces;
    for (int32_t i = 0; i < n; ++i) faces.push_back(w.mesh->NewFace());
    for (int32_t i = 0; i < n; ++i) w.fan.push_back(MakeLink(faces[i]->index, 2));
    for (int32_t i = 0; i < n; ++i) {
        int32_t next = (i + 1) % n;
        faces[i]->link[1] = w.fan[next];
        faces[next]->link[2] = MakeLink(faces[i]->index, 1);
    }
    return w;
}

// The forward walk, link by link.
std::vector<DuLink> ForwardFan(const DuTriang& mesh, DuLink start) {
    std::vector<DuLink> links;
    DuLink x = start;
    do {
        links.push_back(x);
        x = mesh.Step(x);
    } while (x != start);
    return links;
}

void ExpectSameAsForward(const DuTriang& mesh, DuLink start) {
    std::vector<DuLink> expected = ForwardFan(mesh, start);
    FanLinks fan(mesh, start);
    ASSERT_EQ(fan.size(), static_cast<int32_t>(expected.size()));
    for (size_t i = 0; i < 2 * expected.size(); ++i)
        EXPECT_EQ(fan.at(static_cast<int32_t>(i)), expected[i % expected.size()]) << "link " << i;
}

TEST(FanLinks, ClosedFansOfEverySizeMatchTheForwardWalk) {
    for (int32_t n : {1, 2, 3, 4, 5, 6, 7, 45, 46, 47, 48, 49, 100}) {
        SCOPED_TRACE(n);
        Wheel w = MakeWheel(n);
        for (DuLink start : {w.fan[0], w.fan[n / 2], w.fan[n - 1]}) ExpectSameAsForward(*w.mesh, start);
    }
}

TEST(FanLinks, FanClosedByALinkThatDoesNotAnswerMatchesTheForwardWalk) {
    for (int32_t n : {2, 3, 6, 9}) {
        for (int32_t cut = 0; cut < n; ++cut) {
            SCOPED_TRACE(testing::Message() << n << " faces, cut " << cut);
            Wheel w = MakeWheel(n);
            // A boundary: the slot of x_cut no longer answers its predecessor.
            w.mesh->Slot(w.fan[cut]) = cut % 2 ? kNoLink : WithEdge(w.fan[cut], 0);
            ExpectSameAsForward(*w.mesh, w.fan[0]);
        }
    }
}

TEST(FanLinks, BackwardStepOffTheCycleStillGivesTheForwardFan) {
    Wheel w = MakeWheel(6);
    // G steps into x_0 but is not on the fan; x_0 names G as its predecessor.
    DuFace* g = w.mesh->NewFace();
    g->link[1] = w.fan[0];
    DuLink gx = MakeLink(g->index, 2);
    g->link[2] = MakeLink(g->index, 1);
    w.mesh->Slot(w.fan[0]) = MakeLink(g->index, 1);
    ExpectSameAsForward(*w.mesh, w.fan[0]);
    ExpectSameAsForward(*w.mesh, w.fan[3]);
    EXPECT_EQ(w.mesh->Step(gx), w.fan[0]);
}

// A slot carrying the edge no face has (3): the backward step takes the
// general path, whose link (the slot's face number plus one bit, edge 0)
// either answers, leading the walk off the cycle, or does not.
TEST(FanLinks, SlotWithTheImpossibleEdgeStillGivesTheForwardFan) {
    for (bool answers : {false, true}) {
        for (int32_t cut : {0, 1, 4}) {
            SCOPED_TRACE(testing::Message() << (answers ? "answering" : "silent") << ", cut " << cut);
            Wheel w = MakeWheel(7);
            // H's number + 1 even, so that the slot's link with its edge 3
            // replaced by 4 names G, the face after H, with edge 0.
            DuFace* h = w.mesh->NewFace();
            if ((h->index + 1) % 2) h = w.mesh->NewFace();
            DuFace* g = w.mesh->NewFace();
            if (answers) g->link[2] = w.fan[cut];
            w.mesh->Slot(w.fan[cut]) = WithEdge(MakeLink(h->index, 0), 3);
            ExpectSameAsForward(*w.mesh, w.fan[0]);
            ExpectSameAsForward(*w.mesh, w.fan[(cut + 3) % 7]);
        }
    }
}

TEST(FanLinks, FanThatNeverClosesIsCorrupt) {
    Wheel w = MakeWheel(4);
    // x_3 steps to x_1: the walk from x_0 never returns.
    w.mesh->Face(w.fan[3])->link[1] = w.fan[1];
    EXPECT_THROW(FanLinks(*w.mesh, w.fan[0]), ErrorX);
}

TEST(FanLinks, PositionsUpToTwiceTheSizeMatchTheWrappedOnes) {
    for (int32_t n : {1, 2, 5, FanLinks::kBuffered, FanLinks::kBuffered + 3}) {
        Wheel w = MakeWheel(n);
        FanLinks fan(*w.mesh, w.fan[0]);
        for (int32_t i = 0; i < 2 * n; ++i) EXPECT_EQ(fan.nearby(i), w.fan[static_cast<size_t>(i % n)]) << n << " " << i;
    }
}

// The branch-free edge helpers of the walks against the plain ones, for
// every two-bit edge (3 included: a damaged link must walk the same way).
TEST(EdgeHelpers, AgreeWithThePlainOnesForEveryEdge) {
    for (int32_t k = 0; k < 4; ++k) {
        EXPECT_EQ(NextEdge(k), k == 2 ? 0 : k + 1) << k;
        EXPECT_EQ(PrevEdge(k), k == 0 ? 2 : k - 1) << k;
        DuLink x = MakeLink(7, 0) | static_cast<DuLink>(k);
        EXPECT_EQ(EdgeLinkOf(x), EdgeLink(x)) << k;
        EXPECT_EQ(CornerOf(x), LinkCorner(x)) << k;
    }
    Wheel w = MakeWheel(3);
    for (DuLink x : w.fan)
        for (int32_t k = 0; k < 3; ++k) {
            DuLink y = WithEdge(x, k);
            EXPECT_EQ(StepLink(w.mesh->Faces(), y), w.mesh->Step(y)) << k;
        }
}

} // namespace
} // namespace vex
