/*
 * Writes the material groups and, for each face, its group and the texture coordinate of each
 * corner. A coordinate is sent in full the first time its group uses it and by index afterwards.
 * The face and record calls run once for planning, which gathers grid values, and again after
 * EndPlanning has fitted the coders and emptied the tables. Meanwhile words_ tracks which entry of
 * table_ each face corner holds, and records update it through new faces, moved faces and flips.
 */
#include "writer/crease_txt_writer.h"

#include "display/du_triang.h"
#include "mesh/umf_mesh_builder.h"
#include "runtime/errors.h"
#include "writer/material_writer.h"

namespace vex {
namespace writer {

namespace {

constexpr const char* kWhere = "UMFCreaseTxtWriter";
constexpr int32_t kCorners = 3;

// Packs both grid values into one map key, the first in the upper 32 bits. The unsigned casts stop
// a negative second value from spreading its sign over the first: (1, -1) becomes
// 0x00000001FFFFFFFF.
int64_t GridKey(const UMFTxtGridPoint& p) {
    return static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(p.q[0])) << 32 |
                                static_cast<uint32_t>(p.q[1]));
}

} // namespace

UMFCreaseTxtWriter::UMFCreaseTxtWriter(const UMFBaseMesh& base, std::vector<UMFMaterialGroupSpec> groups,
                                       std::vector<int32_t> faceGroups, CornerCoordinate uv)
    : base_(base), groups_(std::move(groups)), faceGroups_(std::move(faceGroups)), uv_(std::move(uv)) {
    for (UMFMaterialGroupSpec& g : groups_) g.quantiser.Derive();
    state_.resize(groups_.size());
}

bool UMFCreaseTxtWriter::AnyTexture() const {
    for (const UMFMaterialGroupSpec& g : groups_)
        if (g.texture >= 0) return true;
    return false;
}

// Checks both lookups, so callers can index groups_ and state_ with the result directly.
int32_t UMFCreaseTxtWriter::GroupOf(int32_t face) const {
    if (face < 0 || static_cast<size_t>(face) >= faceGroups_.size()) throw ErrorX(kWhere, "face without group");
    int32_t g = faceGroups_[static_cast<size_t>(face)];
    if (g < 0 || static_cast<size_t>(g) >= groups_.size()) throw ErrorX(kWhere, "group out of range");
    return g;
}

// ------------------------------------------------------------------ header

void UMFCreaseTxtWriter::WriteGroup(BitWriter& out, int32_t g) const {
    const UMFMaterialGroupSpec& spec = groups_[static_cast<size_t>(g)];
    out.WriteBit(spec.hasMaterial);
    if (spec.hasMaterial) WriteMaterial(out, spec.material);
    out.WriteBit(Textured(g));
    // An untextured group ends with this cleared bit; no texture number, quantiser or coder
    // headers follow.
    if (!Textured(g)) return;
    out.WritePackedUInt(static_cast<uint32_t>(spec.texture));
    WriteTxtQuantiser(out, spec.quantiser);
    for (const auto& coder : state_[static_cast<size_t>(g)].coders) coder->WriteHeader(out);
    // The two decoders the reader only reads the headers of.
    RangeEncoder unused = RangeEncoder::ForValues({});
    unused.WriteHeader(out);
    unused.WriteHeader(out);
}

void UMFCreaseTxtWriter::WriteHeader(StreamLayout& layout, const UMFMeshCounts&) {
    // The groups' coders are fitted in EndPlanning, so their headers can't be written earlier.
    if (planning()) return;
    BitWriter& out = layout.plain();
    out.WritePackedUInt(static_cast<uint32_t>(groups_.size()));
    for (int32_t g = 0; g < static_cast<int32_t>(groups_.size()); ++g) WriteGroup(out, g);
}

void UMFCreaseTxtWriter::WriteEndBaseMesh(StreamLayout&, const UMFMeshCounts&) {
    // Keeps the corner words as they stand after the base mesh; WriteRecord adds another copy
    // after each record.
    if (!planning() && keepSnapshots_) snapshots_.push_back(words_);
}

// ------------------------------------------------------------ faces, corners

int32_t UMFCreaseTxtWriter::WriteCorner(StreamLayout& layout, int32_t g, int32_t face, int32_t vertex) {
    const UMFTxtQuantiser& quantiser = groups_[static_cast<size_t>(g)].quantiser;
    GroupState& s = state_[static_cast<size_t>(g)];
    // Lookup is by grid point, so two coordinates that quantise alike share one entry. Indices are
    // local to the group: with m = 2 entries, 0 or 1 names a known one and 2 announces a new one,
    // hence the range of m + 1. The return value is the index in table_, which all groups share.
    UMFTxtGridPoint p = QuantiseTexCoord(quantiser, uv_(face, vertex));
    int32_t m = static_cast<int32_t>(s.localToGlobal.size());
    auto known = s.local.find(GridKey(p));
    if (known != s.local.end()) {
        WriteIndex(layout.plain(), known->second, m + 1);
        return s.localToGlobal[static_cast<size_t>(known->second)];
    }
    // The index past the last one: a new coordinate, its grid point follows.
    WriteIndex(layout.plain(), m, m + 1);
    for (size_t axis = 0; axis < kTxtAxes; ++axis) {
        if (planning()) s.values[axis].push_back(p.q[axis]);
        else s.coders[axis]->Encode(layout.plain(), p.q[axis]);
    }
    // Taken before table_ grows, so it is the new entry's own index. The table stores the
    // coordinate rebuilt from the grid point, not the one uv_ supplied.
    int32_t global = static_cast<int32_t>(table_.size());
    s.local[GridKey(p)] = m;
    s.localToGlobal.push_back(global);
    table_.push_back(quantiser.Coordinate(p.q[0], p.q[1]));
    return global;
}

void UMFCreaseTxtWriter::WriteFaceCorners(StreamLayout& layout, int32_t face, const int32_t* v) {
    int32_t g = GroupOf(face);
    WriteIndex(layout.plain(), g, static_cast<int32_t>(groups_.size()));
    // The resize may move the array, so the reference below is taken after it; WriteCorner leaves
    // words_ alone.
    if (words_.size() <= static_cast<size_t>(face)) words_.resize(static_cast<size_t>(face) + 1);
    std::array<int32_t, 3>& words = words_[static_cast<size_t>(face)];
    for (int32_t k = 0; k < kCorners; ++k)
        words[static_cast<size_t>(k)] = Textured(g) ? WriteCorner(layout, g, face, v[k]) : kNoTexCoord;
}

void UMFCreaseTxtWriter::WriteFace(StreamLayout& layout, int32_t face) {
    // Base faces; a record's faces come through WriteRecord.
    if (face < 0 || static_cast<size_t>(face) >= base_.faces.size()) throw ErrorX(kWhere, "not a base face");
    WriteFaceCorners(layout, face, base_.faces[static_cast<size_t>(face)].data());
}

// ---------------------------------------------------------------- records

void UMFCreaseTxtWriter::WriteMovedFaces(StreamLayout& layout, UMFRecordInfo& info) {
    // Collects the count of moved faces, then for each the word its corner at W held before this
    // record, or kNoTexCoord if its group is untextured.
    std::vector<uint32_t> data;
    if (AnyTexture()) {
        int32_t W = info.W->index;
        bool anyTextured = false;
        data.push_back(static_cast<uint32_t>(info.movedFaces.count()));
        for (DuFace* F : info.movedFaces) {
            int32_t g = GroupOf(F->index);
            if (!Textured(g)) {
                data.push_back(static_cast<uint32_t>(kNoTexCoord));
                continue;
            }
            int32_t k = 0;
            while (k < kCorners && F->v[k] != W) ++k;
            if (k == kCorners) throw ErrorX(kWhere, "moved face without W");
            int32_t& word = words_[static_cast<size_t>(F->index)][static_cast<size_t>(k)];
            // The old word must be saved first, since the next statement replaces it with the
            // newly written one.
            data.push_back(static_cast<uint32_t>(word));
            word = WriteCorner(layout, g, F->index, W);
            anyTextured = true;
        }
        // If no moved face is textured the data is emptied but still stored, so cornerData_ keeps
        // one element per record.
        if (!anyTextured) data.clear();
    }
    if (!planning()) cornerData_.push_back(std::move(data));
}

// The reader's flip with corner words: the corner of each face that takes
// the other face's apex takes the other face's word for it.
void UMFCreaseTxtWriter::FlipWords(const DuTriang& mesh, DuLink L) {
    const DuFace* F = mesh.Face(L);
    int32_t e = LinkEdge(L);
    // M is the same shared edge seen from the other face, so f indexes G's corners as e does F's.
    DuLink M = F->link[e];
    const DuFace* G = mesh.Face(M);
    int32_t f = LinkEdge(M);
    std::array<int32_t, 3>& wordsF = words_[static_cast<size_t>(F->index)];
    std::array<int32_t, 3>& wordsG = words_[static_cast<size_t>(G->index)];
    int32_t apexF = wordsF[static_cast<size_t>(e)];
    int32_t apexG = wordsG[static_cast<size_t>(f)];
    wordsF[static_cast<size_t>(Prev3(e))] = apexG;
    wordsG[static_cast<size_t>(Prev3(f))] = apexF;
}

// As the reader: the new faces' and moved faces' corners refer to the mesh
// before the record's flips.
void UMFCreaseTxtWriter::WriteRecord(StreamLayout& layout, UMFMeshBuilder& builder, UMFRecordInfo& info) {
    const DuTriang& mesh = *builder.mesh();
    // Flips are undone last to first, because each one can only be reversed in the mesh it left
    // behind; the loop below redoes them first to last, leaving the builder as it was.
    for (int32_t i = info.flips.count() - 1; i >= 0; --i) builder.UndoFlip(info.flips[i], 0);
    // New faces go before moved faces in both passes, as each new coordinate takes the next index.
    for (DuFace* f : info.newFaces) WriteFaceCorners(layout, f->index, f->v);
    WriteMovedFaces(layout, info);
    bool words = AnyTexture();
    for (DuLink L : info.flips) {
        // FlipWords reads the links across L, so it has to run before RedoFlip changes them.
        if (words) FlipWords(mesh, L);
        builder.RedoFlip(L, 0);
    }
    if (!planning() && keepSnapshots_) snapshots_.push_back(words_);
}

// Clears what a pass builds up but keeps the gathered values and the coders. Without this the
// writing pass would find each coordinate already known and never send its grid point.
void UMFCreaseTxtWriter::ResetTables() {
    table_.clear();
    words_.clear();
    cornerData_.clear();
    snapshots_.clear();
    for (GroupState& s : state_) {
        s.local.clear();
        s.localToGlobal.clear();
    }
}

void UMFCreaseTxtWriter::EndPlanning() {
    UMFPlugWriter::EndPlanning();
    for (GroupState& s : state_) FitRangeEncoders(s.values, s.coders);
    ResetTables();
}

} // namespace writer
} // namespace vex
