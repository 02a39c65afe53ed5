// The crease-normal plug ("aN"): one normal per face corner, kept as three
// indices into the normal table of a CreaseNormalSet that the output unit
// owns once the base mesh is complete. Three kinds of normals:
//   0 angle creasing   computed: neighbouring faces are smooth together
//                      unless their normals differ by more than an angle;
//   1 smoothing groups computed: smooth together while the faces' 32-bit
//                      masks share a bit (masks are read per face);
//   2 explicit         read: every corner names a table entry.
//
// Header, in stream order:
//   type                4 bits (0, 1, 2)
//   type 0              merge angle, crease angle (floats, degrees)
//   type 1              merge angle (float, degrees), then the mask code
//                       decoder's header (lo fixed at -1)
// Per face:
//   type 1              mask code s: -1 then 32 raw mask bits (appended to
//                       the mask table), otherwise mask table entry s
//   type 2              three normal indices, corners 0, 1, 2
// Per record:
//   types 0, 1          nothing: the normals around the new vertex are
//                       recomputed and what changed in older faces becomes
//                       the record's update list
//   type 2              the update list: a present bit, then an optional
//                       entry for W and entries for vertices of W's ring
// A normal index is ReadIndex(n + 1) over the n table entries; n is
// followed by three floats, a new entry.
#pragma once

#include <cstdint>

#include "display/du_triang.h"
#include "display/normal_table.h"
#include "display/normals.h"
#include "mesh/int_decoders.h"
#include "mesh/umf_plugs.h"
#include "mesh/umf_topology.h"
#include "runtime/array.h"
#include "runtime/geometry.h"

namespace vex {

class UMFHistory;

constexpr const char* kCreaseNormWhere = "Crease Normals";
constexpr const char* kUnknownNormalsError = "Unknown type of normals";
constexpr const char* kSmoothingCodeError = "Smoothing group code beyond the mask table";

// Base of the crease-normal plug's kinds.
class UMFCreaseNormPlugEnum {
public:
    enum NormalType : int32_t {
        kAngleNormals = 0,
        kSmoothGroupNormals = 1,
        kExplicitNormals = 2,
    };
    static constexpr int32_t kTypeBits = 4;
};

// Unit normal and corner weights of one face, by face index.
struct UMFCreaseFaceRecord {
    float n[3];
    float w[3];
};

// Reserves one vertex mark and gives it back however the walk ends; the
// vertices still marked are cleared by the owner (Clear) or, for a mark set
// on every vertex, by the release.
class UMFVertexMark {
public:
    UMFVertexMark(DuTriang& t, bool clearAll);
    UMFVertexMark(const UMFVertexMark&) = delete;
    UMFVertexMark& operator=(const UMFVertexMark&) = delete;
    ~UMFVertexMark();

    // Marks the vertex; false when it was marked already.
    bool Mark(int32_t vertex) {
        DuVertex* x = t_.Vertex(vertex);
        if (x->flags & bit_) return false;
        x->flags |= bit_;
        return true;
    }
    void Clear(int32_t vertex) { t_.Vertex(vertex)->flags &= ~bit_; }

private:
    DuTriang& t_;
    bool clearAll_;
    uint32_t bit_;
};

// Groups the faces around a vertex into smooth runs and turns each run into
// one table normal. A walk link (F, e) stands for corner next(e) of F; a
// corner reference (F, k) packs face and corner like a link and stands for
// vertex F.v[k].
class UMFCreaser {
public:
    UMFCreaser() = default;
    UMFCreaser(const UMFCreaser&) = delete;
    UMFCreaser& operator=(const UMFCreaser&) = delete;

    // Cuts the fan of the corner's vertex into groups; results in
    // groupNormals (unit) and groupStarts (plus a closing entry).
    virtual void Crease(DuLink corner) = 0;
    virtual ~UMFCreaser();

    // Stores the three pointers, copies the corner offset and sets up the
    // normal table over the set's normals for the merge angle (radians).
    // Before the face records are laid out, the face records of the creaser
    // go into them (one cache line less per face a walk visits); otherwise
    // into an array by face index.
    void Init(const Array<Vector3>* positions, CreaseNormalSet* set, DuTriang* triangulation, float mergeAngle);
    // Room for n face records (capped; more grow as faces arrive).
    void ReserveFaces(uint32_t n);

    void ComputeFace(const DuFace* face);
    // Crease, then every corner of the vertex gets its group's index.
    void AssignVertex(DuLink corner);
    // Crease, then the corners of faces from faceLimit on get their group's
    // index, and an update-list entry is appended to words for the older
    // corners that change.
    void UpdateVertex(Array<uint32_t>& words, DuLink corner, int32_t faceLimit);
    // Face records and corner indices of the whole mesh.
    void ComputeAll();
    // After a record whose new vertex has the walk link `link`: refreshes
    // the faces of its fan and the normals of it and its neighbours, appends
    // the update list to words and lets the history replay it. True when
    // the list is not empty. alsoCorners: corner references of further
    // vertices the record changed (0 entries are skipped).
    bool UpdateAfterRecord(Array<uint32_t>& words, DuLink link, int32_t faceLimit, UMFHistory* history,
                           const DuLink* alsoCorners = nullptr, int32_t alsoCount = 0);
    // Corner words of a record's new faces are written through the editor,
    // so that a refused record's log restores them (null: written directly).
    void SetEditor(UMFMeshEditor* editor) { editor_ = editor; }

    // Results of the last Crease.
    const Array<DuLink>& groupStarts() const { return groupStarts_; }
    const Array<Vector3>& groupNormals() const { return groupNormals_; }
    const UMFCreaseFaceRecord& FaceRecord(int32_t faceIndex) const {
        return *RecordOf(triangulation_->Face(faceIndex));
    }

protected:
    // The walk of Crease, with the creaser's smoothness test inlined.
    template <class Smooth>
    void CreaseWith(DuLink corner, Smooth&& smooth);

    UMFCreaseFaceRecord* RecordOf(const DuFace* f) const { return const_cast<UMFCreaseFaceRecord*>(&View().Record(f)); }
    // Face records for every face in use.
    void SizeFaceRecords();
    // Pends the vertices whose steps into this record's faces the last walk
    // shows to have lost their answer.
    void PendFarEnds(const DuFaceTable& faces, UMFVertexMark& mark);
    // The table index of a group normal with its key; hint, an index the
    // group's corners held, is the answer when its entry has the same key
    // (saving the lookup).
    uint32_t IndexOf(const Vector3& normal, uint32_t key, uint32_t hint) {
        if (hint < static_cast<uint32_t>(entryKeys_.count()) && entryKeys_.data()[hint] == key) return hint;
        return LookUpIndex(normal, key);
    }
    // The same without a hint: the key cache, else the normal table.
    uint32_t LookUpIndex(const Vector3& normal, uint32_t key);
    // The key cache in front of the normal table (one memory access per
    // lookup instead of the table's bucket and node).
    uint32_t KeySlot(uint32_t key) const { return (key * kKeyHash) >> (kKeyHashBits - keyBits_); }
    uint32_t FindKey(uint32_t key) const;
    void InsertKey(uint32_t key, uint32_t index);
    void GrowKeys();
    void PrefetchKey(uint32_t key) const {
        if (keySlots_.count() != 0) __builtin_prefetch(keySlots_.data() + KeySlot(key));
    }

    // Where a face's record and corner words are, and the entry keys, as
    // values apart from the creaser. The walk fetches the table entry a
    // corner names, which UpdateVertex compares with its group's normal.
    struct FaceView {
        int32_t recordOffset;
        int32_t cornerOffset;
        const UMFCreaseFaceRecord* records;
        const uint32_t* entryKeys;
        uint32_t entryCount;
        const UMFCreaseFaceRecord& Record(const DuFace* f) const {
            if (recordOffset == 0) return records[f->index];
            return *reinterpret_cast<const UMFCreaseFaceRecord*>(reinterpret_cast<const char*>(f) + recordOffset);
        }
        uint32_t* Word(const DuFace* f, int32_t corner) const {
            return reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(const_cast<DuFace*>(f)) + cornerOffset) + corner;
        }
        void PrefetchEntry(uint32_t index) const {
            if (index < entryCount) __builtin_prefetch(entryKeys + index);
        }
    };
    FaceView View() const {
        return FaceView{faceRecordOffset_, cornerNormalOffset_, faceRecords_.data(), entryKeys_.data(),
                        static_cast<uint32_t>(entryKeys_.count())};
    }

    CreaseNormalSet* set_ = nullptr;
    const Array<Vector3>* positions_ = nullptr;
    DuTriang* triangulation_ = nullptr;
    int32_t cornerNormalOffset_ = 0;
    int32_t faceRecordOffset_ = 0;  // 0: faceRecords_ holds them
    Array<UMFCreaseFaceRecord> faceRecords_;
    Array<DuLink> groupStarts_;
    Array<DuLink> arcLinks_;
    Array<Vector3> groupNormals_;
    Array<uint32_t> arcValues_;
    Array<DuLink> pending_;
    NormalTable* normalTable_ = nullptr;
    UMFMeshEditor* editor_ = nullptr;
    // The walk of the last Crease in order, and where each group begins in
    // it (plus the closing entry), so that a group is visited without
    // walking the fan again.
    Array<DuLink> walk_;
    Array<uint32_t*> walkWords_;  // the corner index of each walk link
    Array<int32_t> groupFirst_;
    // The key of every table entry, by index (the normal table keeps only
    // the way from key to index).
    Array<uint32_t> entryKeys_;
    static constexpr uint32_t kNoIndex = UINT32_MAX;
    static constexpr uint32_t kKeyHash = 0x9E3779B1u;  // Fibonacci hashing
    static constexpr int32_t kKeyHashBits = 32;
    static constexpr int32_t kMinKeyBits = 10;
    Array<uint64_t> keySlots_;
    int32_t keyBits_ = 0;
    int32_t keyCount_ = 0;
    Array<uint32_t> groupKeys_;  // scratch of UpdateVertex
    // Walk buffers start with room for this many links.
    static constexpr int32_t kWalkRoom = 64;
    // The update list of the record being read, as UpdateVertex finds it:
    // the older corners of every entry with the index each gets, and the
    // value words of the list with the word each trades places with.
    struct CornerWrite {
        uint32_t* slot;
        uint32_t value;
    };
    struct ValueSwap {
        int32_t index;
        uint32_t old;
    };
    Array<CornerWrite> writes_;
    // The faces from this one on are the record's (UpdateVertex sets it for
    // its walk), and the walk links of the last walk that step from an older
    // face into one of them.
    static constexpr int32_t kNoFaceLimit = INT32_MAX;
    int32_t walkFaceLimit_ = kNoFaceLimit;
    Array<DuLink> farEnds_;
    // Whether the last walk met a corner of another vertex, and whether one
    // of the walks behind writes_ did.
    bool walkForeign_ = false;
    bool writesForeign_ = false;
    Array<ValueSwap> swaps_;
    Array<uint32_t> arcOld_;
    // Open-addressed set of corner words (empty between uses) and the
    // places it filled, to find a corner written twice.
    static constexpr int32_t kMinCornerTable = 64;
    Array<uint32_t*> cornerTable_;
    Array<int32_t> cornerTableUsed_;

private:
    void SetWord(uint32_t* word, uint32_t value) {
        if (editor_) editor_->SetWord(word, value);
        else *word = value;
    }
    // Visits the walk positions of group g in order.
    template <class Visit>
    void ForEachInGroup(int32_t g, Visit&& visit) const;
    void FinishGroups();
    // Brings the faces of the fans of these corners' vertices into the cache.
    void FetchFans(const DuFaceTable& faces, const DuLink* corners, int32_t count) const;
    static constexpr int32_t kFetchedFans = 16;
    static constexpr int32_t kFetchRounds = 32;
    // Fetches the whole record of link's face, the plugs' bytes behind the
    // fixed fields included (the face record and corner words the walks read).
    void PrefetchFace(const DuFaceTable& faces, DuLink link) const;
    // Applies the list from words[start] that UpdateVertex wrote.
    void ApplyWrites(Array<uint32_t>& words, int32_t start);
    // Whether writes_ names no corner twice.
    bool EachCornerOnce();
};

// Smooth while the normals of neighbouring faces are within the crease angle.
class UMFAngleCreaser : public UMFCreaser {
public:
    explicit UMFAngleCreaser(float threshold) : threshold_(threshold) {}
    void Crease(DuLink corner) override;
    float threshold() const { return threshold_; }

private:
    float threshold_;  // cosine of the crease angle
};

// Smooth while the faces' smoothing group masks share a bit.
class UMFSmoothGroupCreaser : public UMFCreaser {
public:
    explicit UMFSmoothGroupCreaser(int32_t maskOffset) : maskOffset_(maskOffset) {}
    void Crease(DuLink corner) override;

private:
    int32_t maskOffset_;
};

class UMFICreaseNormPlug : public UMFIPlug, public UMFCreaseNormPlugEnum {
public:
    static constexpr const char* kDescription = "Crease Normals Plugin";

    UMFICreaseNormPlug() = default;
    ~UMFICreaseNormPlug() override;

    void ReadHeader(BitStream& bits, UMFMeshBuilder& builder, const UMFMeshCounts& counts) override;
    void EndBaseMesh(BitStream& bits, UMFMeshBuilder& builder, const UMFMeshCounts& counts) override;
    void ReadFace(BitStream& bits, UMFMeshBuilder& builder, DuFace* face) override;
    void ReadRecord(BitStream& bits, UMFMeshBuilder& builder, UMFRecordInfo& info) override;
    const char* Description() const override { return kDescription; }

    // Type 2: one corner index, appending a new table entry when the stream
    // gives one.
    int32_t ReadNormalIndex(BitStream& bits);

    void SetOutput(DuTrans* unit) { output_ = unit; }
    CreaseNormalSet* set() const { return set_; }
    UMFCreaser* creaser() const { return creaser_; }
    const Array<uint32_t>& maskTable() const { return maskTable_; }

private:
    void DropSet();
    void ReadExplicitList(BitStream& bits, UMFMeshBuilder& builder, UMFRecordInfo& info);
    void ReadVertexEntry(BitStream& bits, UMFMeshBuilder& builder, int32_t vertex, Array<uint32_t>& words);

    DuTrans* output_ = nullptr;
    CreaseNormalSet* set_ = nullptr;
    bool setOwned_ = false;  // until the output unit takes the set
    UMFCreaser* creaser_ = nullptr;
    int32_t normalType_ = kAngleNormals;
    int32_t maskOffset_ = 0;
    int32_t cornerOffset_ = 0;
    Array<uint32_t> maskTable_;
    ArithIntDecoder maskDecoder_;
};

// Installs a crease-normal plug, given the output unit, as "aN".
class UMFCreaseNormFactory : public UMFPlugFactory {
public:
    void Install(RFIUMFPlug& umfPlug, DuTrans* outputUnit) override;
};

} // namespace vex
