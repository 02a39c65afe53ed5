#include "robustness/rich_scene.h"

#include <array>

#include "fixtures/group_scene.h"
#include "fixtures/jpeg_fixture.h"
#include "fixtures/txm_fixture.h"
#include "mesh/umf_compr_common.h"
#include "runtime/geometry.h"
#include "writer/container_writer.h"
#include "writer/group_writer.h"
#include "writer/texture_writer.h"
#include "writer/umf_plugs_writer.h"
#include "writer/umf_sample_attributes.h"
#include "writer/umf_sample_mesh.h"

namespace vex {
namespace robustness {

namespace {

using writer::BitWriter;
using writer::GroupLayout;
using writer::GroupMember;

constexpr const char* kUnknownTag = "zq";
const std::array<int32_t, 3> kGridBits = {12, 12, 12};
// Small enough that the multiplexed groups interleave many slices.
constexpr uint32_t kRoundRobinChunk = 24;
constexpr uint32_t kOneAtATimeChunk = 40;
constexpr int32_t kPictureSize = 24;
constexpr uint32_t kTextureNumber = 2;
constexpr int32_t kRestartInterval = 2;

// An attribute plug no reader knows, listed as skippable: every slot's data
// in another of the shapes a reader passes over.
class FuturePlugWriter : public writer::UMFPlugWriter {
public:
    static writer::PlugSkipCodes Codes() {
        using writer::StoredSkip;
        writer::PlugSkipCodes codes;
        codes.header = StoredSkip::kPackedLength;
        codes.endBase = StoredSkip::kPackedValue;
        codes.vertex = StoredSkip::Fixed(3);
        codes.face = StoredSkip::kPackedLength4;
        codes.record = StoredSkip::kPackedLength;
        codes.trailer = StoredSkip::kPackedLength;
        return codes;
    }
    void WriteHeader(writer::StreamLayout& layout, const UMFMeshCounts&) override { layout.plain().WriteBits(0xABCDE, 20); }
    void WriteEndBaseMesh(writer::StreamLayout& layout, const UMFMeshCounts&) override { layout.plain().WritePackedUInt(12345); }
    void WriteVertex(writer::StreamLayout& layout, int32_t, int32_t vertex) override {
        layout.plain().WriteBits(static_cast<uint32_t>(vertex) & 7u, 3);
    }
    void WriteFace(writer::StreamLayout& layout, int32_t face) override {
        layout.plain().WriteBits(static_cast<uint32_t>(face), 1 + face % 9);
    }
    void WriteRecord(writer::StreamLayout& layout, UMFMeshBuilder&, UMFRecordInfo&) override {
        layout.plain().WriteBits(0x15, 5);
    }
    void WriteTrailer(writer::StreamLayout& layout) override { layout.plain().WriteBits(0x55, 7); }
};

writer::UMFBodyOptions Options(uint32_t recordsPerChunk, uint32_t basePosition = 0) {
    writer::UMFBodyOptions options;
    options.recordsPerChunk = recordsPerChunk;
    options.basePosition = basePosition;
    return options;
}

GroupMember Mesh(const writer::UMFSampleMesh& mesh, const writer::UMFBodyOptions& options) {
    return writer::MakeMember("umf", [&](BitWriter& body) { writer::WriteSampleBody(body, mesh, options, kGridBits); });
}

GroupMember SphereMesh(int32_t records, uint64_t seed, const writer::UMFBodyOptions& options) {
    return Mesh(writer::RefinedSphere(records, seed), options);
}

// A sphere whose body also carries the skippable plug "future".
GroupMember SphereWithFuturePlug(int32_t records, uint64_t seed, const writer::UMFBodyOptions& options) {
    writer::UMFSampleMesh mesh = writer::RefinedSphere(records, seed);
    FuturePlugWriter future;
    return writer::MakeMember("umf", [&](BitWriter& body) {
        writer::WriteSampleBody(body, mesh, options, kGridBits, [&](writer::UMFBodyWriter& w) {
            w.AddSkippablePlug("future", FuturePlugWriter::Codes(), &future);
        });
    });
}

// General records, flips and extra vertices on an open patch.
GroupMember EveryRecordKindMesh(int32_t records, uint64_t seed, const writer::UMFBodyOptions& options) {
    writer::UMFRandomRecordOptions kinds;
    kinds.generalShare = 0.5;
    kinds.flipShare = 0.3;
    return Mesh(writer::RandomRecordsMesh(writer::GridPatch(3, 2), kUMFRingRuleFlag, records, seed, kinds), options);
}

// A mesh whose body carries the attribute plugs chosen.
GroupMember AttributedMesh(const writer::UMFSampleMesh& mesh, const writer::UMFBodyOptions& options,
                           const writer::UMFSampleAttributes& attributes) {
    return writer::MakeMember("umf", [&](BitWriter& body) {
        writer::WriteAttributedSampleBody(body, mesh, options, kGridBits, attributes);
    });
}

// Crease normals by angle, texture coordinates naming the scene's texture,
// vertex and face colours, the per-object settings and a quality curve.
GroupMember EveryVertexAttributeMesh(int32_t records, uint64_t seed, const writer::UMFBodyOptions& options) {
    writer::UMFSampleAttributes a;
    a.creaseType = 0;
    a.texCoords = true;
    a.texture = static_cast<int32_t>(kTextureNumber);
    a.vertexColors = a.faceColors = a.perObject = a.qualityCurve = true;
    return AttributedMesh(writer::RefinedSphere(records, seed), options, a);
}

// Material groups with seams and smoothing-group normals over general
// records, flips and extra vertices.
GroupMember MaterialsOverEveryRecordKindMesh(int32_t records, uint64_t seed, const writer::UMFBodyOptions& options) {
    writer::UMFRandomRecordOptions kinds;
    kinds.generalShare = 0.5;
    kinds.flipShare = 0.4;
    writer::UMFSampleAttributes a;
    a.creaseType = 1;
    a.materials = true;
    a.groupTexture = static_cast<int32_t>(kTextureNumber);
    return AttributedMesh(writer::RandomRecordsMesh(writer::GridPatch(3, 2), kUMFRingRuleFlag, records, seed, kinds),
                          options, a);
}

// Explicit normals with update lists, material groups and vertex colours.
GroupMember ExplicitNormalsMesh(int32_t records, uint64_t seed, const writer::UMFBodyOptions& options) {
    writer::UMFSampleAttributes a;
    a.creaseType = 2;
    a.materials = a.vertexColors = true;
    return AttributedMesh(writer::RefinedSphere(records, seed), options, a);
}

GroupMember BBox() {
    Box box{Vector3{-1, -1, -1}, Vector3{1, 1, 1}};
    return writer::MakeMember("bbox", [&](BitWriter& body) { writer::WriteBBoxBody(body, box); });
}

GroupMember Unknown(int64_t bits, uint32_t seed) { return GroupMember{kUnknownTag, fixtures::PatternBody(bits, seed)}; }

fixtures::JpegSpec Picture(bool progressive, fixtures::JpegKind kind, int32_t restartInterval) {
    fixtures::JpegSpec spec;
    spec.width = kPictureSize;
    spec.height = kPictureSize;
    spec.progressive = progressive;
    spec.kind = kind;
    spec.restartInterval = restartInterval;
    return spec;
}

// The fields of a texture map in front of its picture.
GroupMember TextureMapHeader(const char* name) {
    writer::TextureMapHeader header;
    header.number = kTextureNumber;
    header.name = name;
    return writer::MakeMember(writer::kTxmTagName, [&](BitWriter& body) { writer::WriteTextureMapHeader(body, header); });
}

// A picture's JPEG file as a leaf body.
GroupMember PictureLeaf(const fixtures::JpegSpec& spec) {
    std::vector<uint8_t> jpeg = fixtures::MakeJpeg(spec);
    return writer::MakeMember(writer::kJpegTagName, [&](BitWriter& body) { body.WriteBytes(jpeg.data(), jpeg.size()); });
}

std::vector<uint8_t> PictureBytes(const GroupMember& picture) {
    std::vector<uint8_t> bytes = picture.body.bytes();
    bytes.resize(static_cast<size_t>(picture.body.Tell() / 8));
    return bytes;
}

// A texture map's body: its fields, then its picture as a "jpeg" tag.
GroupMember TextureMap(const GroupMember& header, const GroupMember& picture) {
    return writer::MakeMember(writer::kTxmTagName, [&](BitWriter& body) {
        body.Append(header.body);
        writer::WriteJpeg(body, PictureBytes(picture));
    });
}

GroupMember Group(const std::vector<GroupMember>& members, uint32_t mode, uint32_t chunk) {
    GroupLayout layout;
    layout.mode = mode;
    layout.chunkSize = chunk;
    return writer::MakeMember("gp", [&](BitWriter& body) { writer::WriteGroupBody(body, members, layout); });
}

// The leaves in the order of kLeafNames.
SceneLeaves MakeLeaves() {
    using fixtures::JpegKind;
    return {BBox(),
            SphereMesh(24, 24, Options(8, 4)),
            SphereMesh(16, 21, Options(4)),
            TextureMapHeader("checker"),
            PictureLeaf(Picture(true, JpegKind::kColour, 0)),
            Unknown(45, 3),
            SphereMesh(0, 22, Options(4)),
            EveryRecordKindMesh(20, 23, Options(3, 2)),
            Unknown(8, 4),
            SphereMesh(6, 26, Options(2)),
            Unknown(20, 6),
            Unknown(70, 5),
            SphereWithFuturePlug(10, 25, Options(64)),
            TextureMapHeader("restarts"),
            PictureLeaf(Picture(false, JpegKind::kColour, kRestartInterval)),
            PictureLeaf(Picture(false, JpegKind::kGrey, 0)),
            EveryVertexAttributeMesh(14, 27, Options(4, 2)),
            MaterialsOverEveryRecordKindMesh(16, 28, Options(3)),
            ExplicitNormalsMesh(12, 29, Options(5))};
}

// The scene's tree:
//   gp mode 0: bbox, umf, gp mode 1, gp mode 2, zq, umf (+ "future"), txm, jpeg
//   gp mode 1: umf, txm (progressive colour picture), zq
//   gp mode 2: umf (no records), umf (every record kind), zq, gp mode 1 (umf, zq),
//              umf (materials and smoothing groups over every record kind)
//   then, after the lone picture: umf (every vertex attribute), umf (explicit normals)
// The second texture map has the first one's number, so it replaces it.
GroupMember TopGroup(const SceneLeaves& l) {
    GroupMember roundRobin = Group({l[2], TextureMap(l[3], l[4]), l[5]}, 1, kRoundRobinChunk);
    GroupMember nested = Group({l[9], l[10]}, 1, kRoundRobinChunk);
    GroupMember oneAtATime = Group({l[6], l[7], l[8], nested, l[17]}, 2, kOneAtATimeChunk);
    return Group({l[0], l[1], roundRobin, oneAtATime, l[11], l[12], TextureMap(l[13], l[14]), l[15], l[16], l[18]}, 0, 0);
}

BitWriter SceneWriter(const SceneLeaves& leaves, const char* root) {
    GroupMember top = TopGroup(leaves);
    BitWriter w;
    writer::WriteRoot(w, root, 0, 0, [&](BitWriter& body) { writer::WriteRawTag(body, top.name, top.body); });
    return w;
}

} // namespace

const std::vector<std::string> kLeafNames = {
    "bbox",  "umf 24 records", "umf 16 records", "txm fields", "progressive picture", "zq 45 bits",
    "umf no records", "umf every record kind", "zq 8 bits", "umf 6 records", "zq 20 bits", "zq 70 bits",
    "umf with future plug", "txm fields 2", "picture with restarts", "lone grey picture",
    "umf every vertex attribute", "umf materials over every record kind", "umf explicit normals"};

const std::vector<std::string> kSceneTagNames = {"vex", "qfx", "gp", "umf", "bbox", "txm", "jpeg", kUnknownTag};

const SceneLeaves& CleanLeaves() {
    static const SceneLeaves leaves = MakeLeaves();
    return leaves;
}

Bytes RichScene(const SceneLeaves& leaves, const char* root) { return SceneWriter(leaves, root).TakeBytes(); }

Bytes RichSceneInXFile() { return writer::WrapInXFile(SceneWriter(CleanLeaves(), "vex")); }

const std::vector<BaseFile>& BaseFiles() {
    static const std::vector<BaseFile> files = {
        {"vex", RichScene(CleanLeaves(), "vex")}, {"qfx", RichScene(CleanLeaves(), "qfx")}, {"x", RichSceneInXFile()}};
    return files;
}

} // namespace robustness
} // namespace vex
