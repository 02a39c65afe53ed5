// Writer of the crease-normal plug ("aN"), the mirror of
// attributes/crease_norm_plug.h, for all three kinds of normals:
//   angle creasing    the two angles; nothing per face or record;
//   smoothing groups  the merge angle and the mask code coder's header
//                     (fitted to the masks during planning), then per face
//                     its mask: a new mask raw, a known one by table position;
//   explicit normals  per face the three normal indices (new table entries
//                     inline), and per record the update list that turns the
//                     corners of older faces into the author's normals.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "attributes/crease_norm_plug.h"
#include "runtime/geometry.h"
#include "writer/int_encoders.h"
#include "writer/umf_base_mesh_writer.h"
#include "writer/umf_writer.h"

namespace vex {
namespace writer {

// What an encoder knows about the normals of its mesh.
struct UMFCreaseNormAuthor {
    int32_t type = UMFCreaseNormPlugEnum::kAngleNormals;
    float mergeAngle = CreaseNormalSet::kDefaultMergeAngle;  // degrees
    float creaseAngle = CreaseNormalSet::kDefaultCreaseAngle;  // degrees, type 0
    // Type 1: the smoothing group mask of every face of the full mesh, by face number.
    std::vector<uint32_t> masks;
    // Type 2: the author's normals, and for a corner of the mesh (face
    // number, corner, the vertex at that corner now) the one it should show.
    std::vector<Vector3> normals;
    std::function<int32_t(int32_t face, int32_t corner, int32_t vertex)> cornerNormal;
};

class UMFCreaseNormWriter : public UMFPlugWriter {
public:
    // base: the body's base mesh (type 2 asks the author about its corners).
    UMFCreaseNormWriter(UMFCreaseNormAuthor author, const UMFBaseMesh& base);

    void WriteHeader(StreamLayout& layout, const UMFMeshCounts& counts) override;
    void WriteFace(StreamLayout& layout, int32_t face) override;
    void WriteRecord(StreamLayout& layout, UMFMeshBuilder& builder, UMFRecordInfo& info) override;
    void EndPlanning() override;
    void Finish() override;

    // Type 2: the author's index of the table entry the reader numbers i.
    int32_t AuthorIndex(int32_t streamIndex) const { return authorOf_[static_cast<size_t>(streamIndex)]; }

private:
    static constexpr int32_t kUnmapped = -1;

    // One corner of a fan the update list may change.
    struct FanCorner {
        DuLink link;
        bool isNew;    // a face of this record
        int32_t have;  // the author index the corner holds now
        int32_t want;
    };
    // The entry for one vertex, as the reader reads it.
    struct VertexEntry {
        int32_t ringIndex;  // -1 for W
        int32_t fanSize;
        bool wholeFan;
        int32_t value;                                   // whole fan
        std::vector<std::pair<int32_t, int32_t>> arcs;   // (steps, value)
    };

    void WriteMask(StreamLayout& layout, int32_t face);
    void WriteNormalIndex(BitWriter& out, int32_t authorIndex);
    int32_t Want(int32_t face, int32_t corner, int32_t vertex) const;
    std::array<int32_t, 3>& Have(int32_t face);
    // The fan of x from its canonical corner, with what changes.
    std::vector<FanCorner> Fan(UMFMeshBuilder& builder, int32_t x, int32_t faceLimit);
    // The entry that gives every corner of the fan its wanted normal, or
    // false when none is needed. May stage the value written for a new
    // face at the canonical corner.
    bool PlanEntry(const std::vector<FanCorner>& fan, VertexEntry& entry);
    void WriteEntry(BitWriter& out, const VertexEntry& entry);

    UMFCreaseNormAuthor author_;
    UMFBaseMesh base_;
    // Type 1.
    std::vector<uint32_t> maskTable_;
    std::vector<int32_t> codes_;  // planning: the codes in face order
    std::unique_ptr<ArithIntEncoder> maskEncoder_;
    // Type 2: the reader's table order, and the author index every known
    // corner holds, by face number.
    std::vector<int32_t> streamOf_;
    std::vector<int32_t> authorOf_;
    std::vector<std::array<int32_t, 3>> have_;
};

} // namespace writer
} // namespace vex
