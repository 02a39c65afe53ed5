// Mesh history: random valid record sequences decoded, then moved between
// levels; every level change must restore the mesh exactly.
#include <gtest/gtest.h>

#include <string>

#include "fixtures/meshcore_fixture.h"
#include "runtime/errors.h"

namespace vex {
namespace {

using fixtures::DecodedRecords;
using fixtures::MeshSnapshot;
using fixtures::RecordCase;
using fixtures::Snapshot;

struct HistoryCase {
    const char* name;
    writer::UMFBaseMesh base;
    uint32_t flags;
    double general;
    double flips;
};

std::vector<HistoryCase> Cases() {
    return {
        {"closed simple splits", writer::Octahedron(), kUMFRingRuleFlag, 0.0, 0.0},
        {"closed with flips", writer::Octahedron(), kUMFRingRuleFlag, 0.0, 0.4},
        {"closed general", writer::Tetrahedron(), kUMFRingRuleFlag, 0.5, 0.3},
        {"open general", writer::GridPatch(3, 3), kUMFRingRuleFlag, 0.5, 0.3},
        {"open general, old ring rule", writer::GridPatch(2, 2), 0, 0.6, 0.2},
        {"closed all general", writer::Octahedron(), 0, 1.0, 0.5},
    };
}

writer::UMFRandomRecordOptions Options(const HistoryCase& c) {
    writer::UMFRandomRecordOptions o;
    o.generalShare = c.general;
    o.flipShare = c.flips;
    return o;
}

// ErrorX is no std::exception: report its texts.
#define QF_NO_ERRORX(statement)                                                                  \
    do {                                                                                         \
        try {                                                                                    \
            statement;                                                                           \
        } catch (const ErrorX& e) {                                                              \
            FAIL() << "ErrorX (" << (e.where() ? e.where() : "-") << ", " << e.what() << ")"; \
        }                                                                                        \
    } while (0)

void FullSweep();

TEST(MeshcoreHistory, FullSweepRestoresTheMeshIdentically) { QF_NO_ERRORX(FullSweep()); }

void FullSweep() {
    for (const HistoryCase& hc : Cases()) {
        for (uint64_t seed = 1; seed <= 6; ++seed) {
            SCOPED_TRACE(std::string(hc.name) + " seed " + std::to_string(seed));
            RecordCase c = fixtures::RandomRecordCase(hc.base, hc.flags, seed, 120, Options(hc));
            for (bool withPlug : {false, true}) {
                DecodedRecords d(c, withPlug);
                d.DecodeAll(static_cast<int32_t>(c.records.size()));
                ASSERT_EQ(fixtures::CheckFans(d.mesh()), "");
                MeshSnapshot full = Snapshot(d.mesh(), d.builder().staleBit());
                UMFHistory& h = d.history();
                ASSERT_EQ(h.RecordCount(), 120);
                h.SetPosition(0);
                EXPECT_EQ(h.Position(), 0);
                EXPECT_EQ(d.mesh().faceCount(), static_cast<int32_t>(hc.base.faces.size()));
                EXPECT_EQ(d.mesh().vertexCount(), hc.base.vertexCount);
                ASSERT_EQ(fixtures::CheckFans(d.mesh()), "");
                h.SetPosition(h.RecordCount());
                MeshSnapshot again = Snapshot(d.mesh(), d.builder().staleBit());
                ASSERT_TRUE(full == again) << Describe(full, again, d.mesh());
            }
        }
    }
}

} // namespace
} // namespace vex
