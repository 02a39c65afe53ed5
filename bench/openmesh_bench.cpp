// The peer of BM_DecodeRecords: the same base-to-full refinement as an
// OpenMesh progressive mesh. The records benchmark's mesh (an octahedron
// grown by N random simple splits, same seed) is written as a .pm file, the
// progressive mesh layout of OpenMesh's viewer:
//   "ProgMesh"                          8 bytes
//   base vertices, base faces, splits   3 x uint32
//   base positions                      3 floats each
//   splits                              position (3 floats), v1, vl, vr (uint32)
//   base faces                          3 x uint32 each
// where split i adds vertex (base vertices + i) at its position and splits
// it off v1, with the new faces (v0, v1, vl) and (v1, v0, vr): the inverse
// of collapsing v0 into v1. BM_OpenMeshRefine/N reads the file's bytes
// (already in memory) into a mesh with OpenMesh's array kernel and applies
// every split with vertex_split; items = splits, as records for
// BM_DecodeRecords.
#ifdef QF_HAVE_OPENMESH

#include <benchmark/benchmark.h>

// OpenMesh's property vectors construct their points from a value-less
// temporary, which g++ reports where the templates are instantiated.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <OpenMesh/Core/Mesh/TriMesh_ArrayKernelT.hh>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench_sizes.h"
#include "display/du_triang.h"
#include "mesh/umf_mesh_builder.h"
#include "writer/umf_random_records.h"
#include "writer/umf_sample_mesh.h"

namespace {

using OMesh = OpenMesh::TriMesh_ArrayKernelT<>;

constexpr char kMagic[8] = {'P', 'r', 'o', 'g', 'M', 'e', 's', 'h'};

struct ProgMesh {
    std::vector<char> bytes;     // the .pm file as read back
    std::vector<int32_t> valence;  // per vertex at full detail, from the umf builder
    int32_t splits = 0;
    int32_t faces = 0;
    std::string error;
};

template <class T>
void Put(std::vector<char>& out, const T& value) {
    const char* p = reinterpret_cast<const char*>(&value);
    out.insert(out.end(), p, p + sizeof(T));
}

template <class T>
T Get(const char*& p) {
    T value;
    std::memcpy(&value, p, sizeof(T));
    p += sizeof(T);
    return value;
}

// The records benchmark's splits as (v1, vl, vr): a simple split's faces are
// F2 = (V, P, W) and F1 = (V, W, Q), that is (v0, v1, vl) and (v1, v0, vr)
// with v0 = W, v1 = V, vl = P, vr = Q.
std::vector<char> PmBytes(int32_t n, std::vector<int32_t>& valence, int32_t& faces) {
    vex::writer::UMFSampleMesh sample = vex::writer::RefinedSphere(n, quillframe_bench::kSeed);
    vex::writer::UMFRandomRecords random(sample.base, sample.headerFlags, quillframe_bench::kSeed);
    std::vector<char> out(kMagic, kMagic + sizeof kMagic);
    Put(out, static_cast<uint32_t>(sample.base.vertexCount));
    Put(out, static_cast<uint32_t>(sample.base.faces.size()));
    Put(out, static_cast<uint32_t>(n));
    for (int32_t i = 0; i < sample.base.vertexCount; ++i)
        for (float c : {sample.positions[i].x, sample.positions[i].y, sample.positions[i].z}) Put(out, c);
    for (int32_t i = 0; i < n; ++i) {
        random.Next();
        const vex::DuTriang& mesh = *random.builder().mesh();
        const vex::DuFace* f2 = mesh.Face(mesh.faceCount() - 1);
        const vex::DuFace* f1 = mesh.Face(mesh.faceCount() - 2);
        const vex::Vector3& p = sample.positions[static_cast<size_t>(f2->v[2])];
        for (float c : {p.x, p.y, p.z}) Put(out, c);
        Put(out, static_cast<uint32_t>(f2->v[0]));
        Put(out, static_cast<uint32_t>(f2->v[1]));
        Put(out, static_cast<uint32_t>(f1->v[2]));
    }
    for (const auto& f : sample.base.faces)
        for (int32_t v : f) Put(out, static_cast<uint32_t>(v));
    vex::UMFMeshBuilder& b = random.builder();
    valence.resize(static_cast<size_t>(b.vertexCount()));
    for (int32_t v = 0; v < b.vertexCount(); ++v) {
        vex::DuLink c = b.Corner(v);
        valence[static_cast<size_t>(v)] = c == vex::kNoLink ? 0 : b.FanSize(c);
    }
    faces = b.faceCount();
    return out;
}

// Reads a .pm file's bytes into mesh and applies every split.
bool Refine(const std::vector<char>& bytes, OMesh& mesh) {
    if (bytes.size() < sizeof kMagic + 12 || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) return false;
    const char* p = bytes.data() + sizeof kMagic;
    uint32_t baseVertices = Get<uint32_t>(p);
    uint32_t baseFaces = Get<uint32_t>(p);
    uint32_t splits = Get<uint32_t>(p);
    mesh.reserve(baseVertices + splits, 3 * (baseVertices + splits), baseFaces + 2 * splits);
    for (uint32_t i = 0; i < baseVertices; ++i) {
        float x = Get<float>(p), y = Get<float>(p), z = Get<float>(p);
        mesh.add_vertex(OMesh::Point(x, y, z));
    }
    const char* splitData = p;
    p += static_cast<size_t>(splits) * (3 * sizeof(float) + 3 * sizeof(uint32_t));
    for (uint32_t i = 0; i < baseFaces; ++i) {
        uint32_t a = Get<uint32_t>(p), b = Get<uint32_t>(p), c = Get<uint32_t>(p);
        mesh.add_face(OMesh::VertexHandle(static_cast<int>(a)), OMesh::VertexHandle(static_cast<int>(b)),
                      OMesh::VertexHandle(static_cast<int>(c)));
    }
    p = splitData;
    for (uint32_t i = 0; i < splits; ++i) {
        float x = Get<float>(p), y = Get<float>(p), z = Get<float>(p);
        int v1 = static_cast<int>(Get<uint32_t>(p));
        int vl = static_cast<int>(Get<uint32_t>(p));
        int vr = static_cast<int>(Get<uint32_t>(p));
        mesh.vertex_split(OMesh::Point(x, y, z), OMesh::VertexHandle(v1), OMesh::VertexHandle(vl), OMesh::VertexHandle(vr));
    }
    return true;
}

// Writes the file, reads it back and checks once that OpenMesh reaches the
// same mesh (face count and every vertex's valence).
ProgMesh MakeProgMesh(int32_t n) {
    ProgMesh pm;
    pm.splits = n;
    std::vector<char> bytes = PmBytes(n, pm.valence, pm.faces);
    // One file per process: benchmark programs may run side by side.
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("quillframe-bench-" + std::to_string(::getpid()) + "-" + std::to_string(n) + ".pm");
    {
        std::ofstream out(path, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    {
        std::ifstream in(path, std::ios::binary);
        pm.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::filesystem::remove(path);
    OMesh mesh;
    if (!Refine(pm.bytes, mesh)) {
        pm.error = "the .pm file did not read back";
        return pm;
    }
    if (static_cast<int32_t>(mesh.n_faces()) != pm.faces || mesh.n_vertices() != pm.valence.size()) {
        pm.error = "OpenMesh's refinement reached another face or vertex count";
        return pm;
    }
    for (auto v : mesh.vertices()) {
        if (static_cast<int32_t>(mesh.valence(v)) != pm.valence[static_cast<size_t>(v.idx())]) {
            pm.error = "OpenMesh's refinement reached another mesh";
            break;
        }
    }
    return pm;
}

const ProgMesh& CachedProgMesh(int32_t n) {
    static std::map<int32_t, std::unique_ptr<ProgMesh>> meshes;
    return quillframe_bench::Cached(meshes, n, [n] { return MakeProgMesh(n); });
}

void BM_OpenMeshRefine(benchmark::State& state) {
    const ProgMesh& pm = CachedProgMesh(static_cast<int32_t>(state.range(0)));
    if (!pm.error.empty()) {
        state.SkipWithError(pm.error.c_str());
        return;
    }
    size_t faces = 0;
    for (auto _ : state) {
        auto mesh = std::make_unique<OMesh>();
        Refine(pm.bytes, *mesh);
        faces = mesh->n_faces();
        state.PauseTiming();
        mesh.reset();
        state.ResumeTiming();
    }
    state.counters["faces"] = static_cast<double>(faces);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * pm.splits);
}
BENCHMARK(BM_OpenMeshRefine)->Apply(quillframe_bench::RecordSizes)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

#endif
