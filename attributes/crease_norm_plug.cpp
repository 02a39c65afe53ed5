#include "attributes/crease_norm_plug.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "display/du_trans.h"
#include "mesh/umf_compr_common.h"
#include "mesh/umf_history.h"
#include "mesh/umf_mesh_builder.h"
#include "mesh/umf_plug.h"
#include "mesh/umf_record_info.h"
#include "runtime/errors.h"
#include "streams/bitstream.h"

namespace vex {

namespace {

constexpr float kPi = 3.1415927f;
// Degrees to radians as the file's angles are converted: π / 180 in single precision.
constexpr float kDegreeScale = 0.0055555557f;
// A face whose doubled area is at most this has no usable normal.
constexpr float kMinFaceArea = 1.1920929e-07f;
// A face with a corner angle at most this weights its corners alike.
constexpr float kMinCornerAngle = 1e-5f;
// Face records made before the first face; more grow as faces arrive.
constexpr uint32_t kMaxUpFrontFaces = 1u << 21;
// The mask code that brings a new mask.
constexpr int32_t kNewMaskCode = -1;
constexpr int32_t kMaskBits = 32;

float Radians(float degrees) { return degrees * kPi * kDegreeScale; }

// Walk link -> corner reference and back: a walk link (F, e) stands for
// corner next(e), the corner reference (F, k) for corner k.
DuLink CornerOfWalk(DuLink walk) { return WithEdge(walk, LinkCorner(walk)); }
DuLink WalkOfCorner(DuLink corner) { return WithEdge(corner, Prev3(LinkEdge(corner))); }

// No fan of a sound mesh visits more links than there are face corners.
int64_t FanWalkLimit(const DuTriang& t) { return 3 * static_cast<int64_t>(t.faceCount()) + 3; }

void AddScaled(Vector3& sum, const float n[3], float w) {
    sum.x += w * n[0];
    sum.y += w * n[1];
    sum.z += w * n[2];
}

// v when keep, else (0, 0, 0), without a branch: the bits are masked.
Vector3 KeepIf(const Vector3& v, bool keep) {
    const uint32_t mask = 0u - static_cast<uint32_t>(keep);
    auto masked = [mask](float f) {
        uint32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        bits &= mask;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    };
    return Vector3{masked(v.x), masked(v.y), masked(v.z)};
}

Vector3 UnitOrX(const Vector3& v) {
    float q = v.x * v.x + v.y * v.y + v.z * v.z;
    if (q == 0.0f) return Vector3{1.0f, 0.0f, 0.0f};
    float s = std::sqrt(1.0f / (q + kTiny));
    return Vector3{v.x * s, v.y * s, v.z * s};
}

} // namespace

// ---------------------------------------------------------------- creaser

UMFVertexMark::UMFVertexMark(DuTriang& t, bool clearAll) : t_(t), clearAll_(clearAll), bit_(t.ReserveVertexMarks(1)) {
    if (bit_ == 0) throw ErrorX(kCreaseNormWhere, "No free vertex marks");
}

UMFVertexMark::~UMFVertexMark() { t_.ReleaseVertexMarks(bit_, clearAll_, false); }


UMFCreaser::~UMFCreaser() { delete normalTable_; }

void UMFCreaser::Init(const Array<Vector3>* positions, CreaseNormalSet* set, DuTriang* triangulation, float mergeAngle) {
    assert(set && triangulation);
    positions_ = positions;
    set_ = set;
    triangulation_ = triangulation;
    cornerNormalOffset_ = set->cornerNormalOffset;
    faceRecordOffset_ =
        triangulation->HasFacePool() ? 0 : triangulation->ReserveFaceBytes(static_cast<int32_t>(sizeof(UMFCreaseFaceRecord)));
    faceRecords_.SetCount(0);
    entryKeys_.SetCount(0);
    keySlots_.SetCount(0);
    keyBits_ = 0;
    keyCount_ = 0;
    delete normalTable_;
    normalTable_ = nullptr;
    normalTable_ = new NormalTable(set->normals, mergeAngle);
}

void UMFCreaser::ReserveFaces(uint32_t n) {
    if (faceRecordOffset_ == 0) faceRecords_.Reserve(static_cast<int32_t>(std::min(n, kMaxUpFrontFaces)));
}

void UMFCreaser::SizeFaceRecords() {
    if (faceRecordOffset_ != 0) return;
    faceRecords_.Reserve(triangulation_->faceCount());
    faceRecords_.SetCount(triangulation_->faceCount());
}

uint32_t UMFCreaser::LookUpIndex(const Vector3& normal, uint32_t key) {
    uint32_t idx = FindKey(key);
    if (idx != kNoIndex) return idx;
    const Array<Vector3>& normals = normalTable_->normals();
    const float scale = normalTable_->scale();
    idx = static_cast<uint32_t>(normalTable_->LookupKey(key, normal));
    // Every entry is the first normal of its key: its key names it.
    for (int32_t i = entryKeys_.count(); i < normals.count(); ++i) entryKeys_.Append(NormalTable::KeyOf(normals[i], scale));
    InsertKey(key, idx);
    return idx;
}

// The key cache: open addressing over a power-of-two table of words
// (key + 1) << 32 | index, 0 for a free place, at most half full. A key's
// index never changes once the table has it, so the cache answers for the
// normal table whenever it knows the key.
uint32_t UMFCreaser::FindKey(uint32_t key) const {
    if (keySlots_.count() == 0) return kNoIndex;
    const uint64_t* slots = keySlots_.data();
    const uint32_t mask = static_cast<uint32_t>(keySlots_.count() - 1);
    const uint64_t tag = static_cast<uint64_t>(key) + 1;
    for (uint32_t h = KeySlot(key);; h = (h + 1) & mask) {
        uint64_t slot = slots[h];
        if (slot == 0) return kNoIndex;
        if ((slot >> 32) == tag) return static_cast<uint32_t>(slot);
    }
}

void UMFCreaser::InsertKey(uint32_t key, uint32_t index) {
    if (2 * (keyCount_ + 1) > keySlots_.count()) GrowKeys();
    uint64_t* slots = keySlots_.data();
    const uint32_t mask = static_cast<uint32_t>(keySlots_.count() - 1);
    uint32_t h = KeySlot(key);
    while (slots[h] != 0) h = (h + 1) & mask;
    slots[h] = ((static_cast<uint64_t>(key) + 1) << 32) | index;
    ++keyCount_;
}

void UMFCreaser::GrowKeys() {
    Array<uint64_t> old;
    old.CopyFrom(keySlots_.data(), keySlots_.count());
    keyBits_ = keySlots_.count() == 0 ? kMinKeyBits : keyBits_ + 1;
    if (keyBits_ > kKeyHashBits - 2) ThrowFileCorrupt();
    int32_t size = 1 << keyBits_;
    keySlots_.Reserve(size);
    keySlots_.SetCount(size);
    std::memset(keySlots_.data(), 0, sizeof(uint64_t) * static_cast<size_t>(size));
    keyCount_ = 0;
    for (uint64_t slot : old)
        if (slot != 0) InsertKey(static_cast<uint32_t>((slot >> 32) - 1), static_cast<uint32_t>(slot));
}

void UMFCreaser::ComputeFace(const DuFace* face) {
    UMFCreaseFaceRecord& r = *RecordOf(face);
    const Array<Vector3>& pos = *positions_;
    // A corner without a position (data of a broken body) leaves the face
    // out like a degenerate one.
    for (int32_t k = 0; k < 3; ++k) {
        if (face->v[k] < 0 || face->v[k] >= pos.count()) {
            r = UMFCreaseFaceRecord{{0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 0.0f}};
            return;
        }
    }
    const Vector3& p0 = pos[face->v[0]];
    const Vector3& p1 = pos[face->v[1]];
    const Vector3& p2 = pos[face->v[2]];
    float a[3] = {p1.x - p0.x, p1.y - p0.y, p1.z - p0.z};
    float b[3] = {p2.x - p0.x, p2.y - p0.y, p2.z - p0.z};
    float n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    float d = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    if (len <= kMinFaceArea) {
        r = UMFCreaseFaceRecord{{0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 0.0f}};
        return;
    }
    float bb = b[0] * b[0] + b[1] * b[1] + b[2] * b[2];
    float angle0 = Atan2(len, d);
    float angle2 = Atan2(len, bb - d);
    float angle1 = kPi - angle0 - angle2;
    // Negated so that NaN angles take the even weights too.
    if (!(std::min(angle0, std::min(angle1, angle2)) > kMinCornerAngle)) {
        r.w[0] = r.w[1] = r.w[2] = 1.0f;
    } else {
        r.w[0] = angle0;
        r.w[1] = angle1;
        r.w[2] = angle2;
    }
    float s = 1.0f / (len + kTiny);
    for (int32_t i = 0; i < 3; ++i) r.n[i] = n[i] * s;
}

template <class Smooth>
void UMFCreaser::CreaseWith(DuLink corner, Smooth&& smooth) {
    const DuFaceTable faces = triangulation_->Faces();
    // The members the steps read, in locals: the stores into the buffers
    // below could otherwise alias them and have them loaded again per step.
    const FaceView view = View();
    const int32_t newer = walkFaceLimit_;

    // The walk and its groups go into raw buffers with room checked once
    // per step (a fan has at most as many groups as links, plus the closing
    // start); the group being summed stays in registers until the next one
    // begins.
    int32_t room = walk_.capacity() < kWalkRoom ? kWalkRoom : walk_.capacity();
    DuLink* walk = nullptr;
    uint32_t** walkWords = nullptr;
    Vector3* normals = nullptr;
    DuLink* starts = nullptr;
    int32_t* firsts = nullptr;
    DuLink* farEnds = nullptr;
    auto makeRoom = [&](int32_t n) {
        walk_.SetCount(n);
        walkWords_.SetCount(n);
        groupNormals_.SetCount(n);
        groupStarts_.SetCount(n + 1);
        groupFirst_.SetCount(n + 1);
        farEnds_.SetCount(n);
        walk = walk_.data();
        walkWords = walkWords_.data();
        normals = groupNormals_.data();
        starts = groupStarts_.data();
        firsts = groupFirst_.data();
        farEnds = farEnds_.data();
    };
    makeRoom(room);
    int32_t n = 0;
    int32_t groups = 0;
    int32_t far = 0;

    const DuLink S = WalkOfCorner(corner);
    const DuFace* F0 = faces[S];
    const UMFCreaseFaceRecord& r0 = view.Record(F0);
    Vector3 sum{0.0f, 0.0f, 0.0f};
    AddScaled(sum, r0.n, r0.w[LinkCorner(S)]);
    starts[0] = S;
    firsts[0] = 0;
    walk[n] = S;
    walkWords[n] = view.Word(F0, LinkCorner(S));
    ++n;

    // The walk's corners all belong to its vertex in a sound mesh.
    const int32_t vertex = F0->v[LinkCorner(S)];
    bool foreign = false;
    // Steps from an older face into one of the record's faces.
    bool pOlder = LinkFaceIndex(S) < newer;
    int64_t limit = FanWalkLimit(*triangulation_);
    DuLink p = S;
    const DuFace* P = F0;
    const UMFCreaseFaceRecord* rp = &r0;
    DuLink y = P->link[Prev3(LinkEdge(p))];
    while (y != S) {
        if (--limit < 0) ThrowFileCorrupt();
        if (n == room) {
            room *= 2;
            makeRoom(room);
        }
        const DuFace* X = faces[y];
        const UMFCreaseFaceRecord& rx = view.Record(X);
        const int32_t k = LinkCorner(y);
        // The step crossed a reciprocal edge when X answers with the link
        // through which the walk left P. Both tests are cheap and the
        // outcome is as good as random: no branch on it.
        const bool joins = static_cast<bool>(static_cast<int>(X->link[LinkEdge(y)] == EdgeLink(p)) &
                                              static_cast<int>(smooth(P, *rp, X, rx)));
        const bool yOlder = LinkFaceIndex(y) < newer;
        if (pOlder && !yOlder) farEnds[far++] = p;
        pOlder = yOlder;
        // The group so far is stored and the next one's start written ahead
        // (groups < n here, and starts has room + 1 entries); a crease keeps
        // them and begins a new sum.
        normals[groups] = sum;
        starts[groups + 1] = y;
        firsts[groups + 1] = n;
        groups += !joins;
        sum = KeepIf(sum, joins);
        AddScaled(sum, rx.n, rx.w[k]);
        foreign |= X->v[k] != vertex;
        uint32_t* word = view.Word(X, k);
        view.PrefetchEntry(*word);
        walk[n] = y;
        walkWords[n] = word;
        ++n;
        p = y;
        P = X;
        rp = &rx;
        y = X->link[Prev3(LinkEdge(y))];
    }
    normals[groups++] = sum;
    walkForeign_ = foreign;
    if (pOlder && LinkFaceIndex(S) >= newer) farEnds[far++] = p;

    // Wrap-around: the last group continues into the first one.
    if (groups >= 2 && F0->link[LinkEdge(S)] == EdgeLink(p) && smooth(P, *rp, F0, r0)) {
        Vector3& first = normals[0];
        const Vector3& last = normals[groups - 1];
        first.x += last.x;
        first.y += last.y;
        first.z += last.z;
        --groups;
        starts[0] = starts[groups];
        // The first group now begins a turn early, at the last group's start;
        // that start, kept as the last entry, closes the list.
        firsts[0] = firsts[groups] - n;
    } else {
        starts[groups] = starts[0];
        firsts[groups] = n;
    }
    walk_.SetCount(n);
    walkWords_.SetCount(n);
    groupNormals_.SetCount(groups);
    groupStarts_.SetCount(groups + 1);
    groupFirst_.SetCount(groups + 1);
    farEnds_.SetCount(far);
    FinishGroups();
}

void UMFCreaser::FinishGroups() {
    for (Vector3& g : groupNormals_) g = UnitOrX(g);
}

template <class Visit>
void UMFCreaser::ForEachInGroup(int32_t g, Visit&& visit) const {
    int32_t n = walk_.count();
    for (int32_t i = groupFirst_[g]; i < groupFirst_[g + 1]; ++i) visit(i < 0 ? i + n : i);
}

void UMFAngleCreaser::Crease(DuLink corner) {
    const float threshold = threshold_;
    CreaseWith(corner, [threshold](const DuFace*, const UMFCreaseFaceRecord& p, const DuFace*, const UMFCreaseFaceRecord& x) {
        return p.n[0] * x.n[0] + p.n[1] * x.n[1] + p.n[2] * x.n[2] >= threshold;
    });
}

void UMFSmoothGroupCreaser::Crease(DuLink corner) {
    const int32_t offset = maskOffset_;
    CreaseWith(corner, [offset](const DuFace* p, const UMFCreaseFaceRecord&, const DuFace* x, const UMFCreaseFaceRecord&) {
        auto mask = [offset](const DuFace* f) {
            return *reinterpret_cast<const uint32_t*>(reinterpret_cast<const char*>(f) + offset);
        };
        return (mask(p) & mask(x)) != 0;
    });
}

void UMFCreaser::AssignVertex(DuLink corner) {
    Crease(corner);
    uint32_t* const* words = walkWords_.data();
    for (int32_t g = 0; g < groupNormals_.count(); ++g) {
        uint32_t idx = static_cast<uint32_t>(normalTable_->Lookup(groupNormals_[g]));
        ForEachInGroup(g, [&](int32_t i) { *words[i] = idx; });
    }
}

void UMFCreaser::UpdateVertex(Array<uint32_t>& words, DuLink corner, int32_t faceLimit) {
    walkFaceLimit_ = faceLimit;
    Crease(corner);
    walkFaceLimit_ = kNoFaceLimit;
    const DuLink* walk = walk_.data();
    uint32_t* const* slots = walkWords_.data();
    const int32_t n = walk_.count();
    bool haveFirst = false, changed = false, allSame = true;
    uint32_t first = 0;
    // At most one run and one write per walk link: room is made once and
    // filled through plain pointers.
    arcLinks_.SetCount(n);
    arcValues_.SetCount(n);
    arcOld_.SetCount(n);
    DuLink* arcLinks = arcLinks_.data();
    uint32_t* arcValues = arcValues_.data();
    uint32_t* arcOld = arcOld_.data();
    int32_t arcs = 0;
    const int32_t writesBefore = writes_.count();
    writes_.Reserve(writesBefore + n);
    writes_.SetCount(writesBefore + n);
    CornerWrite* writes = writes_.data() + writesBefore;
    int32_t written = 0;
    // Every group's key first, with its place in the key cache fetched, so
    // that the lookups of a fan wait for memory together.
    const int32_t groups = groupNormals_.count();
    groupKeys_.SetCount(groups);
    uint32_t* keys = groupKeys_.data();
    const Vector3* normals = groupNormals_.data();
    const int32_t* firsts = groupFirst_.data();
    const float scale = normalTable_->scale();
    for (int32_t g = 0; g < groups; ++g) {
        keys[g] = NormalTable::KeyOf(normals[g], scale);
        PrefetchKey(keys[g]);
    }
    for (int32_t g = 0; g < groups; ++g) {
        const int32_t from = firsts[g], to = firsts[g + 1];
        // What an older corner of the group holds is most often the answer.
        uint32_t hint = UINT32_MAX;
        for (int32_t i = from; i < to; ++i) {
            int32_t j = i < 0 ? i + n : i;
            if (LinkFaceIndex(walk[j]) < faceLimit) {
                hint = *slots[j];
                break;
            }
        }
        const uint32_t idx = IndexOf(normals[g], keys[g], hint);
        bool open = false;
        uint32_t runOld = 0;
        for (int32_t i = from; i < to; ++i) {
            int32_t j = i < 0 ? i + n : i;
            uint32_t* slot = slots[j];
            if (LinkFaceIndex(walk[j]) >= faceLimit) {
                SetWord(slot, idx);
                continue;
            }
            uint32_t old = *slot;
            if (open && runOld != old) {
                arcValues[arcs] = idx;
                arcOld[arcs++] = runOld;
                open = false;
            }
            if (!open) {
                open = true;
                arcLinks[arcs] = walk[j];
                runOld = old;
            }
            if (!haveFirst) {
                haveFirst = true;
                first = old;
            }
            changed |= old != idx;
            allSame &= old == first;
            writes[written++] = CornerWrite{slot, idx};
        }
        if (open) {
            arcValues[arcs] = idx;
            arcOld[arcs++] = runOld;
        }
    }
    arcLinks_.SetCount(arcs);
    arcValues_.SetCount(arcs);
    arcOld_.SetCount(arcs);
    if (!changed) {
        writes_.SetCount(writesBefore);
        return;
    }
    writes_.SetCount(writesBefore + written);
    writesForeign_ |= walkForeign_;
    // Each entry's value words trade places with the words of their arcs'
    // first corners once the list is applied (ApplyWrites).
    if (allSame && arcs == 1) {
        swaps_.Append(ValueSwap{words.count(), arcOld[0]});
        words.Append(arcValues[0]);
        words.Append(arcLinks[0]);
        return;
    }
    int32_t at = words.count();
    words.Reserve(at + 1 + 2 * arcs);
    words.SetCount(at + 1 + 2 * arcs);
    uint32_t* out = words.data() + at;
    *out++ = static_cast<uint32_t>(-arcs);
    for (int32_t j = 0; j < arcs; ++j) {
        *out++ = arcLinks[j];
        *out++ = arcValues[j];
        swaps_.Append(ValueSwap{at + 2 + 2 * j, arcOld[j]});
    }
}

// The update list the walks just wrote, applied as the history would replay
// it for the first time: every older corner of an entry's fan takes its
// group's index and each value word of the list the word its arc's first
// corner held. The walks know every corner already, so no fan is walked
// again. A corner named twice is refused, as a first replay refuses it.
void UMFCreaser::ApplyWrites(Array<uint32_t>& words, int32_t start) {
    const int32_t faceCount = triangulation_->faceCount();
    for (int32_t i = start + 1; i < words.count();) {
        int32_t head = static_cast<int32_t>(words[i]);
        int32_t arcs = head >= 0 ? 1 : -head;
        int32_t link = i + 1;
        for (int32_t j = 0; j < arcs; ++j, link += 2) {
            DuLink L = words[link];
            if (L == kNoLink || LinkEdge(L) == 3 || LinkFaceIndex(L) >= faceCount) ThrowFileCorrupt();
        }
        i += head >= 0 ? 2 : 1 + 2 * arcs;
    }
    // Walks of distinct vertices whose corners are all their own name each
    // corner once: the set is only needed after a walk met another's corner.
    if (writesForeign_ && !EachCornerOnce()) ThrowFileCorrupt();
    for (const CornerWrite& w : writes_)
        if (*w.slot != w.value) SetWord(w.slot, w.value);
    for (const ValueSwap& v : swaps_) words[v.index] = v.old;
}

bool UMFCreaser::EachCornerOnce() {
    const int32_t n = writes_.count();
    int32_t size = kMinCornerTable;
    while (size < 2 * n) size *= 2;
    if (cornerTable_.count() < size) {
        cornerTable_.SetCount(size);
        std::memset(cornerTable_.data(), 0, sizeof(uint32_t*) * static_cast<size_t>(size));
    }
    const uintptr_t mask = static_cast<uintptr_t>(cornerTable_.count() - 1);
    uint32_t** table = cornerTable_.data();
    cornerTableUsed_.SetCount(0);
    bool once = true;
    for (int32_t i = 0; i < n && once; ++i) {
        uint32_t* word = writes_[i].slot;
        uintptr_t x = reinterpret_cast<uintptr_t>(word) >> 2;
        uintptr_t h = (x ^ (x >> 7) ^ (x >> 15)) & mask;
        while (table[h] && table[h] != word) h = (h + 1) & mask;
        if (table[h]) {
            once = false;
        } else {
            table[h] = word;
            cornerTableUsed_.Append(static_cast<int32_t>(h));
        }
    }
    for (int32_t h : cornerTableUsed_) table[h] = nullptr;
    return once;
}

void UMFCreaser::ComputeAll() {
    DuTriang& t = *triangulation_;
    SizeFaceRecords();
    for (DuFace* f = t.faceList(); f; f = t.NextFace(f)) ComputeFace(f);
    UMFVertexMark mark(t, true);
    for (DuFace* f = t.faceList(); f; f = t.NextFace(f)) {
        for (int32_t k = 0; k < 3; ++k)
            if (mark.Mark(f->v[k])) AssignVertex(MakeLink(f->index, k));
    }
}

// A face spliced into a fan between two older faces G and H takes over G's
// slot: the vertex at the other end of the edge G shares with H, G.v[e] for
// the walk link (G, e), then steps from H into G without an answer. Such a
// vertex need not be W's neighbour; it is refreshed too. In a manifold
// record it is the new face's third vertex, pending already.
// The walk notes these steps, older face to one of the record's, as it goes.
void UMFCreaser::PendFarEnds(const DuFaceTable& faces, UMFVertexMark& mark) {
    for (DuLink y : farEnds_)
        if (mark.Mark(faces[y]->v[LinkEdge(y)])) pending_.Append(y);
}

void UMFCreaser::PrefetchFace(const DuFaceTable& faces, DuLink link) const {
    const char* f = reinterpret_cast<const char*>(faces[link]);
    __builtin_prefetch(f);
    __builtin_prefetch(f + triangulation_->faceRecordSize() - 1);
}

// The walks of the pending vertices' fans side by side, one step of each
// per round and each fan from both ends at once: the faces they miss arrive
// together instead of one after the other, and the walks that follow find
// them in the cache. Only fetches: a link that leads nowhere ends its fan,
// the two ends stop where they meet, and the rounds are capped.
void UMFCreaser::FetchFans(const DuFaceTable& faces, const DuLink* corners, int32_t count) const {
    DuLink start[kFetchedFans];
    DuLink ahead[kFetchedFans];
    DuLink behind[kFetchedFans];
    const int32_t fans = std::min(count, kFetchedFans);
    const uint32_t faceCount = static_cast<uint32_t>(triangulation_->faceCount());
    const int32_t tail = triangulation_->faceRecordSize() - 1;
    auto valid = [faceCount](DuLink y) { return static_cast<uint32_t>(LinkFaceIndex(y)) < faceCount; };
    // The link before y in its fan, read from y's slot (no answer: none).
    auto before = [&](const DuFace* Y, DuLink y) {
        DuLink slot = Y->link[LinkEdge(y)];
        if (!valid(slot) || LinkEdge(slot) == 3) return kNoLink;
        return WithEdge(slot, Next3(LinkEdge(slot)));
    };
    for (int32_t i = 0; i < fans; ++i) {
        start[i] = ahead[i] = WalkOfCorner(corners[i]);
        behind[i] = before(faces[start[i]], start[i]);
    }
    bool active = fans > 0;
    for (int32_t round = 0; active && round < kFetchRounds; ++round) {
        active = false;
        for (int32_t i = 0; i < fans; ++i) {
            DuLink f = ahead[i];
            if (f == kNoLink) continue;
            const DuFace* X = faces[f];
            __builtin_prefetch(reinterpret_cast<const char*>(X) + tail);
            DuLink next = X->link[Prev3(LinkEdge(f))];
            DuLink b = behind[i];
            DuLink prev = kNoLink;
            if (b != kNoLink && b != f) {
                const DuFace* Y = faces[b];
                __builtin_prefetch(reinterpret_cast<const char*>(Y) + tail);
                prev = before(Y, b);
            }
            // Both ends at one link: that link is the last to fetch.
            const bool ends = b == f || next == b || next == start[i] || !valid(next);
            ahead[i] = ends ? kNoLink : next;
            behind[i] = ends || prev == start[i] || !valid(prev) ? kNoLink : prev;
            active |= !ends;
        }
    }
}

bool UMFCreaser::UpdateAfterRecord(Array<uint32_t>& words, DuLink link, int32_t faceLimit, UMFHistory* history,
                                   const DuLink* alsoCorners, int32_t alsoCount) {
    DuTriang& t = *triangulation_;
    const DuFaceTable faces = t.Faces();
    SizeFaceRecords();
    int64_t limit = FanWalkLimit(t);
    DuLink x = link;
    const Array<Vector3>& pos = *positions_;
    do {
        if (--limit < 0) ThrowFileCorrupt();
        DuFace* F = faces[x];
        // The faces beyond W's fan (across the edges opposite W) start the
        // neighbours' fans: fetched now, they arrive while W is creased.
        DuLink outer = F->link[Next3(LinkEdge(x))];
        if (outer != kNoLink) PrefetchFace(faces, outer);
        // The positions of W's neighbours, all asked for before the first
        // face needs them.
        int32_t far = F->v[LinkEdge(x)];
        if (far >= 0 && far < pos.count()) __builtin_prefetch(&pos[far]);
        // And their records, whose marks the refresh sets.
        if (far >= 0 && far < t.vertexCount()) __builtin_prefetch(t.Vertex(far), 1);
        x = F->link[Prev3(LinkEdge(x))];
    } while (x != link);
    do {
        DuFace* F = faces[x];
        ComputeFace(F);
        x = F->link[Prev3(LinkEdge(x))];
    } while (x != link);

    int32_t start = words.count();
    words.Append(0);
    writes_.SetCount(0);
    writesForeign_ = false;
    swaps_.SetCount(0);
    UpdateVertex(words, CornerOfWalk(link), faceLimit);

    // The neighbours of W: the other two corners of every face of its fan.
    UMFVertexMark mark(t, false);
    pending_.SetCount(0);
    // W is done: marked, so that no walk pends it again.
    const int32_t w = faces[link]->v[LinkCorner(link)];
    mark.Mark(w);
    x = link;
    do {
        const DuFace* F = faces[x];
        int32_t e = LinkEdge(x);
        if (mark.Mark(F->v[e])) pending_.Append(WithEdge(x, e));
        if (mark.Mark(F->v[Prev3(e)])) pending_.Append(WithEdge(x, Prev3(e)));
        x = F->link[Prev3(e)];
    } while (x != link);
    for (int32_t i = 0; i < alsoCount; ++i) {
        DuLink c = alsoCorners[i];
        if (c != kNoLink && mark.Mark(faces[c]->v[LinkEdge(c)])) pending_.Append(c);
    }
    FetchFans(faces, pending_.data(), pending_.count());
    // W's fan went first; the walks of its neighbours add the vertices
    // whose steps into this record's faces they find (see PendFarEnds).
    PendFarEnds(faces, mark);
    // Marks stay until every pending vertex is done, so that none is pended twice.
    auto clearMarks = [&] {
        mark.Clear(w);
        for (DuLink c : pending_) mark.Clear(faces[c]->v[LinkEdge(c)]);
    };
    try {
        for (int32_t i = 0; i < pending_.count(); ++i) {
            UpdateVertex(words, pending_[i], faceLimit);
            PendFarEnds(faces, mark);
        }
    } catch (...) {
        clearMarks();
        throw;
    }
    clearMarks();

    words[start] = static_cast<uint32_t>(words.count() - start - 1);
    if (words[start] == 0) return false;
    if (!history || !history->HasNormalData()) ThrowFileCorrupt();
    ApplyWrites(words, start);
    return true;
}

// ---------------------------------------------------------------- plug

UMFICreaseNormPlug::~UMFICreaseNormPlug() {
    delete creaser_;
    DropSet();
}

void UMFICreaseNormPlug::DropSet() {
    // A set the output unit never received is still the plug's.
    if (setOwned_) delete set_;
    set_ = nullptr;
    setOwned_ = false;
}

void UMFICreaseNormPlug::ReadHeader(BitStream& bits, UMFMeshBuilder& builder, const UMFMeshCounts& counts) {
    int32_t type = static_cast<int32_t>(bits.ReadBits(kTypeBits));
    if (type > kExplicitNormals) throw ErrorX(kUnknownWhere, kUnknownNormalsError);
    delete creaser_;
    creaser_ = nullptr;
    DropSet();
    maskTable_.SetCount(0);
    normalType_ = type;
    set_ = new CreaseNormalSet();
    setOwned_ = true;
    DuTriang* t = builder.mesh();

    float mergeAngle = CreaseNormalSet::kDefaultMergeAngle;
    switch (type) {
    case kAngleNormals: {
        mergeAngle = bits.ReadFloat();
        float creaseAngle = bits.ReadFloat();
        set_->mergeAngle = mergeAngle;
        set_->creaseAngle = creaseAngle;
        set_->Attach(t);
        creaser_ = new UMFAngleCreaser(std::cos(Radians(creaseAngle)));
        break;
    }
    case kSmoothGroupNormals:
        mergeAngle = bits.ReadFloat();
        maskDecoder_.FixLo(kNewMaskCode);
        maskDecoder_.ReadHeader(bits);
        set_->mergeAngle = mergeAngle;
        set_->UseSmoothingGroups();
        set_->Attach(t);
        maskOffset_ = set_->smoothingGroupOffset;
        creaser_ = new UMFSmoothGroupCreaser(maskOffset_);
        break;
    default:
        set_->Attach(t);
        cornerOffset_ = set_->cornerNormalOffset;
        break;
    }
    // Corner words are reserved before the face records are laid out.
    if (set_->cornerNormalOffset == 0 || (type == kSmoothGroupNormals && maskOffset_ == 0))
        throw ErrorX(kCreaseNormWhere, "No room for corner normals");
    if (creaser_) {
        static const Array<Vector3> kNoPositions;
        creaser_->Init(output_ ? &output_->positions : &kNoPositions, set_, t, Radians(mergeAngle));
        creaser_->ReserveFaces(counts.UpFrontFaces());
    }
}

void UMFICreaseNormPlug::ReadFace(BitStream& bits, UMFMeshBuilder& builder, DuFace* face) {
    if (!set_) ThrowFileCorrupt();
    UMFMeshEditor& editor = builder.editor();
    if (normalType_ == kSmoothGroupNormals) {
        int32_t s = maskDecoder_.Decode(bits);
        uint32_t mask;
        if (s == kNewMaskCode) {
            mask = bits.ReadBits(kMaskBits);
            maskTable_.Append(mask);
        } else {
            if (s >= maskTable_.count()) throw ErrorX(kCreaseNormWhere, kSmoothingCodeError);
            mask = maskTable_[s];
        }
        editor.SetWord(&set_->SmoothingGroup(face), mask);
    } else if (normalType_ == kExplicitNormals) {
        uint32_t* corners = reinterpret_cast<uint32_t*>(set_->CornerNormals(face));
        for (int32_t k = 0; k < 3; ++k) editor.SetWord(&corners[k], static_cast<uint32_t>(ReadNormalIndex(bits)));
    }
}

int32_t UMFICreaseNormPlug::ReadNormalIndex(BitStream& bits) {
    Array<Vector3>& normals = set_->normals;
    int32_t n = normals.count();
    if (n == INT32_MAX) ThrowFileCorrupt();
    int32_t i = ReadIndex(bits, n + 1);
    if (i == n) {
        Vector3 v;
        v.x = bits.ReadFloat();
        v.y = bits.ReadFloat();
        v.z = bits.ReadFloat();
        normals.Append(v);
    }
    return i;
}

void UMFICreaseNormPlug::EndBaseMesh(BitStream&, UMFMeshBuilder& builder, const UMFMeshCounts&) {
    if (!set_ || !setOwned_) ThrowFileCorrupt();
    if (UMFHistory* h = builder.history()) h->SetNormalData(set_->cornerNormalOffset);
    if (creaser_) creaser_->ComputeAll();
    if (output_) {
        output_->SetCreaseNormals(set_);
        setOwned_ = false;
    }
}

void UMFICreaseNormPlug::ReadRecord(BitStream& bits, UMFMeshBuilder& builder, UMFRecordInfo& info) {
    UMFIPlug::ReadRecord(bits, builder, info);
    if (!set_) ThrowFileCorrupt();
    int32_t faceLimit = builder.faceCount() - info.newFaces.count();
    if (normalType_ == kExplicitNormals) {
        ReadExplicitList(bits, builder, info);
        return;
    }
    DuLink link = builder.CornerEntry(info.W->index);
    info.updateList.SetCount(0);
    if (link == kNoLink) {
        info.updateListPresent = false;
        return;
    }
    creaser_->SetEditor(&builder.editor());
    // Besides W and its neighbours: V, whose fan may lose faces without a
    // face joining it to W, and the far ends of the cut's two edges, whose
    // steps across them no longer answer back. Any link of V's fan will do:
    // the entry as it stands saves normalising it.
    DuLink also[3] = {kNoLink, kNoLink, kNoLink};
    if (info.V) {
        DuLink v = builder.CornerEntry(info.V->index);
        if (v != kNoLink && builder.mesh()->VertexAt(v) != info.V->index) v = builder.Corner(info.V);
        if (v != kNoLink) also[0] = WithEdge(v, LinkCorner(v));
    }
    // The slot (G, s) is crossed by the fan of G.v[prev(s)]; the edge's other end is G.v[next(s)].
    if (info.A != kNoLink) also[1] = WithEdge(info.A, Next3(LinkEdge(info.A)));
    if (info.B != kNoLink) also[2] = WithEdge(info.B, Next3(LinkEdge(info.B)));
    info.updateListPresent = creaser_->UpdateAfterRecord(info.updateList, link, faceLimit, builder.history(), also, 3);
    if (!info.updateListPresent) info.updateList.SetCount(0);
}

void UMFICreaseNormPlug::ReadExplicitList(BitStream& bits, UMFMeshBuilder& builder, UMFRecordInfo& info) {
    Array<uint32_t>& words = info.updateList;
    words.SetCount(0);
    info.updateListPresent = bits.ReadBits(1) != 0;
    if (!info.updateListPresent) return;
    int32_t faceLimit = builder.faceCount() - info.newFaces.count();
    words.Append(0);
    if (bits.ReadBits(1)) ReadVertexEntry(bits, builder, info.W->index, words);
    const Array<DuVertex*>& ring = info.WRing();
    int32_t r = ring.count();
    int32_t m = ReadIndex(bits, r);
    for (int32_t i = 0; i < m; ++i) {
        int32_t j = ReadIndex(bits, r);
        ReadVertexEntry(bits, builder, ring[j]->index, words);
    }
    words[0] = static_cast<uint32_t>(words.count() - 1);
    UMFHistory* h = builder.history();
    if (!h) ThrowFileCorrupt();
    h->ApplyNewUpdateList(words, 0, faceLimit);
}

void UMFICreaseNormPlug::ReadVertexEntry(BitStream& bits, UMFMeshBuilder& builder, int32_t vertex, Array<uint32_t>& words) {
    DuLink c = builder.Corner(vertex);
    if (c == kNoLink) ThrowFileCorrupt();
    if (bits.ReadBits(1)) {
        uint32_t v = static_cast<uint32_t>(ReadNormalIndex(bits));
        words.Append(v);
        words.Append(c);
        return;
    }
    int32_t n = builder.FanSize(c);
    int32_t k = ReadIndex(bits, n);
    // Fewer than two arcs is no arc entry; a count of 0 would even read as
    // the head of a whole-fan entry.
    if (k < 2) ThrowFileCorrupt();
    words.Append(static_cast<uint32_t>(-k));
    for (int32_t i = 0; i < k; ++i) {
        int32_t s = ReadIndex(bits, n);
        uint32_t v = static_cast<uint32_t>(ReadNormalIndex(bits));
        c = builder.mesh()->Step(c, s);
        words.Append(c);
        words.Append(v);
    }
}

void UMFCreaseNormFactory::Install(RFIUMFPlug& umfPlug, DuTrans* outputUnit) {
    auto* plug = new UMFICreaseNormPlug();
    plug->SetOutput(outputUnit);
    umfPlug.plugTable().Register(kPlugNameCreaseNorm, plug, true);
}

} // namespace vex
