// Normal computations on a large closed mesh at full detail; items = faces.
#include <memory>

#include <benchmark/benchmark.h>

#include "display/du_triang.h"
#include "display/normals.h"
#include "writer/shape_meshes.h"

namespace {

// 1000 x 500 quads: 1,000,000 faces, 500,000 vertices.
constexpr int32_t kTorusRings = 1000;
constexpr int32_t kTorusSides = 500;

struct LargeMesh {
    LargeMesh() : t(vex::DuTriang::kPoolLater, vex::DuTriang::kPoolLater, 1000) {
        // Attached before FillTriang puts the faces in, and to this object's own t, which is
        // declared first and so already constructed here.
        creases.Attach(&t);
        qf_test::ShapeMesh shape = qf_test::TorusShape(kTorusRings, kTorusSides);
        qf_test::FillTriang(t, shape);
        positions = qf_test::PositionsOf(shape);
    }
    vex::DuTriang t;
    vex::Array<vex::Vector3> positions;
    vex::CreaseNormalSet creases;  // default angles: 60° crease, 2° merge
};

// Builds the mesh on the first call, which both benchmarks make ahead of their timed loop, and
// shares it afterwards. The object is never deleted, so no destructor runs at exit.
LargeMesh& Torus() {
    static LargeMesh* mesh = new LargeMesh;
    return *mesh;
}

void BM_SmoothNormals(benchmark::State& state) {
    const LargeMesh& mesh = Torus();
    // Declared outside the loop, so later iterations pass in the array the previous one filled.
    vex::Array<vex::Vector3> normals;
    for (auto _ : state) {
        vex::SmoothNormals(mesh.t, mesh.positions, normals, vex::kSmoothAngleWeighted);
        // The results are never read, so these two calls keep the compiler from dropping the
        // writes to them.
        benchmark::DoNotOptimize(normals.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * mesh.t.faceCount());
}
BENCHMARK(BM_SmoothNormals)->Unit(benchmark::kMillisecond);

void BM_CreaseNormals(benchmark::State& state) {
    // Not const, unlike in BM_SmoothNormals: the normals are written into the shared mesh's own
    // crease set, which keeps them from one iteration to the next.
    LargeMesh& mesh = Torus();
    for (auto _ : state) {
        vex::CreaseNormals(mesh.creases, mesh.positions);
        benchmark::DoNotOptimize(mesh.creases.normals.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * mesh.t.faceCount());
}
BENCHMARK(BM_CreaseNormals)->Unit(benchmark::kMillisecond);

} // namespace
