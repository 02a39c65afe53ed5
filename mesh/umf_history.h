// The refinement history of a compressed mesh: every record decoded so far
// in a compact form (a few 32-bit words: flags, counts, links), plus the
// faces and vertices the records created. Undo parks the newest applied
// record's records in lists of its own, redo brings them back unchanged, so
// the mesh can stand at any record position between the base mesh and the
// newest record, and arrays indexed by vertex or face number stay valid.
//
// Stored record, words from its start:
//   flags
//   k5                       general record with kRecordHasExtraVertices
//   A, B                     general record with kRecordFanCut (A may be 0)
//   m, m triples L1 L2 L0    general record
//   e, e flip links          kRecordHasFlips
//   n, n corner words        kRecordCornerData
//   one corner word          kRecordCornerValue
//   2 words per flip         kRecordFlipWords: what each flip replaced
//   N, N update-list words   kRecordUpdateList
// Links are the container's 32-bit face links, so they fit a word exactly.
#pragma once

#include <cstdint>

#include "display/du_triang.h"
#include "display/virt_history.h"
#include "mesh/umf_compr_common.h"
#include "mesh/umf_topology.h"
#include "runtime/array.h"

namespace vex {

class UMFHistory : public VirtHistory {
public:
    static constexpr uint32_t kTypeTag = 0x756D6668;  // "umfh"

    // With attach the mesh takes the history (deleting it with itself when
    // owned is set).
    UMFHistory(DuTriang* mesh, bool attach, bool owned);
    ~UMFHistory() override;

    // ---- VirtHistory
    int32_t BaseFaceCount() const override { return baseFaceCount_; }
    int32_t FaceCount() const override { return mesh_->faceCount(); }
    int32_t MaxFaceCount() const override { return maxFaceCount_; }
    // Upward stops at the first level at or above the target (clamped to
    // the base and max counts), downward at the first level at or below it;
    // the max face count always reaches the newest record.
    void SetFaceCount(int32_t n) override;
    int32_t BaseVertexCount() const override { return baseVertexCount_; }
    int32_t VertexCount() const override { return mesh_->vertexCount(); }
    int32_t MaxVertexCount() const override { return maxVertexCount_; }
    void SetVertexCount(int32_t n) override;
    int32_t Position() const override { return position_; }
    int32_t BasePosition() const override { return basePosition_; }
    void SetPosition(int32_t n) override;
    int32_t RecordCount() const override { return recordCount_; }
    // Discards the records above the position; their parked records go back
    // to the container's storage.
    void Truncate() override;
    // Makes the current level the base.
    void MakeBase() override;
    uint32_t TypeTag() const override { return kTypeTag; }
    bool HasNormalData() const override { return normalOffset_ != 0; }
    DuFace* HiddenFaceList() const override {
        return parkedFaces_ < 0 ? nullptr : mesh_->Face(parkedFaces_);
    }
    DuVertex* HiddenVertexList() const override {
        return parkedVertices_ < 0 ? nullptr : mesh_->Vertex(parkedVertices_);
    }

    // ---- attachments
    // Byte offset of the three per-corner normal words in the face records
    // (crease normals); 0 detaches.
    void SetNormalData(int32_t cornerNormalOffset) { normalOffset_ = cornerNormalOffset; }
    // Three per-corner data words (multiple materials) that travel with
    // their vertices through fan moves and flips while enabled.
    void SetCornerData(bool enabled, int32_t offset) {
        cornerEnabled_ = enabled;
        cornerOffset_ = offset;
    }
    bool cornerDataEnabled() const { return cornerEnabled_ && cornerOffset_ != 0; }

    // ---- reading
    // Base vertex count, base face count and base position from the header.
    void SetBaseCounts(const UMFMeshCounts& counts);
    // Room for n more records.
    void Reserve(int32_t n);
    // Opens a stored record (only at the newest record).
    void BeginRecord();
    void Store(uint32_t word) { words_.Append(word); }
    // Index of the next word to be stored (to rewrite a stored word).
    int32_t WordCount() const { return words_.count(); }
    uint32_t& Word(int32_t index) { return words_[index]; }
    // The record is applied: position + 1.
    void AdvancePosition() { ++position_; }
    // Count update after a decoded record.
    void AfterRecord();
    // Removes the newest stored record and sets the position back (a record
    // that failed while it was decoded).
    void DropRecord();
    // While a record is decoded, the words the history writes (update
    // lists) are logged with the record's other changes.
    void SetUndoLog(UMFUndoLog* log) { editor_.SetLog(log); }

    // ---- level changes
    // Fan move that also exchanges plug corner data (kRecordCornerData,
    // kRecordCornerValue in flags) with the stored words from dataIndex;
    // returns the index after the data used.
    int32_t MoveFan(uint32_t flags, int32_t vertex, DuLink start, DuLink end, int32_t dataIndex);
    // Replays an update list (words[index] = its length): exchanges the
    // normal words it names with the list, so replaying restores them.
    // Faces from faceLimit on are left alone.
    void ApplyUpdateList(uint32_t* words, int32_t wordCount, int32_t index, int32_t faceLimit);
    void ApplyUpdateList(Array<uint32_t>& words, int32_t index, int32_t faceLimit) {
        ApplyUpdateList(words.data(), words.count(), index, faceLimit);
    }
    // The first application of a record's update list, while the record is
    // decoded: as ApplyUpdateList, and refuses ("File is corrupt") a list
    // that writes one corner twice. Replaying such a list runs its
    // exchanges in the same order again, which does not give the earlier
    // words back, so no later undo or redo could be exact.
    void ApplyNewUpdateList(Array<uint32_t>& words, int32_t index, int32_t faceLimit);

    // The flags word of stored record r.
    uint32_t RecordFlags(int32_t r) const { return words_[static_cast<int32_t>(starts_[r])]; }

private:
    // Face storage below which the steps fetch nothing ahead: such a mesh
    // stays in the last-level cache, where the fetches only cost time.
    static constexpr int64_t kPrefetchMinBytes = int64_t{16} << 20;

    // Where the parts of a stored record begin.
    struct Layout {
        uint32_t flags;
        int32_t extra;     // k5
        DuLink A, B;
        int32_t faces;     // m
        int32_t triples;   // index of the first triple
        int32_t flips;     // e
        int32_t flipLinks; // index of the first flip link
        int32_t data;      // index of the plug data
        int32_t flipWords; // index of the words the flips replaced, or -1
        int32_t update;    // index of the update list (when present)
    };
    Layout Parse(int32_t record) const;

    // One step with the face table of the caller's loop.
    void RedoStep(const DuFaceTable& faces);
    void UndoStep(const DuFaceTable& faces);
    // Fetches what the next steps will touch into the cache.
    bool PrefetchPays() const;
    void PrefetchRedo(const DuFaceTable& faces) const;
    void PrefetchUndo(const DuFaceTable& faces) const;
    void RedoSimple(const DuFaceTable& faces, uint32_t flags, int32_t data);
    void UndoSimple(const DuFaceTable& faces, uint32_t flags, int32_t data);
    void RedoGeneral(const Layout& r);
    void UndoGeneral(const Layout& r);
    void RedoFlips(const Layout& r);
    void UndoFlips(const Layout& r);
    // The words flip number `flip` replaced, or null when not kept.
    uint32_t* FlipWords(const Layout& r, int32_t flip);

    void ParkFace();
    void UnparkFace();
    void ParkVertices(int32_t n);
    void UnparkVertices(int32_t n);
    // The fan move of a simple split without plug data: the links from
    // start to last, whose step is end, go to vertex.
    void MovePlainFan(const DuFaceTable& faces, int32_t vertex, DuLink start, DuLink last, DuLink end);
    uint32_t* CornerWord(DuLink x) const;
    uint32_t* NormalWord(DuLink x) const;
    int32_t UpdateFan(DuLink from, DuLink to, uint32_t expected, uint32_t value, int32_t faceLimit);
    // Keeps a normal word the list writes, while ApplyNewUpdateList collects them.
    void Touch(uint32_t* word) {
        if (touched_) touched_->Append(word);
    }
    void ReturnParked();

    UMFMeshEditor editor_;
    // The normal words the list being applied for the first time wrote
    // (null while lists are replayed).
    Array<uint32_t*>* touched_ = nullptr;
    Array<uint32_t*> touchedWords_;
    int32_t normalOffset_ = 0;
    bool cornerEnabled_ = false;
    int32_t cornerOffset_ = 0;
    Array<uint32_t> starts_;  // word offset of each stored record
    Array<uint32_t> words_;
    int32_t position_ = 0;
    int32_t basePosition_ = 0;
    int32_t recordCount_ = 0;
    int32_t maxVertexCount_;
    int32_t maxFaceCount_;
    int32_t baseVertexCount_;
    int32_t baseFaceCount_;
    int32_t parkedVertices_ = kNoRecord;
    int32_t parkedFaces_ = kNoRecord;
};

} // namespace vex
