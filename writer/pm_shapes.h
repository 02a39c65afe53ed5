// Generated meshes for tests, measurements and the bundled sample.
#pragma once

#include <cstdint>

#include "writer/pm_simplify.h"

namespace vex {
namespace writer {

// A torus of nu x nv quads split into triangles (closed, genus one).
PMMesh TorusMesh(int32_t nu, int32_t nv, float major, float minor);
// A sphere from an octahedron whose faces are split n x n (closed).
PMMesh SphereMesh(int32_t n, float radius);
// A wavy square sheet of w x h quads split into triangles (open: a border).
PMMesh SheetMesh(int32_t w, int32_t h);
// An axis-aligned box, each side split n x n (closed, hard edges).
PMMesh BoxMesh(int32_t n, float sx, float sy, float sz);
// a's and b's faces in one mesh (b's vertices after a's).
PMMesh Joined(const PMMesh& a, const PMMesh& b);
// The mesh moved by an offset.
PMMesh Moved(PMMesh mesh, float dx, float dy, float dz);

} // namespace writer
} // namespace vex
