// Attribute data for sample meshes: colours, texture coordinates, material
// groups, crease normals and per-object settings derived from a sample
// mesh's positions and face numbers, and the call that writes the mesh as
// a "umf" body with the plugs chosen. Used by the bundled sample, the
// benchmarks and the tests that need bodies with every attribute.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "writer/umf_sample_mesh.h"

namespace vex {
namespace writer {

struct UMFSampleAttributes {
    static constexpr int32_t kNone = -1;

    int32_t creaseType = kNone;  // "aN": 0 by angle, 1 smoothing groups, 2 explicit
    bool texCoords = false;      // "t": a planar mapping of x and y
    int32_t texture = kNone;     // the number "t" names (kNone: no texture)
    bool materials = false;      // "T": three groups, two textured with seams, one with a material only
    int32_t groupTexture = 0;    // the number of the textured groups' texture
    bool vertexColors = false;   // "vc": colours from the positions
    bool faceColors = false;     // "fc": colours from the face numbers
    bool perObject = false;      // "ds", "m", "xf"
    bool qualityCurve = false;   // a skippable entry no reader has
};


// Writes mesh with coordinates on a grid of the given bits per axis and the
// attribute plugs chosen. adjust may change the body writer before it writes.
UMFWrittenBody WriteAttributedSampleBody(BitWriter& out, const UMFSampleMesh& mesh, const UMFBodyOptions& options,
                                         const std::array<int32_t, 3>& bits, const UMFSampleAttributes& attributes,
                                         const std::function<void(UMFBodyWriter&)>& adjust = nullptr);

} // namespace writer
} // namespace vex
