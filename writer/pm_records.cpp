#include "writer/pm_records.h"

#include <algorithm>
#include <cassert>
#include <map>
#include <tuple>

#include "mesh/umf_record_apply.h"
#include "runtime/errors.h"

namespace vex {
namespace writer {

namespace {

constexpr const char* kWhere = "PM encoder";

// What one collapse's record must do, in the reader's numbers.
struct RecordPlan {
    int32_t V = 0;
    // Moved faces by reader index; deleted faces in creation order (those
    // oriented (V, W, U) first) with their third corners.
    std::vector<int32_t> moved;
    std::vector<const PMDeletedFace*> faces;
    std::vector<int32_t> thirds;
    int32_t vwu = 0;
};

class RecordAuthor;

// Answers the record algorithm from the plan and the author's mesh.
class PlanSource {
public:
    PlanSource(RecordAuthor& author, UMFRecordSpec& spec) : a_(author), spec_(spec) {}

    bool SimpleSplit() { return spec_.simple; }
    int32_t FlipCount() { return 0; }
    int32_t SplitVertex(int32_t) { return spec_.vertex; }
    int32_t SplitPosition(int32_t) { return spec_.position; }
    int32_t SecondEdge(int32_t) { return spec_.length; }
    int32_t ListedCount() { return static_cast<int32_t>(spec_.listed.size()); }
    int32_t ExtraCount() { return 0; }
    bool FanCut() { return spec_.cut; }
    int32_t ListedStep(int32_t) {
        int32_t step = spec_.listed[listed_] - listedBase_;
        listedBase_ = spec_.listed[listed_++] + 1;
        return step;
    }
    int32_t VertexNumber(int32_t) { return spec_.vertex; }
    int32_t CutPosition(int32_t) { return spec_.position; }
    int32_t CutLength(int32_t) { return spec_.length; }
    int32_t NewFaceCount() { return static_cast<int32_t>(spec_.faces.size()); }
    int32_t VWUCount(int32_t) { return spec_.vwuFaces; }
    int32_t Candidate(int32_t n);
    int32_t CornerPosition(int32_t k, int32_t limit);
    int32_t FlipPosition(int32_t) { return 0; }
    void PlugData(UMFMeshBuilder&, UMFRecordInfo&) {}

private:
    RecordAuthor& a_;
    UMFRecordSpec& spec_;
    size_t listed_ = 0;
    int32_t listedBase_ = 0;
    int32_t face_ = -1;
};

class RecordAuthor {
public:
    RecordAuthor(const PMMesh& mesh, const PMSimplification& s, const std::vector<uint8_t>& flipped)
        : mesh_(mesh), s_(s), flipped_(flipped) {}

    PMRecords Run() {
        TurnDeletedFaces();
        NumberBase();
        builder_ = BuildBaseMesh(out_.base);
        faceStamp_.assign(static_cast<size_t>(out_.base.faces.size() + s_.deleted.size()), 0);
        vertexStamp_.assign(mesh_.positions.size(), 0);
        out_.records.reserve(s_.collapses.size());
        for (size_t i = s_.collapses.size(); i-- > 0;) Author(s_.collapses[i]);
        return std::move(out_);
    }

private:
    friend class PlanSource;

    DuTriang& Mesh() { return *builder_->mesh(); }

    bool Flipped(int32_t face) const { return !flipped_.empty() && flipped_[static_cast<size_t>(face)]; }

    // Corners 1 and 2 exchanged, with what belongs to them.
    static void Turn(PMTriangle& t) { std::swap(t[1], t[2]); }
    static void Turn(PMDeletedFace& d) {
        std::swap(d.v[1], d.v[2]);
        std::swap(d.pred[1], d.pred[2]);
        std::swap(d.succ[1], d.succ[2]);
    }

    // The deleted faces with the corner order the records create.
    void TurnDeletedFaces() {
        deleted_ = s_.deleted;
        for (PMDeletedFace& d : deleted_)
            if (Flipped(d.face)) Turn(d);
    }

    // Base vertices in input order, base faces in input order. Fans are
    // those of the faces as the simplifier saw them; a face then turns to
    // its own orientation, taking its corners' fan neighbours along.
    void NumberBase() {
        decoded_.assign(mesh_.positions.size(), -1);
        for (size_t v = 0; v < mesh_.positions.size(); ++v) {
            if (!s_.vertexRemains[v]) continue;
            decoded_[v] = static_cast<int32_t>(out_.vertexOrder.size());
            out_.vertexOrder.push_back(static_cast<int32_t>(v));
        }
        reader_.assign(mesh_.faces.size(), -1);
        // A base face's corners as they stand in the base mesh.
        std::vector<PMTriangle> level = FacesAtLevel(mesh_, s_, s_.collapses.size());
        size_t next = 0;
        for (size_t f = 0; f < mesh_.faces.size(); ++f) {
            if (!s_.faceRemains[f]) continue;
            const PMTriangle& t = level[next++];
            reader_[f] = static_cast<int32_t>(out_.faceOrder.size());
            out_.faceOrder.push_back(static_cast<int32_t>(f));
            out_.base.faces.push_back(PMTriangle{decoded_[static_cast<size_t>(t[0])], decoded_[static_cast<size_t>(t[1])],
                                                 decoded_[static_cast<size_t>(t[2])]});
        }
        out_.base.vertexCount = static_cast<int32_t>(out_.vertexOrder.size());
        ComputeSingleFans(out_.base);
        PairPinchedFans();
        for (size_t i = 0; i < out_.base.faces.size(); ++i) {
            if (!Flipped(out_.faceOrder[i])) continue;
            Turn(out_.base.faces[i]);
            std::swap(out_.base.next[i][1], out_.base.next[i][2]);
        }
    }

    uint32_t NewStamp() { return ++stamp_; }

    // Partner of a base face across a pinched edge, keyed by the face and
    // the edge's far end seen from it (both in the reader's numbers).
    using Partners = std::map<std::tuple<int32_t, int32_t, int32_t>, int32_t>;

    // Each end of a pinched edge gets the fan that goes across every edge
    // to the face on its other side, and across a pinched edge to the face
    // paired with it: the fan the surface had before the pinch, in which
    // the collapses undone later find their faces as one arc.
    void PairPinchedFans() {
        if (s_.edgePairs.empty()) return;
        Partners partners;
        std::vector<uint8_t> pinched(static_cast<size_t>(out_.base.vertexCount), 0);
        for (const PMEdgePair& p : s_.edgePairs) {
            const int32_t f = reader_[static_cast<size_t>(p.faces[0])], g = reader_[static_cast<size_t>(p.faces[1])];
            if (f < 0 || g < 0) throw ErrorX(kWhere, "Pinched face missing");
            for (int32_t end : p.ends) pinched[static_cast<size_t>(Decoded(end))] = 1;
            for (int32_t side = 0; side < 2; ++side) {
                const int32_t x = Decoded(p.ends[static_cast<size_t>(side)]), y = Decoded(p.ends[static_cast<size_t>(1 - side)]);
                partners[{f, x, y}] = g;
                partners[{g, x, y}] = f;
            }
        }
        std::vector<std::vector<std::pair<int32_t, int32_t>>> corners(pinched.size());
        for (int32_t f = 0; f < static_cast<int32_t>(out_.base.faces.size()); ++f)
            for (int32_t k = 0; k < 3; ++k) {
                const int32_t x = out_.base.faces[static_cast<size_t>(f)][static_cast<size_t>(k)];
                if (pinched[static_cast<size_t>(x)]) corners[static_cast<size_t>(x)].emplace_back(f, k);
            }
        for (size_t x = 0; x < corners.size(); ++x)
            if (pinched[x]) PairFan(static_cast<int32_t>(x), corners[x], partners);
    }

    // The fan of x across edges and pairs, into the base's neighbours; it
    // must be one cycle through all of x's corners.
    void PairFan(int32_t x, const std::vector<std::pair<int32_t, int32_t>>& corners, const Partners& partners) {
        const auto& faces = out_.base.faces;
        const size_t n = corners.size();
        std::vector<size_t> after(n, n);
        for (size_t a = 0; a < n; ++a) {
            const int32_t y = faces[static_cast<size_t>(corners[a].first)][static_cast<size_t>(Prev3(corners[a].second))];
            auto paired = partners.find({corners[a].first, x, y});
            for (size_t b = 0; b < n && after[a] == n; ++b) {
                const auto& fb = faces[static_cast<size_t>(corners[b].first)];
                if (b == a || fb[static_cast<size_t>(Next3(corners[b].second))] != y) continue;
                if (paired == partners.end() || paired->second == corners[b].first) after[a] = b;
            }
            if (after[a] == n) throw ErrorX(kWhere, "Pinched fan is not one cycle");
        }
        size_t walked = 0, c = 0;
        do {
            c = after[c];
            ++walked;
        } while (c != 0 && walked <= n);
        if (walked != n) throw ErrorX(kWhere, "Pinched fan is not one cycle");
        for (size_t a = 0; a < n; ++a)
            out_.base.next[static_cast<size_t>(corners[a].first)][static_cast<size_t>(corners[a].second)] = corners[after[a]].first;
    }

    void Author(const PMCollapse& c) {
        const int32_t W = Mesh().vertexCount();
        decoded_[static_cast<size_t>(c.removed)] = W;
        out_.vertexOrder.push_back(c.removed);
        plan_ = RecordPlan();
        plan_.V = decoded_[static_cast<size_t>(c.kept)];
        for (uint32_t i = c.firstMoved; i < c.firstMoved + c.movedCount; ++i) {
            int32_t r = reader_[static_cast<size_t>(s_.moved[i])];
            if (r < 0) throw ErrorX(kWhere, "Moved face missing");
            plan_.moved.push_back(r);
        }
        OrderFaces(c);
        UMFRecordSpec spec;
        if (!PlanSimple(spec)) PlanGeneral(spec);
        const int32_t nf0 = Mesh().faceCount();
        if (spec.simple) {
            // The reader creates (V, W, Q) first, then (V, P, W).
            for (size_t j = 0; j < 2; ++j) reader_[static_cast<size_t>(plan_.faces[j]->face)] = nf0 + static_cast<int32_t>(j);
            ++out_.simpleSplits;
        }
        PlanSource source(*this, spec);
        ApplyRecord(source, *builder_, nullptr, info_, true);
        if (info_.movedFaces.count() != static_cast<int32_t>(plan_.moved.size()) ||
            Mesh().faceCount() != nf0 + static_cast<int32_t>(plan_.faces.size()))
            throw ErrorX(kWhere, "Record does not undo its collapse");
        for (size_t j = 0; j < plan_.faces.size(); ++j) out_.faceOrder.push_back(plan_.faces[j]->face);
        out_.records.push_back(std::move(spec));
    }

    int32_t Decoded(int32_t v) const { return decoded_[static_cast<size_t>(v)]; }

    // The deleted faces oriented (V, W, U) come first, as the reader
    // creates them.
    void OrderFaces(const PMCollapse& c) {
        const int32_t V = c.kept, W = c.removed;
        std::vector<const PMDeletedFace*> vwu, vuw;
        for (uint32_t i = c.firstDeleted; i < c.firstDeleted + c.deletedCount; ++i) {
            const PMDeletedFace& d = deleted_[i];
            int32_t kv = d.v[0] == V ? 0 : d.v[1] == V ? 1 : 2;
            (d.v[static_cast<size_t>(Next3(kv))] == W ? vwu : vuw).push_back(&d);
        }
        plan_.vwu = static_cast<int32_t>(vwu.size());
        plan_.faces = vwu;
        plan_.faces.insert(plan_.faces.end(), vuw.begin(), vuw.end());
        for (const PMDeletedFace* d : plan_.faces) {
            int32_t u = -1;
            for (int32_t x : d->v)
                if (x != V && x != W) u = x;
            plan_.thirds.push_back(Decoded(u));
        }
    }

    // V's fan from its canonical corner.
    void WalkFan(int32_t vertex) {
        fan_.clear();
        DuLink c = builder_->Corner(vertex);
        if (c == kNoLink) return;
        DuLink x = c;
        do {
            fan_.push_back(x);
            x = Mesh().Step(x);
        } while (x != c && fan_.size() <= static_cast<size_t>(Mesh().faceCount()));
    }

    // Where in V's fan the moved faces start: they must be one arc.
    // Returns the fan position of the arc's first face, or -1 when the
    // arc is the whole fan.
    int32_t MovedArc() {
        const int32_t n = static_cast<int32_t>(fan_.size());
        const int32_t m = static_cast<int32_t>(plan_.moved.size());
        uint32_t mark = NewStamp();
        for (int32_t f : plan_.moved) faceStamp_[static_cast<size_t>(f)] = mark;
        if (m == n) return -1;
        int32_t start = -1, inside = 0;
        for (int32_t i = 0; i < n; ++i) {
            bool in = faceStamp_[static_cast<size_t>(LinkFaceIndex(fan_[static_cast<size_t>(i)]))] == mark;
            inside += in;
            bool before = faceStamp_[static_cast<size_t>(LinkFaceIndex(fan_[static_cast<size_t>((i + n - 1) % n)]))] == mark;
            if (in && !before) {
                if (start >= 0) throw ErrorX(kWhere, "Moved faces are not one arc of the fan");
                start = i;
            }
        }
        if (inside != m || start < 0) throw ErrorX(kWhere, "Moved faces are not in the fan");
        return start;
    }

    DuLink FanAt(int32_t i) const { return fan_[static_cast<size_t>(i % static_cast<int32_t>(fan_.size()))]; }
    int32_t FarEnd(DuLink L) { return Mesh().Face(L)->v[Next3(LinkEdge(L))]; }

    bool PlanSimple(UMFRecordSpec& spec) {
        if (plan_.faces.size() != 2 || plan_.vwu != 1 || plan_.moved.empty()) return false;
        if (Flipped(plan_.faces[0]->face) || Flipped(plan_.faces[1]->face)) return false;
        WalkFan(plan_.V);
        // A simple split reads edges off its faces' corner order: every
        // face around must have the orientation its fan follows.
        for (DuLink x : fan_)
            if (Flipped(out_.faceOrder[static_cast<size_t>(LinkFaceIndex(x))])) return false;
        const int32_t n = static_cast<int32_t>(fan_.size());
        const int32_t m = static_cast<int32_t>(plan_.moved.size());
        if (m > n - 1) return false;
        const int32_t start = MovedArc();
        const int32_t a = (start + n - 1) % n;
        const int32_t b = m - 1;
        DuLink A = EdgeLink(FanAt(a));
        DuLink B = EdgeLink(FanAt(a + 1 + b));
        DuLink LA = FanAt(a + 1);
        DuLink LB = FanAt(a + 2 + b);
        if (Mesh().Slot(LA) != A || Mesh().Slot(LB) != B) return false;
        // (V, W, Q) is created first, (V, P, W) second.
        if (FarEnd(A) != plan_.thirds[1] || FarEnd(B) != plan_.thirds[0]) return false;
        spec.simple = true;
        spec.vertex = plan_.V;
        spec.position = a;
        spec.length = b;
        return true;
    }

    void PlanGeneral(UMFRecordSpec& spec) {
        spec.simple = false;
        spec.vertex = plan_.V;
        WalkFan(plan_.V);
        // Candidates the ring offers: the other corners of V's faces.
        uint32_t mark = NewStamp();
        for (DuLink x : fan_)
            for (int32_t v : Mesh().Face(x)->v) vertexStamp_[static_cast<size_t>(v)] = mark;
        for (int32_t u : plan_.thirds)
            if (vertexStamp_[static_cast<size_t>(u)] != mark) spec.listed.push_back(u);
        std::sort(spec.listed.begin(), spec.listed.end());
        spec.listed.erase(std::unique(spec.listed.begin(), spec.listed.end()), spec.listed.end());
        if (!plan_.moved.empty()) {
            spec.cut = true;
            const int32_t n = static_cast<int32_t>(fan_.size());
            const int32_t start = MovedArc();
            spec.position = start < 0 ? 0 : (start + n - 1) % n;
            spec.length = start < 0 ? 0 : static_cast<int32_t>(plan_.moved.size());
        }
        spec.vwuFaces = plan_.vwu;
        spec.faces.assign(plan_.faces.size(), UMFNewFaceSpec());
    }

    static int32_t CornerIn(const PMDeletedFace& d, int32_t v) { return d.v[0] == v ? 0 : d.v[1] == v ? 1 : 2; }

    // The reader index of the face before (pred) or after d around x,
    // following faces this record has not created yet; -1 if none.
    int32_t PresentNeighbour(const PMDeletedFace& start, int32_t X, bool pred) {
        const PMDeletedFace* d = &start;
        const int32_t x = out_.vertexOrder[static_cast<size_t>(X)];
        for (size_t depth = 0; depth <= plan_.faces.size(); ++depth) {
            const size_t c = static_cast<size_t>(CornerIn(*d, x));
            const int32_t id = pred ? d->pred[c] : d->succ[c];
            if (id < 0) return -1;
            if (reader_[static_cast<size_t>(id)] >= 0) return reader_[static_cast<size_t>(id)];
            const PMDeletedFace* next = nullptr;
            for (const PMDeletedFace* f : plan_.faces)
                if (f->face == id) next = f;
            if (!next) return -1;
            d = next;
        }
        return -1;
    }

    // A fan position whose next face does not continue the surface across
    // their shared edge (0 when the whole fan is one closed piece).
    int32_t PieceEnd() {
        const int32_t n = static_cast<int32_t>(fan_.size());
        for (int32_t s = 0; s < n; ++s) {
            DuLink x = fan_[static_cast<size_t>(s)];
            DuLink y = fan_[static_cast<size_t>((s + 1) % n)];
            const int32_t before = Mesh().Face(x)->v[LinkEdge(x)];
            const int32_t after = Mesh().Face(y)->v[Next3(LinkCorner(y))];
            if (before != after) return s;
        }
        return 0;
    }

    const PMMesh& mesh_;
    const PMSimplification& s_;
    const std::vector<uint8_t>& flipped_;
    std::vector<PMDeletedFace> deleted_;  // s_.deleted in the records' corner order
    PMRecords out_;
    std::unique_ptr<UMFMeshBuilder> builder_;
    UMFRecordInfo info_;
    RecordPlan plan_;
    std::vector<int32_t> decoded_;  // input vertex -> vertex number
    std::vector<int32_t> reader_;   // input face -> reader face index
    std::vector<DuLink> fan_;
    std::vector<uint32_t> faceStamp_, vertexStamp_;
    uint32_t stamp_ = 0;
};

int32_t PlanSource::Candidate(int32_t n) {
    ++face_;
    const PMDeletedFace& d = *a_.plan_.faces[static_cast<size_t>(face_)];
    a_.reader_[static_cast<size_t>(d.face)] = a_.Mesh().faceCount() - 1;
    const int32_t u = a_.plan_.thirds[static_cast<size_t>(face_)];
    const Array<DuVertex*>& candidates = a_.info_.candidates;
    int32_t lo = 0, hi = candidates.count();
    while (lo < hi) {
        int32_t mid = (lo + hi) / 2;
        if (candidates[mid]->index < u) lo = mid + 1;
        else hi = mid;
    }
    if (lo >= n || candidates[lo]->index != u) throw ErrorX(kWhere, "Third corner is not a candidate");
    return spec_.faces[static_cast<size_t>(face_)].candidate = lo;
}

// The new face goes right after the face before it around the corner's
// vertex, or right before the face after it, so that fans keep the order
// of the surface. A neighbour this record creates later stands for its own
// neighbour on the same side.
int32_t PlanSource::CornerPosition(int32_t k, int32_t limit) {
    const PMDeletedFace& d = *a_.plan_.faces[static_cast<size_t>(face_)];
    const int32_t X = a_.Mesh().Face(a_.Mesh().faceCount() - 1)->v[k];
    const int32_t pred = a_.PresentNeighbour(d, X, true);
    const int32_t succ = pred >= 0 ? -1 : a_.PresentNeighbour(d, X, false);
    a_.WalkFan(X);
    assert(static_cast<int32_t>(a_.fan_.size()) == limit);
    int32_t position = -1;
    for (int32_t s = 0; s < limit && position < 0; ++s) {
        int32_t face = LinkFaceIndex(a_.fan_[static_cast<size_t>(s)]);
        if (face == pred) position = s;
        else if (face == succ) position = (s + limit - 1) % limit;
    }
    // A face with no neighbour yet starts a fan piece of its own: between
    // two pieces, never inside one.
    if (position < 0) position = a_.PieceEnd();
    return spec_.faces[static_cast<size_t>(face_)].position[static_cast<size_t>(k)] = position;
}

} // namespace

PMRecords BuildRecords(const PMMesh& mesh, const PMSimplification& s, const std::vector<uint8_t>& flipped) {
    return RecordAuthor(mesh, s, flipped).Run();
}

} // namespace writer
} // namespace vex
