// The codes the encoder writes coordinates with: range codes fitted to the
// grid differences come close to the values' entropy, and the grid shares
// one step between the axes.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>

#include "fixtures/reader_stream.h"
#include "mesh/int_decoders.h"
#include "writer/int_encoders.h"
#include "writer/pm_encoder.h"

namespace vex {
namespace {

using writer::RangeEncoder;

struct Coded {
    int64_t bits = 0;
    double entropy = 0;  // of the values' own frequencies, in bits per value
};

// Fits, writes and reads back the values; the bits include the header.
Coded FitAndCheck(const std::vector<int32_t>& values) {
    RangeEncoder enc = RangeEncoder::ForValues(values);
    writer::BitWriter w;
    enc.WriteHeader(w);
    for (int32_t v : values) enc.Encode(w, v);
    fixtures::ReaderStream r(w);
    RangeDecoder d;
    d.ReadHeader(r.stream);
    for (int32_t v : values) EXPECT_EQ(d.Decode(r.stream), v);
    EXPECT_EQ(r.stream.Tell(), w.Tell());
    std::map<int32_t, int64_t> counts;
    for (int32_t v : values) ++counts[v];
    Coded c;
    c.bits = w.Tell();
    for (const auto& e : counts) {
        const double p = double(e.second) / double(values.size());
        c.entropy -= p * std::log2(p);
    }
    return c;
}

// Two-sided geometric values, the shape of a mesh's edge vectors on a grid.
std::vector<int32_t> Laplacian(size_t n, double scale, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::exponential_distribution<double> magnitude(1.0 / scale);
    std::vector<int32_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        const int32_t m = static_cast<int32_t>(magnitude(rng));
        v[i] = (rng() & 1) ? m : -m;
    }
    return v;
}

TEST(CoordinateCodes, FittedRangeCodesComeCloseToTheEntropy) {
    struct Case {
        const char* name;
        std::vector<int32_t> values;
        double slack;  // bits per value above the entropy allowed
    };
    std::vector<Case> cases;
    cases.push_back({"wide differences", Laplacian(40000, 60, 1), 0.25});
    cases.push_back({"narrow differences", Laplacian(20000, 3, 2), 0.2});
    // A regular grid's edges: a few multiples of one step.
    std::vector<int32_t> lattice;
    const int32_t steps[] = {0, 0, 0, 0, 1024, -1024, 1024, -1024, 2048, -2048, 1023, -1023, 3072};
    for (int i = 0; i < 2000; ++i) lattice.push_back(steps[(i * 7 + i / 13) % 13]);
    cases.push_back({"lattice", lattice, 0.3});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Coded coded = FitAndCheck(c.values);
        const double perValue = double(coded.bits) / double(c.values.size());
        EXPECT_LT(perValue, coded.entropy + c.slack) << "entropy " << coded.entropy;
    }
}

TEST(CoordinateCodes, GridSharesTheLongestSidesStep) {
    const std::vector<Vector3> positions = {{-1, 0, 0}, {3, 0.5f, 10}, {0, 0.25f, 2}};
    UMFQuantiser q = writer::FitGrid(positions, 12);
    // z is the longest side: 12 bits over [0, 10].
    EXPECT_EQ(q.bits[2], 12);
    EXPECT_FLOAT_EQ(q.min[2], 0);
    EXPECT_FLOAT_EQ(q.max[2], 10);
    // x spans 4 of the 10: two bits fewer; y spans 0.5: 8 bits.
    EXPECT_EQ(q.bits[0], 11);
    EXPECT_EQ(q.bits[1], 8);
    const float top[2] = {positions[1].x, positions[1].y};
    for (int axis = 0; axis < 2; ++axis) {
        EXPECT_NEAR(q.step[axis], q.step[2], 1e-6 * q.step[2]) << axis;
        EXPECT_GE(q.max[axis], top[axis]) << axis;
    }
    // A flat mesh: its third axis needs a single bit.
    UMFQuantiser flat = writer::FitGrid({{0, 0, 5}, {1, 2, 5}}, 10);
    EXPECT_EQ(flat.bits[2], 1);
    EXPECT_EQ(flat.bits[1], 10);
}

} // namespace
} // namespace vex
