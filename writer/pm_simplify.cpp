#include "writer/pm_simplify.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace vex {
namespace writer {

namespace {

int32_t Next3(int32_t k) { return k == 2 ? 0 : k + 1; }
int32_t Prev3(int32_t k) { return k == 0 ? 2 : k - 1; }

struct Vec {
    double x, y, z;
};
Vec Sub(const Vec& a, const Vec& b) { return Vec{a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec Cross(const Vec& a, const Vec& b) { return Vec{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double Dot(const Vec& a, const Vec& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double Length(const Vec& a) { return std::sqrt(Dot(a, a)); }

// A plane weighs its face's area to this power (a border plane its edge's
// squared length): small faces count for more than their area, so that
// thin parts and silhouettes resist being flattened, large flat faces for
// more than small ones.
constexpr double kAreaExponent = 0.35;
// Edges where the faces' normals are more than about 78 degrees apart are
// creases, kept like borders.
constexpr double kCreaseCosine = 0.2;

// Squared distances to weighted planes, p'Ap + 2b'p + c, and the sum of
// the weights: the error is the weighted mean, a squared distance, so a
// vertex with small faces is not cheap to move far.
struct Quadric {
    // The upper triangle of the symmetric matrix A, the vector b, the constant c and the sum of
    // weights w.
    double a00 = 0, a01 = 0, a02 = 0, a11 = 0, a12 = 0, a22 = 0, b0 = 0, b1 = 0, b2 = 0, c = 0, w = 0;

    // Adds w * (n.p + d)^2, expanded into coefficients. n must have unit length for this to be a
    // distance, and d is -n.q for a point q of the plane. For the plane z = 2 with weight 3, d is
    // -2 and a22 = 3, b2 = -6, c = 12; at z = 5 the sum is 75 - 60 + 12 = 27, and divided by the
    // weight 9, the squared distance.
    void AddPlane(const Vec& n, double d, double w) {
        a00 += w * n.x * n.x;
        a01 += w * n.x * n.y;
        a02 += w * n.x * n.z;
        a11 += w * n.y * n.y;
        a12 += w * n.y * n.z;
        a22 += w * n.z * n.z;
        b0 += w * n.x * d;
        b1 += w * n.y * d;
        b2 += w * n.z * d;
        c += w * d * d;
        this->w += w;
    }
    void Add(const Quadric& q) {
        a00 += q.a00, a01 += q.a01, a02 += q.a02, a11 += q.a11, a12 += q.a12, a22 += q.a22;
        b0 += q.b0, b1 += q.b1, b2 += q.b2, c += q.c, w += q.w;
    }
    double Error(const Vec& p) const {
        double e = a00 * p.x * p.x + a11 * p.y * p.y + a22 * p.z * p.z +
                   2 * (a01 * p.x * p.y + a02 * p.x * p.z + a12 * p.y * p.z) +
                   2 * (b0 * p.x + b1 * p.y + b2 * p.z) + c;
        // Rounding can bring a sum near zero slightly below it, and a vertex without any plane has
        // weight 0; both count as no error.
        return e > 0 && w > 0 ? e / w : 0;
    }
};

// A collapse's distance is measured at about this many of the input
// points it moves (evenly spread over their list), to bound the time.
constexpr size_t kMeasuredStands = 256;
constexpr double kTiny = 1e-300;
constexpr double kNoLimit = 1e300;
// Between the early and the ordinary pinch share, the cheapest pinch is
// made when the next ordinary collapse costs this many times as much; the
// cheapest pinch is looked for again once 1/kFloorRefreshDivisor of the
// live faces has gone since.
constexpr double kEarlyPinchRatio = 4.0;
constexpr int32_t kFloorRefreshDivisor = 64;
constexpr int32_t kProgressEvery = 4096;

// A triangle with its sides from the first corner and its normal (not of
// unit length) worked out once, for distances from many points.
struct Triangle {
    Vec a, b, c, ab, ac, n;
    double nn;  // |n|^2, at least kTiny
};
Triangle MakeTriangle(const Vec& a, const Vec& b, const Vec& c) {
    const Vec ab = Sub(b, a), ac = Sub(c, a), n = Cross(ab, ac);
    return Triangle{a, b, c, ab, ac, n, std::max(Dot(n, n), kTiny)};
}

// Squared distance from p to triangle t, by the region of the closest point.
double TriangleDistance2(const Vec& p, const Triangle& t) {
    const Vec &a = t.a, &b = t.b, &c = t.c, &ab = t.ab, &ac = t.ac;
    auto to = [&](const Vec& q) {
        const Vec d = Sub(p, q);
        return Dot(d, d);
    };
    auto along = [&](const Vec& o, const Vec& e, double t) { return to(Vec{o.x + e.x * t, o.y + e.y * t, o.z + e.z * t}); };
    const Vec ap = Sub(p, a);
    const double d1 = Dot(ab, ap), d2 = Dot(ac, ap);
    if (d1 <= 0 && d2 <= 0) return to(a);
    const Vec bp = Sub(p, b);
    const double d3 = Dot(ab, bp), d4 = Dot(ac, bp);
    if (d3 >= 0 && d4 <= d3) return to(b);
    const double vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0) return along(a, ab, d1 / (d1 - d3));
    const Vec cp = Sub(p, c);
    const double d5 = Dot(ab, cp), d6 = Dot(ac, cp);
    if (d6 >= 0 && d5 <= d6) return to(c);
    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0) return along(a, ac, d2 / (d2 - d6));
    const double va = d3 * d6 - d5 * d4;
    if (va <= 0 && d4 - d3 >= 0 && d5 - d6 >= 0) return along(b, Sub(c, b), (d4 - d3) / ((d4 - d3) + (d5 - d6)));
    // Inside: the distance to the plane.
    const double h = Dot(ap, t.n);
    return h * h / t.nn;
}

// An `enough` below every distance: SurfaceGrid::Distance2 finds the nearest.
constexpr double kExact = -1;
// Cells along a grid's longest side per cube root of its triangles: a
// level's few large triangles get a finer grid than the input's.
constexpr double kInputCellsPerRoot = 1.5;
constexpr double kLevelCellsPerRoot = 3;
// The input's samples a level's distance from the input is measured at, at
// most (about): all of them on meshes up to about 2700 faces.
constexpr size_t kLevelInputSamples = 4096;

// A surface's triangles (the input's, or a level's) in a uniform grid of
// cells over their box, each cell listing the triangles whose boxes touch
// it: distances from points near the surface cost a few triangles each.
class SurfaceGrid {
public:
    void Build(const std::vector<Vec>& points, const std::vector<PMTriangle>& faces, double cellsPerRoot) {
        lo_ = Vec{kNoLimit, kNoLimit, kNoLimit};
        Vec hi{-kNoLimit, -kNoLimit, -kNoLimit};
        for (const PMTriangle& t : faces)
            for (int32_t v : t) {
                const Vec& p = points[static_cast<size_t>(v)];
                lo_ = Vec{std::min(lo_.x, p.x), std::min(lo_.y, p.y), std::min(lo_.z, p.z)};
                hi = Vec{std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
            }
        const double extent = std::max({hi.x - lo_.x, hi.y - lo_.y, hi.z - lo_.z, kTiny});
        n_ = std::clamp(static_cast<int32_t>(std::cbrt(double(faces.size())) * cellsPerRoot), 1, kMaxGridCells);
        cell_ = extent / n_ * (1 + 1e-9);
        triangles_.clear();
        triangles_.reserve(faces.size());
        for (const PMTriangle& t : faces)
            triangles_.push_back(MakeTriangle(points[static_cast<size_t>(t[0])], points[static_cast<size_t>(t[1])],
                                              points[static_cast<size_t>(t[2])]));
        // Two passes: counts per cell, then the lists in one array.
        start_.assign(static_cast<size_t>(n_) * n_ * n_ + 1, 0);
        for (int pass = 0; pass < 2; ++pass) {
            for (size_t f = 0; f < triangles_.size(); ++f) {
                const Triangle& t = triangles_[f];
                std::array<int32_t, 3> a = Cell(t.a), b = Cell(t.b), c = Cell(t.c);
                for (int32_t i = std::min({a[0], b[0], c[0]}); i <= std::max({a[0], b[0], c[0]}); ++i)
                    for (int32_t j = std::min({a[1], b[1], c[1]}); j <= std::max({a[1], b[1], c[1]}); ++j)
                        for (int32_t k = std::min({a[2], b[2], c[2]}); k <= std::max({a[2], b[2], c[2]}); ++k) {
                            const size_t index = Index(i, j, k);
                            if (pass == 0)
                                ++start_[index + 1];
                            else
                                items_[fill_[index]++] = static_cast<int32_t>(f);
                        }
            }
            if (pass == 0) {
                for (size_t i = 1; i < start_.size(); ++i) start_[i] += start_[i - 1];
                items_.assign(start_.back(), 0);
                fill_.assign(start_.begin(), start_.end() - 1);
            }
        }
        std::vector<uint32_t>().swap(fill_);
        stamp_.assign(triangles_.size(), 0);
    }

    bool Built() const { return n_ > 0; }

    // Squared distance from p to the surface, or any value not above
    // `enough` once the surface is found that near.
    double Distance2(const Vec& p, double enough) {
        const std::array<int32_t, 3> c = Cell(p);
        if (++mark_ == 0) {
            std::fill(stamp_.begin(), stamp_.end(), 0);
            mark_ = 1;
        }
        double best = kNoLimit;
        // Visits one cell; true once the surface is near enough.
        auto visit = [&](int32_t i, int32_t j, int32_t k) {
            const size_t index = Index(i, j, k);
            for (uint32_t e = start_[index]; e < start_[index + 1]; ++e) {
                const int32_t f = items_[e];
                if (stamp_[static_cast<size_t>(f)] == mark_) continue;
                stamp_[static_cast<size_t>(f)] = mark_;
                best = std::min(best, TriangleDistance2(p, triangles_[static_cast<size_t>(f)]));
                if (best <= enough) return true;
            }
            return false;
        };
        const double margin = Margin(p, c);
        for (int32_t r = 0; r <= n_; ++r) {
            // Cells of ring r are at least r - 1 cells and the margin away.
            if (r > 0) {
                const double gap = (r - 1) * cell_ + margin;
                if (gap * gap > best) break;
            }
            for (int32_t i = std::max(c[0] - r, 0); i <= std::min(c[0] + r, n_ - 1); ++i)
                for (int32_t j = std::max(c[1] - r, 0); j <= std::min(c[1] + r, n_ - 1); ++j) {
                    if (std::abs(i - c[0]) == r || std::abs(j - c[1]) == r) {
                        for (int32_t k = std::max(c[2] - r, 0); k <= std::min(c[2] + r, n_ - 1); ++k)
                            if (visit(i, j, k)) return best;
                        continue;
                    }
                    // Inside the ring's sides only the two cells r away along k.
                    if (c[2] - r >= 0 && visit(i, j, c[2] - r)) return best;
                    if (c[2] + r <= n_ - 1 && visit(i, j, c[2] + r)) return best;
                }
        }
        return best;
    }

private:
    static constexpr int32_t kMaxGridCells = 128;

    // How far p is inside its cell c from the cell's nearest side (0 when
    // p is outside the grid's box and c the nearest cell).
    double Margin(const Vec& p, const std::array<int32_t, 3>& c) const {
        const double v[3] = {p.x - lo_.x, p.y - lo_.y, p.z - lo_.z};
        double margin = kNoLimit;
        for (size_t a = 0; a < 3; ++a) {
            const double below = v[a] - c[a] * cell_, above = (c[a] + 1) * cell_ - v[a];
            margin = std::min({margin, below, above});
        }
        return std::max(margin, 0.0);
    }

    std::array<int32_t, 3> Cell(const Vec& p) const {
        const double v[3] = {p.x - lo_.x, p.y - lo_.y, p.z - lo_.z};
        std::array<int32_t, 3> c;
        for (size_t a = 0; a < 3; ++a) c[a] = std::clamp(static_cast<int32_t>(v[a] / cell_), 0, n_ - 1);
        return c;
    }
    size_t Index(int32_t i, int32_t j, int32_t k) const {
        return (static_cast<size_t>(i) * static_cast<size_t>(n_) + static_cast<size_t>(j)) * static_cast<size_t>(n_) + static_cast<size_t>(k);
    }

    Vec lo_{0, 0, 0};
    int32_t n_ = 0;
    double cell_ = 1;
    std::vector<Triangle> triangles_;
    std::vector<uint32_t> start_, fill_;
    std::vector<int32_t> items_;
    std::vector<uint32_t> stamp_;
    uint32_t mark_ = 0;
};

// Umbrella shapes of a vertex's faces.
enum class Umbrella { None, Closed, Open, Other };

// Whether a collapse may be made: not at all, as it is, or only as a pinch.
enum class Verdict { Refused, Allowed, Pinch };

// Ordered for a max-heap with the cheapest collapse on top; at equal
// cost (flat parts) the shorter edge goes first, which keeps the
// triangles even and the records' coordinate differences small.
struct Candidate {
    double cost;
    float length2;
    int32_t removed;
    int32_t kept;
    uint32_t version;
    uint32_t fans;  // both ends' fan changes when measured (see Stale)
    bool measured;  // the cost counts how far W's input vertices end up
    bool pinch;     // the cost is a pinch's (raised by the pinch factor)
    bool toInput;   // the cost counts how far W's new faces are from the input
    bool operator<(const Candidate& o) const { return cost > o.cost || (cost == o.cost && length2 > o.length2); }
};

class Simplifier {
public:
    Simplifier(const PMMesh& mesh, const PMSimplifyOptions& options)
        : options_(options),
          mesh_(mesh),
          faces_(mesh.faces),
          faceAlive_(mesh.faces.size(), 1),
          vertexFaces_(mesh.positions.size()),
          quadrics_(mesh.positions.size()),
          version_(mesh.positions.size(), 0),
          removed_(mesh.positions.size(), 0),
          stamp_(mesh.positions.size(), 0),
          shapes_(mesh.positions.size(), kUnknownShape),
          fanChanges_(mesh.positions.size(), 0),
          target_(mesh.positions.size(), -1),
          bestCost_(mesh.positions.size(), 0),
          stands_(mesh.positions.size()),
          pinched_(mesh.positions.size(), 0),
          onBorder_(mesh.positions.size(), 0),
          standsFor_(mesh.positions.size()) {
        for (size_t v = 0; v < standsFor_.size(); ++v) standsFor_[v] = static_cast<int32_t>(v);
        for (size_t v = 0; v < stands_.size(); ++v) stands_[v].assign(1, static_cast<int32_t>(v));
        positions_.reserve(mesh.positions.size() + mesh.faces.size());
        for (const Vector3& p : mesh.positions) positions_.push_back(Vec{p.x, p.y, p.z});
        AddFaceCentres();
        liveFaces_ = static_cast<int32_t>(faces_.size());
    }

    PMSimplification Run() {
        BuildIncidence();
        BuildQuadrics();
        for (int32_t v = 0; v < static_cast<int32_t>(vertexFaces_.size()); ++v) Schedule(v);
        start_ = liveFaces_;
        targetFaces_ = std::max(options_.targetFaces, 0);
        measureBelow_ = static_cast<int32_t>(start_ * options_.measuredShare);
        pinchBelow_ = static_cast<int32_t>(start_ * options_.pinchShare);
        earlyBelow_ = static_cast<int32_t>(start_ * options_.earlyPinchShare);
        const int32_t endingBelow = static_cast<int32_t>(start_ * options_.endingShare);
        CollapseDownTo(std::max(endingBelow, targetFaces_));
        if (liveFaces_ <= targetFaces_ || heap_.empty() || endingBelow <= 0) return Finish();
        // The coarsest collapses twice: as before, and also counting how far
        // the faces W hands to V are from the input; the second is kept only
        // where its coarsest level is no further from the input.
        Simplifier other(*this);
        other.toInput_ = true;
        other.reportProgress_ = false;
        CollapseDownTo(targetFaces_);
        other.CollapseDownTo(targetFaces_);
        if (SameCollapses(other)) return Finish();
        SurfaceGrid& input = other.grid_;
        if (!input.Built()) input.Build(positions_, mesh_.faces, kInputCellsPerRoot);
        return other.MeasureLevel(input).Nearer(MeasureLevel(input)) ? other.Finish() : Finish();
    }

private:
    // Whether the other simplifier made the same collapses: both ways then
    // end at the same level, and it need not be measured.
    bool SameCollapses(const Simplifier& other) const {
        const std::vector<PMCollapse>& a = result_.collapses;
        const std::vector<PMCollapse>& b = other.result_.collapses;
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i].kept != b[i].kept || a[i].removed != b[i].removed) return false;
        return true;
    }

    // Collapses until `faces` faces are left or nothing more is allowed.
    void CollapseDownTo(int32_t faces) {
        while (liveFaces_ > faces) {
            // Pinches begin near the end, or earlier when nothing else is left.
            if (!pinching_ && options_.pinchShare > 0 && (liveFaces_ <= pinchBelow_ || heap_.empty())) StartPinching();
            if (heap_.empty()) break;
            std::pop_heap(heap_.begin(), heap_.end());
            const Candidate top = heap_.back();
            heap_.pop_back();
            if (removed_[top.removed] || top.version != version_[top.removed]) continue;
            // The rules first: measuring a collapse they refuse is wasted.
            const Verdict verdict = Check(top.removed, top.kept);
            if (verdict == Verdict::Refused || (verdict == Verdict::Pinch && !top.pinch) ||
                (!top.measured && liveFaces_ <= measureBelow_)) {
                Schedule(top.removed, true);
                continue;
            }
            if (top.measured && Stale(top)) {
                Schedule(top.removed, true);
                continue;
            }
            if (top.measured && !top.toInput && toInput_ && FurtherFromInput(top)) continue;
            if (PinchIsCheaper(top)) {
                MakeCheapestPinch();
                Schedule(top.removed, true);
                continue;
            }
            Collapse(top.removed, top.kept, verdict == Verdict::Pinch, top.cost);
            if (reportProgress_ && options_.progress && ++sinceReport_ == kProgressEvery) {
                sinceReport_ = 0;
                options_.progress(static_cast<double>(start_ - liveFaces_) / std::max(1, start_ - targetFaces_));
            }
        }
    }

    PMSimplification Finish() {
        PMSimplification s = std::move(result_);
        s.faceRemains.assign(faceAlive_.begin(), faceAlive_.end());
        s.vertexRemains.resize(removed_.size());
        for (size_t v = 0; v < removed_.size(); ++v) s.vertexRemains[v] = removed_[v] ? 0 : 1;
        s.baseFaces = liveFaces_;
        return s;
    }

    // How far a level is from the input, sampled as levels are compared:
    // its vertices (input vertices, so at no distance) and face centres
    // against the input's surface, the input's vertices and face centres
    // against its surface. Squared distances.
    struct LevelError {
        double hausdorff2 = 0;  // the largest
        double mean2 = 0;       // over the samples of both sides
        // No further on either measure, and nearer on one.
        bool Nearer(const LevelError& o) const {
            return hausdorff2 <= o.hausdorff2 && mean2 <= o.mean2 && (hausdorff2 < o.hausdorff2 || mean2 < o.mean2);
        }
    };

    // The error of the coarsest level with at least the target's faces
    // (the one the base mesh is chosen for; the last collapse may go below
    // it). Of the input's samples at most about kLevelInputSamples are
    // taken, evenly spread, to bound the time.
    LevelError MeasureLevel(SurfaceGrid& input) {
        const std::vector<PMTriangle> level = FacesAtLevel(mesh_, result_, LevelCollapses());
        LevelError e;
        double levelSum = 0;
        for (const PMTriangle& t : level) {
            const double d = input.Distance2(Centre(t), kExact);
            e.hausdorff2 = std::max(e.hausdorff2, d);
            levelSum += d;
        }
        const size_t levelSamples = UsedVertices(level) + level.size();
        SurfaceGrid surface;
        surface.Build(positions_, level, kLevelCellsPerRoot);
        // The input's face centres follow its vertices in positions_.
        const std::vector<uint8_t> used = UsedInput();
        const size_t inputSamples = static_cast<size_t>(std::count(used.begin(), used.end(), 1)) + mesh_.faces.size();
        const size_t stride = (inputSamples + kLevelInputSamples - 1) / kLevelInputSamples;
        assert(stride > 0);  // the input has faces
        double takenSum = 0;
        size_t seen = 0, taken = 0;
        for (size_t x = 0; x < positions_.size(); ++x) {
            if ((x < used.size() && !used[x]) || seen++ % stride != 0) continue;
            const double d = surface.Distance2(positions_[x], kExact);
            e.hausdorff2 = std::max(e.hausdorff2, d);
            takenSum += d;
            ++taken;
        }
        const double inputSum = takenSum / static_cast<double>(std::max<size_t>(taken, 1)) * static_cast<double>(inputSamples);
        e.mean2 = (levelSum + inputSum) / static_cast<double>(std::max<size_t>(levelSamples + inputSamples, 1));
        return e;
    }

    // Collapses of the level MeasureLevel measures.
    size_t LevelCollapses() const {
        return CollapsesDownTo(result_, static_cast<size_t>(start_), static_cast<size_t>(targetFaces_));
    }

    // 1 for the input's vertices that a face holds.
    std::vector<uint8_t> UsedInput() const {
        std::vector<uint8_t> used(vertexFaces_.size(), 0);
        for (const PMTriangle& t : mesh_.faces)
            for (int32_t v : t) used[static_cast<size_t>(v)] = 1;
        return used;
    }

    // How many vertices the faces hold.
    size_t UsedVertices(const std::vector<PMTriangle>& faces) {
        const uint32_t mark = NewStamp();
        size_t used = 0;
        for (const PMTriangle& t : faces)
            for (int32_t v : t)
                if (stamp_[static_cast<size_t>(v)] != mark) {
                    stamp_[static_cast<size_t>(v)] = mark;
                    ++used;
                }
        return used;
    }

    Vec Centre(const PMTriangle& t) const {
        const Vec &a = P(t[0]), &b = P(t[1]), &c = P(t[2]);
        return Vec{(a.x + b.x + c.x) / 3, (a.y + b.y + c.y) / 3, (a.z + b.z + c.z) / 3};
    }

    // A face's centre and its edges' middles.
    static std::array<Vec, 4> Samples(const Triangle& t) {
        auto middle = [](const Vec& p, const Vec& q) { return Vec{(p.x + q.x) / 2, (p.y + q.y) / 2, (p.z + q.z) / 2}; };
        return {Vec{(t.a.x + t.b.x + t.c.x) / 3, (t.a.y + t.b.y + t.c.y) / 3, (t.a.z + t.b.z + t.c.z) / 3}, middle(t.a, t.b),
                middle(t.a, t.c), middle(t.b, t.c)};
    }

    void BuildIncidence() {
        std::vector<int32_t> degree(vertexFaces_.size(), 0);
        for (const PMTriangle& f : faces_)
            for (int32_t v : f) ++degree[static_cast<size_t>(v)];
        for (size_t v = 0; v < vertexFaces_.size(); ++v) vertexFaces_[v].reserve(static_cast<size_t>(degree[v]));
        for (int32_t f = 0; f < static_cast<int32_t>(faces_.size()); ++f)
            for (int32_t v : faces_[static_cast<size_t>(f)]) vertexFaces_[static_cast<size_t>(v)].push_back(f);
    }

    // The input faces' centres follow the vertices as points of their own
    // (after the vertices in positions_), each one stood for by its face's
    // corners: a surface can keep its vertices close and still move away
    // from the middle of its faces.
    void AddFaceCentres() {
        for (const PMTriangle& t : faces_) {
            const int32_t centre = static_cast<int32_t>(positions_.size());
            positions_.push_back(Centre(t));
            for (int32_t x : t) stands_[static_cast<size_t>(x)].push_back(centre);
        }
    }

    // Not normalized: its length is twice the face's area, which the callers use as such.
    Vec Normal(const PMTriangle& f) const {
        return Cross(Sub(P(f[1]), P(f[0])), Sub(P(f[2]), P(f[0])));
    }
    const Vec& P(int32_t v) const { return positions_[static_cast<size_t>(v)]; }

    // Every face's plane weighted by its area; every border edge's and
    // every sharp crease's perpendicular planes weighted by its squared
    // length (both to the power kAreaExponent).
    void BuildQuadrics() {
        struct Edge {
            uint64_t key;
            int32_t face;
            int32_t corner;
        };
        std::vector<Edge> edges;
        edges.reserve(faces_.size() * 3);
        for (int32_t f = 0; f < static_cast<int32_t>(faces_.size()); ++f) {
            const PMTriangle& t = faces_[static_cast<size_t>(f)];
            Vec n = Normal(t);
            double area2 = Length(n);
            if (area2 > 0) {
                Vec u{n.x / area2, n.y / area2, n.z / area2};
                Quadric q;
                q.AddPlane(u, -Dot(u, P(t[0])), std::pow(area2 * 0.5, kAreaExponent));
                for (int32_t v : t) quadrics_[static_cast<size_t>(v)].Add(q);
            }
            for (int32_t k = 0; k < 3; ++k) {
                uint32_t a = static_cast<uint32_t>(t[k]), b = static_cast<uint32_t>(t[Next3(k)]);
                uint64_t key = a < b ? (uint64_t(a) << 32 | b) : (uint64_t(b) << 32 | a);
                edges.push_back(Edge{key, f, k});
            }
        }
        std::sort(edges.begin(), edges.end(), [](const Edge& x, const Edge& y) { return x.key < y.key; });
        for (size_t i = 0; i < edges.size();) {
            size_t j = i;
            while (j < edges.size() && edges[j].key == edges[i].key) ++j;
            if (j - i == 1) {
                AddEdgePlane(edges[i].face, edges[i].corner, options_.borderWeight);
                onBorder_[edges[i].key >> 32] = 1;
                onBorder_[edges[i].key & 0xffffffffu] = 1;
            }
            if (j - i == 2 && Crease(edges[i].face, edges[i + 1].face)) {
                AddEdgePlane(edges[i].face, edges[i].corner, options_.creaseWeight);
                AddEdgePlane(edges[i + 1].face, edges[i + 1].corner, options_.creaseWeight);
            }
            i = j;
        }
    }

    // Faces whose normals are further apart than kCreaseCosine says.
    bool Crease(int32_t f, int32_t g) const {
        const Vec a = Normal(faces_[static_cast<size_t>(f)]), b = Normal(faces_[static_cast<size_t>(g)]);
        return Dot(a, b) < kCreaseCosine * Length(a) * Length(b);
    }

    // The plane through the edge from corner k of face f to the next
    // corner, perpendicular to the face, into both ends' quadrics.
    void AddEdgePlane(int32_t f, int32_t k, double weight) {
        const PMTriangle& t = faces_[static_cast<size_t>(f)];
        Vec n = Normal(t);
        Vec e = Sub(P(t[Next3(k)]), P(t[k]));
        Vec side = Cross(e, n);
        double length = Length(side);
        if (length <= 0) return;
        Vec u{side.x / length, side.y / length, side.z / length};
        Quadric q;
        q.AddPlane(u, -Dot(u, P(t[k])), weight * std::pow(Dot(e, e), kAreaExponent));
        quadrics_[static_cast<size_t>(t[k])].Add(q);
        quadrics_[static_cast<size_t>(t[Next3(k)])].Add(q);
    }

    static int32_t CornerOf(const PMTriangle& f, int32_t v) {
        return f[0] == v ? 0 : f[1] == v ? 1 : f[2] == v ? 2 : -1;
    }

    // The shape of x's faces, kept until a collapse changes them.
    Umbrella Shape(int32_t x) {
        // Collapse resets the entry of the kept vertex and its ring to unknown; without that,
        // Allowed would judge by an outdated shape.
        uint8_t& cached = shapes_[static_cast<size_t>(x)];
        if (cached == kUnknownShape) cached = static_cast<uint8_t>(ComputeShape(x));
        return static_cast<Umbrella>(cached);
    }

    // Around x each face runs from the corner after x to the corner before
    // it; one fan is one chain or one cycle of them.
    Umbrella ComputeShape(int32_t x) {
        // With x left out, each face is a step from one neighbour to the next. Steps 1-2, 2-3, 3-1
        // make a closed umbrella; without the last, the chain starts at 1 and is open. Repeated
        // steps, several chains or several cycles give Other. Comparing all pairs takes time
        // quadratic in the number of faces at x.
        const std::vector<int32_t>& fs = vertexFaces_[static_cast<size_t>(x)];
        const size_t n = fs.size();
        if (n == 0) return Umbrella::None;
        from_.resize(n);
        to_.resize(n);
        for (size_t i = 0; i < n; ++i) {
            const PMTriangle& f = faces_[static_cast<size_t>(fs[i])];
            int32_t k = CornerOf(f, x);
            from_[i] = f[Next3(k)];
            to_[i] = f[Prev3(k)];
        }
        // A chain starts at a face whose first corner no face ends at.
        size_t start = n;
        int32_t starts = 0;
        for (size_t i = 0; i < n; ++i) {
            int32_t ends = 0;
            for (size_t j = 0; j < n; ++j) ends += to_[j] == from_[i];
            // Two faces ending at the same neighbour means the edge to it is shared in a way one
            // fan cannot have.
            if (ends > 1) return Umbrella::Other;
            if (ends == 0) {
                ++starts;
                start = i;
            }
        }
        // Two chains are separate pieces of surface that touch at x.
        if (starts > 1) return Umbrella::Other;
        size_t i = starts == 1 ? start : 0;
        for (size_t walked = 1;; ++walked) {
            size_t next = n;
            for (size_t j = 0; j < n; ++j)
                if (from_[j] == to_[i]) {
                    if (next != n) return Umbrella::Other;
                    next = j;
                }
            if (next == n) return (starts == 1 && walked == n) ? Umbrella::Open : Umbrella::Other;
            // Back at the first face: if fewer than n faces were walked, the others form another
            // cycle.
            if (starts == 0 && next == 0) return walked == n ? Umbrella::Closed : Umbrella::Other;
            // Bounds the walk, so that a chain running back into itself ends here.
            if (walked >= n) return Umbrella::Other;
            i = next;
        }
    }

    uint32_t NewStamp() {
        // When the counter wraps to 0, old marks could match new ones, so they are cleared and
        // counting restarts at 1. 0 thus stays the value of an unmarked vertex.
        if (++stampValue_ == 0) {
            std::fill(stamp_.begin(), stamp_.end(), 0);
            stampValue_ = 1;
        }
        return stampValue_;
    }

    // From here on pinches are allowed: every vertex looks again, those
    // that no collapse was left for (most of them stuck behind the link
    // condition) and those whose queued collapse costs more than a pinch.
    void StartPinching() {
        pinching_ = true;
        for (int32_t v = 0; v < static_cast<int32_t>(vertexFaces_.size()); ++v)
            if (!removed_[static_cast<size_t>(v)] && !vertexFaces_[static_cast<size_t>(v)].empty()) Schedule(v, true);
    }

    // Whether an ordinary collapse about to be made, near the coarsest
    // levels, costs well above the cheapest pinch: then that pinch is made
    // first, and the others still wait.
    bool PinchIsCheaper(const Candidate& top) {
        if (pinching_ || top.pinch || options_.pinchShare <= 0 || liveFaces_ > earlyBelow_) return false;
        const bool stale = floorFaces_ - liveFaces_ > std::max(1, liveFaces_ / kFloorRefreshDivisor);
        if (floorFaces_ < 0 || (stale && top.cost > kEarlyPinchRatio * pinchFloor_)) FindCheapestPinch();
        return top.cost > kEarlyPinchRatio * pinchFloor_;
    }

    void FindCheapestPinch() {
        pinchFloor_ = CheapestPinch();
        floorFaces_ = liveFaces_;
    }

    // Makes the pinch CheapestPinch() found, when the collapses since have
    // left it allowed; else finds the cheapest one again.
    void MakeCheapestPinch() {
        const int32_t w = cheapestPinch_[0], v = cheapestPinch_[1];
        assert(w >= 0 && v >= 0);
        pinching_ = true;
        const bool allowed = !removed_[static_cast<size_t>(w)] && !removed_[static_cast<size_t>(v)] && Check(w, v) == Verdict::Pinch;
        pinching_ = false;
        if (!allowed) {
            FindCheapestPinch();
            return;
        }
        Collapse(w, v, true, pinchFloor_);
        floorFaces_ = -1;
    }

    // The lowest cost, raised by the pinch factor, of any pinch the rules
    // would allow now (measured, where collapses are).
    double CheapestPinch() {
        assert(!pinching_);
        pinching_ = true;
        double floor = kNoLimit;
        cheapestPinch_[0] = cheapestPinch_[1] = -1;
        for (int32_t w = 0; w < static_cast<int32_t>(vertexFaces_.size()); ++w) {
            if (removed_[static_cast<size_t>(w)]) continue;
            CollectNeighbours(w);
            for (int32_t v : neighbours_) {
                double cost = quadrics_[static_cast<size_t>(w)].Error(P(v)) * options_.pinchFactor;
                if (cost >= floor || Check(w, v) != Verdict::Pinch) continue;
                if (liveFaces_ <= measureBelow_)
                    cost = std::max(cost, Measure(w, v, floor / options_.pinchFactor) * options_.pinchFactor);
                if (cost < floor) {
                    floor = cost;
                    cheapestPinch_[0] = w;
                    cheapestPinch_[1] = v;
                }
            }
        }
        pinching_ = false;
        return floor;
    }

    // Whether collapsing w onto v keeps every rule of the header, or keeps
    // them as a pinch.
    Verdict Check(int32_t w, int32_t v) {
        const std::vector<int32_t>& wf = vertexFaces_[static_cast<size_t>(w)];
        const std::vector<int32_t>& vf = vertexFaces_[static_cast<size_t>(v)];
        int32_t shared = 0, forward = 0;
        int32_t thirds[2] = {-1, -1};
        for (int32_t f : wf) {
            const PMTriangle& t = faces_[static_cast<size_t>(f)];
            int32_t kv = CornerOf(t, v);
            if (kv < 0) continue;
            if (shared == 2) return Verdict::Refused;
            int32_t kw = CornerOf(t, w);
            if (Next3(kv) == kw) ++forward;
            thirds[shared++] = t[3 - kv - kw];
        }
        if (shared == 0) return Verdict::Refused;
        if (shared == 2 && forward != 1) return Verdict::Refused;
        Umbrella sw = Shape(w);
        if (sw != Umbrella::Closed && sw != Umbrella::Open) return Verdict::Refused;
        Umbrella sv = Shape(v);
        // A pinched V still has one closed fan, through the pairs.
        const bool pinchedV = sv == Umbrella::Other && pinched_[static_cast<size_t>(v)];
        if (sv != Umbrella::Closed && sv != Umbrella::Open && !pinchedV) return Verdict::Refused;
        // Its faces across a pinched edge are told apart only by the pairs:
        // the faces a collapse deletes must not lie on one.
        if (pinchedV && (shared != 2 || OnPinchedEdge(v, thirds))) return Verdict::Refused;
        if (shared == 1 && (sw != Umbrella::Open || sv != Umbrella::Open)) return Verdict::Refused;
        // A border vertex moves only along its border.
        if (shared == 2 && sw == Umbrella::Open) return Verdict::Refused;
        // Faces V keeps: too few would fold the surface onto itself.
        const int32_t after = static_cast<int32_t>(wf.size() + vf.size()) - 2 * shared;
        const bool disks = sw == Umbrella::Closed && sv == Umbrella::Closed;
        if (after < (disks || pinchedV ? 3 : 1)) return Verdict::Refused;
        // Common neighbours are only the third corners of the shared faces
        // (others make a pinch, when allowed).
        CommonNeighbours(w, v, thirds, pinching_ || shared == 1);
        const bool closesHole = !common_.empty() && shared == 1 && ClosesHole(w, v);
        if (!common_.empty() && !closesHole && !(pinching_ && disks && shared == 2)) return Verdict::Refused;
        // No face of W may fold over or shrink to nothing on V.
        for (int32_t f : wf) {
            const PMTriangle& t = faces_[static_cast<size_t>(f)];
            if (CornerOf(t, v) >= 0) continue;
            Vec before = Normal(t);
            PMTriangle moved = t;
            moved[static_cast<size_t>(CornerOf(t, w))] = v;
            Vec after3 = Normal(moved);
            double lb = Length(before), la = Length(after3);
            if (lb <= 0) continue;
            if (la <= 1e-12 * lb || Dot(before, after3) <= 0.05 * lb * la) return Verdict::Refused;
        }
        if (common_.empty()) return Verdict::Allowed;
        if (closesHole) return RepeatsAFace(w, v) ? Verdict::Refused : Verdict::Allowed;
        return PinchAllowed(w, v) ? Verdict::Pinch : Verdict::Refused;
    }

    // Whether an edge from v to a third corner holds more than two faces.
    bool OnPinchedEdge(int32_t v, const int32_t thirds[2]) const {
        return FacesHolding(v, thirds[0]) > 2 || FacesHolding(v, thirds[1]) > 2;
    }

    // The vertices next to both w and v but the thirds, into common_: all
    // of them, or only the first when `all` is false.
    void CommonNeighbours(int32_t w, int32_t v, const int32_t thirds[2], bool all) {
        common_.clear();
        const uint32_t mark = NewStamp();
        for (int32_t f : vertexFaces_[static_cast<size_t>(v)])
            for (int32_t x : faces_[static_cast<size_t>(f)]) stamp_[static_cast<size_t>(x)] = mark;
        for (int32_t f : vertexFaces_[static_cast<size_t>(w)]) {
            for (int32_t x : faces_[static_cast<size_t>(f)]) {
                if (x == v || x == w || x == thirds[0] || x == thirds[1] || stamp_[static_cast<size_t>(x)] != mark) continue;
                common_.push_back(x);
                // Found once, however many faces of w hold it.
                stamp_[static_cast<size_t>(x)] = 0;
                if (!all) return;
            }
        }
    }

    // The border edge v-w on a hole of three border edges, v-w-u: the
    // collapse closes the hole, and v and u become closed disks.
    bool ClosesHole(int32_t w, int32_t v) {
        if (common_.size() != 1) return false;
        const int32_t u = common_[0];
        return Shape(u) == Umbrella::Open && FacesHolding(v, u) == 1 && FacesHolding(w, u) == 1;
    }

    int32_t FacesHolding(int32_t x, int32_t u) const {
        int32_t n = 0;
        for (int32_t f : vertexFaces_[static_cast<size_t>(x)]) n += CornerOf(faces_[static_cast<size_t>(f)], u) >= 0;
        return n;
    }

    // A pinch keeps every fan a single cycle when each common neighbour's
    // fan is one (closed, or closed once pinched), and makes no face twice.
    bool PinchAllowed(int32_t w, int32_t v) {
        for (int32_t u : common_)
            if (Shape(u) != Umbrella::Closed && !pinched_[static_cast<size_t>(u)]) return false;
        return !RepeatsAFace(w, v);
    }

    // Whether a face of w would hold the same corners as a face of v.
    bool RepeatsAFace(int32_t w, int32_t v) const {
        for (int32_t f : vertexFaces_[static_cast<size_t>(w)]) {
            const PMTriangle& t = faces_[static_cast<size_t>(f)];
            if (CornerOf(t, v) >= 0) continue;
            const int32_t k = CornerOf(t, w);
            const int32_t a = t[Next3(k)], b = t[Prev3(k)];
            for (int32_t g : vertexFaces_[static_cast<size_t>(v)]) {
                const PMTriangle& u = faces_[static_cast<size_t>(g)];
                if (CornerOf(u, w) < 0 && CornerOf(u, a) >= 0 && CornerOf(u, b) >= 0) return true;
            }
        }
        return false;
    }

    // The largest squared distance from the input points w stands for to
    // the planes of v's nearest faces after collapsing w onto v (for a
    // point on a border, to the faces themselves: a border that draws back
    // moves along its plane). Near the
    // coarsest levels the mean of the quadrics lets a thin part be eaten
    // away step by step; the points it took with it say how far the
    // surface has gone. Stops early once the distance is above `limit`
    // (what the caller compares it with).
    double Measure(int32_t w, int32_t v, double limit) {
        CollapsedFan(w, v);
        assert(!fan_.empty());  // the rules leave V at least one face
        const std::vector<int32_t>& stands = stands_[static_cast<size_t>(w)];
        const size_t step = std::max<size_t>(1, stands.size() / kMeasuredStands);
        double farthest = 0;
        // A vertex no further from the last one's nearest face than the
        // farthest so far is no further across the surface either.
        size_t nearest = 0;
        for (size_t i = 0; i < stands.size() && farthest <= limit; i += step) {
            const Vec& p = P(stands[i]);
            if (TriangleDistance2(p, fan_[nearest]) <= farthest) continue;
            farthest = std::max(farthest, FanDistance2(p, &nearest, OnBorder(stands[i])));
        }
        return farthest;
    }

    // Whether the faces a measured collapse hands to V end up further from
    // the input than its cost says: then it goes back with that distance as
    // its cost. Measured once it comes off the queue, not for each target.
    bool FurtherFromInput(const Candidate& c) {
        const double factor = c.pinch ? options_.pinchFactor : 1;
        CollapsedFan(c.removed, c.kept);
        const double d = NewFacesDistance2(c.cost / factor) * factor;
        if (d <= c.cost) return false;
        Candidate again = c;
        again.cost = d;
        again.toInput = true;
        heap_.push_back(again);
        std::push_heap(heap_.begin(), heap_.end());
        return true;
    }

    // The largest squared distance from the faces W hands to V (in fan_),
    // sampled at their centres and edges' middles, to the input surface,
    // when it is above `limit` (else any value not above it): a collapse
    // can keep every input point near the surface and still span a hollow.
    double NewFacesDistance2(double limit) {
        if (!grid_.Built()) grid_.Build(positions_, mesh_.faces, kInputCellsPerRoot);
        double farthest = 0;
        for (size_t i = keptFaces_; i < fan_.size(); ++i)
            for (const Vec& q : Samples(fan_[i])) {
                farthest = std::max(farthest, grid_.Distance2(q, limit));
                if (farthest > limit) return farthest;
            }
        return farthest;
    }

    // Whether a measured collapse now measures more than when it was
    // queued: the collapses since then changed V's or W's faces (they are
    // not queued again for it), and a stale measure lets a collapse
    // through that moves the surface further than its cost says.
    bool Stale(const Candidate& c) {
        if (Fans(c.removed, c.kept) == c.fans) return false;
        const double factor = c.pinch ? options_.pinchFactor : 1;
        return Measure(c.removed, c.kept, c.cost / factor) * factor > c.cost;
    }

    bool OnBorder(int32_t point) const {
        return static_cast<size_t>(point) < onBorder_.size() && onBorder_[static_cast<size_t>(point)];
    }

    // W's points handed to V: a face's centre that V stands for already
    // (one of its corners is V's) is not handed twice.
    void MergeStands(int32_t w, int32_t v) {
        std::vector<int32_t>& ws = stands_[static_cast<size_t>(w)];
        std::vector<int32_t>& vs = stands_[static_cast<size_t>(v)];
        const int32_t vertices = static_cast<int32_t>(vertexFaces_.size());
        for (int32_t x : ws) {
            if (x >= vertices) {
                const PMTriangle& f = mesh_.faces[static_cast<size_t>(x - vertices)];
                if (standsFor_[static_cast<size_t>(f[0])] == v || standsFor_[static_cast<size_t>(f[1])] == v ||
                    standsFor_[static_cast<size_t>(f[2])] == v)
                    continue;
            }
            vs.push_back(x);
        }
        for (int32_t x : ws)
            if (x < vertices) standsFor_[static_cast<size_t>(x)] = v;
        std::vector<int32_t>().swap(ws);
    }

    // The fan changes of both ends: the counts only grow, so their sum
    // stays the same exactly while neither fan changes.
    uint32_t Fans(int32_t w, int32_t v) const {
        return fanChanges_[static_cast<size_t>(w)] + fanChanges_[static_cast<size_t>(v)];
    }

    // V's faces as they would stand after collapsing w onto v, into fan_.
    void CollapsedFan(int32_t w, int32_t v) {
        fan_.clear();
        for (int32_t f : vertexFaces_[static_cast<size_t>(v)]) {
            const PMTriangle& t = faces_[static_cast<size_t>(f)];
            if (CornerOf(t, w) < 0) fan_.push_back(MakeTriangle(P(t[0]), P(t[1]), P(t[2])));
        }
        keptFaces_ = fan_.size();
        for (int32_t f : vertexFaces_[static_cast<size_t>(w)]) {
            PMTriangle t = faces_[static_cast<size_t>(f)];
            if (CornerOf(t, v) >= 0) continue;
            t[static_cast<size_t>(CornerOf(t, w))] = v;
            fan_.push_back(MakeTriangle(P(t[0]), P(t[1]), P(t[2])));
        }
    }

    // Squared distance from p to the plane of the face of fan_ nearest to
    // it (into `which`): offsets along the surface cost nothing, only those
    // across it; on a border the distance to that face.
    double FanDistance2(const Vec& p, size_t* which, bool onBorder) const {
        double nearest = 1e300, across = 0;
        for (size_t i = 0; i < fan_.size(); ++i) {
            const Triangle& t = fan_[i];
            const double d = TriangleDistance2(p, t);
            if (d >= nearest) continue;
            nearest = d;
            *which = i;
            const double h = Dot(Sub(p, t.a), t.n);
            across = h * h / t.nn;
        }
        return onBorder ? nearest : across;
    }

    // w's neighbours into neighbours_, each once, in the order its faces
    // first name them.
    void CollectNeighbours(int32_t w) {
        neighbours_.clear();
        const uint32_t mark = NewStamp();
        stamp_[static_cast<size_t>(w)] = mark;
        for (int32_t f : vertexFaces_[static_cast<size_t>(w)])
            for (int32_t v : faces_[static_cast<size_t>(f)])
                if (stamp_[static_cast<size_t>(v)] != mark) {
                    stamp_[static_cast<size_t>(v)] = mark;
                    neighbours_.push_back(v);
                }
    }

    // Finds w's cheapest allowed collapse and queues it.
    void Schedule(int32_t w, bool checked = false) {
        ++version_[static_cast<size_t>(w)];
        if (removed_[static_cast<size_t>(w)]) return;
        // Their order does not matter, as targets are told apart by
        // (cost, vertex).
        CollectNeighbours(w);
        // The cheapest target; unless checked, the rules are checked when it
        // comes off the queue, and a refusal schedules w again, checked.
        // Checked near the coarsest levels, the cost also counts the
        // measured distance, and the target is the one cheapest with it.
        costs_.clear();
        for (int32_t v : neighbours_) costs_.emplace_back(quadrics_[static_cast<size_t>(w)].Error(P(v)), v);
        double best = 0;
        int32_t target = -1;
        bool pinch = false;
        const bool measured = checked && liveFaces_ <= measureBelow_;
        if (checked) {
            std::sort(costs_.begin(), costs_.end());
            // A pinch costs more by its factor; the quadric's cost is a lower
            // bound of the measured one.
            for (const auto& c : costs_) {
                if (target >= 0 && c.first >= best) break;
                const Verdict verdict = Check(w, c.second);
                if (verdict == Verdict::Refused) continue;
                const double factor = verdict == Verdict::Pinch ? options_.pinchFactor : 1;
                double cost = c.first * factor;
                if (target >= 0 && cost >= best) continue;
                if (measured) cost = std::max(cost, Measure(w, c.second, target >= 0 ? best / factor : kNoLimit) * factor);
                if (target < 0 || cost < best) {
                    best = cost;
                    target = c.second;
                    pinch = verdict == Verdict::Pinch;
                }
            }
        } else if (!costs_.empty()) {
            auto cheapest = std::min_element(costs_.begin(), costs_.end());
            best = cheapest->first;
            target = cheapest->second;
        }
        target_[static_cast<size_t>(w)] = target;
        bestCost_[static_cast<size_t>(w)] = best;
        if (target >= 0) {
            const Vec edge = Sub(P(w), P(target));
            heap_.push_back(
                Candidate{best, static_cast<float>(Dot(edge, edge)), w, target, version_[static_cast<size_t>(w)], Fans(w, target), measured, pinch, false});
            std::push_heap(heap_.begin(), heap_.end());
        }
    }

    // The face before (pred) or after (succ) face f around its corner k:
    // the one across the edge from the corner to the next (pred) or the
    // previous (succ) corner.
    int32_t Around(int32_t f, int32_t k, bool pred) const {
        // Around x the face (x, 1, 2) runs from 1 to 2. Its pred is a face ending at 1, such as
        // (x, 0, 1), and its succ one starting at 2. The result is -1 at a border.
        const PMTriangle& t = faces_[static_cast<size_t>(f)];
        const int32_t x = t[k];
        const int32_t other = pred ? t[Next3(k)] : t[Prev3(k)];
        for (int32_t g : vertexFaces_[static_cast<size_t>(x)]) {
            if (g == f) continue;
            const PMTriangle& u = faces_[static_cast<size_t>(g)];
            int32_t j = CornerOf(u, x);
            if ((pred ? u[Prev3(j)] : u[Next3(j)]) == other) return g;
        }
        return -1;
    }

    // Fills the gap with the last entry, so the order of a vertex's faces is not kept. The face
    // must be in the list.
    static void Erase(std::vector<int32_t>& list, int32_t f) {
        auto it = std::find(list.begin(), list.end(), f);
        assert(it != list.end());
        *it = list.back();
        list.pop_back();
    }

    // The faces of x that also hold u.
    std::array<int32_t, 2> FacesWith(int32_t x, int32_t u) const {
        std::array<int32_t, 2> found{-1, -1};
        size_t n = 0;
        for (int32_t f : vertexFaces_[static_cast<size_t>(x)])
            if (CornerOf(faces_[static_cast<size_t>(f)], u) >= 0 && n < found.size()) found[n++] = f;
        assert(n == found.size());
        return found;
    }

    // Before pinching w onto v: each edge v-u to a common neighbour will
    // hold v's two faces there and w's two, each pair still across each
    // other. common_ holds the neighbours (Check just ran).
    void RecordPinch(int32_t w, int32_t v) {
        for (int32_t u : common_) {
            result_.edgePairs.push_back(PMEdgePair{FacesWith(v, u), {v, u}});
            result_.edgePairs.push_back(PMEdgePair{FacesWith(w, u), {v, u}});
            pinched_[static_cast<size_t>(u)] = 1;
        }
        pinched_[static_cast<size_t>(v)] = 1;
    }

    void Collapse(int32_t w, int32_t v, bool pinch, double cost) {
        if (pinch) RecordPinch(w, v);
        PMCollapse c{v, w, static_cast<uint32_t>(result_.deleted.size()), 0,
                     static_cast<uint32_t>(result_.moved.size()), 0, cost};
        std::vector<int32_t>& wf = vertexFaces_[static_cast<size_t>(w)];
        for (int32_t f : wf) {
            const PMTriangle& t = faces_[static_cast<size_t>(f)];
            if (CornerOf(t, v) < 0) {
                result_.moved.push_back(f);
                continue;
            }
            PMDeletedFace d{f, t, {-1, -1, -1}, {-1, -1, -1}};
            for (int32_t k = 0; k < 3; ++k) {
                d.pred[static_cast<size_t>(k)] = Around(f, k, true);
                d.succ[static_cast<size_t>(k)] = Around(f, k, false);
            }
            result_.deleted.push_back(d);
        }
        c.deletedCount = static_cast<uint32_t>(result_.deleted.size()) - c.firstDeleted;
        c.movedCount = static_cast<uint32_t>(result_.moved.size()) - c.firstMoved;
        for (uint32_t i = c.firstDeleted; i < c.firstDeleted + c.deletedCount; ++i) {
            const PMDeletedFace& d = result_.deleted[i];
            faceAlive_[static_cast<size_t>(d.face)] = 0;
            --liveFaces_;
            for (int32_t x : d.v)
                if (x != w) Erase(vertexFaces_[static_cast<size_t>(x)], d.face);
        }
        std::vector<int32_t>& vf = vertexFaces_[static_cast<size_t>(v)];
        for (uint32_t i = c.firstMoved; i < c.firstMoved + c.movedCount; ++i) {
            int32_t f = result_.moved[i];
            PMTriangle& t = faces_[static_cast<size_t>(f)];
            t[static_cast<size_t>(CornerOf(t, w))] = v;
            vf.push_back(f);
        }
        wf.clear();
        removed_[static_cast<size_t>(w)] = 1;
        quadrics_[static_cast<size_t>(v)].Add(quadrics_[static_cast<size_t>(w)]);
        MergeStands(w, v);
        result_.collapses.push_back(c);
        // V's quadric and the neighbourhood changed: new best collapses
        // for V and its ring.
        ring_.clear();
        for (int32_t f : vf)
            for (int32_t x : faces_[static_cast<size_t>(f)])
                if (x != v) ring_.push_back(x);
        std::sort(ring_.begin(), ring_.end());
        ring_.erase(std::unique(ring_.begin(), ring_.end()), ring_.end());
        shapes_[static_cast<size_t>(v)] = kUnknownShape;
        ++fanChanges_[static_cast<size_t>(v)];
        for (int32_t x : ring_) {
            shapes_[static_cast<size_t>(x)] = kUnknownShape;
            ++fanChanges_[static_cast<size_t>(x)];
        }
        // Only V's quadric changed: a ring vertex needs a new target when
        // its old one is gone, when it had none, or when V is now cheaper.
        Schedule(v);
        for (int32_t x : ring_) {
            const int32_t t = target_[static_cast<size_t>(x)];
            if (t == w || t < 0 || quadrics_[static_cast<size_t>(x)].Error(P(v)) < bestCost_[static_cast<size_t>(x)])
                Schedule(x);
        }
    }

    const PMSimplifyOptions& options_;
    const PMMesh& mesh_;
    std::vector<Vec> positions_;
    std::vector<PMTriangle> faces_;
    std::vector<uint8_t> faceAlive_;
    std::vector<std::vector<int32_t>> vertexFaces_;
    std::vector<Quadric> quadrics_;
    std::vector<uint32_t> version_;
    std::vector<uint8_t> removed_;
    std::vector<uint32_t> stamp_;
    uint32_t stampValue_ = 0;
    static constexpr uint8_t kUnknownShape = 255;
    std::vector<uint8_t> shapes_;
    std::vector<uint32_t> fanChanges_;  // collapses that changed each vertex's faces
    std::vector<int32_t> target_;  // each vertex's queued target, -1 for none
    std::vector<double> bestCost_;
    std::vector<int32_t> from_, to_, ring_, neighbours_;
    std::vector<std::pair<double, int32_t>> costs_;
    std::vector<Candidate> heap_;  // a binary heap (std::push_heap)
    // The input points each vertex stands for: itself, the vertices moved
    // onto it and the centres of their faces (indices into positions_).
    std::vector<std::vector<int32_t>> stands_;
    std::vector<Triangle> fan_;
    size_t keptFaces_ = 0;  // of fan_, V's own faces; then W's
    SurfaceGrid grid_;       // the input's faces, built when first measured
    bool toInput_ = false;  // new faces are measured against the input (the second ending)
    int32_t start_ = 0, targetFaces_ = 0, pinchBelow_ = 0;
    int32_t sinceReport_ = 0;
    bool reportProgress_ = true;
    // Vertices whose fan is one cycle only through the pairs of pinched
    // edges, and the common neighbours of the last check.
    std::vector<uint8_t> pinched_;
    std::vector<uint8_t> onBorder_;  // input vertices on a border
    std::vector<int32_t> standsFor_;  // the vertex each input vertex stands for now
    std::vector<int32_t> common_;
    bool pinching_ = false;
    int32_t measureBelow_ = 0;  // faces below which collapses are measured
    int32_t earlyBelow_ = 0;    // faces below which pinches may begin early
    double pinchFloor_ = kNoLimit;  // the last CheapestPinch()
    int32_t floorFaces_ = -1;       // live faces when it was found
    int32_t cheapestPinch_[2] = {-1, -1};  // its W and V
    int32_t liveFaces_ = 0;
    PMSimplification result_;
};

} // namespace

PMSimplification Simplify(const PMMesh& mesh, const PMSimplifyOptions& options) {
    return Simplifier(mesh, options).Run();
}

size_t CollapsesDownTo(const PMSimplification& s, size_t startFaces, size_t faces) {
    size_t left = startFaces, collapses = 0;
    while (collapses < s.collapses.size() && left - s.collapses[collapses].deletedCount >= faces)
        left -= s.collapses[collapses++].deletedCount;
    return collapses;
}

// With 0 collapses this returns the input faces, with all of them the base mesh. Faces come in
// input order with the deleted ones left out, which the record builder relies on to match them to
// their input numbers.
std::vector<PMTriangle> FacesAtLevel(const PMMesh& mesh, const PMSimplification& s, size_t collapses) {
    assert(collapses <= s.collapses.size());
    // Each vertex starts as its own target, which marks it as standing.
    std::vector<int32_t> onto(mesh.positions.size());
    for (size_t v = 0; v < onto.size(); ++v) onto[v] = static_cast<int32_t>(v);
    std::vector<uint8_t> gone(mesh.faces.size(), 0);
    for (size_t i = 0; i < collapses; ++i) {
        const PMCollapse& c = s.collapses[i];
        onto[static_cast<size_t>(c.removed)] = c.kept;
        for (uint32_t d = c.firstDeleted; d < c.firstDeleted + c.deletedCount; ++d)
            gone[static_cast<size_t>(s.deleted[d].face)] = 1;
    }
    // Follow chains of moves to the vertex that stands at this level.
    auto root = [&](int32_t v) {
        while (onto[static_cast<size_t>(v)] != v) v = onto[static_cast<size_t>(v)];
        // If 5 moved onto 3 and later 3 onto 1, then 5 gives 1. The chain ends because a removed
        // vertex is not a target of later collapses.
        return v;
    };
    std::vector<PMTriangle> faces;
    for (size_t f = 0; f < mesh.faces.size(); ++f) {
        if (gone[f]) continue;
        const PMTriangle& t = mesh.faces[f];
        faces.push_back(PMTriangle{root(t[0]), root(t[1]), root(t[2])});
    }
    return faces;
}

} // namespace writer
} // namespace vex
