// The "umf" body reader: chunks, header, counts, blocking and fed reading.
#include <gtest/gtest.h>

#include "fixtures/umf_body_fixture.h"

namespace vex {
namespace {

using fixtures::ReadBlocking;
using fixtures::ReadFed;
using fixtures::UMFBody;
using fixtures::UMFReadResult;
using fixtures::WriteBody;

writer::UMFBodyOptions Options(uint32_t perChunk, uint32_t basePosition = 0) {
    writer::UMFBodyOptions o;
    o.recordsPerChunk = perChunk;
    o.basePosition = basePosition;
    return o;
}

TEST(UMFReader, BlockingReadBuildsFullMesh) {
    writer::UMFSampleMesh mesh = writer::RefinedSphere(30, 1);
    UMFBody body = WriteBody(mesh, Options(4, 3));
    UMFReadResult r = ReadBlocking(body);
    ASSERT_TRUE(r.errors.empty()) << fixtures::Describe(r);
    EXPECT_TRUE(r.hasHistory);
    EXPECT_EQ(r.records, 30);
    EXPECT_EQ(r.position, 30);
    EXPECT_EQ(r.mesh.faceCount, mesh.fullFaceCount);
    EXPECT_EQ(r.positions.size(), mesh.positions.size());
}

} // namespace
} // namespace vex
