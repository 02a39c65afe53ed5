// Writes the seed corpora of the fuzz targets from the writer's outputs:
//   OUT/streamed_file  whole scenes (groups of every mode, every attribute
//                      plug, texture maps, pictures, "qfx" and .x forms)
//   OUT/umf_body       a flag byte (blocking or fed) and a "umf" body
//   OUT/texture        a flag byte (txm or jpeg, blocking or fed) and a body
//   OUT/group          group bodies of every mode
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "writer/bit_writer.h"
#include "writer/container_writer.h"
#include "writer/group_writer.h"
#include "writer/jpeg_writer.h"
#include "writer/texture_writer.h"
#include "writer/umf_base_mesh_writer.h"
#include "writer/umf_random_records.h"
#include "writer/umf_sample_attributes.h"
#include "writer/umf_sample_mesh.h"

namespace {

using vex::writer::BitWriter;
using vex::writer::GroupMember;
using vex::writer::UMFSampleAttributes;
using Bytes = std::vector<uint8_t>;

// Has to equal kFedFlag in umf_body_fuzzer.cpp, which tests this bit of a seed's first byte. In a
// texture seed the same bit picks the jpeg body instead.
constexpr uint8_t kFedFlag = 1;       // umf_body and texture: fed in slices
// This and kTextureFed mirror kJpegFlag and kFedFlag of texture_fuzzer.cpp. They are separate
// bits, so they combine: 3 is a jpeg body fed in slices.
constexpr uint8_t kJpegFlag = 1;      // texture: a "jpeg" body
constexpr uint8_t kTextureFed = 2;    // texture: fed in slices

bool Write(const std::filesystem::path& path, const Bytes& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first so that the file is closed even after a short write, and because buffered
    // bytes may fail to reach the disk only at the close.
    return std::fclose(f) == 0 && ok;
}

// The attribute sets the mesh seeds carry.
std::vector<UMFSampleAttributes> AttributeSets() {
    // Starts with one set left at its defaults; the loop adds two per crease type, which makes 1 +
    // 3 * 2 = 7. SceneMembers picks sets by position, so a new or moved set changes which scenes
    // carry what.
    std::vector<UMFSampleAttributes> sets(1);
    for (int32_t crease = 0; crease < 3; ++crease) {
        UMFSampleAttributes a;
        a.creaseType = crease;
        a.texCoords = true;
        a.texture = 0;
        a.vertexColors = true;
        sets.push_back(a);
        UMFSampleAttributes b;
        b.creaseType = crease;
        b.materials = true;
        b.faceColors = true;
        b.perObject = true;
        b.qualityCurve = true;
        sets.push_back(b);
    }
    return sets;
}

// Refined spheres (simple splits) and random records of every kind over
// an open grid (general records, flips, fan cuts).
std::vector<vex::writer::UMFSampleMesh> Meshes() {
    std::vector<vex::writer::UMFSampleMesh> meshes;
    meshes.push_back(vex::writer::RefinedSphere(20, 5));
    vex::writer::UMFRandomRecordOptions options;
    options.generalShare = 0.5;
    options.flipShare = 0.3;
    meshes.push_back(vex::writer::RandomRecordsMesh(vex::writer::GridPatch(3, 2), vex::kUMFRingRuleFlag, 16, 9, options));
    meshes.push_back(vex::writer::RandomRecordsMesh(vex::writer::Octahedron(), vex::kUMFRingRuleFlag, 16, 4, options));
    return meshes;
}

BitWriter MeshBody(const vex::writer::UMFSampleMesh& mesh, const UMFSampleAttributes& attributes) {
    vex::writer::UMFBodyOptions options;
    options.basePosition = 2;
    options.recordsPerChunk = 5;
    BitWriter body;
    vex::writer::WriteAttributedSampleBody(body, mesh, options, {10, 10, 10}, attributes);
    return body;
}

Bytes Picture(bool progressive, vex::writer::JpegKind kind, int32_t restart) {
    vex::writer::JpegSpec spec;
    spec.width = 16;
    spec.height = 8;
    spec.kind = kind;
    spec.progressive = progressive;
    spec.restartInterval = restart;
    const int32_t components = vex::writer::ComponentsOf(kind);
    Bytes pixels(static_cast<size_t>(spec.width * spec.height * components));
    // A fixed pattern keeps the seeds the same from run to run. The cast wraps modulo 256: byte 6
    // is 222, byte 7 is 259 - 256 = 3.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 37);
    return vex::writer::CompressJpeg(spec, pixels);
}

std::vector<Bytes> Pictures() {
    // SceneMembers indexes this list, so its order decides which picture a scene gets. Only the
    // third entry sets a restart interval.
    return {Picture(false, vex::writer::JpegKind::kColour, 0), Picture(true, vex::writer::JpegKind::kColour, 0),
            Picture(false, vex::writer::JpegKind::kGrey, 1), Picture(true, vex::writer::JpegKind::kGrey, 0)};
}

BitWriter TextureMapBody(const Bytes& picture, uint32_t number) {
    vex::writer::TextureMapHeader header;
    // Scenes pass 0 here, the same value AttributeSets stores in texture, so the textured meshes
    // and the map of one scene carry the same number.
    header.number = number;
    header.name = "seed";
    BitWriter body;
    vex::writer::WriteTextureMapBody(body, header, picture);
    return body;
}

GroupMember Member(std::string name, const BitWriter& body) {
    // The lambda holds body by reference, so it must run while the caller's writer is alive; a
    // temporary such as MeshBody's result lasts until the end of the calling expression.
    return vex::writer::MakeMember(std::move(name), [&](BitWriter& w) { w.Append(body); });
}

// A scene's members: a box, a few meshes, a texture map, a picture and a
// tag nobody reads.
std::vector<GroupMember> SceneMembers(size_t variant) {
    std::vector<GroupMember> members;
    vex::Box box;
    box.minimum = vex::Set(-1, -1, -1);
    box.maximum = vex::Set(1, 1, 1);
    members.push_back(vex::writer::MakeMember("bbox", [&](BitWriter& w) { vex::writer::WriteBBoxBody(w, box); }));
    std::vector<vex::writer::UMFSampleMesh> meshes = Meshes();
    std::vector<UMFSampleAttributes> sets = AttributeSets();
    // Two meshes per scene, with both indexes wrapping. Variants 0 to 3 take sets 0 and 1, 2 and
    // 3, 4 and 5, then 6 and 0, so four variants use all seven sets; variant 3 takes meshes 0 and
    // 1 again.
    for (size_t i = 0; i < 2; ++i)
        members.push_back(Member("umf", MeshBody(meshes[(variant + i) % meshes.size()], sets[(variant * 2 + i) % sets.size()])));
    std::vector<Bytes> pictures = Pictures();
    // The texture map and the bare jpeg below use neighbouring pictures: variant 3 puts picture 3
    // in the map and wraps to picture 0 for the jpeg.
    members.push_back(Member("txm", TextureMapBody(pictures[variant % pictures.size()], 0)));
    BitWriter jpeg;
    vex::writer::WriteJpegBody(jpeg, pictures[(variant + 1) % pictures.size()]);
    members.push_back(Member("jpeg", jpeg));
    BitWriter unknown;
    unknown.WriteBits(0xA5, 8);
    members.push_back(Member("zz", unknown));
    return members;
}

// Returns the body without its "gp" tag, since group_fuzzer.cpp puts the tag and the root around
// its input itself. Scene adds both for whole files.
BitWriter GroupBody(size_t variant, uint32_t mode) {
    vex::writer::GroupLayout layout;
    layout.mode = mode;
    layout.chunkSize = 48;
    BitWriter body;
    vex::writer::WriteGroupBody(body, SceneMembers(variant), layout);
    return body;
}

BitWriter Scene(size_t variant, uint32_t mode, const char* signature) {
    BitWriter w;
    vex::writer::WriteRoot(w, signature, 0, 0, [&](BitWriter& nested) {
        vex::writer::WriteTag(nested, "gp", [&](BitWriter& body) { body.Append(GroupBody(variant, mode)); });
    });
    return w;
}

// Puts the flag in byte 0 and the body from byte 1 on, the layout the umf_body and texture targets
// take apart. Those targets also seed their Slicer with that byte, so fed seeds with equal flags
// are cut by the same sequence of sizes.
Bytes WithFlag(uint8_t flag, const BitWriter& body) {
    Bytes bytes(body.bytes().size() + 1);
    bytes[0] = flag;
    std::copy(body.bytes().begin(), body.bytes().end(), bytes.begin() + 1);
    return bytes;
}

bool WriteSeeds(const std::filesystem::path& out) {
    for (const char* dir : {"streamed_file", "umf_body", "texture", "group"}) std::filesystem::create_directories(out / dir);
    bool ok = true;
    int n = 0;
    // One counter serves all four folders, so numbers are unique across them but have gaps within
    // a folder, and a changed order of puts renames later seeds. Write stands before ok so that a
    // failed file doesn't keep the following ones from being written.
    auto put = [&](const char* dir, const Bytes& bytes) { ok = Write(out / dir / ("seed-" + std::to_string(n++)), bytes) && ok; };

    // Gives 4 * 3 * 2 = 24 files, the even numbers in streamed_file and the odd ones in group.
    for (size_t variant = 0; variant < 4; ++variant) {
        for (uint32_t mode : {0u, 1u, 2u}) {
            put("streamed_file", Scene(variant, mode, vex::writer::kVexSignature).bytes());
            put("group", GroupBody(variant, mode).bytes());
        }
    }
    put("streamed_file", Scene(1, 1, vex::writer::kQfxSignature).bytes());
    put("streamed_file", vex::writer::WrapInXFile(Scene(2, 0, vex::writer::kVexSignature)));

    // Three meshes, seven attribute sets and two flags give 42 seeds, each body once blocking and
    // once fed.
    for (const auto& mesh : Meshes())
        for (const UMFSampleAttributes& a : AttributeSets())
            for (uint8_t flag : {uint8_t{0}, kFedFlag}) put("umf_body", WithFlag(flag, MeshBody(mesh, a)));

    for (const Bytes& picture : Pictures()) {
        BitWriter jpeg;
        vex::writer::WriteJpegBody(jpeg, picture);
        for (uint8_t fed : {uint8_t{0}, kTextureFed}) {
            put("texture", WithFlag(fed, TextureMapBody(picture, 3)));
            // Over both passes the flags are 0 and 2 for the map, 1 and 3 for the jpeg. The cast
            // is needed because | yields an int.
            put("texture", WithFlag(static_cast<uint8_t>(fed | kJpegFlag), jpeg));
        }
    }
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: quillframe-fuzz-seeds OUTDIR\n");
        return 2;
    }
    // False means that at least one file failed to be written; a folder that can't be created
    // raises an exception from create_directories instead.
    if (!WriteSeeds(argv[1])) {
        std::fprintf(stderr, "quillframe-fuzz-seeds: cannot write under %s\n", argv[1]);
        return 1;
    }
    return 0;
}
