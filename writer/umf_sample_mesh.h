// Progressive meshes with coordinates for samples, tests and measurements,
// and the one call that writes such a mesh as a "umf" body.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "runtime/geometry.h"
#include "writer/bit_writer.h"
#include "writer/umf_base_mesh_writer.h"
#include "writer/umf_random_records.h"
#include "writer/umf_record_writer.h"
#include "writer/umf_writer.h"

namespace vex {
namespace writer {

struct UMFSampleMesh {
    UMFBaseMesh base;
    uint32_t headerFlags = kUMFRingRuleFlag;
    std::vector<UMFRecordSpec> records;
    std::vector<Vector3> positions;  // every vertex of the full mesh, by number
    int32_t fullFaceCount = 0;       // faces at full detail
};

// An octahedron on the unit sphere refined by n random simple splits: each
// new vertex lies on the sphere halfway between the split vertex and the far
// end of the split's first edge, so the surface stays smooth.
UMFSampleMesh RefinedSphere(int32_t n, uint64_t seed);

// n random valid records of every kind on base, with positions drawn
// uniformly in [-1, 1]^3.
UMFSampleMesh RandomRecordsMesh(const UMFBaseMesh& base, uint32_t headerFlags, int32_t n, uint64_t seed,
                                const UMFRandomRecordOptions& options);

// What the body writer reports about a body it wrote.
struct UMFWrittenBody {
    UMFMeshCounts counts;
    std::vector<int64_t> chunkStarts;  // bit offsets of the chunks' length fields
};

// Writes mesh as a "umf" body with one plug, the coordinates ("c"), on a
// grid of the given bits per axis over the positions' bounding box. adjust
// may change the body writer (counts, spare bits) before it writes.
UMFWrittenBody WriteSampleBody(BitWriter& out, const UMFSampleMesh& mesh, const UMFBodyOptions& options,
                               const std::array<int32_t, 3>& bits,
                               const std::function<void(UMFBodyWriter&)>& adjust = nullptr);

} // namespace writer
} // namespace vex
