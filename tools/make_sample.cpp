// Writes the bundled sample scene: a "vex" root with its version record
// and, as the nested level, a small compressed mesh ("umf"): a refined
// octahedron on the unit sphere with coordinates.
#include <cstdio>
#include <vector>

#include "writer/container_writer.h"
#include "writer/umf_sample_mesh.h"

namespace {

constexpr uint32_t kSampleVersion = 0;
constexpr uint32_t kSampleFlags = 0;

// The mesh: 8 base faces refined by 24 records, offered from record 4 on,
// in chunks of 8 records, coordinates on a 12-bit grid.
constexpr int32_t kSampleRecords = 24;
constexpr uint64_t kSampleSeed = 7;
constexpr uint32_t kSampleBasePosition = 4;
constexpr uint32_t kSampleRecordsPerChunk = 8;
constexpr int32_t kSampleGridBits = 12;

void WriteSampleMesh(vex::writer::BitWriter& w) {
    vex::writer::UMFSampleMesh mesh = vex::writer::RefinedSphere(kSampleRecords, kSampleSeed);
    vex::writer::UMFBodyOptions options;
    options.basePosition = kSampleBasePosition;
    options.recordsPerChunk = kSampleRecordsPerChunk;
    vex::writer::WriteTag(w, "umf", [&](vex::writer::BitWriter& body) {
        vex::writer::WriteSampleBody(body, mesh, options, {kSampleGridBits, kSampleGridBits, kSampleGridBits});
    });
}

std::vector<uint8_t> SampleScene() {
    vex::writer::BitWriter w;
    vex::writer::WriteRoot(w, vex::writer::kVexSignature, kSampleVersion, kSampleFlags, WriteSampleMesh);
    return w.TakeBytes();
}

bool WriteFile(const char* path, const std::vector<uint8_t>& bytes) {
    std::FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && written;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: quillframe-make-sample OUTPUT\n");
        return 2;
    }
    if (!WriteFile(argv[1], SampleScene())) {
        std::fprintf(stderr, "quillframe-make-sample: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
