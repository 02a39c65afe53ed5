#include "mesh/umf_mesh_builder.h"

#include "mesh/int_decoders.h"
#include "mesh/umf_history.h"
#include "mesh/umf_plugs.h"
#include "runtime/errors.h"

namespace vex {

namespace {

// The mesh reader's container: pools made after the plugs' reservations.
constexpr int32_t kReaderBlockCount = 1000;
constexpr int32_t kMaxRecords = kMaxLinkFaces - 1;

constexpr const char* kDegenerateTriangle = "Bad UMF base mesh: degenerate triangle";
constexpr const char* kBadConnectivity = "Bad UMF connectivity";
constexpr const char* kIllegalLoop = "Illegal loop in UMF base mesh";
constexpr const char* kBowtie = "Bowtie in UMF base mesh";

// The argument is 64 bits wide so that a doubled count cannot wrap: 2 * 3,000,000,000 clamps to
// the limit, where 32 bits would leave 1,705,032,704.
int32_t ClampRecords(uint64_t n) { return n > static_cast<uint64_t>(kMaxRecords) ? kMaxRecords : static_cast<int32_t>(n); }

// Releases reserved face marks (clearing them) when it goes out of scope.
class FaceMarkGuard {
public:
    FaceMarkGuard(DuTriang& mesh, uint32_t marks) : mesh_(mesh), marks_(marks) {}
    // Runs on the throwing exits of ValidateFans too, so a rejected mesh does not keep the marks
    // reserved.
    ~FaceMarkGuard() { mesh_.ReleaseFaceMarks(marks_, true, false); }

private:
    DuTriang& mesh_;
    uint32_t marks_;
};

} // namespace

// editor_ is initialised from mesh_, so mesh_ has to stay declared before it in the class.
UMFMeshBuilder::UMFMeshBuilder()
    : mesh_(new DuTriang(DuTriang::kPoolLater, DuTriang::kPoolLater, kReaderBlockCount)),
      meshOwned_(true),
      vertexLimit_(kMaxRecords),
      faceLimit_(kMaxRecords),
      editor_(mesh_) {}

UMFMeshBuilder::~UMFMeshBuilder() {
    if (meshOwned_) delete mesh_;
}

UMFHistory* UMFMeshBuilder::CreateHistory() {
    history_ = new UMFHistory(mesh_, true, true);
    return history_;
}

void UMFMeshBuilder::ReserveStorage(uint32_t maxVertices, uint32_t maxFaces, uint32_t upFrontVertices,
                                    uint32_t upFrontFaces) {
    vertexLimit_ = ClampRecords(maxVertices);
    faceLimit_ = ClampRecords(2 * static_cast<uint64_t>(maxFaces));
    int32_t vertices = std::min(ClampRecords(upFrontVertices), vertexLimit_);
    int32_t faces = std::min(ClampRecords(upFrontFaces), faceLimit_);
    mesh_->ReserveRecords(vertices, faces);
    corners_.Reserve(vertices);
    stale_.Reserve((vertices >> kStaleShift) + 1);
}

// ---------------------------------------------------------------- records

DuVertex* UMFMeshBuilder::CreateVertex() {
    int32_t n = mesh_->vertexCount();
    if (n >= vertexLimit_) ThrowFileCorrupt();
    corners_.Reserve(n + 1);
    // One stale word covers 32 vertices, so vertices 0, 32, 64 and so on open a new word. It must
    // exist before SetStaleBit writes to it below.
    if ((n & kStaleMask) == 0) stale_.Append(0);
    DuVertex* x = mesh_->NewVertex();
    corners_.Append(kNoLink);
    SetStaleBit(n, true);
    return x;
}

DuFace* UMFMeshBuilder::CreateFace() {
    if (mesh_->faceCount() >= faceLimit_) ThrowFileCorrupt();
    return mesh_->NewFace();
}

// ---------------------------------------------------------------- corners

DuLink UMFMeshBuilder::NormaliseCorner(int32_t vertex) {
    DuLink start = corners_[vertex];
    DuLink best = start;
    int32_t bestFace = LinkFaceIndex(start);
    int64_t limit = 3 * static_cast<int64_t>(mesh_->faceCount());
    DuFaceTable faces = mesh_->Faces();
    for (DuLink x = StepLink(faces, start); x != start; x = StepLink(faces, x)) {
        if (--limit < 0) ThrowFileCorrupt();
        if (LinkFaceIndex(x) > bestFace) {
            best = x;
            bestFace = LinkFaceIndex(x);
        }
    }
    SetCornerEntry(vertex, best, false);
    return best;
}

DuLink UMFMeshBuilder::Corner(int32_t vertex) {
    if (IsStale(vertex) && corners_[vertex] != kNoLink) return NormaliseCorner(vertex);
    return corners_[vertex];
}

// ---------------------------------------------------------------- base mesh

void UMFMeshBuilder::ReadBaseMesh(UMFIPlugs* plugs, BitStream& bits, const UMFMeshCounts& counts) {
    // Compared as unsigned before the casts, so a huge count cannot slip through as a negative
    // number.
    if (counts.baseVertices > static_cast<uint32_t>(vertexLimit_) || counts.baseFaces > static_cast<uint32_t>(faceLimit_))
        ThrowFileCorrupt();
    int32_t nv = static_cast<int32_t>(counts.baseVertices);
    int32_t nf = static_cast<int32_t>(counts.baseFaces);
    mesh_->ReserveRecords(nv, ClampRecords(2 * static_cast<uint64_t>(nf)));
    corners_.Reserve(nv);
    ReadBaseTopology(bits, nv, nf);
    // The fans are checked before the plugs run, so plugs meet only closed fans. The corner table
    // is still unset at that point.
    ValidateFans();
    if (plugs) {
        for (int32_t i = 0; i < nv; ++i) plugs->ReadVertexAll(bits, *this, nullptr, Vertex(i));
        for (int32_t i = 0; i < nf; ++i) plugs->ReadFaceAll(bits, *this, Face(i));
    }
    ComputeCorners();
}

void UMFMeshBuilder::ReadBaseTopology(BitStream& bits, int32_t nv, int32_t nf) {
    for (int32_t i = 0; i < nv; ++i) CreateVertex();
    for (int32_t i = 0; i < nf; ++i) {
        DuFace* f = CreateFace();
        for (int32_t k = 0; k < 3; ++k) f->v[k] = ReadIndex(bits, nv);
        if (f->v[0] == f->v[1] || f->v[1] == f->v[2] || f->v[0] == f->v[2]) throw ErrorX(kDegenerateTriangle);
    }
    // A second pass, because a neighbour may have a higher index and its vertices must already be
    // read.
    for (int32_t i = 0; i < nf; ++i) {
        DuFace* f = Face(i);
        for (int32_t k = 0; k < 3; ++k) {
            DuFace* g = Face(ReadIndex(bits, nf));
            int32_t j = 0;
            while (j < 3 && g->v[j] != f->v[k]) ++j;
            if (j == 3) throw ErrorX(kBadConnectivity);
            // Joins two corners of the same vertex. With k = 0 and the vertex at j = 2 in g,
            // f->link[1] becomes the link of g with edge 1.
            f->link[Next3(k)] = MakeLink(g->index, Prev3(j));
        }
    }
}

void UMFMeshBuilder::ValidateFans() {
    // One mark per corner position: m0, 2 m0, 4 m0.
    uint32_t marks = mesh_->ReserveFaceMarks(3);
    if (marks == 0) throw ErrorX("UMFMeshBuilder", "No face marks free");
    FaceMarkGuard release(*mesh_, marks);
    // Isolates the lowest set bit: marks 0b111000 give 0b001000, and the shifts give the other
    // two. This relies on the three marks being adjacent.
    uint32_t m0 = marks & (~marks + 1);
    const uint32_t corner[3] = {m0, m0 << 1, m0 << 2};

    Array<int32_t> count;
    count.SetCount(mesh_->vertexCount());
    for (int32_t& c : count) c = 0;
    for (DuFace* f = mesh_->faceList(); f; f = mesh_->NextFace(f))
        for (int32_t k = 0; k < 3; ++k) ++count[f->v[k]];

    for (DuFace* f = mesh_->faceList(); f; f = mesh_->NextFace(f)) {
        for (int32_t c = 0; c < 3; ++c) {
            // A marked corner already belongs to a cycle that was walked and counted.
            if (f->flags & corner[c]) continue;
            DuLink start = MakeLink(f->index, Prev3(c));
            DuLink x = start;
            int32_t n = 0;
            do {
                DuFace* F = mesh_->Face(x);
                uint32_t m = corner[LinkCorner(x)];
                // Reaching a marked corner before the start means the links do not form a simple
                // cycle. The check also ends the walk, since every step marks a new corner.
                if (F->flags & m) throw ErrorX(kIllegalLoop);
                F->flags |= m;
                ++n;
                x = F->link[Prev3(LinkEdge(x))];
            } while (x != start);
            // The cycle must cover all corners of its vertex. A vertex with 6 corners whose cycle
            // closes after 3 joins separate fans and is refused.
            if (n != count[f->v[c]]) throw ErrorX(kBowtie);
        }
    }
}

void UMFMeshBuilder::ComputeCorners() {
    for (DuLink& c : corners_) c = kNoLink;
    for (DuFace* f = mesh_->faceList(); f; f = mesh_->NextFace(f)) {
        for (int32_t k = 0; k < 3; ++k) {
            DuLink& entry = corners_[f->v[k]];
            // The highest face index wins whatever order the face list has. Vertices without a
            // face keep kNoLink.
            if (entry == kNoLink || LinkFaceIndex(entry) < f->index) entry = MakeLink(f->index, Prev3(k));
        }
    }
    for (uint32_t& word : stale_) word = 0;
}

// ---------------------------------------------------------------- changes

void UMFMeshBuilder::BeginChanges() {
    log_.Clear();
    changesVertexBase_ = mesh_->vertexCount();
    editor_.SetLog(&log_);
}

void UMFMeshBuilder::CommitChanges() {
    editor_.SetLog(nullptr);
    log_.Clear();
}

void UMFMeshBuilder::RollbackChanges(int32_t vertexCount, int32_t faceCount) {
    // The log is detached first so that the restoring writes are not logged themselves. Values go
    // back before the new records are popped, while every logged record still exists.
    editor_.SetLog(nullptr);
    log_.RestoreAll([this](int32_t vertex, DuLink link, bool stale) {
        if (vertex < corners_.count()) {
            corners_[vertex] = link;
            SetStaleBit(vertex, stale);
        }
    });
    while (mesh_->faceCount() > faceCount) mesh_->PopFace();
    while (mesh_->vertexCount() > vertexCount) mesh_->PopVertex();
    corners_.SetCount(vertexCount);
    // Rounds up to whole words: 32 vertices keep 1 word, 33 keep 2. A surplus word would put the
    // one CreateVertex appends next at the wrong index.
    stale_.SetCount((vertexCount + kStaleMask) >> kStaleShift);
}

void UMFMeshBuilder::UndoFlip(DuLink L, int32_t wordOffset, uint32_t* saved) {
    UnflipEdge(editor_, L, wordOffset, saved);
}

void UMFMeshBuilder::RedoFlip(DuLink L, int32_t wordOffset, uint32_t* saved) {
    // Checked before the first write, so a refused flip leaves the mesh as it was.
    if (!FlipFits(*mesh_, L)) ThrowFileCorrupt();
    FlipEdge(editor_, L, wordOffset, saved);
}

} // namespace vex
