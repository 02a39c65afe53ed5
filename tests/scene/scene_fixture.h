// Scene files for the streamed-file tests, and reading them as the
// component does: a pipe filled from another thread, frames collecting
// display units until the read has ended.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/geometry.h"
#include "writer/bit_writer.h"
#include "writer/group_writer.h"
#include "writer/umf_writer.h"

namespace vex {
namespace scene_test {

// A "umf" member: a refined sphere of `records` records.
writer::GroupMember Mesh(int32_t records, uint64_t seed, uint32_t recordsPerChunk = 8);
writer::GroupMember Mesh(int32_t records, uint64_t seed, const writer::UMFBodyOptions& options);
writer::GroupMember BBox(const Box& box);
writer::GroupMember Unknown(int64_t bits);
// A "txm" member with a nested "jpeg" of the test pattern.
writer::GroupMember Texture(uint32_t number, const char* name, int32_t width, int32_t height, bool progressive);
writer::GroupMember Group(const std::vector<writer::GroupMember>& members, writer::GroupLayout layout);

// A whole file: the root ("vex" or "qfx") with its version record and the
// given top group.
writer::BitWriter SceneFile(const writer::GroupMember& top, const char* root = "vex", uint32_t flags = 0);

// Several meshes in nested groups of every mode, a box, an unknown tag.
writer::BitWriter MultiObjectScene();

// What reading a scene produced.
struct SceneRun {
    std::vector<std::string> units;  // one text per unit, sorted
    std::vector<std::string> textures;  // one text per texture of the cache, by number
    std::string errors;              // the reader's contained errors
    int32_t lastErrorCode = 0;
    bool hasBox = false;
    Box box;
    bool hasGroup = false;
    int32_t frames = 0;
    bool operator==(const SceneRun& o) const;
};
std::string Describe(const SceneRun& run);

struct ReadOptions {
    int32_t maxSlice = 0;   // 0: the whole file in one write
    uint32_t seed = 1;
    int64_t cancelAt = -1;  // cancel the pipe after this many bytes
    bool threaded = true;   // false: StartParse(false) on a memory stream
};

// Reads bytes through an RFIHistFile, frame after frame, until the read
// has ended and a last frame collected what it left.
SceneRun ReadScene(const std::vector<uint8_t>& bytes, const ReadOptions& options = ReadOptions());

} // namespace scene_test
} // namespace vex
