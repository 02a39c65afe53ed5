// Writes the bundled sample scene: a "vex" root whose nested level is a
// round-robin multiplexed group, so that every object arrives coarse first.
// The group holds the scene's bounding box, two compressed meshes (refined
// octahedra on the unit sphere, offered from a coarse base position) and a
// texture map with a progressive JPEG picture. The first mesh has crease
// normals by angle, texture coordinates on the texture map's picture and
// vertex colours; the second has material groups (two textured with a
// seam, one with a material only), face colours, display settings, an
// overall material and a placement transform.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "writer/container_writer.h"
#include "writer/group_writer.h"
#include "writer/jpeg_writer.h"
#include "writer/texture_writer.h"
#include "writer/umf_sample_attributes.h"
#include "writer/umf_sample_mesh.h"

namespace {

using vex::writer::BitWriter;

constexpr uint32_t kSampleVersion = 0;
constexpr uint32_t kSampleFlags = 0;

// Round robin over the members, in slices of at most this many bytes.
constexpr uint32_t kGroupMode = 1;
constexpr uint32_t kGroupChunkBytes = 64;

// Each mesh: 8 base faces refined by kSampleRecords records, offered from
// record kSampleBasePosition on, in chunks of 8 records, coordinates on a
// 12-bit grid.
constexpr int32_t kSampleRecords[] = {24, 60};
constexpr uint64_t kSampleSeeds[] = {7, 11};
constexpr uint32_t kSampleBasePosition = 4;
constexpr uint32_t kSampleRecordsPerChunk = 8;
constexpr int32_t kSampleGridBits = 12;

constexpr int32_t kSampleTextureNumber = 0;
constexpr long kMaxSphereRecords = 4000000;
constexpr int32_t kPictureSize = 32;
constexpr int32_t kCheckerCell = 8;

vex::writer::UMFSampleAttributes SampleAttributes(size_t mesh) {
    vex::writer::UMFSampleAttributes a;
    if (mesh == 0) {
        a.creaseType = 0;
        a.texCoords = true;
        a.texture = kSampleTextureNumber;
        a.vertexColors = true;
    } else {
        a.materials = true;
        a.groupTexture = kSampleTextureNumber;
        a.faceColors = true;
        a.perObject = true;
    }
    return a;
}

vex::writer::GroupMember SampleMesh(int32_t records, uint64_t seed, const vex::writer::UMFSampleAttributes& attributes) {
    vex::writer::UMFSampleMesh mesh = vex::writer::RefinedSphere(records, seed);
    vex::writer::UMFBodyOptions options;
    options.basePosition = kSampleBasePosition;
    options.recordsPerChunk = kSampleRecordsPerChunk;
    return vex::writer::MakeMember("umf", [&](BitWriter& body) {
        vex::writer::WriteAttributedSampleBody(body, mesh, options, {kSampleGridBits, kSampleGridBits, kSampleGridBits},
                                               attributes);
    });
}

// A colour checkerboard with a gradient, compressed progressively.
std::vector<uint8_t> SamplePicture() {
    vex::writer::JpegSpec spec;
    spec.width = kPictureSize;
    spec.height = kPictureSize;
    spec.progressive = true;
    const int32_t components = vex::writer::ComponentsOf(spec.kind);
    std::vector<uint8_t> pixels(static_cast<size_t>(kPictureSize * kPictureSize * components));
    for (int32_t y = 0; y < kPictureSize; ++y)
        for (int32_t x = 0; x < kPictureSize; ++x) {
            const bool dark = ((x / kCheckerCell) + (y / kCheckerCell)) % 2 == 0;
            uint8_t* p = &pixels[static_cast<size_t>((y * kPictureSize + x) * components)];
            p[0] = static_cast<uint8_t>(dark ? 40 : 220);
            p[1] = static_cast<uint8_t>(x * 255 / (kPictureSize - 1));
            p[2] = static_cast<uint8_t>(y * 255 / (kPictureSize - 1));
        }
    return vex::writer::CompressJpeg(spec, pixels);
}

vex::writer::GroupMember SampleTexture() {
    vex::writer::TextureMapHeader header;
    header.number = kSampleTextureNumber;
    header.name = "checker";
    const std::vector<uint8_t> picture = SamplePicture();
    return vex::writer::MakeMember("txm", [&](BitWriter& body) {
        vex::writer::WriteTextureMapBody(body, header, picture);
    });
}

vex::writer::GroupMember SampleBox() {
    vex::Box box;
    box.minimum = vex::Set(-1, -1, -1);
    box.maximum = vex::Set(1, 1, 1);
    return vex::writer::MakeMember("bbox", [&](BitWriter& body) { vex::writer::WriteBBoxBody(body, box); });
}

void WriteSampleGroup(BitWriter& w) {
    std::vector<vex::writer::GroupMember> members;
    members.push_back(SampleBox());
    for (size_t i = 0; i < sizeof(kSampleRecords) / sizeof(kSampleRecords[0]); ++i)
        members.push_back(SampleMesh(kSampleRecords[i], kSampleSeeds[i], SampleAttributes(i)));
    members.push_back(SampleTexture());
    vex::writer::GroupLayout layout;
    layout.mode = kGroupMode;
    layout.chunkSize = kGroupChunkBytes;
    vex::writer::WriteGroup(w, members, layout);
}

std::vector<uint8_t> SampleScene() {
    BitWriter w;
    vex::writer::WriteRoot(w, vex::writer::kVexSignature, kSampleVersion, kSampleFlags, WriteSampleGroup);
    return w.TakeBytes();
}

// One refined sphere of `records` records (two faces each), with crease
// normals by angle and vertex colours: the large scene the conversion is
// timed on.
std::vector<uint8_t> SphereScene(int32_t records) {
    vex::writer::UMFSampleAttributes attributes;
    attributes.creaseType = 0;
    attributes.vertexColors = true;
    BitWriter w;
    vex::writer::WriteRoot(w, vex::writer::kVexSignature, kSampleVersion, kSampleFlags, [&](BitWriter& nested) {
        vex::writer::WriteGroup(nested, {SampleBox(), SampleMesh(records, kSampleSeeds[0], attributes)});
    });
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
    const bool sphere = argc == 4 && std::string(argv[2]) == "--sphere";
    const long records = sphere ? std::strtol(argv[3], nullptr, 10) : 0;
    if ((argc != 2 && !sphere) || (sphere && (records < 1 || records > kMaxSphereRecords))) {
        std::fprintf(stderr, "usage: quillframe-make-sample OUTPUT [--sphere RECORDS]\n");
        return 2;
    }
    if (!WriteFile(argv[1], sphere ? SphereScene(int32_t(records)) : SampleScene())) {
        std::fprintf(stderr, "quillframe-make-sample: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
