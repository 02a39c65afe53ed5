// The triangle container every compressed mesh is decoded into: pooled
// vertex and face records kept in two lists (newest first), face links that
// tie each face to its neighbours around every vertex, bytes that attribute
// plugs reserve inside every face record, and temporary mark bits.
//
// 64-bit layout. Records refer to each other by 32-bit numbers instead of
// pointers, so that a face record keeps the 36 bytes of its fields and a
// face link fits one 32-bit history word exactly:
//   - a vertex reference in a face is the vertex's index;
//   - a list link (next) is the index of the next record, -1 at the end;
//   - a face link (F, e) is ((F.index + 1) << 2) | e, so 0 stays "no link".
// Record number n lives at a fixed place of its pool (block n / perBlock),
// so a number resolves to its record with one table lookup and records
// never move. Records are created with index = count and leave the lists
// newest first, so the records in use are always indices 0 .. count-1 and
// record n occupies storage slot n.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>

#include "runtime/array.h"

namespace vex {

class VirtHistory;

// ---------------------------------------------------------------- face links

// (F, e): edge e of face F, the edge opposite corner e. It runs from corner
// (e+1) mod 3 to corner (e+2) mod 3 and designates corner (e+1) mod 3.
using DuLink = uint32_t;

constexpr DuLink kNoLink = 0;
constexpr int32_t kNoRecord = -1;
// Largest face index a link can carry.
constexpr int32_t kMaxLinkFaces = (1 << 30) - 1;

inline int32_t Next3(int32_t k) { return k == 2 ? 0 : k + 1; }
inline int32_t Prev3(int32_t k) { return k == 0 ? 2 : k - 1; }

inline DuLink MakeLink(int32_t faceIndex, int32_t edge) {
    assert(faceIndex >= 0 && faceIndex < kMaxLinkFaces && edge >= 0 && edge < 3);
    return (static_cast<uint32_t>(faceIndex + 1) << 2) | static_cast<uint32_t>(edge);
}
inline int32_t LinkFaceIndex(DuLink link) { return static_cast<int32_t>(link >> 2) - 1; }
inline int32_t LinkEdge(DuLink link) { return static_cast<int32_t>(link & 3u); }
// The corner a link designates: (e+1) mod 3.
inline int32_t LinkCorner(DuLink link) { return Next3(LinkEdge(link)); }
// The same face with another edge.
inline DuLink WithEdge(DuLink link, int32_t edge) { return (link & ~3u) | static_cast<uint32_t>(edge); }
// The edge link of x = (F, e): (F, (e+2) mod 3), the edge from corner e to
// the fan vertex; its slot holds the link after x in the fan.
inline DuLink EdgeLink(DuLink x) { return WithEdge(x, Prev3(LinkEdge(x))); }

// ------------------------------------------------------------------ records

struct DuVertex {
    int32_t index;   // creation order 0, 1, 2, ...
    uint32_t flags;  // mark bits; one is the mesh builder's stale-corner bit
    int32_t next;    // next vertex of its list (newest first), -1 at the end
};

struct DuFace {
    int32_t index;     // creation order
    DuLink link[3];    // link[s] belongs to edge s (opposite corner s)
    int32_t v[3];      // corner vertices by index, in stored order
    uint32_t flags;    // 255 in the low byte at creation; marks above
    int32_t next;      // next face of its list (newest first), -1 at the end
    // bytes reserved by plugs follow
};

constexpr int32_t kVertexRecordBytes = static_cast<int32_t>(sizeof(DuVertex));  // 12
constexpr int32_t kFaceRecordBytes = static_cast<int32_t>(sizeof(DuFace));      // 36
static_assert(sizeof(DuVertex) == 12 && sizeof(DuFace) == 36, "record layout");

// ------------------------------------------------------------ record storage

// Fixed-size records in blocks, addressed by record number. Blocks are
// allocated as numbers reach them and only freed with the pool; the number
// of records per block is rounded up to a power of two. Blocks are carved
// from slabs that double in size up to one huge page, so that a large mesh
// lies in huge pages while a small one wastes at most its last slab.
class DuRecordPool {
public:
    DuRecordPool(int32_t recordSize, int32_t perBlock);
    DuRecordPool(const DuRecordPool&) = delete;
    DuRecordPool& operator=(const DuRecordPool&) = delete;
    ~DuRecordPool();

    char* At(int32_t n) const {
        assert(n >= 0 && n < capacity());
        size_t i = static_cast<size_t>(n);
        return blocks_.data()[i >> shift_] + (i & mask_) * recordSize_;
    }
    // Storage for record n, allocating its block if needed (n <= capacity()).
    char* Take(int32_t n) {
        if (n >= capacity()) Grow(n);
        return At(n);
    }
    // Reserves the block table for n records (no record storage).
    void ReserveRecords(int32_t n);

    int32_t recordSize() const { return static_cast<int32_t>(recordSize_); }
    char* const* blocks() const { return blocks_.data(); }
    size_t blockShift() const { return shift_; }
    size_t blockMask() const { return mask_; }
    size_t recordBytes() const { return recordSize_; }
    int32_t perBlock() const { return static_cast<int32_t>(mask_ + 1); }
    int32_t capacity() const { return blocks_.count() << shift_; }

private:
    void Grow(int32_t n);
    void NewSlab(size_t blockBytes);

    // Geometry in size_t: stores into the 32-bit record fields cannot alias
    // it, so hot loops keep it in registers.
    Array<char*> blocks_;
    size_t recordSize_;
    size_t shift_;
    size_t mask_;
    Array<char*> slabs_;
    size_t slabBytes_ = 0;  // size of the newest slab
    char* slabNext_ = nullptr;
    char* slabEnd_ = nullptr;
};

// The face records as a plain table for hot loops: one copy of the pool's
// geometry in registers. Valid until the face pool takes a new block.
class DuFaceTable {
public:
    explicit DuFaceTable(const DuRecordPool& pool)
        : blocks_(pool.blocks()), shift_(pool.blockShift()), mask_(pool.blockMask()), size_(pool.recordBytes()) {}

    DuFace* operator[](int32_t index) const {
        size_t i = static_cast<size_t>(index);
        return reinterpret_cast<DuFace*>(blocks_[i >> shift_] + (i & mask_) * size_);
    }
    DuFace* operator[](DuLink link) const { return (*this)[LinkFaceIndex(link)]; }
    DuLink& Slot(DuLink link) const { return (*this)[link]->link[LinkEdge(link)]; }
    DuLink Step(DuLink link) const { return (*this)[link]->link[Prev3(LinkEdge(link))]; }

private:
    char* const* blocks_;
    size_t shift_;
    size_t mask_;
    size_t size_;
};

// ------------------------------------------------------------------ DuTriang

class DuTriang {
public:
    static constexpr uint32_t kInitialFaceMarks = 0xF00007FF;    // bits 0-10, 28-31 taken
    static constexpr uint32_t kInitialVertexMarks = 0xF000000F;  // bits 0-3, 28-31 taken
    static constexpr uint32_t kNewFaceFlags = 0xFF;
    static constexpr int32_t kFacesPerBlock = 128;
    static constexpr int32_t kVerticesPerBlock = 64;
    // Passed as extra bytes: make the pool later, in Prepare.
    static constexpr int32_t kPoolLater = -1;

    // extraVertexBytes / extraFaceBytes: -1 makes the pool later (Prepare);
    // otherwise the pool is made now with blockCount vertices and
    // 2 x blockCount faces per block. The mesh reader uses (-1, -1, 1000).
    DuTriang(int32_t extraVertexBytes, int32_t extraFaceBytes, int32_t blockCount);
    DuTriang(const DuTriang&) = delete;
    DuTriang& operator=(const DuTriang&) = delete;
    // Deletes both pools (every record with them) and the history if owned.
    virtual ~DuTriang();

    // Pushes every face of `faces`, then every vertex of `vertices`, on the
    // head of its list, counting it. Records come back in creation order:
    // each must be the next index (its index equals the list's count).
    virtual void Restore(const Array<DuFace*>& faces, const Array<DuVertex*>& vertices);
    // Creates each missing pool with the record sizes reserved so far.
    virtual void Prepare();

    // Reserves n bytes behind the fixed fields of every face record and
    // returns their byte offset in the record. Only before the face pool
    // exists. Sizes are kept 4-byte aligned.
    int32_t ReserveFaceBytes(int32_t n);

    // ---- records
    // A new record at the head of its list with index = count: a vertex with
    // flags 0, a face with flags 255, no links, vertices -1 and its reserved
    // bytes zeroed.
    DuVertex* NewVertex();
    DuFace* NewFace();
    // Removes the head of the list; its storage goes back to the pool and
    // stays readable until it is reused. Returns the record.
    DuFace* PopFace() {
        assert(faceCount_ > 0);
        DuFace* f = Face(faceList_);
        faceList_ = f->next;
        --faceCount_;
        return f;
    }
    DuVertex* PopVertex() {
        assert(vertexCount_ > 0);
        DuVertex* x = Vertex(vertexList_);
        vertexList_ = x->next;
        --vertexCount_;
        return x;
    }
    // Restore of one record.
    void PushFace(DuFace* f) {
        assert(f->index == faceCount_);
        f->next = faceList_;
        faceList_ = f->index;
        ++faceCount_;
    }
    void PushVertex(DuVertex* x) {
        assert(x->index == vertexCount_);
        x->next = vertexList_;
        vertexList_ = x->index;
        ++vertexCount_;
    }

    // Records by number (in use, parked by the history, or just popped).
    DuFace* Face(int32_t index) const { return reinterpret_cast<DuFace*>(facePool_->At(index)); }
    DuVertex* Vertex(int32_t index) const { return reinterpret_cast<DuVertex*>(vertexPool_->At(index)); }
    DuFace* Face(DuLink link) const { return Face(LinkFaceIndex(link)); }
    // The face records as a table for hot loops (after Prepare).
    DuFaceTable Faces() const { return DuFaceTable(*facePool_); }
    // List heads (null when empty) and the record after r in its list.
    DuFace* faceList() const { return faceList_ < 0 ? nullptr : Face(faceList_); }
    DuVertex* vertexList() const { return vertexList_ < 0 ? nullptr : Vertex(vertexList_); }
    DuFace* NextFace(const DuFace* f) const { return f->next < 0 ? nullptr : Face(f->next); }
    DuVertex* NextVertex(const DuVertex* x) const { return x->next < 0 ? nullptr : Vertex(x->next); }
    int32_t faceCount() const { return faceCount_; }
    int32_t vertexCount() const { return vertexCount_; }
    // Reserves the pools' block tables (no record storage).
    void ReserveRecords(int32_t vertices, int32_t faces);

    // ---- links and fans
    // The slot of link (F, e) is F.link[e].
    DuLink& Slot(DuLink link) const { return Face(link)->link[LinkEdge(link)]; }
    // The vertex at a link: F.v[(e+1) mod 3].
    int32_t VertexAt(DuLink link) const { return Face(link)->v[LinkCorner(link)]; }
    // One fan step: from (F, e) to F.link[(e+2) mod 3].
    DuLink Step(DuLink link) const { return Face(link)->link[Prev3(LinkEdge(link))]; }
    DuLink Step(DuLink link, int32_t times) const {
        for (; times > 0; --times) link = Step(link);
        return link;
    }
    // Steps until the walk from link returns to it. A walk that has not
    // come back after every face in use was passed raises "File is corrupt"
    // at "UMF Reader": a fan of a sound mesh is a cycle.
    int32_t FanSize(DuLink link) const;

    // ---- plug bytes
    uint8_t* FaceBytes(DuFace* f, int32_t offset) const {
        assert(offset >= kFaceRecordBytes && offset < faceRecordSize_);
        return reinterpret_cast<uint8_t*>(f) + offset;
    }
    uint32_t* FaceWords(DuFace* f, int32_t offset) const {
        return reinterpret_cast<uint32_t*>(FaceBytes(f, offset));
    }
    int32_t faceRecordSize() const { return faceRecordSize_; }
    int32_t vertexRecordSize() const { return vertexRecordSize_; }
    bool HasFacePool() const { return facePool_ != nullptr; }
    int32_t facesPerBlock() const { return facesPerBlock_; }
    int32_t verticesPerBlock() const { return verticesPerBlock_; }

    // ---- history
    // Replaces the history, deleting the old one if it was owned and differs.
    void SetHistory(VirtHistory* h, bool owned);
    VirtHistory* history() const { return history_; }

    // ---- temporary marks
    // n adjacent free flag bits, marked in use; 0 when none is free.
    uint32_t ReserveFaceMarks(int32_t n) { return ReserveMarks(faceMarksInUse_, n); }
    uint32_t ReserveVertexMarks(int32_t n) { return ReserveMarks(vertexMarksInUse_, n); }
    // Frees the bits; with clear they are cleared in every record of the
    // list and, with includeHidden, in the records the history keeps hidden.
    void ReleaseFaceMarks(uint32_t bits, bool clear, bool includeHidden);
    void ReleaseVertexMarks(uint32_t bits, bool clear, bool includeHidden);
    uint32_t faceMarksInUse() const { return faceMarksInUse_; }

private:
    static uint32_t ReserveMarks(uint32_t& inUse, int32_t n);

    uint32_t faceMarksInUse_ = kInitialFaceMarks;
    uint32_t vertexMarksInUse_ = kInitialVertexMarks;
    DuRecordPool* facePool_ = nullptr;
    DuRecordPool* vertexPool_ = nullptr;
    int32_t faceRecordSize_ = kFaceRecordBytes;
    int32_t vertexRecordSize_ = kVertexRecordBytes;
    int32_t facesPerBlock_ = kFacesPerBlock;
    int32_t verticesPerBlock_ = kVerticesPerBlock;
    VirtHistory* history_ = nullptr;
    bool historyOwned_ = false;
    int32_t vertexCount_ = 0;
    int32_t vertexList_ = kNoRecord;
    int32_t faceCount_ = 0;
    int32_t faceList_ = kNoRecord;
};

} // namespace vex
