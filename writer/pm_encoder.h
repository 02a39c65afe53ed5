// The encoder of progressive meshes: a triangle mesh simplified by
// half-edge collapses, written as a "umf" body whose base mesh is the
// simplified mesh and whose records refine it back to the input exactly,
// with coordinates on a grid over the mesh's box.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "attributes/coord_plug.h"
#include "writer/bit_writer.h"
#include "writer/pm_records.h"
#include "writer/pm_simplify.h"
#include "writer/umf_writer.h"

namespace vex {
namespace writer {

struct PMEncodeOptions {
    int32_t baseFaces = -1;  // faces of the base mesh; < 0: DefaultBaseFaces
    int32_t bits = 14;       // grid bits of the box's longest side
    uint32_t recordsPerChunk = 64;
    // Share of the input's faces below which collapses may pinch the
    // surface (see PMSimplifyOptions).
    double pinchShare = PMSimplifyOptions().pinchShare;
    double earlyPinchShare = PMSimplifyOptions().earlyPinchShare;
    // Share of the simplification done, 0 to 1.
    std::function<void(double)> progress;
};

constexpr int32_t kMinBaseFaces = 4;
constexpr int32_t kMaxGridBits = 30;

// About 1% of the faces, at least kMinBaseFaces.
int32_t DefaultBaseFaces(int32_t faces);

struct PMEncodedMesh {
    PMSimplification simplification;
    PMRecords records;
    std::vector<Vector3> positions;  // by vertex number
};

// Raises ErrorX on a mesh it cannot write (no faces, a face with repeated
// corners or a corner outside the positions).
PMEncodedMesh EncodeProgressiveMesh(const PMMesh& mesh, const PMEncodeOptions& options);

// Vertices at the same position merged into one (the first of them), so
// that seams of attributes do not split the surface; faces renumbered, and
// faces left with a repeated corner dropped. map (if given) receives the
// merged vertex of every input vertex.
// keptFaces (if given) receives the input face behind every output face.
PMMesh WeldPositions(const PMMesh& mesh, std::vector<int32_t>* map = nullptr, int32_t* droppedFaces = nullptr,
                     std::vector<int32_t>* keptFaces = nullptr);

// The grid of the positions: `bits` bits over the longest side of their
// box, and the same step on the other sides, each with the fewest bits
// that cover it. A side without extent gets one bit and step 0.
UMFQuantiser FitGrid(const std::vector<Vector3>& positions, int32_t bits);

// An attribute plug writer of the body, listed after the coordinates.
using PMPlug = std::pair<std::string, UMFPlugWriter*>;

// Writes the mesh as a "umf" body: coordinates, then the given plugs.
void WriteProgressiveBody(BitWriter& out, const PMEncodedMesh& mesh, const PMEncodeOptions& options,
                          const std::vector<PMPlug>& plugs = {});

} // namespace writer
} // namespace vex
