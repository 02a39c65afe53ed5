// The umf body writer: chunk structure and the data of plugs a reader may
// lack, written in the shape their skip codes promise.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "fixtures/umf_body_fixture.h"
#include "writer/coord_writer.h"
#include "writer/umf_writer.h"

namespace vex {
namespace {

// A plug no reader has: a length-prefixed blob per vertex, 3 bits per face,
// one packed integer per record and a trailer blob.
class UnknownPlugWriter : public writer::UMFPlugWriter {
public:
    void WriteVertex(writer::StreamLayout& layout, int32_t parent, int32_t vertex) override {
        layout.plain().WriteBits(static_cast<uint32_t>(vertex), 1 + vertex % 9);
    }
    void WriteFace(writer::StreamLayout& layout, int32_t face) override {
        layout.plain().WriteBits(static_cast<uint32_t>(face), 3);
    }
    void WriteRecord(writer::StreamLayout& layout, UMFMeshBuilder&, UMFRecordInfo& info) override {
        layout.plain().WritePackedUInt(static_cast<uint32_t>(info.W->index));
    }
    void WriteTrailer(writer::StreamLayout& layout) override { layout.plain().WriteBits(0x5A5A, 16); }
};

constexpr int32_t kGridBits = 10;

// Where a coordinate lands on its axis's grid, worked out from the format's
// rule rather than the reader's quantiser: the step is (max - min) /
// (2^bits - 1) in single precision, the coordinate goes to the nearest grid
// point q, which decodes as min + q * step in double precision, rounded
// once to a 32-bit float.
float GridCoordinate(float p, float min, float max, int32_t bits) {
    const int32_t top = (1 << bits) - 1;
    const float step = (max - min) / static_cast<float>(top);
    double q = std::round((static_cast<double>(p) - min) / step);
    q = std::min(std::max(q, 0.0), static_cast<double>(top));
    return static_cast<float>(static_cast<double>(min) + q * static_cast<double>(step));
}

TEST(UMFBodyWriter, PlugsTheReaderLacksAreSkippedByTheirCodes) {
    writer::UMFSampleMesh mesh = writer::RefinedSphere(11, 61);
    UMFQuantiser q = writer::UMFCoordWriter::FitQuantiser(mesh.positions, {kGridBits, kGridBits, kGridBits});
    writer::UMFCoordWriter coords(q, writer::UMFCoordWriter::Quantise(q, mesh.positions));
    UnknownPlugWriter unknown;
    writer::PlugSkipCodes codes;
    codes.vertex = writer::StoredSkip::kPackedLength;
    codes.face = writer::StoredSkip::Fixed(3);
    codes.record = writer::StoredSkip::kPackedValue;
    codes.trailer = writer::StoredSkip::kPackedLength4;
    writer::UMFBodyOptions options;
    options.recordsPerChunk = 5;

    writer::UMFBodyWriter w(mesh.base, mesh.records, options);
    w.AddSkippablePlug("zz", codes, &unknown);
    w.AddPlug(kPlugNameCoord, &coords);
    w.AddSkippablePlug("q", writer::PlugSkipCodes(), nullptr);  // listed, no data anywhere
    fixtures::UMFBody body = fixtures::RenderBody(w);

    // Header, three record chunks (5, 5, 1 records), trailer.
    EXPECT_EQ(body.chunkStarts.size(), 5u);
    EXPECT_EQ(body.chunkStarts[0], 0);
    EXPECT_EQ(body.counts.recordCount, 11u);
    EXPECT_EQ(body.counts.maxVertices, 17u);
    EXPECT_EQ(body.counts.maxFaces, 30u);

    fixtures::UMFReadResult r = fixtures::ReadBlocking(body);
    ASSERT_TRUE(r.errors.empty()) << fixtures::Describe(r);
    EXPECT_EQ(r.records, 11);
    ASSERT_EQ(r.positions.size(), mesh.positions.size());
    for (size_t v = 0; v < mesh.positions.size(); ++v) {
        const float original[3] = {mesh.positions[v].x, mesh.positions[v].y, mesh.positions[v].z};
        const float decoded[3] = {r.positions[v].x, r.positions[v].y, r.positions[v].z};
        for (int axis = 0; axis < 3; ++axis) {
            const float min = q.min[axis], max = q.max[axis];
            EXPECT_EQ(decoded[axis], GridCoordinate(original[axis], min, max, kGridBits))
                << "vertex " << v << " axis " << axis;
            // Within half a step of where the vertex was.
            const double halfStep = (static_cast<double>(max) - min) / ((1 << kGridBits) - 1) / 2;
            EXPECT_NEAR(decoded[axis], original[axis], halfStep * 1.001) << "vertex " << v << " axis " << axis;
        }
    }
    EXPECT_EQ(fixtures::ReadFed(body, {1}), r);
}

TEST(UMFBodyWriter, DataThatBreaksItsSkipCodeIsRefused) {
    writer::UMFSampleMesh mesh = writer::RefinedSphere(1, 62);
    UnknownPlugWriter unknown;
    writer::PlugSkipCodes codes;
    codes.face = writer::StoredSkip::Fixed(2);  // the plug writes 3 bits per face
    writer::UMFBodyWriter w(mesh.base, mesh.records, writer::UMFBodyOptions());
    w.AddSkippablePlug("zz", codes, &unknown);
    writer::BitWriter out;
    EXPECT_THROW(w.Write(out), ErrorX);
}

} // namespace
} // namespace vex
