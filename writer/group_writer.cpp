#include "writer/group_writer.h"

#include <algorithm>
#include <cassert>

#include "runtime/errors.h"

namespace vex {
namespace writer {

namespace {

constexpr const char* kWhere = "group writer";
constexpr int kModeBits = 2;
constexpr int kTagLengthBits = 32;
constexpr int64_t kByteBits = 8;
constexpr uint32_t kSequential = 0;
constexpr uint32_t kRoundRobin = 1;
constexpr uint32_t kOneAtATime = 2;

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

// Round robin over the sub-streams still sending, in file order.
std::vector<Slice> RoundRobin(std::vector<int32_t> left, int32_t chunk) {
    std::vector<Slice> slices;
    std::vector<int32_t> sending(left.size());
    for (size_t i = 0; i < left.size(); ++i) sending[i] = static_cast<int32_t>(i);
    size_t current = 0;
    while (!sending.empty()) {
        int32_t member = sending[current];
        int32_t n = std::min(left[member], chunk);
        slices.push_back({member, n});
        left[member] -= n;
        if (left[member] == 0) sending.erase(sending.begin() + static_cast<std::ptrdiff_t>(current));
        else ++current;
        if (current == sending.size()) current = 0;
    }
    return slices;
}

// One sub-stream at a time: the first, then the last moves into the
// first place each time one is done.
std::vector<Slice> OneAtATime(std::vector<int32_t> left, int32_t chunk) {
    std::vector<Slice> slices;
    std::vector<int32_t> serving(left.size());
    for (size_t i = 0; i < left.size(); ++i) serving[i] = static_cast<int32_t>(i);
    while (!serving.empty()) {
        int32_t member = serving.front();
        int32_t n = std::min(left[member], chunk);
        slices.push_back({member, n});
        left[member] -= n;
        if (left[member] == 0) {
            serving.front() = serving.back();
            serving.pop_back();
        }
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
    int32_t chunk = static_cast<int32_t>(chunkSize);
    if (mode == kRoundRobin) return RoundRobin(subStreamBytes, chunk);
    if (mode == kOneAtATime) return OneAtATime(subStreamBytes, chunk);
    throw ErrorX(kWhere, "no schedule for this mode");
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
