// The base mesh of a compressed mesh body: triangles over the base
// vertices and, for every corner, the next triangle around the corner's
// vertex, in the reader's stream order.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "writer/bit_writer.h"

namespace vex {
namespace writer {

struct UMFBaseMesh {
    int32_t vertexCount = 0;
    std::vector<std::array<int32_t, 3>> faces;  // corner vertices
    // next[f][k]: the face that follows f in the fan of faces[f][k]. The
    // reader links corner k of f to the first corner of that face holding
    // the same vertex.
    std::vector<std::array<int32_t, 3>> next;
};

// Fills next from the faces of an oriented surface: across an edge the
// face on its other side; a fan that reaches a boundary is closed by
// linking its last face back to its first (a face alone at a vertex follows
// itself). A vertex with several fans gets each closed on its own (the
// reader refuses that as a bowtie). Raises ErrorX on an edge that two faces
// use in the same direction.
void ComputeFanNeighbours(UMFBaseMesh& mesh);

// Fills next so that every vertex has one fan: faces follow each other
// across shared edges as in ComputeFanNeighbours, and where a vertex has
// several fans (a non-manifold vertex) or faces that share an edge in the
// same direction, the pieces are chained into one cycle. Any mesh of
// faces with distinct corners gets a base mesh the reader accepts.
void ComputeSingleFans(UMFBaseMesh& mesh);

// Vertex indices of every face (ReadIndex over the vertex count), then the
// neighbour index of every corner (ReadIndex over the face count).
void WriteBaseTopology(BitWriter& out, const UMFBaseMesh& mesh);

// Closed or open test surfaces.
UMFBaseMesh Tetrahedron();
UMFBaseMesh Octahedron();
// A w x h grid of squares split into triangles: an open surface.
UMFBaseMesh GridPatch(int32_t w, int32_t h);

} // namespace writer
} // namespace vex
