// Writes a large scene for timing conversions: one refined sphere of
// RECORDS records (about two faces each on top of the 8 base faces) with
// crease normals by angle and vertex colours, and the scene's box.
//
// usage: quillframe-make-sphere-scene OUTPUT RECORDS
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "writer/container_writer.h"
#include "writer/group_writer.h"
#include "writer/umf_sample_attributes.h"
#include "writer/umf_sample_mesh.h"

namespace {

using vex::writer::BitWriter;

constexpr long kMaxRecords = 4000000;
// A constant seed leaves the record count as the only input that varies between runs.
constexpr uint64_t kSeed = 7;
constexpr uint32_t kRecordsPerChunk = 64;
constexpr int32_t kGridBits = 14;

std::vector<uint8_t> SphereScene(int32_t records) {
    vex::writer::UMFSampleMesh mesh = vex::writer::RefinedSphere(records, kSeed);
    vex::writer::UMFSampleAttributes attributes;
    attributes.creaseType = 0;
    attributes.vertexColors = true;
    vex::writer::UMFBodyOptions options;
    options.recordsPerChunk = kRecordsPerChunk;
    vex::Box box;
    // The box is fixed at -1 to 1 on each axis, not measured from the mesh, so it has to follow if
    // the sphere's size changes.
    box.minimum = vex::Set(-1, -1, -1);
    box.maximum = vex::Set(1, 1, 1);
    BitWriter w;
    // The body is written through nested callbacks, with the box listed ahead of the mesh in the
    // group. The lambdas capture locals by reference, so they must run before this function
    // returns.
    vex::writer::WriteRoot(w, vex::writer::kVexSignature, 0, 0, [&](BitWriter& nested) {
        vex::writer::WriteGroup(
            nested, {vex::writer::MakeMember("bbox", [&](BitWriter& body) { vex::writer::WriteBBoxBody(body, box); }),
                     vex::writer::MakeMember("umf", [&](BitWriter& body) {
                         vex::writer::WriteAttributedSampleBody(body, mesh, options, {kGridBits, kGridBits, kGridBits},
                                                                attributes);
                     })});
    });
    return w.TakeBytes();
}

}  // namespace

int main(int argc, char** argv) {
    const long records = argc == 3 ? std::strtol(argv[2], nullptr, 10) : 0;
    // A wrong argument count or text without a number gives 0, and a number too large for long
    // gives its limit, so this one test catches them all. It also makes the cast to int32_t below
    // lossless.
    if (records < 1 || records > kMaxRecords) {
        std::fprintf(stderr, "usage: quillframe-make-sphere-scene OUTPUT RECORDS (1 to %ld)\n", kMaxRecords);
        return 2;
    }
    const std::vector<uint8_t> bytes = SphereScene(int32_t(records));
    std::FILE* f = std::fopen(argv[1], "wb");
    const bool written = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Closing may be what writes out the last buffered bytes, so its result counts too. The order
    // matters: fclose is not reached with a null file, yet it still runs after a short write.
    if (!f || std::fclose(f) != 0 || !written) {
        std::fprintf(stderr, "quillframe-make-sphere-scene: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
