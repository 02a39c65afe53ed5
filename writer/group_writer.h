// Writer of "gp" groups: the sub-plugs one after another (mode 0) or their
// bodies cut into slices and interleaved in the schedule the reader
// follows (mode 1 round robin, mode 2 one at a time in the order 0, N-1,
// N-2, ..., 1).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "writer/bit_writer.h"

namespace vex {
namespace writer {

// One sub-plug: its tag name and the exact bits of its body.
struct GroupMember {
    std::string name;
    BitWriter body;
};

struct GroupLayout {
    uint32_t mode = 0;          // 0, 1 or 2; 3 writes the mode readers refuse
    uint32_t chunkSize = 1024;  // largest slice in bytes (modes 1 and 2)
    // Written instead of the member count, for fixtures of corrupt groups.
    std::optional<uint32_t> declaredCount;
};

// One slice of a multiplexed group: bytes of sub-stream `member`.
struct Slice {
    int32_t member;
    int32_t bytes;
};

// The slices of sub-streams of the given sizes in bytes, in stream order.
// A 0-byte sub-stream takes one turn with an empty slice. Mode 1 or 2; a
// chunk size of 0 with bytes to send raises ErrorX.
std::vector<Slice> MultiplexSchedule(const std::vector<int32_t>& subStreamBytes, uint32_t mode, uint32_t chunkSize);

// The body of a "gp" tag. A multiplexed group with chunk size 0 and bytes
// to send cannot be interleaved: it carries its sub-streams one after
// another (readers refuse such a group).
void WriteGroupBody(BitWriter& w, const std::vector<GroupMember>& members, const GroupLayout& layout = GroupLayout());
// A whole "gp" tag.
void WriteGroup(BitWriter& w, const std::vector<GroupMember>& members, const GroupLayout& layout = GroupLayout());

// A member whose body writeBody(w) writes into a fresh writer.
template <class Body>
GroupMember MakeMember(std::string name, Body&& writeBody) {
    GroupMember member{std::move(name), BitWriter()};
    writeBody(member.body);
    return member;
}

} // namespace writer
} // namespace vex
