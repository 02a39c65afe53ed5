// Groups read on parse threads: threaded, buffered and feeding sub-streams
// give the same plugs and errors; the slice schedule as the plugs see it;
// the lists of finished and pending plugs while a group is still arriving.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "container/file_thread.h"
#include "container/group_plug.h"
#include "fixtures/bounded.h"
#include "fixtures/group_scene.h"
#include "fixtures/reader_stream.h"
#include "streams/pipe_bitstream.h"
#include "writer/container_writer.h"
#include "writer/group_writer.h"

namespace vex {
namespace {

using fixtures::DescribeErrors;
using fixtures::DescribeTree;
using fixtures::PatternBody;
using fixtures::PipeFeeder;
using fixtures::ReaderStream;
using fixtures::SinkLog;
using fixtures::SinkName;
using fixtures::TestPlugOptions;
using fixtures::WithinSeconds;
using writer::BitWriter;
using writer::GroupLayout;
using writer::GroupMember;

constexpr double kBound = 30;

GroupMember Sink(int i, int64_t bits) { return GroupMember{SinkName(i), PatternBody(bits, static_cast<uint32_t>(i))}; }

GroupMember Nested(const std::vector<GroupMember>& members, GroupLayout layout) {
    return writer::MakeMember("gp", [&](BitWriter& body) { writer::WriteGroupBody(body, members, layout); });
}

// A scene with every kind of sub-stream: sinks of odd sizes, empty ones,
// failing plugs, a plug that reads past its body, a bounding box and
// nested groups of every mode.
BitWriter MixedScene() {
    GroupMember box = writer::MakeMember("bbox", [](BitWriter& body) {
        writer::WriteBBoxBody(body, Box{Vector3{1, 2, 3}, Vector3{4, 5, 6}});
    });
    std::vector<GroupMember> inner = {Sink(5, 77), GroupMember{"fail", PatternBody(24, 9)}, Sink(6, 0)};
    std::vector<GroupMember> top = {
        Sink(0, 40),
        Nested(inner, GroupLayout{2, 3, {}}),
        Sink(1, 13),
        GroupMember{"fail", PatternBody(16, 1)},
        Nested({Sink(7, 300), Nested(inner, GroupLayout{1, 1, {}})}, GroupLayout{0, 0, {}}),
        Sink(2, 0),
        box,
        GroupMember{"over", PatternBody(13, 3)},
        Nested(inner, GroupLayout{1, 5, {}}),
        Sink(3, 2000),
    };
    BitWriter w;
    writer::WriteGroup(w, top, GroupLayout{1, 4, {}});
    return w;
}

struct Outcome {
    std::string tree;
    std::string errors;
};

// Reads a group file on one thread from memory.
Outcome ReadInline(const BitWriter& w, TestPlugOptions options) {
    PlugRegistry registry;
    fixtures::RegisterTestPlugs(registry, options);
    RFIFile file;
    file.registry = &registry;
    ReaderStream in(w);
    file.Read(in.stream);
    return {DescribeTree(file), DescribeErrors(file)};
}

// Reads a group file on a parse thread from a pipe that another thread
// fills in random slices.
Outcome ReadThreaded(const BitWriter& w, TestPlugOptions options, uint32_t seed, int32_t maxSlice,
                     const std::function<void(RFIFile&)>& inspect = nullptr) {
    PlugRegistry registry;
    fixtures::RegisterTestPlugs(registry, options);
    BytePipe pipe(16);
    PipeBitStream stream(&pipe, 0);
    stream.Reset(kModeRead);
    RFIFile file;
    file.registry = &registry;
    file.StartRead(stream, true, false);
    EXPECT_TRUE(file.threaded);
    PipeFeeder feeder(pipe, w.bytes(), seed, maxSlice);
    WithinSeconds(kBound, [&] { file.Join(false); });
    feeder.Join();
    if (inspect) inspect(file);
    return {DescribeTree(file), DescribeErrors(file)};
}

// Groups nested `levels` deep, each holding the next one and a sink.
BitWriter NestedChain(int levels, uint32_t mode) {
    GroupMember inner = Sink(0, 16);
    for (int level = 0; level < levels; ++level) inner = Nested({inner, Sink(1, 8)}, GroupLayout{mode, 2, {}});
    BitWriter w;
    w.Append(inner.body);  // the outermost group's body ...
    BitWriter file;
    writer::WriteRawTag(file, "gp", w);  // ... as the file's root tag
    return file;
}

TEST(GroupThread, TheNestingLimitHoldsAcrossParseThreads) {
    for (uint32_t mode : {0u, 1u}) {
        BitWriter deep = NestedChain(kMaxBodyDepth + 10, mode);
        Outcome inlineRead = ReadInline(deep, TestPlugOptions{false, nullptr});
        EXPECT_EQ(inlineRead.errors, "ReadBody: Tags nested too deeply\n");
        Outcome threaded = ReadThreaded(deep, TestPlugOptions{false, nullptr}, 1, 1000);
        EXPECT_EQ(threaded.errors, inlineRead.errors);
        EXPECT_EQ(threaded.tree, inlineRead.tree);
    }
}

TEST(GroupThread, ParseThreadsBeyondTheLimitAreBuffered) {
    std::vector<GroupMember> members;
    for (int i = 0; i < kMaxParseThreads + 40; ++i) members.push_back(Sink(i % fixtures::kSinkNames, 8 + i % 17));
    BitWriter w;
    writer::WriteGroup(w, members, GroupLayout{1, 1, {}});
    Outcome inlineRead = ReadInline(w, TestPlugOptions{false, nullptr});
    int buffered = 0;
    Outcome threaded = ReadThreaded(w, TestPlugOptions{false, nullptr}, 2, 500, [&](RFIFile& file) {
        for (const RFIParContext* context : dynamic_cast<RFIGpPlug&>(*file.root).contexts) buffered += context->buffered;
    });
    EXPECT_GE(buffered, 40);
    EXPECT_EQ(threaded.tree, inlineRead.tree);
    EXPECT_EQ(threaded.errors, "");
    EXPECT_EQ(LiveParseThreads(), 0);
}

std::atomic<int> starts{0};
// Makes every second parse thread fail to start, the first one included.
bool FailEverySecondStart(Thread& thread, ThreadProc procedure, void* argument) {
    if (starts.fetch_add(1) % 2 == 0) return false;
    return thread.Start(procedure, argument);
}

TEST(GroupThread, ThreadedBufferedAndFeedingSubStreamsGiveTheSamePlugsAndErrors) {
    BitWriter scene = MixedScene();
    Outcome inlineRead = ReadInline(scene, TestPlugOptions{false, nullptr});
    EXPECT_NE(inlineRead.tree.find("bbox(1,2,3;4,5,6)"), std::string::npos);
    EXPECT_EQ(inlineRead.errors,
              "FailPlug: broken\nFailPlug: broken\nFailPlug: broken\nFailPlug: broken\n"
              "ReadBody: Unexpected end of file\n");
    EXPECT_EQ(ReadInline(scene, TestPlugOptions{true, nullptr}).tree, inlineRead.tree);

    for (uint32_t seed = 0; seed < 6; ++seed) {
        for (bool feedable : {false, true}) {
            Outcome threaded = ReadThreaded(scene, TestPlugOptions{feedable, nullptr}, seed, 1 + 37 * seed);
            EXPECT_EQ(threaded.tree, inlineRead.tree) << "feedable " << feedable << " seed " << seed;
            EXPECT_EQ(threaded.errors, inlineRead.errors) << "feedable " << feedable << " seed " << seed;
        }
    }
}

TEST(GroupThread, SubStreamsWhoseThreadCannotStartAreBuffered) {
    BitWriter scene = MixedScene();
    Outcome inlineRead = ReadInline(scene, TestPlugOptions{false, nullptr});
    starts = 1;  // the file's own thread starts
    ParseThreadStarter previous = SetParseThreadStarter(&FailEverySecondStart);
    Outcome mixed = ReadThreaded(scene, TestPlugOptions{false, nullptr}, 3, 50);
    SetParseThreadStarter(previous);
    EXPECT_GT(starts.load(), 4);
    EXPECT_EQ(mixed.tree, inlineRead.tree);
    EXPECT_EQ(mixed.errors, inlineRead.errors);
}

TEST(GroupThread, FedPlugsSeeTheSliceScheduleOfTheirMode) {
    std::vector<GroupMember> members = {Sink(0, 40), Sink(1, 8), Sink(2, 24)};
    const std::vector<std::string> expected[] = {
        {"s0:2", "s1:1", "s2:2", "s0:2", "s2:1", "s0:1"},
        {"s0:2", "s0:2", "s0:1", "s2:2", "s2:1", "s1:1"},
    };
    for (uint32_t mode : {1u, 2u}) {
        BitWriter w;
        writer::WriteGroup(w, members, GroupLayout{mode, 2, {}});
        SinkLog log;
        ReadThreaded(w, TestPlugOptions{true, &log}, mode, 3);
        EXPECT_EQ(log.Take(), expected[mode - 1]) << "mode " << mode;
    }
}

// A group file read on a parse thread from a pipe the test fills by hand.
struct ArrivingGroup {
    explicit ArrivingGroup(TestPlugOptions options) {
        fixtures::RegisterTestPlugs(registry, options);
        stream.Reset(kModeRead);
        file.registry = &registry;
        // The group's reader takes what is there instead of waiting for a
        // full buffer, so that it moves on as soon as a slice is in.
        pipe.SetFill(false);
        file.StartRead(stream, true, false);
    }
    // However the test ends, the parse thread sees the end of its data
    // before the file waits for it.
    ~ArrivingGroup() { pipe.Cancel(); }

    void Write(const std::vector<uint8_t>& bytes, size_t from, size_t to) {
        pipe.Write(bytes.data() + from, static_cast<int32_t>(to - from), true);
    }
    RFIGpPlug* Group() {
        RefPtr<RFIPlug> root;
        fixtures::WaitUntil(kBound, [&] { return (root = file.SharedRoot()).get() != nullptr; });
        return dynamic_cast<RFIGpPlug*>(root.get());
    }
    void EndAndJoin() {
        pipe.SetEnd();
        WithinSeconds(kBound, [&] { file.Join(false); });
    }

    PlugRegistry registry;
    BytePipe pipe{16};
    PipeBitStream stream{&pipe, 0};
    RFIFile file;
};

int FinishedCount(RFIGroupBase& group) {
    Array<RFIPlug*> finished;
    group.ListPlugs(finished, nullptr);
    return finished.count();
}

// Mode 2 delivers sub-stream 0 whole first: its thread finishes it while
// sub-streams 1 and 2 wait.
TEST(GroupThread, FinishedAndPendingPlugsWhileTheGroupArrives) {
    BitWriter w;
    writer::WriteGroup(w, {Sink(0, 40), Sink(1, 64), Sink(2, 64)}, GroupLayout{2, 100, {}});
    std::vector<uint8_t> bytes = w.bytes();
    size_t firstPart = bytes.size() - 16;  // everything but sub-streams 2 and 1
    ArrivingGroup arriving(TestPlugOptions{false, nullptr});
    arriving.Write(bytes, 0, firstPart);
    RFIGpPlug* group = arriving.Group();
    ASSERT_NE(group, nullptr);
    ASSERT_TRUE(fixtures::WaitUntil(kBound, [&] { return FinishedCount(*group) == 1; }));

    PlugRefs finished;
    Array<RFIPlug*> pending;
    group->TakePlugs(finished, pending);
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(fixtures::DescribePlug(finished[0].get()).substr(0, 3), "s0:");
    ASSERT_EQ(pending.count(), 2);
    EXPECT_EQ(std::string(pending[0]->Name()), "s1");
    Array<RFIPlug*> all;
    group->ListAllPlugs(all);
    EXPECT_EQ(all.count(), 2);  // s0 was handed out

    arriving.Write(bytes, firstPart, bytes.size());
    arriving.EndAndJoin();
    PlugRefs rest;
    pending.SetCount(0);
    group->TakePlugs(rest, pending);
    ASSERT_EQ(rest.size(), 3u);
    EXPECT_FALSE(rest[0]);
    EXPECT_EQ(std::string(rest[1]->Name()), "s1");
    EXPECT_EQ(pending.count(), 0);
}

// A fed plug counts as finished once its context is closed, at the end of
// the group, even when all of its bytes came long before.
TEST(GroupThread, FedPlugsFinishWhenTheGroupEnds) {
    BitWriter w;
    writer::WriteGroup(w, {Sink(0, 40), Sink(1, 64)}, GroupLayout{2, 100, {}});
    std::vector<uint8_t> bytes = w.bytes();
    SinkLog log;
    ArrivingGroup arriving(TestPlugOptions{true, &log});
    arriving.Write(bytes, 0, bytes.size() - 8);
    RFIGpPlug* group = arriving.Group();
    ASSERT_NE(group, nullptr);
    std::vector<std::string> events;
    ASSERT_TRUE(fixtures::WaitUntil(kBound, [&] {
        for (std::string& e : log.Take()) events.push_back(e);
        return !events.empty();
    }));
    EXPECT_EQ(events, std::vector<std::string>{"s0:5"});
    EXPECT_EQ(FinishedCount(*group), 0);
    {
        CritGuard guard(group->groupLock);
        for (const RFIParContext* context : group->contexts) EXPECT_TRUE(context->feeding);
    }

    arriving.Write(bytes, bytes.size() - 8, bytes.size());
    arriving.EndAndJoin();
    EXPECT_EQ(FinishedCount(*group), 2);
    for (const RFIParContext* context : group->contexts) EXPECT_FALSE(context->file.thread);
}

} // namespace
} // namespace vex
