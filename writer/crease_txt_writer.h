// Writer of the multiple-material plug ("T"), the mirror of
// attributes/crease_txt_plug.h: the groups with their materials, textures
// and coordinate grids, per face its group and, in textured groups, its
// corners' coordinates through the group's table of coordinates so far
// (an index, or the new-coordinate index and its grid point), and per
// record the moved faces' new coordinate at W.
//
// The writer keeps the words the reader will hold in every face corner
// (positions in the reader's coordinate table), moving them through each
// record's flips exactly as the reader does, so that tests can compare.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "attributes/crease_txt_plug.h"
#include "display/material_record.h"
#include "writer/int_encoders.h"
#include "writer/txt_writer.h"
#include "writer/umf_base_mesh_writer.h"
#include "writer/umf_writer.h"

namespace vex {
namespace writer {

struct UMFMaterialGroupSpec {
    bool hasMaterial = false;
    MaterialRecord material;  // written when hasMaterial (flags 0: the empty record)
    int32_t texture = -1;     // the texture number as written; -1: untextured
    UMFTxtQuantiser quantiser;  // textured groups: the grid of their coordinates
};

class UMFCreaseTxtWriter : public UMFPlugWriter {
public:
    // The (u, v) of face's corner at vertex, as an encoder knows it: by face
    // and vertex, so that a moved face's corner that now holds W has W's
    // coordinate for that face.
    using CornerCoordinate = std::function<TexCoord(int32_t face, int32_t vertex)>;
    using FaceWords = std::vector<std::array<int32_t, 3>>;

    // faceGroups: the group of every face of the full mesh, by face number.
    UMFCreaseTxtWriter(const UMFBaseMesh& base, std::vector<UMFMaterialGroupSpec> groups,
                       std::vector<int32_t> faceGroups, CornerCoordinate uv);

    void WriteHeader(StreamLayout& layout, const UMFMeshCounts& counts) override;
    void WriteEndBaseMesh(StreamLayout& layout, const UMFMeshCounts& counts) override;
    void WriteFace(StreamLayout& layout, int32_t face) override;
    void WriteRecord(StreamLayout& layout, UMFMeshBuilder& builder, UMFRecordInfo& info) override;
    void EndPlanning() override;

    // ---- what the reader will hold (after the writing pass)
    const std::vector<TexCoord>& table() const { return table_; }
    // The words of every face, as the reader holds them at the end.
    const FaceWords& Words() const { return words_; }
    // Keeps a copy of the words after the base mesh and after every record
    // (for tests of small meshes: the copies grow with records x faces).
    void KeepWordsOfEveryRecord() { keepSnapshots_ = true; }
    // Every face's corner words once the base mesh (record -1) or record r
    // has been read; faces not created yet are absent.
    const FaceWords& WordsAfter(int32_t record) const { return snapshots_.at(static_cast<size_t>(record + 1)); }
    bool AnyTexture() const;
    // The corner data the reader keeps for record r: the number of moved
    // faces, then per moved face its corner's old word at W (kNoTexCoord in
    // untextured groups); empty when no moved face is textured.
    const std::vector<uint32_t>& CornerDataOf(int32_t record) const { return cornerData_[static_cast<size_t>(record)]; }

private:
    struct GroupState {
        std::map<int64_t, int32_t> local;  // grid point -> local coordinate number
        std::vector<int32_t> localToGlobal;
        std::array<std::vector<int32_t>, kTxtAxes> values;  // planning: new grid points
        std::array<std::unique_ptr<RangeEncoder>, kTxtAxes> coders;
    };

    int32_t GroupOf(int32_t face) const;
    bool Textured(int32_t g) const { return groups_[static_cast<size_t>(g)].texture >= 0; }
    void WriteGroup(BitWriter& out, int32_t g) const;
    void WriteFaceCorners(StreamLayout& layout, int32_t face, const int32_t* v);
    // Writes the coordinate of face's corner at vertex; returns its word.
    int32_t WriteCorner(StreamLayout& layout, int32_t g, int32_t face, int32_t vertex);
    void WriteMovedFaces(StreamLayout& layout, UMFRecordInfo& info);
    void FlipWords(const DuTriang& mesh, DuLink L);
    void ResetTables();

    UMFBaseMesh base_;
    std::vector<UMFMaterialGroupSpec> groups_;
    std::vector<int32_t> faceGroups_;
    CornerCoordinate uv_;
    std::vector<GroupState> state_;
    std::vector<TexCoord> table_;
    FaceWords words_;
    std::vector<FaceWords> snapshots_;
    bool keepSnapshots_ = false;
    std::vector<std::vector<uint32_t>> cornerData_;
};

} // namespace writer
} // namespace vex
