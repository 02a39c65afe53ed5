// A multiplexed scene read with parse threads against the same objects read
// one after another: 8 compressed meshes of about 125,000 faces each (an
// octahedron grown by 62,500 random simple splits, 14-bit coordinates, one
// seed per object).
//   BM_SceneThreaded  a "gp" group of mode 1 (round robin, 4096-byte
//                     slices) whose sub-streams each go to a parse thread
//                     of their own; the file is read from memory on a
//                     parse thread and joined.
//   BM_SceneSerial    the same bodies in a group of mode 0, read inline.
// items = faces of all objects at full detail; real time.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "display/du_trans.h"
#include "scene/hist_file.h"
#include "streams/bitstream.h"
#include "writer/container_writer.h"
#include "writer/group_writer.h"
#include "writer/umf_sample_mesh.h"

namespace {

constexpr int32_t kObjects = 8;
constexpr int32_t kRecordsPerObject = 62500;  // ~125,000 faces
constexpr uint32_t kSliceBytes = 4096;
constexpr uint32_t kRecordsPerChunk = 64;
constexpr uint32_t kRoundRobin = 1;
constexpr uint32_t kOneAfterAnother = 0;

struct SceneBytes {
    std::vector<uint8_t> bytes;
    int64_t bits = 0;
    int64_t faces = 0;
};

SceneBytes MakeScene(uint32_t mode) {
    std::vector<vex::writer::GroupMember> members;
    SceneBytes scene;
    for (int32_t i = 0; i < kObjects; ++i) {
        vex::writer::UMFSampleMesh mesh = vex::writer::RefinedSphere(kRecordsPerObject, 1000 + static_cast<uint64_t>(i));
        scene.faces += mesh.fullFaceCount;
        vex::writer::UMFBodyOptions options;
        options.recordsPerChunk = kRecordsPerChunk;
        members.push_back(vex::writer::MakeMember("umf", [&](vex::writer::BitWriter& body) {
            vex::writer::WriteSampleBody(body, mesh, options, {14, 14, 14});
        }));
    }
    vex::writer::GroupLayout layout;
    layout.mode = mode;
    layout.chunkSize = kSliceBytes;
    vex::writer::BitWriter w;
    vex::writer::WriteRoot(w, "vex", 0, 0, [&](vex::writer::BitWriter& body) { vex::writer::WriteGroup(body, members, layout); });
    scene.bits = w.Tell();
    scene.bytes = w.TakeBytes();
    scene.bytes.resize(scene.bytes.size() + 8, 0);
    return scene;
}

const SceneBytes& Scene(uint32_t mode) {
    static std::unique_ptr<SceneBytes> scenes[2];
    std::unique_ptr<SceneBytes>& s = scenes[mode == kRoundRobin ? 1 : 0];
    if (!s) s = std::make_unique<SceneBytes>(MakeScene(mode));
    return *s;
}

// Reads the scene to its end and returns the faces of the units it gave.
int64_t ReadScene(const SceneBytes& scene, bool threaded) {
    vex::MemBitStream stream;
    stream.Attach(const_cast<uint8_t*>(scene.bytes.data()), 0, static_cast<int32_t>(scene.bits));
    vex::RFIHistFile file(&stream);
    file.StartParse(threaded, false);
    file.Join(false);
    vex::Array<vex::DuTrans*> units;
    file.Update(units);
    int64_t faces = 0;
    for (vex::DuTrans* unit : units) {
        faces += unit->FaceCount();
        delete unit;
    }
    return faces;
}

void ReadSceneBench(benchmark::State& state, uint32_t mode, bool threaded) {
    const SceneBytes& scene = Scene(mode);
    for (auto _ : state) {
        int64_t faces = ReadScene(scene, threaded);
        if (faces != scene.faces) {
            state.SkipWithError("the scene did not decode to its full meshes");
            return;
        }
    }
    state.counters["faces"] = static_cast<double>(scene.faces);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * scene.faces);
}

void BM_SceneThreaded(benchmark::State& state) { ReadSceneBench(state, kRoundRobin, true); }
void BM_SceneSerial(benchmark::State& state) { ReadSceneBench(state, kOneAfterAnother, false); }
BENCHMARK(BM_SceneThreaded)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_SceneSerial)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace
