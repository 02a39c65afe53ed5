// A whole "umf" body decoded from memory against Draco's decoder on the same
// mesh. The mesh is the records benchmark's: an octahedron grown by N
// random simple splits (same seed; N = 500,000 gives a little over
// 1,000,000 faces at full detail, 37,500 about 75,000, 2,000 stays in
// cache), here with positions on the unit sphere (each new vertex halfway
// between the split vertex and its first edge's far end).
//   BM_DecodeUmf    the body with coordinates at 14 bits per axis, read by
//                   a "umf" plug in one blocking pass; items = faces.
//   BM_DecodeUmfAttributes  the same body with crease normals by angle
//                   (merge 2, crease 60 degrees: one normal per face corner,
//                   recomputed around every record's new vertex), texture
//                   coordinates (10 bits per axis, a planar mapping) and
//                   vertex colours (from the positions) added; also on the
//                   small mesh.
//   BM_DecodeUmfOneAttribute  the full body with one of the three: 0 crease
//                   normals, 1 texture coordinates, 2 vertex colours.
//   BM_ReaderApi    the full body of BM_DecodeUmf in a scene file (a root
//                   with one group), read through the public reader: fed
//                   in 64 KiB pieces, parsed on the reader's thread, one
//                   frame with geometry at the end; items = faces.
//   BM_DracoDecode  the same mesh's positions and triangles (as the reader
//                   holds them at full detail) encoded by Draco with 14-bit
//                   positions at its encoder's default compression level
//                   (7), decoded; items = faces.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "bench_sizes.h"

#include "container/rfi_file.h"
#include "display/du_trans.h"
#include "display/normals.h"
#include "display/du_triang.h"
#include "mesh/umf_plug.h"
#include "streams/bitstream.h"
#include "quillframe/quillframe.h"
#include "writer/bit_writer.h"
#include "writer/container_writer.h"
#include "writer/group_writer.h"
#include "scene/hist_file.h"
#include "writer/umf_sample_attributes.h"
#include "writer/umf_sample_mesh.h"

#ifdef QF_HAVE_DRACO
#include <draco/compression/decode.h>
#include <draco/compression/encode.h>
#include <draco/mesh/mesh.h>
#endif

namespace {

using quillframe_bench::kLargeRecords;
using quillframe_bench::kSeed;
constexpr int32_t kGridBits = 14;
constexpr uint32_t kRecordsPerChunk = 64;

struct LargeBody {
    std::vector<uint8_t> bytes;
    int64_t bits = 0;
    int32_t faces = 0;  // at full detail
    std::vector<vex::Vector3> positions;
    std::vector<std::array<int32_t, 3>> triangles;  // the faces in use at full detail
};

// Reads a body through a "umf" plug with every attribute factory installed,
// as a streamed file installs them.
class BodyReader {
public:
    BodyReader() { vex::AddAttributeFactories(file_); }

    vex::RefPtr<vex::RFIUMFPlug> Read(const LargeBody& body) {
        vex::RefPtr<vex::RFIUMFPlug> plug(new vex::RFIUMFPlug());
        plug->SetStreamedFile(&file_);
        plug->SetTag(vex::RFIUMFPlug::kTagName, static_cast<int32_t>(body.bits));
        vex::MemBitStream stream;
        stream.Attach(const_cast<uint8_t*>(body.bytes.data()), 0, static_cast<int32_t>(body.bits));
        plug->Read(stream, rfiFile_);
        return plug;
    }

private:
    vex::RFIMeshFileBase file_;
    vex::RFIFile rfiFile_;
};

std::vector<std::array<int32_t, 3>> FacesInUse(const vex::DuTriang& mesh) {
    std::vector<std::array<int32_t, 3>> faces;
    faces.reserve(static_cast<size_t>(mesh.faceCount()));
    for (int32_t i = 0; i < mesh.faceCount(); ++i) {
        const vex::DuFace* f = mesh.Face(i);
        faces.push_back({f->v[0], f->v[1], f->v[2]});
    }
    return faces;
}

using Attributes = vex::writer::UMFSampleAttributes;

// Crease normals by angle, texture coordinates and vertex colours, as asked.
Attributes Chosen(bool normals, bool texCoords, bool colors) {
    Attributes a;
    if (normals) a.creaseType = 0;
    a.texCoords = texCoords;
    a.vertexColors = colors;
    return a;
}

LargeBody MakeBody(int32_t records, const Attributes& attributes = Attributes()) {
    vex::writer::UMFSampleMesh mesh = vex::writer::RefinedSphere(records, kSeed);
    vex::writer::UMFBodyOptions options;
    options.recordsPerChunk = kRecordsPerChunk;
    vex::writer::BitWriter out;
    vex::writer::WriteAttributedSampleBody(out, mesh, options, {kGridBits, kGridBits, kGridBits}, attributes);
    LargeBody body;
    body.bits = out.Tell();
    body.bytes = out.TakeBytes();
    body.bytes.push_back(0);
    body.faces = mesh.fullFaceCount;
    body.positions = std::move(mesh.positions);
    // The triangles as the reader holds them at full detail.
    BodyReader reader;
    vex::RefPtr<vex::RFIUMFPlug> plug = reader.Read(body);
    body.triangles = FacesInUse(*plug->output()->triangulation);
    return body;
}

// Bodies by record count and attribute choice (0 none, 1 all three, 2 + k
// attribute k alone), made on first use.
const LargeBody& CachedBody(int32_t records, int32_t choice) {
    static std::map<std::pair<int32_t, int32_t>, std::unique_ptr<LargeBody>> bodies;
    return quillframe_bench::Cached(bodies, std::make_pair(records, choice), [&] {
        Attributes a;
        if (choice == 1) a = Chosen(true, true, true);
        if (choice >= 2) a = Chosen(choice == 2, choice == 3, choice == 4);
        return MakeBody(records, a);
    });
}

const LargeBody& Body(int32_t records) { return CachedBody(records, 0); }
const LargeBody& AttributesBody(int32_t records) { return CachedBody(records, 1); }
const LargeBody& OneAttributeBody(int32_t kind) { return CachedBody(kLargeRecords, 2 + kind); }

void DecodeBody(benchmark::State& state, const LargeBody& body) {
    BodyReader reader;
    int32_t faces = 0;
    int32_t normals = 0;
    for (auto _ : state) {
        vex::RefPtr<vex::RFIUMFPlug> plug = reader.Read(body);
        state.PauseTiming();
        vex::DuTrans* unit = plug->output();
        faces = unit && unit->triangulation ? unit->triangulation->faceCount() : 0;
        if (faces != body.faces) state.SkipWithError("the body did not decode to its full mesh");
        normals = unit && unit->creaseNormals ? unit->creaseNormals->normals.count() : 0;
        plug = nullptr;
        state.ResumeTiming();
    }
    state.counters["faces"] = faces;
    if (normals > 0) state.counters["normal_entries"] = normals;
    state.counters["body_bytes_per_face"] = static_cast<double>(body.bits) / 8.0 / body.faces;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * body.faces);
}

void BM_DecodeUmf(benchmark::State& state) { DecodeBody(state, Body(static_cast<int32_t>(state.range(0)))); }
void BM_DecodeUmfAttributes(benchmark::State& state) {
    DecodeBody(state, AttributesBody(static_cast<int32_t>(state.range(0))));
}
BENCHMARK(BM_DecodeUmfAttributes)->Apply(quillframe_bench::RecordSizes)->Unit(benchmark::kMillisecond)->MinTime(2.0);
void BM_DecodeUmfOneAttribute(benchmark::State& state) {
    DecodeBody(state, OneAttributeBody(static_cast<int32_t>(state.range(0))));
}
BENCHMARK(BM_DecodeUmfOneAttribute)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DecodeUmf)->Apply(quillframe_bench::RecordSizes)->Unit(benchmark::kMillisecond)->MinTime(2.0);

constexpr size_t kFeedPieceBytes = 64 * 1024;

std::vector<uint8_t> SceneOf(const LargeBody& body) {
    vex::writer::BitWriter w;
    vex::writer::WriteRoot(w, "vex", 0, 0, [&](vex::writer::BitWriter& nested) {
        vex::writer::WriteGroup(nested, {vex::writer::MakeMember(vex::RFIUMFPlug::kTagName, [&](vex::writer::BitWriter& b) {
                                    b.AppendBits(body.bytes.data(), body.bits);
                                })});
    });
    return w.TakeBytes();
}

void BM_ReaderApi(benchmark::State& state) {
    const LargeBody& body = Body(kLargeRecords);
    static const std::vector<uint8_t> scene = SceneOf(body);
    size_t faces = 0;
    for (auto _ : state) {
        auto reader = std::make_unique<quillframe::Reader>();
        for (size_t at = 0; at < scene.size(); at += kFeedPieceBytes)
            reader->feed(scene.data() + at, std::min(kFeedPieceBytes, scene.size() - at));
        reader->finish();
        reader->wait();
        quillframe::Frame frame = reader->frame();
        state.PauseTiming();
        faces = frame.meshes.empty() ? 0 : frame.meshes[0].triangles.size();
        if (faces != static_cast<size_t>(body.faces)) state.SkipWithError("the scene did not decode to its full mesh");
        frame = quillframe::Frame();
        reader.reset();
        state.ResumeTiming();
    }
    state.counters["faces"] = static_cast<double>(faces);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * body.faces);
}
BENCHMARK(BM_ReaderApi)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

#ifdef QF_HAVE_DRACO

constexpr int kDracoCompressionLevel = 7;  // the draco_encoder default
constexpr int kDracoMaxSpeed = 10;

std::unique_ptr<draco::Mesh> DracoMesh(const LargeBody& body) {
    auto mesh = std::make_unique<draco::Mesh>();
    draco::GeometryAttribute position;
    position.Init(draco::GeometryAttribute::POSITION, nullptr, 3, draco::DT_FLOAT32, false, sizeof(vex::Vector3), 0);
    int32_t count = static_cast<int32_t>(body.positions.size());
    int id = mesh->AddAttribute(position, true, static_cast<uint32_t>(count));
    for (int32_t i = 0; i < count; ++i)
        mesh->attribute(id)->SetAttributeValue(draco::AttributeValueIndex(i), &body.positions[static_cast<size_t>(i)]);
    mesh->set_num_points(static_cast<uint32_t>(count));
    for (const auto& t : body.triangles)
        mesh->AddFace({draco::PointIndex(t[0]), draco::PointIndex(t[1]), draco::PointIndex(t[2])});
    return mesh;
}

struct DracoBuffer {
    std::vector<char> bytes;
    std::string error;
};

DracoBuffer EncodeDraco(const LargeBody& body) {
    std::unique_ptr<draco::Mesh> mesh = DracoMesh(body);
    draco::Encoder encoder;
    encoder.SetAttributeQuantization(draco::GeometryAttribute::POSITION, kGridBits);
    int speed = kDracoMaxSpeed - kDracoCompressionLevel;
    encoder.SetSpeedOptions(speed, speed);
    draco::EncoderBuffer buffer;
    draco::Status status = encoder.EncodeMeshToBuffer(*mesh, &buffer);
    DracoBuffer out;
    if (!status.ok()) out.error = status.error_msg_string();
    else out.bytes.assign(buffer.data(), buffer.data() + buffer.size());
    return out;
}

const DracoBuffer& DracoBody(int32_t records) {
    static std::map<int32_t, std::unique_ptr<DracoBuffer>> buffers;
    return quillframe_bench::Cached(buffers, records, [records] { return EncodeDraco(Body(records)); });
}

void BM_DracoDecode(benchmark::State& state) {
    const int32_t records = static_cast<int32_t>(state.range(0));
    const LargeBody& body = Body(records);
    const DracoBuffer& encoded = DracoBody(records);
    if (!encoded.error.empty()) {
        state.SkipWithError(encoded.error.c_str());
        return;
    }
    int64_t faces = 0;
    for (auto _ : state) {
        draco::DecoderBuffer buffer;
        buffer.Init(encoded.bytes.data(), encoded.bytes.size());
        draco::Decoder decoder;
        auto decoded = decoder.DecodeMeshFromBuffer(&buffer);
        if (!decoded.ok()) {
            state.SkipWithError(decoded.status().error_msg());
            return;
        }
        std::unique_ptr<draco::Mesh> mesh = std::move(decoded).value();
        faces = mesh->num_faces();
        state.PauseTiming();
        mesh.reset();
        state.ResumeTiming();
    }
    state.counters["faces"] = static_cast<double>(faces);
    state.counters["body_bytes_per_face"] = static_cast<double>(encoded.bytes.size()) / static_cast<double>(faces);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.triangles.size()));
}
BENCHMARK(BM_DracoDecode)->Apply(quillframe_bench::RecordSizes)->Unit(benchmark::kMillisecond)->MinTime(2.0);

#endif

} // namespace
