// The multiplexers' schedules, driven as the group drives them, and the
// writer's schedule against them.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "container/mplex.h"
#include "writer/group_writer.h"

namespace vex {
namespace {

// A sub-stream of a given size that counts what it is given.
class CountingContext : public RFParContext {
public:
    explicit CountingContext(int32_t total) : total_(total) {}
    // A zero-byte stream reports full progress, which also avoids dividing 0 by 0.
    double Progress() const override { return total_ == 0 ? 1.0 : static_cast<double>(fed) / total_; }
    int32_t Remaining() const override { return total_ - fed; }
    int32_t fed = 0;

private:
    int32_t total_;
};

// Runs the group's slice loop and returns the slices as "i:n".
std::vector<std::string> Drive(RFMplex& mplex, const std::vector<int32_t>& sizes, int32_t chunk) {
    std::vector<std::unique_ptr<CountingContext>> contexts;
    for (int32_t size : sizes) {
        contexts.push_back(std::make_unique<CountingContext>(size));
        // The multiplexer gets a raw pointer. It stays valid when the vector grows, because only
        // the unique_ptrs move, not the contexts they own.
        mplex.AddContext(contexts.back().get());
    }
    std::vector<std::string> slices;
    while (!mplex.IsDone()) {
        auto* context = static_cast<CountingContext*>(mplex.CurrentContext());
        int32_t n = std::min(context->Remaining(), chunk);
        // Reached with a chunk of 0 while bytes remain; an empty stream also gives n == 0, but
        // that is a legitimate turn.
        if (n == 0 && context->Remaining() > 0) ADD_FAILURE() << "no progress";
        // Counted before Advance, so that the multiplexer sees the updated Remaining when it moves
        // on.
        context->fed += n;
        // Finds the stream's position in the order of adding by pointer identity, since the
        // context itself carries no index.
        size_t index = 0;
        while (contexts[index].get() != context) ++index;
        slices.push_back(std::to_string(index) + ":" + std::to_string(n));
        mplex.Advance();
        // Bounds a multiplexer that never becomes done: the test then fails on the comparison
        // instead of hanging.
        if (slices.size() > 10000) break;
    }
    return slices;
}

std::vector<std::string> Names(const std::vector<writer::Slice>& slices) {
    std::vector<std::string> names;
    for (const writer::Slice& s : slices) names.push_back(std::to_string(s.member) + ":" + std::to_string(s.bytes));
    return names;
}

// Every mode other than 1 gives the stretch multiplexer, so callers must pass only 1 or 2.
std::unique_ptr<RFMplex> MakeMplex(uint32_t mode) {
    if (mode == 1) return std::make_unique<RFMplexNonStretch>();
    return std::make_unique<RFMplexStretch2>();
}

struct ScheduleCase {
    uint32_t mode;
    std::vector<int32_t> sizes;
    int32_t chunk;
    std::vector<std::string> expected;
};

TEST(GroupMplex, SchedulesOfBothModes) {
    // With sizes 5, 1, 3 and chunk 2, mode 1 takes turns and drops streams as they complete. Mode
    // 2 finishes stream 0 first, then goes on with the last stream, not the next one: 0, 2, 1, and
    // for four streams 0, 3, 2, 1.
    const ScheduleCase cases[] = {
        {1, {5, 1, 3}, 2, {"0:2", "1:1", "2:2", "0:2", "2:1", "0:1"}},
        {2, {5, 1, 3}, 2, {"0:2", "0:2", "0:1", "2:2", "2:1", "1:1"}},
        // Zero-byte sub-streams take one empty turn and are then complete.
        {1, {0, 3, 0}, 2, {"0:0", "1:2", "2:0", "1:1"}},
        {2, {0, 3, 0}, 2, {"0:0", "2:0", "1:2", "1:1"}},
        {1, {0}, 0, {"0:0"}},
        {2, {0, 0}, 0, {"0:0", "1:0"}},
        {1, {}, 4, {}},
        {2, {}, 4, {}},
        // One context left: the array empties after its last slice.
        {2, {3}, 8, {"0:3"}},
        {2, {1, 1, 1, 1}, 1, {"0:1", "3:1", "2:1", "1:1"}},
        {1, {4, 4}, 4, {"0:4", "1:4"}},
    };
    for (const ScheduleCase& c : cases) {
        std::unique_ptr<RFMplex> mplex = MakeMplex(c.mode);
        EXPECT_EQ(Drive(*mplex, c.sizes, c.chunk), c.expected) << "mode " << c.mode << ", " << c.sizes.size() << " streams";
        EXPECT_EQ(Names(writer::MultiplexSchedule(c.sizes, c.mode, static_cast<uint32_t>(c.chunk))), c.expected);
    }
}

TEST(GroupMplex, WriterFollowsTheReadersScheduleForRandomSizes) {
    // The fixed seed makes a failing round repeatable.
    std::mt19937 random(7);
    for (int round = 0; round < 300; ++round) {
        std::vector<int32_t> sizes(random() % 7);
        for (int32_t& size : sizes) size = static_cast<int32_t>(random() % 4 == 0 ? 0 : random() % 40);
        // Chunks run from 1 to 9, never 0, which the writer refuses when there are bytes to send.
        // At most six streams of 39 bytes stay far below Drive's slice limit.
        int32_t chunk = static_cast<int32_t>(1 + random() % 9);
        for (uint32_t mode : {1u, 2u}) {
            std::unique_ptr<RFMplex> mplex = MakeMplex(mode);
            ASSERT_EQ(Drive(*mplex, sizes, chunk), Names(writer::MultiplexSchedule(sizes, mode, static_cast<uint32_t>(chunk))));
        }
    }
}

TEST(GroupMplex, AdvanceOnAnEmptyScheduleDoesNothing) {
    RFMplexNonStretch roundRobin;
    RFMplexStretch2 oneAtATime;
    roundRobin.Advance();
    oneAtATime.Advance();
    EXPECT_TRUE(roundRobin.IsDone());
    EXPECT_TRUE(oneAtATime.IsDone());
    // Advancing with nothing to serve must leave the array's initial allocation as it was.
    EXPECT_EQ(oneAtATime.serving.capacity(), RFMplexStretch2::kInitialCapacity);
}

TEST(GroupMplex, WriterRefusesAChunkSizeOfZeroWithBytesToSend) {
    // The empty first stream doesn't excuse the second, which has a byte to send.
    EXPECT_THROW(writer::MultiplexSchedule({0, 1}, 1, 0), ErrorX);
    EXPECT_THROW(writer::MultiplexSchedule({3}, 2, 0), ErrorX);
}

} // namespace
} // namespace vex
