// A group body (sequential or multiplexed, with parse threads, buffered
// and fed sub-streams) inside a "vex" root, read inline; its members' units
// are shown and its pictures decoded.
#include "fuzz/fuzz_support.h"
#include "writer/bit_writer.h"
#include "writer/container_writer.h"

namespace {
constexpr size_t kMaxInputBytes = 1 << 18;
constexpr int64_t kByteBits = 8;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInputBytes) return 0;
    vex::writer::BitWriter body;
    body.AppendBits(data, static_cast<int64_t>(size) * kByteBits);
    vex::writer::BitWriter scene;
    vex::writer::WriteRoot(scene, vex::writer::kVexSignature, 0, 0,
                           [&](vex::writer::BitWriter& nested) { vex::writer::WriteRawTag(nested, "gp", body); });
    const std::vector<uint8_t>& bytes = scene.bytes();
    qf_fuzz::ReadSceneInline(bytes.data(), bytes.size());
    return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
    return qf_fuzz::MutateKeepingTagLengths(data, size, maxSize, seed);
}
