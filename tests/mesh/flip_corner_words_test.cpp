// Flips that carry per-corner words: each face loses one word to the other
// face's apex; the undo of the flip must give both faces their own words
// back, also where the faces disagree about a shared vertex (a seam).
#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "display/du_triang.h"
#include "mesh/umf_mesh_builder.h"
#include "mesh/umf_topology.h"
#include "writer/umf_base_mesh_writer.h"
#include "writer/umf_record_writer.h"

namespace vex {
namespace {

struct Quad {
    std::unique_ptr<UMFMeshBuilder> builder;
    int32_t offset = 0;
    DuLink diagonal = kNoLink;
};

// Two triangles sharing a diagonal, with three words per face, each face's
// words its own (100 * face + corner).
Quad MakeQuad() {
    Quad q;
    q.builder = writer::BuildBaseMesh(writer::GridPatch(1, 1), 12, &q.offset);
    DuTriang& mesh = *q.builder->mesh();
    for (int32_t f = 0; f < mesh.faceCount(); ++f)
        for (int32_t k = 0; k < 3; ++k) mesh.FaceWords(mesh.Face(f), q.offset)[k] = static_cast<uint32_t>(100 * f + k);
    for (int32_t e = 0; e < 3; ++e)
        if (FlipFits(mesh, MakeLink(0, e))) q.diagonal = MakeLink(0, e);
    return q;
}

using State = std::array<uint32_t, 12>;  // both faces: vertices, then words

State Capture(const Quad& q) {
    const DuTriang& mesh = *q.builder->mesh();
    State s{};
    for (int32_t f = 0; f < 2; ++f) {
        DuFace* face = mesh.Face(f);
        for (int32_t k = 0; k < 3; ++k) {
            s[static_cast<size_t>(6 * f + k)] = static_cast<uint32_t>(face->v[k]);
            s[static_cast<size_t>(6 * f + 3 + k)] = mesh.FaceWords(face, q.offset)[k];
        }
    }
    return s;
}

TEST(FlipCornerWords, UndoGivesEveryFaceItsOwnWordsBack) {
    Quad q = MakeQuad();
    ASSERT_NE(q.diagonal, kNoLink);
    UMFMeshEditor& ed = q.builder->editor();
    DuTriang& mesh = *q.builder->mesh();
    DuFace* F = mesh.Face(q.diagonal);
    int32_t e = LinkEdge(q.diagonal);
    DuFace* G = mesh.Face(F->link[e]);
    int32_t f = LinkEdge(F->link[e]);
    uint32_t apexF = mesh.FaceWords(F, q.offset)[e];
    uint32_t apexG = mesh.FaceWords(G, q.offset)[f];
    State before = Capture(q);

    uint32_t saved[2] = {0, 0};
    FlipEdge(ed, q.diagonal, q.offset, saved);
    // Each face's corner that took the other apex took the other's word.
    EXPECT_EQ(mesh.FaceWords(F, q.offset)[Prev3(e)], apexG);
    EXPECT_EQ(mesh.FaceWords(G, q.offset)[Prev3(f)], apexF);
    EXPECT_EQ(saved[0], before[static_cast<size_t>(6 * F->index + 3 + Prev3(e))]);
    EXPECT_EQ(saved[1], before[static_cast<size_t>(6 * G->index + 3 + Prev3(f))]);
    State flipped = Capture(q);

    UnflipEdge(ed, q.diagonal, q.offset, saved);
    EXPECT_EQ(Capture(q), before);
    FlipEdge(ed, q.diagonal, q.offset, saved);
    EXPECT_EQ(Capture(q), flipped);

    // Without the kept words the faces cannot know theirs: each takes its
    // neighbour's word for the same vertex.
    UnflipEdge(ed, q.diagonal, q.offset, nullptr);
    EXPECT_NE(Capture(q), before);
}

} // namespace
} // namespace vex
