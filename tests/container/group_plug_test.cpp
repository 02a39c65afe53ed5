// Groups read on one thread: the three layouts, sub-stream sizes that are
// not whole bytes, the count, mode and chunk-size checks, error merging,
// truncation and the hand-over of finished plugs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "container/group_plug.h"
#include "fixtures/group_scene.h"
#include "fixtures/reader_stream.h"
#include "writer/container_writer.h"
#include "writer/group_writer.h"

namespace vex {
namespace {

using fixtures::DescribeErrors;
using fixtures::DescribeTree;
using fixtures::PatternBody;
using fixtures::ReaderStream;
using fixtures::SinkLog;
using fixtures::SinkName;
using fixtures::TestPlugOptions;
using writer::BitWriter;
using writer::GroupLayout;
using writer::GroupMember;

GroupMember Sink(int i, int64_t bits) { return GroupMember{SinkName(i), PatternBody(bits, static_cast<uint32_t>(i))}; }

std::string SinkText(int i, int64_t bits) {
    std::string text = SinkName(i) + ":";
    char digits[3];
    BitWriter body = PatternBody(bits, static_cast<uint32_t>(i));
    for (uint8_t b : body.bytes()) {
        std::snprintf(digits, sizeof digits, "%02x", b);
        text += digits;
    }
    return text;
}

// A file whose root is the group itself, read by a plain RFIFile.
struct GroupFile {
    explicit GroupFile(const BitWriter& w, TestPlugOptions options = TestPlugOptions()) {
        fixtures::RegisterTestPlugs(registry, options);
        file.registry = &registry;
        ReaderStream in(w);
        file.Read(in.stream);
    }
    RFIGpPlug& group() { return *dynamic_cast<RFIGpPlug*>(file.root.get()); }

    PlugRegistry registry;
    RFIFile file;
};

BitWriter GroupOf(const std::vector<GroupMember>& members, GroupLayout layout) {
    BitWriter w;
    writer::WriteGroup(w, members, layout);
    return w;
}

TEST(GroupPlug, EveryLayoutDeliversEachBodyWhole) {
    const std::vector<std::vector<int64_t>> sizes = {
        {40, 8, 24},    // the 5/1/3-byte sub-streams
        {13, 0, 3, 9},  // bodies that are not whole bytes, and an empty one
        {0},
        {800, 1, 7},
        {100000, 5},  // a buffered sub-stream beyond what is reserved up front
    };
    for (const auto& bits : sizes) {
        std::vector<GroupMember> members;
        std::string expected;
        for (size_t i = 0; i < bits.size(); ++i) {
            members.push_back(Sink(static_cast<int>(i), bits[i]));
            expected += (i ? " " : "") + SinkText(static_cast<int>(i), bits[i]);
        }
        for (uint32_t mode : {0u, 1u, 2u}) {
            for (uint32_t chunk : {1u, 2u, 1000u}) {
                GroupFile read(GroupOf(members, GroupLayout{mode, chunk, {}}));
                EXPECT_EQ(DescribeTree(read.file), "gp" + std::to_string(mode) + "[" + expected + "]")
                    << "mode " << mode << " chunk " << chunk;
                EXPECT_EQ(DescribeErrors(read.file), "");
                EXPECT_EQ(read.group().plugCount, static_cast<int32_t>(bits.size()));
                EXPECT_EQ(read.group().chunkSize, mode == 0 ? 0 : static_cast<int32_t>(chunk));
            }
        }
    }
}

TEST(GroupPlug, WithoutAParseThreadEverySubStreamIsBufferedAndReadInFileOrder) {
    SinkLog log;
    std::vector<GroupMember> members = {Sink(0, 40), Sink(1, 8), Sink(2, 24)};
    for (uint32_t mode : {1u, 2u}) {
        GroupFile read(GroupOf(members, GroupLayout{mode, 2, {}}), TestPlugOptions{true, &log});
        for (const RFIParContext* context : read.group().contexts) {
            EXPECT_TRUE(context->buffered);
            EXPECT_FALSE(context->feeding);
            EXPECT_EQ(context->Remaining(), 0);
        }
        EXPECT_EQ(log.Take(), (std::vector<std::string>{"read s0", "read s1", "read s2"}));
    }
}

TEST(GroupPlug, EmptyGroupsReadTheirWholeHeader) {
    for (uint32_t mode : {0u, 1u, 2u}) {
        BitWriter w;
        BitWriter::TagMark mark = w.BeginTag("gp");
        writer::WriteGroupBody(w, {}, GroupLayout{mode, 7, {}});
        int64_t bodyBits = w.Tell() - mark.bodyStart;
        w.EndTag(mark);
        GroupFile read(w);
        EXPECT_EQ(DescribeErrors(read.file), "");
        EXPECT_EQ(read.group().plugCount, 0);
        // Modes 1 and 2 read the chunk size and the padding after it.
        EXPECT_EQ(read.group().chunkSize, mode == 0 ? 0 : 7);
        EXPECT_EQ(bodyBits, mode == 0 ? 7 : 16);
    }
}

// A group body of 64 bits: the count, mode 3 and filler. The count check
// comes first, so a count the body allows ends at the mode check.
BitWriter CountProbe(uint32_t count) {
    constexpr int64_t kBodyBits = 64;
    BitWriter w;
    BitWriter::TagMark mark = w.BeginTag("gp");
    w.WritePackedUInt(count);
    w.WriteBits(3, 2);
    while (w.Tell() - mark.bodyStart < kBodyBits) w.WriteBit(false);
    w.EndTag(mark);
    return w;
}

TEST(GroupPlug, PlugCountAndModeChecks) {
    EXPECT_EQ(DescribeErrors(GroupFile(CountProbe(8)).file), "gp: Bad Multplex Mode\n");
    EXPECT_EQ(DescribeErrors(GroupFile(CountProbe(9)).file), "gp: Bad plug count\n");
    EXPECT_EQ(DescribeErrors(GroupFile(CountProbe(100000)).file), "gp: Bad plug count\n");
    EXPECT_EQ(DescribeErrors(GroupFile(GroupOf({Sink(0, 8)}, GroupLayout{3, 1, {}})).file), "gp: Bad Multplex Mode\n");
}

TEST(GroupPlug, ChunkSizeZeroIsRefusedOnlyWhileBytesRemain) {
    for (uint32_t mode : {1u, 2u}) {
        GroupFile refused(GroupOf({Sink(0, 0), Sink(1, 16)}, GroupLayout{mode, 0, {}}));
        EXPECT_EQ(DescribeErrors(refused.file), "gp: Bad chunk size\n");
        GroupFile empty(GroupOf({Sink(0, 0), Sink(1, 0)}, GroupLayout{mode, 0, {}}));
        EXPECT_EQ(DescribeErrors(empty.file), "");
        EXPECT_EQ(DescribeTree(empty.file), "gp" + std::to_string(mode) + "[s0: s1:]");
    }
}

TEST(GroupPlug, SubStreamErrorsReachTheEnclosingFile) {
    std::vector<GroupMember> members = {
        Sink(0, 24),
        GroupMember{"fail", PatternBody(16, 5)},
        GroupMember{"over", PatternBody(13, 6)},  // reads 14 bits: past its body
        Sink(1, 8),
    };
    for (uint32_t mode : {0u, 1u, 2u}) {
        GroupFile read(GroupOf(members, GroupLayout{mode, 3, {}}));
        // Read one after another, a body read past its end is an error of
        // the group, which ends there; multiplexed, the other sub-streams
        // are read all the same.
        std::string last = mode == 0 ? "s1:" : SinkText(1, 8);
        EXPECT_EQ(DescribeTree(read.file), "gp" + std::to_string(mode) + "[" + SinkText(0, 24) + " fail over " + last + "]");
        EXPECT_EQ(DescribeErrors(read.file), "FailPlug: broken\nReadBody: Unexpected end of file\n") << "mode " << mode;
        // Once the group's read has ended, every sub-plug counts as finished.
        Array<RFIPlug*> finished;
        Array<RFIPlug*> pending;
        read.group().ListPlugs(finished, &pending);
        EXPECT_EQ(finished.count(), 4);
        EXPECT_EQ(pending.count(), 0);
    }
}

TEST(GroupPlug, TruncatedSlicesCostTheGroupAndKeepCompleteSubStreamsErrors) {
    // Mode 2 serves the fail plug (sub-stream 0) whole first, then the sink.
    BitWriter w = GroupOf({GroupMember{"fail", PatternBody(16, 1)}, Sink(1, 400)}, GroupLayout{2, 4, {}});
    std::vector<uint8_t> bytes = w.bytes();
    bytes.resize(bytes.size() - 20);
    PlugRegistry registry;
    fixtures::RegisterTestPlugs(registry);
    RFIFile file;
    file.registry = &registry;
    ReaderStream in(bytes);
    EXPECT_THROW(file.Read(in.stream), ErrorX);  // the root's body runs past the data
    EXPECT_EQ(DescribeErrors(file), "FailPlug: broken\nBitStream: Provide: buffer too small\n");
}

// A multiplexed group whose sub-headers declare the largest bodies there
// are, while the group's own body holds a few bytes of slices.
BitWriter OversizedSubStreams(uint32_t mode, int32_t count) {
    constexpr uint32_t kHugeBody = 0x7FFFFFF8;
    constexpr int32_t kSliceBytes = 8;
    BitWriter w;
    BitWriter::TagMark mark = w.BeginTag("gp");
    w.WritePackedUInt(static_cast<uint32_t>(count));
    w.WriteBits(mode, 2);
    for (int32_t i = 0; i < count; ++i) {
        BitWriter::TagMark sub = w.BeginTag(SinkName(0));
        w.PatchBits(sub.lengthPos, kHugeBody, 32);
    }
    w.WritePackedUInt(4);
    w.AlignToByte();
    for (int32_t i = 0; i < kSliceBytes; ++i) w.WriteBits(0xA5, 8);
    w.EndTag(mark);
    return w;
}

TEST(GroupPlug, SubStreamsLongerThanTheBodyAreRefusedBeforeTheyReserveMemory) {
    // Read without a parse thread every sub-stream is buffered, and a
    // buffer is reserved for its declared size: 64 of them would take a
    // gigabyte for a file of 500 bytes.
    constexpr int32_t kCount = 64;
    constexpr int32_t kSmallBuffer = 1 << 20;
    for (uint32_t mode : {1u, 2u}) {
        GroupFile read(OversizedSubStreams(mode, kCount));
        EXPECT_EQ(DescribeErrors(read.file), "gp: Bad sub-plug length\n") << "mode " << mode;
        ASSERT_EQ(read.group().contexts.count(), kCount);
        for (const RFIParContext* context : read.group().contexts) EXPECT_LT(context->bits.buffer.capacity, kSmallBuffer);
    }
}

TEST(GroupPlug, TakePlugsHandsEachFinishedPlugOutOnce) {
    for (uint32_t mode : {0u, 1u, 2u}) {
        GroupFile read(GroupOf({Sink(0, 8), Sink(1, 16)}, GroupLayout{mode, 1, {}}));
        PlugRefs finished;
        Array<RFIPlug*> pending;
        read.group().TakePlugs(finished, pending);
        ASSERT_EQ(finished.size(), 2u);
        EXPECT_EQ(fixtures::DescribePlug(finished[0].get()), SinkText(0, 8));
        EXPECT_EQ(fixtures::DescribePlug(finished[1].get()), SinkText(1, 16));
        EXPECT_EQ(pending.count(), 0);
        // The group gave them up: the caller holds the only references.
        EXPECT_EQ(finished[0]->refs(), 1);

        PlugRefs again;
        read.group().TakePlugs(again, pending);
        for (const RefPtr<RFIPlug>& plug : again) EXPECT_FALSE(plug);
        Array<RFIPlug*> all;
        read.group().ListAllPlugs(all);
        EXPECT_EQ(all.count(), 0);
    }
}

TEST(GroupPlug, ListPlugsLeavesThePlugsWithTheGroup) {
    GroupFile read(GroupOf({Sink(0, 8), Sink(1, 16), Sink(2, 0)}, GroupLayout{1, 1, {}}));
    Array<RFIPlug*> finished;
    Array<RFIPlug*> pending;
    read.group().ListPlugs(finished, &pending);
    EXPECT_EQ(finished.count(), 3);
    EXPECT_EQ(pending.count(), 0);
    Array<RFIPlug*> all;
    read.group().ListAllPlugs(all);
    ASSERT_EQ(all.count(), 3);
    EXPECT_EQ(std::string(all[2]->Name()), "s2");
    EXPECT_EQ(all[0]->refs(), 1);
}

TEST(GroupPlug, NestedGroupsInEveryCombinationOfModes) {
    for (uint32_t outer : {0u, 1u, 2u}) {
        for (uint32_t inner : {0u, 1u, 2u}) {
            GroupMember nested = writer::MakeMember("gp", [&](BitWriter& body) {
                writer::WriteGroupBody(body, {Sink(3, 11), Sink(4, 30)}, GroupLayout{inner, 2, {}});
            });
            GroupFile read(GroupOf({Sink(0, 20), nested, Sink(1, 5)}, GroupLayout{outer, 3, {}}));
            EXPECT_EQ(DescribeTree(read.file), "gp" + std::to_string(outer) + "[" + SinkText(0, 20) + " gp" +
                                                   std::to_string(inner) + "[" + SinkText(3, 11) + " " +
                                                   SinkText(4, 30) + "] " + SinkText(1, 5) + "]");
            EXPECT_EQ(DescribeErrors(read.file), "");
        }
    }
}

} // namespace
} // namespace vex
