#include "attributes/crease_txt_plug.h"

#include <algorithm>

#include "attributes/material_reader.h"
#include "display/du_trans.h"
#include "display/material_groups.h"
#include "mesh/umf_compr_common.h"
#include "mesh/umf_history.h"
#include "mesh/umf_mesh_builder.h"
#include "mesh/umf_plug.h"
#include "mesh/umf_record_info.h"
#include "streams/bitstream.h"
#include "textures/txt_cache.h"
#include "textures/txt_info.h"

namespace vex {

namespace {

// Room for groups made before their headers are read; more grow as they
// arrive.
constexpr uint32_t kUpFrontGroups = 256;
constexpr int32_t kCorners = 3;

uint32_t* CornerWords(const MaterialGroupSet& set, DuFace* face) {
    return reinterpret_cast<uint32_t*>(set.CornerTexIndices(face));
}

// The corner of face that holds vertex, or -1.
int32_t CornerOf(const DuFace* face, int32_t vertex) {
    for (int32_t k = 0; k < kCorners; ++k)
        if (face->v[k] == vertex) return k;
    return -1;
}

} // namespace

UMFICreaseTxtPlug::UMFICreaseTxtPlug() = default;
UMFICreaseTxtPlug::~UMFICreaseTxtPlug() = default;

// ------------------------------------------------------------------ header

void UMFICreaseTxtPlug::ReadHeader(BitStream& bits, UMFMeshBuilder& builder, const UMFMeshCounts&) {
    if (!output_) ThrowNoObject();
    ownedGroups_ = std::make_unique<MaterialGroupSet>();
    groups_ = ownedGroups_.get();
    coders_.clear();
    uint32_t n = bits.ReadPackedUInt();
    if (n > kMaxGroups) ThrowFileCorrupt();
    coders_.reserve(std::min(n, kUpFrontGroups));
    groups_->groups.reserve(std::min(n, kUpFrontGroups));
    bool anyTexture = false;
    for (int32_t g = 0; g < static_cast<int32_t>(n); ++g) {
        coders_.push_back(std::make_unique<UMFTxtGroupCoder>());
        groups_->AddGroup();
        ReadGroup(bits, g);
        anyTexture = anyTexture || coders_.back()->textured;
    }
    groups_->cornerTexCoords = anyTexture;
    groups_->Attach(builder.mesh());
    // Faces keep their group in their records: too late once they exist.
    if (groups_->groupIndexOffset == 0) ThrowFileCorrupt();
    groups_->groupsValid = true;
}

void UMFICreaseTxtPlug::ReadGroup(BitStream& bits, int32_t g) {
    if (bits.ReadBits(1)) {
        MaterialRecord record;
        ReadMaterial(bits, record);
        groups_->SetGroupMaterial(g, record);
    }
    if (!bits.ReadBits(1)) return;
    // Numbers are used as read. Without a cache, or for a number the cache
    // cannot hold, the group gets a texture of its own.
    uint32_t number = bits.ReadPackedUInt();
    TxtInfo* txt = textures_ ? textures_->Get(static_cast<int32_t>(std::min<uint32_t>(number, INT32_MAX))) : nullptr;
    if (!txt) txt = new TxtInfo();
    groups_->SetGroupTexture(g, txt);
    UMFTxtGroupCoder& c = *coders_[static_cast<size_t>(g)];
    c.textured = true;
    c.quantiser.Read(bits);
    c.u.ReadHeader(bits);
    c.v.ReadHeader(bits);
    c.unusedU.ReadHeader(bits);
    c.unusedV.ReadHeader(bits);
}

void UMFICreaseTxtPlug::EndBaseMesh(BitStream&, UMFMeshBuilder& builder, const UMFMeshCounts&) {
    if (!ownedGroups_) return;
    output_->SetMaterialGroups(ownedGroups_.release());
    // Corner words travel with their vertices through the history's fan
    // moves and flips.
    if (UMFHistory* h = builder.history()) h->SetCornerData(groups_->cornerTexCoords, groups_->cornerTexIndexOffset);
}

// ------------------------------------------------------------ faces, corners

int32_t UMFICreaseTxtPlug::ReadCornerCoordinate(BitStream& bits, int32_t g) {
    UMFTxtGroupCoder& c = *coders_[static_cast<size_t>(g)];
    int32_t m = c.localToGlobal.count();
    int32_t i = ReadIndex(bits, m + 1);
    if (i < 0 || i > m) ThrowFileCorrupt();
    if (i == m) {
        int32_t qu = c.u.Decode(bits);
        int32_t qv = c.v.Decode(bits);
        Array<TexCoord>& table = groups_->texCoordTable;
        c.localToGlobal.Append(table.count());
        table.Append(c.quantiser.Coordinate(qu, qv));
    }
    return c.localToGlobal[i];
}

void UMFICreaseTxtPlug::ReadFace(BitStream& bits, UMFMeshBuilder& builder, DuFace* face) {
    if (!groups_) ThrowFileCorrupt();
    int32_t n = groups_->groupCount();
    // Every face belongs to a group.
    if (n == 0) ThrowFileCorrupt();
    int32_t g = ReadIndex(bits, n);
    if (g < 0 || g >= n) ThrowFileCorrupt();
    UMFMeshEditor& ed = builder.editor();
    ed.SetWord(reinterpret_cast<uint32_t*>(&groups_->GroupIndex(face)), static_cast<uint32_t>(g));
    groups_->AppendFace(g, face);
    if (!groups_->cornerTexCoords) return;
    uint32_t* corners = CornerWords(*groups_, face);
    bool textured = coders_[static_cast<size_t>(g)]->textured;
    for (int32_t k = 0; k < kCorners; ++k) {
        int32_t index = textured ? ReadCornerCoordinate(bits, g) : kNoTexCoord;
        ed.SetWord(&corners[k], static_cast<uint32_t>(index));
    }
}

int32_t UMFICreaseTxtPlug::GroupOf(DuFace* face) const {
    int32_t g = groups_->GroupIndex(face);
    if (g < 0 || g >= groups_->groupCount()) ThrowFileCorrupt();
    return g;
}

// ---------------------------------------------------------------- records

// The record's corner data refers to the mesh before its flips: they are
// taken back while it is read and applied again, carrying the corner words,
// once every corner has its word.
void UMFICreaseTxtPlug::ReadRecord(BitStream& bits, UMFMeshBuilder& builder, UMFRecordInfo& info) {
    if (!groups_) ThrowFileCorrupt();
    // The groups' face lists are rebuilt from the mesh (RegroupFaces): a
    // record that is taken back later would leave its faces in them.
    groups_->groupsValid = false;
    for (int32_t i = info.flips.count() - 1; i >= 0; --i) builder.UndoFlip(info.flips[i], 0);
    UMFIPlug::ReadRecord(bits, builder, info);
    ReadMovedFaces(bits, builder, info);
    ApplyFlipsAgain(builder, info);
}

// Corner data: the number of moved faces, then per moved face the word its
// corner at W had before (kNoTexCoord for an untextured group), so that the
// history can exchange the words back and forth.
void UMFICreaseTxtPlug::ReadMovedFaces(BitStream& bits, UMFMeshBuilder& builder, UMFRecordInfo& info) {
    if (!groups_->cornerTexCoords) return;
    Array<uint32_t>& data = info.cornerData;
    data.SetCount(0);
    data.Append(static_cast<uint32_t>(info.movedFaces.count()));
    bool anyTextured = false;
    int32_t W = info.W->index;
    for (DuFace* F : info.movedFaces) {
        int32_t g = GroupOf(F);
        if (!coders_[static_cast<size_t>(g)]->textured) {
            data.Append(static_cast<uint32_t>(kNoTexCoord));
            continue;
        }
        int32_t k = CornerOf(F, W);
        if (k < 0) ThrowFileCorrupt();
        int32_t t = ReadCornerCoordinate(bits, g);
        uint32_t* word = CornerWords(*groups_, F) + k;
        data.Append(*word);
        builder.editor().SetWord(word, static_cast<uint32_t>(t));
        anyTextured = true;
    }
    if (anyTextured) {
        info.cornerDataPresent = true;
        info.cornerDataOneValue = false;
    } else {
        data.SetCount(0);
    }
}

void UMFICreaseTxtPlug::ApplyFlipsAgain(UMFMeshBuilder& builder, UMFRecordInfo& info) {
    int32_t n = info.flips.count();
    if (n == 0) return;
    int32_t offset = groups_->cornerTexCoords ? groups_->cornerTexIndexOffset : 0;
    uint32_t* saved = nullptr;
    if (offset != 0) {
        // What each flip replaces goes with the record, for an exact undo.
        info.flipWords.SetCount(kFlipWordsPerFlip * n);
        info.flipWordsPresent = true;
        saved = info.flipWords.data();
    }
    for (int32_t i = 0; i < n; ++i)
        builder.RedoFlip(info.flips[i], offset, saved ? saved + kFlipWordsPerFlip * i : nullptr);
}

void UMFCreaseTxtFactory::Install(RFIUMFPlug& umfPlug, DuTrans* outputUnit) {
    auto* plug = new UMFICreaseTxtPlug();
    plug->SetOutput(outputUnit);
    plug->SetTextures(umfPlug.textureAccess());
    umfPlug.plugTable().Register(kPlugNameCreaseTxt, plug, true);
}

} // namespace vex
