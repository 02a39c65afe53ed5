/*
 * Makes sample meshes by generating random records and giving every vertex of the refined mesh a
 * position, then writes such a mesh as a body. The position list is indexed by vertex number, so
 * positions must be added in the order in which the records create vertices. WriteSampleBody
 * quantises them, adds them as the first plug and lets the caller adjust the body before it is
 * written.
 */
#include "writer/umf_sample_mesh.h"

#include <cassert>
#include <cmath>
#include <random>

#include "writer/coord_writer.h"

namespace vex {
namespace writer {

namespace {

// The octahedron's vertices in the order of Octahedron(): the poles 0 and 5
// around the equator 1 to 4.
std::vector<Vector3> OctahedronPositions() {
    return {Vector3{0, 0, 1}, Vector3{1, 0, 0}, Vector3{0, 1, 0}, Vector3{-1, 0, 0}, Vector3{0, -1, 0}, Vector3{0, 0, -1}};
}

Vector3 SphereMidpoint(const Vector3& a, const Vector3& b) {
    // The plain midpoint is pushed out to unit length: (1, 0, 0) and (0, 1, 0) average to (0.5,
    // 0.5, 0) and end at about (0.707, 0.707, 0).
    Vector3 m{(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f, (a.z + b.z) * 0.5f};
    float length = std::sqrt(m.x * m.x + m.y * m.y + m.z * m.z);
    // Opposite points have no midpoint on the sphere: keep one of them.
    if (length == 0.0f) return a;
    return Vector3{m.x / length, m.y / length, m.z / length};
}

} // namespace

UMFSampleMesh RefinedSphere(int32_t n, uint64_t seed) {
    UMFSampleMesh m;
    m.base = Octahedron();
    m.positions = OctahedronPositions();
    UMFRandomRecordOptions options;
    // With both shares at zero the records are simple splits without flips. The loop below needs
    // this, since it finds the new vertex through the last face.
    options.generalShare = 0.0;
    options.flipShare = 0.0;
    UMFRandomRecords records(m.base, m.headerFlags, seed, options);
    m.records.reserve(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        // Next also refines the generator's mesh, so the faces read below already include this
        // record.
        m.records.push_back(records.Next());
        // A simple split's newer face is (V, P, W).
        const DuTriang& mesh = *records.builder().mesh();
        const DuFace* f2 = mesh.Face(mesh.faceCount() - 1);
        assert(f2->v[2] == static_cast<int32_t>(m.positions.size()));
        // Corners 0 and 1 are the two ends of the split edge and corner 2 is the new vertex. One
        // position per record keeps the list in step with the vertex numbers.
        m.positions.push_back(SphereMidpoint(m.positions[static_cast<size_t>(f2->v[0])], m.positions[static_cast<size_t>(f2->v[1])]));
    }
    m.fullFaceCount = records.builder().faceCount();
    return m;
}

UMFSampleMesh RandomRecordsMesh(const UMFBaseMesh& base, uint32_t headerFlags, int32_t n, uint64_t seed,
                                const UMFRandomRecordOptions& options) {
    UMFSampleMesh m;
    m.base = base;
    m.headerFlags = headerFlags;
    UMFRandomRecords records(base, headerFlags, seed, options);
    m.records = records.Take(n);
    // The positions have a generator of their own, seeded differently from the records but still
    // fixed by seed.
    std::mt19937_64 rng(seed ^ 0x9E3779B97F4A7C15ull);
    std::uniform_real_distribution<float> coordinate(-1.0f, 1.0f);
    // Counted after Take, when the vertices added by the records are in the mesh.
    int32_t vertices = records.builder().vertexCount();
    for (int32_t v = 0; v < vertices; ++v) m.positions.push_back(Vector3{coordinate(rng), coordinate(rng), coordinate(rng)});
    m.fullFaceCount = records.builder().faceCount();
    return m;
}

UMFWrittenBody WriteSampleBody(BitWriter& out, const UMFSampleMesh& mesh, const UMFBodyOptions& options,
                               const std::array<int32_t, 3>& bits,
                               const std::function<void(UMFBodyWriter&)>& adjust) {
    UMFQuantiser quantiser = UMFCoordWriter::FitQuantiser(mesh.positions, bits);
    // A local object that the body only points to, so it must live until Write has returned.
    UMFCoordWriter coords(quantiser, UMFCoordWriter::Quantise(quantiser, mesh.positions));
    UMFBodyOptions bodyOptions = options;
    // The records were made under the mesh's candidate rule.
    bodyOptions.flags = (options.flags & ~kUMFRingRuleFlag) | (mesh.headerFlags & kUMFRingRuleFlag);
    UMFBodyWriter body(mesh.base, mesh.records, bodyOptions);
    body.AddPlug(kPlugNameCoord, &coords);
    if (adjust) adjust(body);
    body.Write(out);
    // Read after Write, which works out the counts and notes the chunk starts.
    return UMFWrittenBody{body.counts(), body.chunkStarts()};
}

} // namespace writer
} // namespace vex
