#include "writer/group_writer.h"

#include <algorithm>
#include <cassert>

#include <memory>

#include "container/group_shared.h"
#include "container/mplex.h"
#include "container/par_context.h"
#include "runtime/errors.h"

namespace vex {
namespace writer {

namespace {

constexpr const char* kWhere = "group writer";
constexpr int64_t kByteBits = 8;
using group_format::kModeBits;
using group_format::kOneAtATime;
using group_format::kRoundRobin;
using group_format::kSequential;
using group_format::kTagLengthBits;

// Whole bytes of a sub-stream: the body padded to a byte boundary.
int32_t SubStreamBytes(const GroupMember& member) {
    return static_cast<int32_t>((member.body.Tell() + kByteBits - 1) / kByteBits);
}

// A tag header alone: the name as an aligned string and the body length.
void WriteTagHeader(BitWriter& w, const GroupMember& member) {
    if (member.body.Tell() > INT32_MAX) throw ErrorX(kWhere, "sub-plug body longer than 2^31 - 1 bits");
    BitWriter::TagMark mark = w.BeginTag(member.name);
    w.PatchBits(mark.lengthPos, static_cast<uint32_t>(member.body.Tell()), kTagLengthBits);
}

// A body and the fill to the next byte boundary.
void WritePaddedBody(BitWriter& w, const GroupMember& member) {
    // Bodies are written from bit 0 of their own writer: they must start on
    // a byte boundary to keep their strings' alignment.
    assert(w.Tell() % kByteBits == 0);
    w.Append(member.body);
    w.AlignToByte();
}

// A sub-stream as the multiplexers see it: the bytes it has left.
class PlannedStream : public RFParContext {
public:
    PlannedStream(int32_t member, int32_t bytes) : member_(member), total_(bytes), left_(bytes) {}
    double Progress() const override { return total_ == 0 ? 1.0 : 1.0 - static_cast<double>(left_) / total_; }
    int32_t Remaining() const override { return left_; }
    Slice Take(int32_t chunk) {
        int32_t n = std::min(left_, chunk);
        left_ -= n;
        return {member_, n};
    }

private:
    int32_t member_;
    int32_t total_;
    int32_t left_;
};

// The reader's schedule: the group's own multiplexer over the sub-streams.
std::vector<Slice> Schedule(const std::vector<int32_t>& left, uint32_t mode, int32_t chunk) {
    std::unique_ptr<RFMplex> mplex(MakeMultiplexer(static_cast<int32_t>(mode)));
    if (!mplex) throw ErrorX(kWhere, "no schedule for this mode");
    std::vector<std::unique_ptr<PlannedStream>> streams;
    for (size_t i = 0; i < left.size(); ++i) {
        streams.push_back(std::make_unique<PlannedStream>(static_cast<int32_t>(i), left[i]));
        mplex->AddContext(streams.back().get());
    }
    std::vector<Slice> slices;
    while (!mplex->IsDone()) {
        slices.push_back(static_cast<PlannedStream*>(mplex->CurrentContext())->Take(chunk));
        mplex->Advance();
    }
    return slices;
}

bool HasBytes(const std::vector<int32_t>& sizes) {
    return std::any_of(sizes.begin(), sizes.end(), [](int32_t n) { return n > 0; });
}

void WriteSlices(BitWriter& w, const std::vector<GroupMember>& members, const std::vector<Slice>& slices) {
    std::vector<BitWriter> padded(members.size());
    std::vector<int64_t> sent(members.size(), 0);
    for (size_t i = 0; i < members.size(); ++i) WritePaddedBody(padded[i], members[i]);
    for (const Slice& slice : slices) {
        const std::vector<uint8_t>& bytes = padded[slice.member].bytes();
        w.WriteBytes(bytes.data() + sent[slice.member], static_cast<size_t>(slice.bytes));
        sent[slice.member] += slice.bytes;
    }
}

} // namespace

std::vector<Slice> MultiplexSchedule(const std::vector<int32_t>& subStreamBytes, uint32_t mode, uint32_t chunkSize) {
    if (chunkSize == 0 && HasBytes(subStreamBytes)) throw ErrorX(kWhere, "chunk size 0 with bytes to send");
    if (chunkSize > INT32_MAX) throw ErrorX(kWhere, "chunk size above 2^31 - 1");
    return Schedule(subStreamBytes, mode, static_cast<int32_t>(chunkSize));
}

void WriteGroupBody(BitWriter& w, const std::vector<GroupMember>& members, const GroupLayout& layout) {
    w.WritePackedUInt(layout.declaredCount.value_or(static_cast<uint32_t>(members.size())));
    w.WriteBits(layout.mode, kModeBits);
    for (const GroupMember& member : members) WriteTagHeader(w, member);
    if (layout.mode == kSequential) {
        for (const GroupMember& member : members) WritePaddedBody(w, member);
        return;
    }
    w.WritePackedUInt(layout.chunkSize);
    w.AlignToByte();
    std::vector<int32_t> sizes;
    for (const GroupMember& member : members) sizes.push_back(SubStreamBytes(member));
    bool interleaved = (layout.mode == kRoundRobin || layout.mode == kOneAtATime) &&
                       !(layout.chunkSize == 0 && HasBytes(sizes));
    if (interleaved) {
        WriteSlices(w, members, MultiplexSchedule(sizes, layout.mode, layout.chunkSize));
        return;
    }
    // Nothing a reader accepts: the sub-streams one after another.
    for (const GroupMember& member : members) WritePaddedBody(w, member);
}

void WriteGroup(BitWriter& w, const std::vector<GroupMember>& members, const GroupLayout& layout) {
    BitWriter::TagMark mark = w.BeginTag("gp");
    WriteGroupBody(w, members, layout);
    w.EndTag(mark);
}

} // namespace writer
} // namespace vex
