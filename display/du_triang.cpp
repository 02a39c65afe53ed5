#include "display/du_triang.h"

#include <cstring>

#include "display/virt_history.h"
#include "platform/huge_pages.h"
#include "runtime/errors.h"
#include "runtime/memory.h"

namespace vex {

namespace {

constexpr int32_t kRecordAlignment = 4;
constexpr int32_t kMarkBits = 32;
// The last face a face pool can number (links carry index + 1 in 30 bits).
constexpr int32_t kMaxRecordIndex = kMaxLinkFaces - 1;

int32_t AlignRecord(int32_t n) { return (n + kRecordAlignment - 1) / kRecordAlignment * kRecordAlignment; }

// Smallest shift whose power of two reaches n: 1 gives 0, 64 gives 6 and 1000 gives 10, which
// makes blocks of 1024 records.
int32_t Log2Ceil(int32_t n) {
    int32_t shift = 0;
    while ((1 << shift) < n) ++shift;
    return shift;
}

[[noreturn]] void ThrowTooManyRecords() { throw ErrorX("DuTriang", "Too many records"); }

} // namespace

// ---------------------------------------------------------------- DuRecordPool

DuRecordPool::DuRecordPool(int32_t recordSize, int32_t perBlock)
    : recordSize_(static_cast<size_t>(AlignRecord(recordSize))),
      shift_(static_cast<size_t>(Log2Ceil(perBlock > 0 ? perBlock : 1))),
      mask_((size_t{1} << shift_) - 1) {
    assert(recordSize > 0);
}

DuRecordPool::~DuRecordPool() {
    for (char* slab : slabs_) Free(slab);
}

void DuRecordPool::ReserveRecords(int32_t n) {
    // Rounds up to whole blocks: with 128 records per block, 128 records need one entry and 129
    // need two.
    if (n > 0) blocks_.Reserve(((n - 1) >> shift_) + 1);
}

void DuRecordPool::Grow(int32_t n) {
    assert(n == capacity());  // records are taken in number order
    if (n > kMaxRecordIndex) ThrowTooManyRecords();
    size_t blockBytes = recordSize_ << shift_;
    blocks_.Reserve(blocks_.count() + 1);
    // Both pointers start null, so the first block also comes through here. A block never spans
    // two slabs; a tail too short for one stays unused.
    if (static_cast<size_t>(slabEnd_ - slabNext_) < blockBytes) NewSlab(blockBytes);
    blocks_.Append(slabNext_);
    slabNext_ += blockBytes;
}

void DuRecordPool::NewSlab(size_t blockBytes) {
    size_t size = slabBytes_ == 0 ? blockBytes : 2 * slabBytes_;
    if (size < blockBytes) size = blockBytes;
    char* slab;
    slabs_.Reserve(slabs_.count() + 1);
    if (size >= platform::kHugePageBytes) {
        size = size > platform::kHugePageBytes ? size : platform::kHugePageBytes;
        size = (size + platform::kHugePageBytes - 1) / platform::kHugePageBytes * platform::kHugePageBytes;
        slab = static_cast<char*>(platform::AllocHugePages(size));
        if (!slab) throw MemErrorX("DuRecordPool", "huge page allocation failed", static_cast<uint32_t>(size));
        slabBytes_ = blockBytes > platform::kHugePageBytes ? size : platform::kHugePageBytes;
    } else {
        slab = static_cast<char*>(Alloc(size));
        slabBytes_ = size;
    }
    slabs_.Append(slab);
    slabNext_ = slab;
    slabEnd_ = slab + size;
}

// --------------------------------------------------------------------- DuTriang

DuTriang::DuTriang(int32_t extraVertexBytes, int32_t extraFaceBytes, int32_t blockCount) {
    if (extraVertexBytes != kPoolLater) {
        vertexRecordSize_ = AlignRecord(kVertexRecordBytes + extraVertexBytes);
        vertexPool_ = new DuRecordPool(vertexRecordSize_, blockCount);
    }
    if (extraFaceBytes != kPoolLater) {
        faceRecordSize_ = AlignRecord(kFaceRecordBytes + extraFaceBytes);
        facePool_ = new DuRecordPool(faceRecordSize_, 2 * blockCount);
    }
}

DuTriang::~DuTriang() {
    // The history may still look at the records while it goes.
    SetHistory(nullptr, false);
    delete facePool_;
    delete vertexPool_;
}

void DuTriang::Restore(const Array<DuFace*>& faces, const Array<DuVertex*>& vertices) {
    for (DuFace* f : faces) PushFace(f);
    for (DuVertex* x : vertices) PushVertex(x);
}

// Pools made here use verticesPerBlock_ and facesPerBlock_; the constructor's blockCount has no
// effect on them.
void DuTriang::Prepare() {
    if (!vertexPool_) vertexPool_ = new DuRecordPool(vertexRecordSize_, verticesPerBlock_);
    if (!facePool_) facePool_ = new DuRecordPool(faceRecordSize_, facesPerBlock_);
}

int32_t DuTriang::ReserveFaceBytes(int32_t n) {
    assert(!facePool_ && n >= 0);
    // The old record size is the new offset. Starting from 36 bytes, reserving 5 returns 36 and
    // grows the record to 44, which is the next offset.
    int32_t offset = faceRecordSize_;
    faceRecordSize_ = AlignRecord(faceRecordSize_ + n);
    return offset;
}

DuVertex* DuTriang::NewVertex() {
    assert(vertexPool_);
    if (vertexCount_ >= kMaxRecordIndex) ThrowTooManyRecords();
    DuVertex* x = reinterpret_cast<DuVertex*>(vertexPool_->Take(vertexCount_));
    // The slot may have belonged to a popped vertex, so its old contents must be wiped.
    std::memset(x, 0, static_cast<size_t>(vertexRecordSize_));
    x->index = vertexCount_;
    PushVertex(x);
    return x;
}

DuFace* DuTriang::NewFace() {
    assert(facePool_);
    if (faceCount_ >= kMaxRecordIndex) ThrowTooManyRecords();
    DuFace* f = reinterpret_cast<DuFace*>(facePool_->Take(faceCount_));
    std::memset(f, 0, static_cast<size_t>(faceRecordSize_));
    f->index = faceCount_;
    // Zero already means no link, but it is a valid vertex index, so the corners need -1
    // explicitly.
    f->v[0] = f->v[1] = f->v[2] = kNoRecord;
    f->flags = kNewFaceFlags;
    PushFace(f);
    return f;
}

void DuTriang::ReserveRecords(int32_t vertices, int32_t faces) {
    if (vertexPool_) vertexPool_->ReserveRecords(vertices);
    if (facePool_) facePool_->ReserveRecords(faces);
}

int32_t DuTriang::FanSize(DuLink link) const {
    // Every link of the fan is a distinct corner in use.
    int64_t limit = 3 * static_cast<int64_t>(faceCount_);
    int32_t n = 0;
    DuLink x = link;
    do {
        // Three corners per face bound the walk: with 2 faces, the seventh pass throws. Without
        // this, a walk that enters a cycle not containing link would never end.
        if (++n > limit) throw ErrorX("UMF Reader", "File is corrupt");
        x = Step(x);
    } while (x != link);
    return n;
}

void DuTriang::SetHistory(VirtHistory* h, bool owned) {
    // Passing the current history again keeps it alive and only changes who owns it.
    if (historyOwned_ && history_ != h) delete history_;
    history_ = h;
    historyOwned_ = owned && h != nullptr;
}

uint32_t DuTriang::ReserveMarks(uint32_t& inUse, int32_t n) {
    if (n <= 0 || n >= kMarkBits) return 0;
    uint32_t bits = (1u << n) - 1;
    // Takes the lowest free run. With bits 0-3 in use, n = 2 first fits at start 4 and returns
    // 0x30. The bound keeps bit 31 from being handed out.
    for (int32_t start = 0; start <= kMarkBits - 1 - n; ++start, bits <<= 1) {
        if ((inUse & bits) == 0) {
            inUse |= bits;
            return bits;
        }
    }
    return 0;
}

void DuTriang::ReleaseFaceMarks(uint32_t bits, bool clear, bool includeHidden) {
    faceMarksInUse_ &= ~bits;
    // Without clearing, the bits stay set in the records and the next user to reserve them will
    // find them there.
    if (!clear) return;
    for (DuFace* f = faceList(); f; f = NextFace(f)) f->flags &= ~bits;
    // PushFace leaves flags unchanged, so a hidden face returns to the list with any mark it still
    // carries.
    if (!includeHidden || !history_) return;
    if (DuFace* hidden = history_->HiddenFaceList()) {
        for (DuFace* f = hidden; f; f = NextFace(f)) f->flags &= ~bits;
    } else {
        Array<DuFace*> faces;
        history_->CollectHiddenFaces(faces);
        for (DuFace* f : faces) f->flags &= ~bits;
    }
}

void DuTriang::ReleaseVertexMarks(uint32_t bits, bool clear, bool includeHidden) {
    vertexMarksInUse_ &= ~bits;
    if (!clear) return;
    for (DuVertex* x = vertexList(); x; x = NextVertex(x)) x->flags &= ~bits;
    if (!includeHidden || !history_) return;
    // The list is walked in place when there is one; otherwise the history has to gather its
    // hidden vertices into an array.
    if (DuVertex* hidden = history_->HiddenVertexList()) {
        for (DuVertex* x = hidden; x; x = NextVertex(x)) x->flags &= ~bits;
    } else {
        Array<DuVertex*> vertices;
        history_->CollectHiddenVertices(vertices);
        for (DuVertex* x : vertices) x->flags &= ~bits;
    }
}

} // namespace vex
