// Simplification of a triangle mesh into a progressive mesh: half-edge
// collapses in order of quadric error. A collapse moves the removed vertex W
// onto the kept vertex V (positions never move), deletes the faces that held
// both and hands W's other faces to V. Read backwards, every collapse is one
// refinement record.
//
// Only collapses whose inverse the refinement records express with the fan
// orders the reader keeps are made: V and W each have a single fan (a disk
// or a half-disk), the edge is shared by one face (a border) or two faces of
// opposite direction, the two vertices have no common neighbour but the
// third corners of those faces, and no face folds over. Borders and sharp
// creases keep their shape through quadrics of planes standing on their
// edges. One common neighbour more is allowed on a border edge of a hole of
// three border edges: the collapse closes the hole.
//
// Near the coarsest levels a collapse may pinch: V and W closed disks with
// common neighbours U that are closed too; each edge V-U then has four
// faces, two pairs that stay across each other (edgePairs), so that V's and
// U's fans remain single cycles and W's faces one arc of V's fan. Pinched
// vertices are never removed (the pairs name them); they keep the vertices
// collapsed onto them when the deleted faces are off the pinched edges.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "runtime/geometry.h"

namespace vex {
namespace writer {

using PMTriangle = std::array<int32_t, 3>;

// Triangles over positions; every face has three distinct vertices.
struct PMMesh {
    std::vector<Vector3> positions;
    std::vector<PMTriangle> faces;
};

// A face a collapse deletes, as it stood before the collapse: its corners,
// and for each corner the face before and after it around the corner's
// vertex (-1 where a border or a missing neighbour leaves none).
struct PMDeletedFace {
    int32_t face;
    PMTriangle v;
    std::array<int32_t, 3> pred;
    std::array<int32_t, 3> succ;
};

// Two faces across each other on an edge that a pinch left with four faces
// (ends: input vertices): the fans around both ends pair them, as before.
struct PMEdgePair {
    std::array<int32_t, 2> faces;
    std::array<int32_t, 2> ends;
};

// One half-edge collapse: `removed` moves onto `kept`.
struct PMCollapse {
    int32_t kept;
    int32_t removed;
    uint32_t firstDeleted;  // into PMSimplification::deleted
    uint32_t deletedCount;
    uint32_t firstMoved;    // into PMSimplification::moved
    uint32_t movedCount;
    // What it cost when it was made: a squared distance (near the coarsest
    // levels at least the measured one, see PMSimplifyOptions).
    double cost;
};

struct PMSimplification {
    std::vector<PMCollapse> collapses;   // in collapse order
    std::vector<PMDeletedFace> deleted;  // grouped by collapse
    std::vector<int32_t> moved;          // W's faces handed to V, by collapse
    std::vector<uint8_t> faceRemains;    // 1 for the faces of the base mesh
    std::vector<uint8_t> vertexRemains;  // 1 for the vertices of the base mesh
    std::vector<PMEdgePair> edgePairs;   // of every pinched edge
    int32_t baseFaces = 0;
};

struct PMSimplifyOptions {
    // Collapses stop at this many faces (or when none is allowed any more).
    int32_t targetFaces = 4;
    // Weight of the border planes against the surface's own planes, and
    // of the planes that keep sharp creases.
    double borderWeight = 4.0;
    double creaseWeight = 1.0;
    // Below this share of the input's faces a collapse's cost also counts
    // how far the input vertices it moves, and the centres of their faces,
    // end up from the surface (0: never).
    double measuredShare = 0.2;
    // Below this share of the input's faces, or once no other collapse is
    // left, a collapse may also pinch the surface (close a handle or a thin
    // part: V and W have a common neighbour besides the third corners of
    // their faces) at pinchFactor times its cost, when nothing else is as
    // cheap (0: never).
    double pinchShare = 0.015;
    double pinchFactor = 2.0;
    // Below this larger share pinches begin as soon as an ordinary collapse
    // would cost well above the cheapest pinch.
    double earlyPinchShare = 0.08;
    // Below this share of the input's faces the collapses are made twice,
    // the second time also counting how far the faces W hands to V end up
    // from the input surface; the second is kept when the coarsest level
    // with at least targetFaces faces ends up no further from the input,
    // by the largest and the mean distance of the samples of both (their
    // vertices and face centres), and nearer by one (0: once).
    double endingShare = 0.02;
    // Called now and then with the share of the work done, 0 to 1.
    std::function<void(double)> progress;
};

PMSimplification Simplify(const PMMesh& mesh, const PMSimplifyOptions& options);

// The triangles that remain after the first `collapses` collapses, with
// every vertex replaced by the vertex it was moved onto: the mesh at that
// level of detail, in the input's vertex numbers.
std::vector<PMTriangle> FacesAtLevel(const PMMesh& mesh, const PMSimplification& s, size_t collapses);

// The number of collapses, from a mesh of `startFaces` faces, that leaves
// the coarsest level with at least `faces` faces.
size_t CollapsesDownTo(const PMSimplification& s, size_t startFaces, size_t faces);

} // namespace writer
} // namespace vex
