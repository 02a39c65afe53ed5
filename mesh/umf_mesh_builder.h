// The mesh builder of one compressed mesh body: creates vertex and face
// records in the body's triangle container, keeps the canonical corner of
// every vertex (the position refinement records count fan steps from),
// reads and validates the base mesh, and lets a record's changes be taken
// back exactly when the record turns out to be corrupt.
//
// A corner entry is stale when it holds some link of its vertex rather than
// the canonical one; the stale bits live in a bit table beside the corner
// table (not in the vertex records), so that keeping corners up to date
// touches no vertex record.
#pragma once

#include <cstdint>

#include "display/du_triang.h"
#include "mesh/umf_compr_common.h"
#include "mesh/umf_topology.h"
#include "runtime/array.h"
#include "streams/bitstream.h"

namespace vex {

class UMFHistory;
class UMFIPlugs;

class UMFMeshBuilder {
public:
    // Creates its own container (pools made by Prepare) and owns it.
    UMFMeshBuilder();
    UMFMeshBuilder(const UMFMeshBuilder&) = delete;
    UMFMeshBuilder& operator=(const UMFMeshBuilder&) = delete;
    // Deletes the container if still owned.
    ~UMFMeshBuilder();

    DuTriang* mesh() const { return mesh_; }
    bool ownsMesh() const { return meshOwned_; }
    // Gives up ownership of the container (the output takes it).
    DuTriang* GiveUpMesh() {
        meshOwned_ = false;
        return mesh_;
    }

    UMFHistory* history() const { return history_; }
    // A new history over the container, attached to it and owned by it.
    UMFHistory* CreateHistory();

    // Storage for the full mesh, reserved before any record is created: the
    // container's pools and the corner table for maxVertices, face storage
    // for twice maxFaces. Also bounds the mesh: a record that would create
    // more vertices or faces than reserved is corrupt.
    // Sets the limits the records may reach and reserves room for
    // upFrontVertices and upFrontFaces (what the body backs).
    void ReserveStorage(uint32_t maxVertices, uint32_t maxFaces, uint32_t upFrontVertices, uint32_t upFrontFaces);
    int32_t vertexLimit() const { return vertexLimit_; }
    int32_t faceLimit() const { return faceLimit_; }

    // ---- records
    // Flags 0, index = vertex count, corner 0, stale.
    DuVertex* CreateVertex();
    // Flags 255, index = face count; links and corners are the caller's.
    DuFace* CreateFace();
    DuVertex* Vertex(int32_t index) const { return mesh_->Vertex(index); }
    DuFace* Face(int32_t index) const { return mesh_->Face(index); }
    int32_t vertexCount() const { return mesh_->vertexCount(); }
    int32_t faceCount() const { return mesh_->faceCount(); }

    // ---- canonical corners
    // The vertex's link in its incident face of highest index (normalising
    // a stale entry by walking the fan), or 0 when it has no face.
    DuLink Corner(int32_t vertex);
    DuLink Corner(const DuVertex* x) { return Corner(x->index); }
    // The corner table entry as it stands (a link of the vertex, or 0).
    DuLink CornerEntry(int32_t vertex) const { return corners_[vertex]; }
    bool IsStale(int32_t vertex) const {
        return (stale_[vertex >> kStaleShift] >> (vertex & kStaleMask)) & 1u;
    }
    // link must be the vertex's canonical link.
    __attribute__((always_inline)) void SetCorner(int32_t vertex, DuLink link) { SetCornerEntry(vertex, link, false); }
    // link is some link of the vertex (or 0); normalised on demand.
    void MarkStale(int32_t vertex, DuLink link) { SetCornerEntry(vertex, link, true); }
    // Fetches the vertex's corner entry ahead of a SetCorner or MarkStale.
    void PrefetchCorner(int32_t vertex) const { __builtin_prefetch(&corners_[vertex], 1); }
    int32_t FanSize(DuLink link) const { return mesh_->FanSize(link); }

    // ---- base mesh
    // Reads and validates the base mesh of counts.baseVertices vertices and
    // counts.baseFaces faces, lets the plugs read every vertex and face, and
    // sets the canonical corners. plugs may be null.
    void ReadBaseMesh(UMFIPlugs* plugs, BitStream& bits, const UMFMeshCounts& counts);
    // The fan validation of the base mesh: every vertex's corners form one
    // closed cycle.
    void ValidateFans();
    // Canonical corners from scratch (every vertex clean afterwards).
    void ComputeCorners();

    // ---- changes that can be taken back
    // While changes are open, every edit through editor() and every corner
    // change is logged.
    void BeginChanges();
    // Keeps the changes.
    void CommitChanges();
    // Writes the logged values back and returns the records created since
    // the given counts to the container's storage.
    void RollbackChanges(int32_t vertexCount, int32_t faceCount);
    UMFMeshEditor& editor() { return editor_; }
    UMFUndoLog* undoLog() { return &log_; }

    // Flips for plugs that take a record's flips back and apply them again
    // (logged while a record is open). wordOffset 0 moves no corner words;
    // otherwise saved keeps the two words a flip replaces (FlipEdge).
    // RedoFlip checks the edge first ("File is corrupt").
    void UndoFlip(DuLink L, int32_t wordOffset, uint32_t* saved = nullptr);
    void RedoFlip(DuLink L, int32_t wordOffset, uint32_t* saved = nullptr);

private:
    static constexpr int32_t kStaleShift = 5;
    static constexpr int32_t kStaleMask = 31;

    // Forced inline: a simple split sets four corners, and a call costs
    // more than the check and the two stores.
    __attribute__((always_inline)) void SetCornerEntry(int32_t vertex, DuLink link, bool stale) {
        // Entries of vertices the open changes created go with their vertices
        // on rollback: only older entries need their old value.
        UMFUndoLog* log = editor_.log();
        if (log && vertex < changesVertexBase_) log->SaveCorner(vertex, corners_[vertex], IsStale(vertex));
        corners_[vertex] = link;
        SetStaleBit(vertex, stale);
    }
    void SetStaleBit(int32_t vertex, bool stale) {
        uint32_t bit = 1u << (vertex & kStaleMask);
        uint32_t& word = stale_[vertex >> kStaleShift];
        word = stale ? word | bit : word & ~bit;
    }
    DuLink NormaliseCorner(int32_t vertex);
    void ReadBaseTopology(BitStream& bits, int32_t nv, int32_t nf);

    DuTriang* mesh_;
    bool meshOwned_;
    UMFHistory* history_ = nullptr;
    Array<DuLink> corners_;
    Array<uint32_t> stale_;
    int32_t vertexLimit_;
    int32_t faceLimit_;
    UMFMeshEditor editor_;
    UMFUndoLog log_;
    int32_t changesVertexBase_ = 0;  // vertex count when the changes opened
};

} // namespace vex
