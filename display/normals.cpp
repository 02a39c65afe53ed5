#include "display/normals.h"

#include <cmath>

#include "display/du_triang.h"
#include "display/normal_table.h"
#include "runtime/errors.h"

namespace vex {

namespace {

constexpr double kPiDouble = 3.141592653589793;
constexpr float kPiSingle = 3.1415927f;
// Degrees to radians as the file's angles are converted: π / 180 in single precision.
constexpr float kRadiansPerDegree = 3.1415927f * 0.0055555557f;
// Corner angles at or below this make a face too thin to weight a normal.
constexpr float kMinCornerAngle = 1e-5f;
constexpr int32_t kCreaseMarkCount = 3;

// Corner positions of a face, or false when a corner has no position.
bool CornerPositions(const DuFace& f, const Array<Vector3>& positions, Vector3 corner[3]) {
    for (int32_t k = 0; k < 3; ++k) {
        int32_t v = f.v[k];
        if (v < 0 || v >= positions.count()) return false;
        corner[k] = positions[v];
    }
    return true;
}

// The angles at corners 0 and 2 of the triangle (0, e1, e2), whose doubled
// area is len; the angle at corner 1 is what remains of π.
inline void CornerAngles(const Vector3& e1, const Vector3& e2, float len, float& angle0, float& angle2) {
    float d = static_cast<float>(Dot(e2, e1));
    angle0 = Atan2(len, d);
    angle2 = Atan2(len, static_cast<float>(Dot(e2, e2) - d));
}

void AddScaled(Vector3& sum, const Vector3& u, double s) {
    sum.x = static_cast<float>(sum.x + u.x * s);
    sum.y = static_cast<float>(sum.y + u.y * s);
    sum.z = static_cast<float>(sum.z + u.z * s);
}

// Unit normal and corner angles of one face, addressed by face index.
struct FaceShape {
    Vector3 normal;
    float angle[3];
};

FaceShape ShapeOf(const DuFace& f, const Array<Vector3>& positions) {
    FaceShape shape{{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}};
    Vector3 p[3];
    if (!CornerPositions(f, positions, p)) return shape;
    Vector3 e1 = Subtract(p[1], p[0]);
    Vector3 e2 = Subtract(p[2], p[0]);
    Vector3 n = Cross(e1, e2);
    // The guard keeps a degenerate face at the zero normal.
    float len = static_cast<float>(Length(n) + kTiny);
    shape.normal = Scale(n, 1.0 / len);
    CornerAngles(e1, e2, len, shape.angle[0], shape.angle[2]);
    shape.angle[1] = kPiSingle - shape.angle[0] - shape.angle[2];
    return shape;
}

// Releases the crease marks however the computation ends.
class CreaseMarks {
public:
    explicit CreaseMarks(DuTriang& t) : t_(t), bits_(t.ReserveFaceMarks(kCreaseMarkCount)) {
        if (bits_ == 0) throw ErrorX("Crease Normals", "No free face marks");
        lowest_ = bits_ & (~bits_ + 1);
    }
    CreaseMarks(const CreaseMarks&) = delete;
    CreaseMarks& operator=(const CreaseMarks&) = delete;
    ~CreaseMarks() { t_.ReleaseFaceMarks(bits_, true, true); }

    uint32_t EdgeBit(int32_t edge) const { return lowest_ << edge; }
    void Mark(DuFace& f, int32_t edge) const { f.flags |= EdgeBit(edge); }
    bool Marked(const DuFace& f, int32_t edge) const { return (f.flags & EdgeBit(edge)) != 0; }

private:
    DuTriang& t_;
    uint32_t bits_;
    uint32_t lowest_ = 0;
};

// Crease normals of one container: the walk state shared by its steps.
class CreaseComputation {
public:
    CreaseComputation(CreaseNormalSet& set, DuTriang& t, const Array<Vector3>& positions)
        : set_(set), t_(t), positions_(positions),
          table_(set.normals, set.mergeAngle * kRadiansPerDegree),
          cosCrease_(std::cos(set.creaseAngle * kRadiansPerDegree)), marks_(t) {}

    void Run() {
        ComputeShapes();
        MarkCreases();
        ClearCornerIndices();
        AssignCorners();
    }

private:
    // Faces in use are the records 0 .. faceCount - 1; a link elsewhere
    // leads out of the mesh and is treated as a boundary.
    bool InUse(DuLink link) const {
        int32_t index = LinkFaceIndex(link);
        return link != kNoLink && index >= 0 && index < t_.faceCount();
    }

    template <class Visit>
    void ForEachFace(Visit&& visit) {
        for (DuFace* f = t_.faceList(); f; f = t_.NextFace(f)) visit(*f);
    }

    void ComputeShapes() {
        shapes_.SetCount(t_.faceCount());
        ForEachFace([&](DuFace& f) {
            assert(f.index >= 0 && f.index < t_.faceCount());
            shapes_[f.index] = ShapeOf(f, positions_);
        });
    }

    bool Smooth(DuFace& f, DuFace& g) const {
        if (set_.useSmoothingGroups && set_.smoothingGroupOffset != 0) return (set_.SmoothingGroup(&f) & set_.SmoothingGroup(&g)) != 0;
        return Dot(shapes_[g.index].normal, shapes_[f.index].normal) >= cosCrease_;
    }

    void MarkCreases() {
        ForEachFace([&](DuFace& f) {
            for (int32_t e = 0; e < 3; ++e) {
                DuLink l = f.link[e];
                if (!InUse(l)) {
                    marks_.Mark(f, e);
                    continue;
                }
                DuFace& g = *t_.Face(l);
                int32_t t = LinkEdge(l);
                if (g.link[t] != MakeLink(f.index, e) || !Smooth(f, g)) {
                    marks_.Mark(g, t);
                    marks_.Mark(f, e);
                }
            }
        });
    }

    void ClearCornerIndices() {
        ForEachFace([&](DuFace& f) {
            int32_t* corner = set_.CornerNormals(&f);
            corner[0] = corner[1] = corner[2] = -1;
        });
    }

    void AssignCorners() {
        ForEachFace([&](DuFace& f) {
            for (int32_t c = 0; c < 3; ++c)
                if (set_.CornerNormals(&f)[c] == -1) WalkFan(MakeLink(f.index, Prev3(c)));
        });
    }

    // The fan step from x: the link after x and whether the edge crossed
    // on the way (edge (t+2) mod 3 of x's face) is a crease.
    DuLink StepFrom(DuLink x, bool& crossedCrease) const {
        const DuFace& g = *t_.Face(x);
        int32_t crossed = Prev3(LinkEdge(x));
        crossedCrease = marks_.Marked(g, crossed);
        return g.link[crossed];
    }

    // Whether the face of `next` links back across the edge just crossed from x.
    bool Answered(DuLink x, DuLink next) const {
        return InUse(next) && t_.Slot(next) == EdgeLink(x);
    }

    // No fan of a sound mesh has more links than there are face corners.
    int32_t MaxFanSteps() const { return 3 * t_.faceCount() + 1; }

    // The link at which the run containing s begins: the one after the
    // first crease (or unanswered link) met walking forward from s, or s
    // itself when the fan closes without one or stops at a gap.
    DuLink FindRunStart(DuLink s) const {
        DuLink x = s;
        for (int32_t steps = 0; steps < MaxFanSteps(); ++steps) {
            bool crease;
            DuLink next = StepFrom(x, crease);
            if (!InUse(next)) return s;
            if (crease || !Answered(x, next) || next == s) return next;
            x = next;
        }
        return s;
    }

    bool Assigned(DuLink x) const { return set_.CornerNormals(t_.Face(x))[LinkCorner(x)] != -1; }

    void WalkFan(DuLink s) {
        WalkRuns(FindRunStart(s));
        // A fan broken between the run start and s never comes back to s:
        // its part from s on is walked again, from s.
        if (!Assigned(s)) WalkRuns(s);
    }

    // Goes around the fan once from start, closing a run at every crease.
    void WalkRuns(DuLink start) {
        Vector3 sum{0.0f, 0.0f, 0.0f};
        run_.SetCount(0);
        DuLink x = start;
        for (int32_t steps = 0; steps < MaxFanSteps(); ++steps) {
            const DuFace& g = *t_.Face(x);
            const FaceShape& shape = shapes_[g.index];
            AddScaled(sum, shape.normal, shape.angle[LinkCorner(x)]);
            run_.Append(x);
            bool crease;
            DuLink next = StepFrom(x, crease);
            bool closes = next == start || !InUse(next);
            if (crease || closes) {
                CloseRun(sum);
                sum = Vector3{0.0f, 0.0f, 0.0f};
            }
            if (closes) return;
            x = next;
        }
        CloseRun(sum);  // a corrupt fan that never closes: end it here
    }

    void CloseRun(const Vector3& sum) {
        if (run_.count() == 0) return;
        int32_t index = table_.Lookup(Normalize(sum, 1.0));
        for (DuLink x : run_) set_.CornerNormals(t_.Face(x))[LinkCorner(x)] = index;
        run_.SetCount(0);
    }

    CreaseNormalSet& set_;
    DuTriang& t_;
    const Array<Vector3>& positions_;
    NormalTable table_;
    float cosCrease_;
    CreaseMarks marks_;
    Array<FaceShape> shapes_;
    Array<DuLink> run_;
};

} // namespace

void SmoothNormals(const DuTriang& t, const Array<Vector3>& positions, Array<Vector3>& normalsOut, uint32_t mode) {
    normalsOut.SetCount(0);
    if (t.faceCount() == 0) return;
    normalsOut.SetCount(positions.count());
    for (Vector3& n : normalsOut) n = Vector3{0.0f, 0.0f, 0.0f};
    // The faces in use are the records faceCount - 1 down to 0, in list
    // order; walking them by number spares the chase through next fields.
    for (int32_t i = t.faceCount() - 1; i >= 0; --i) {
        const DuFace* f = t.Face(i);
        assert(f->index == i);
        Vector3 p[3];
        if (!CornerPositions(*f, positions, p)) continue;
        Vector3 e1 = Subtract(p[1], p[0]);
        Vector3 e2 = Subtract(p[2], p[0]);
        Vector3 n = Cross(e1, e2);
        float len = static_cast<float>(Length(n));
        if (len == 0.0f) continue;
        float angle0, angle2;
        CornerAngles(e1, e2, len, angle0, angle2);
        float angle1 = static_cast<float>(kPiDouble - angle0 - angle2);
        // Negated so that NaN angles skip the face too.
        if (!(angle0 > kMinCornerAngle && angle1 > kMinCornerAngle && angle2 > kMinCornerAngle)) continue;
        Vector3 u = Scale(n, 1.0 / len);
        AddScaled(normalsOut[f->v[0]], u, angle0);
        AddScaled(normalsOut[f->v[1]], u, angle1);
        AddScaled(normalsOut[f->v[2]], u, angle2);
    }
    if (mode & kSmoothUnnormalised) return;
    for (Vector3& n : normalsOut) n = Normalize(n, 1.0);
}

void CreaseNormals(CreaseNormalSet& set, const Array<Vector3>& positions) {
    // A set that could not reserve its corner indices has nothing to fill.
    if (!set.triangulation || set.cornerNormalOffset == 0) return;
    set.normals.SetCount(0);
    CreaseComputation(set, *set.triangulation, positions).Run();
}

void CreaseNormalSet::Attach(DuTriang* t) {
    Detach();
    triangulation = t;
    // Face records are laid out once their pool exists: too late to reserve.
    if (!t || t->HasFacePool()) return;
    cornerNormalOffset = t->ReserveFaceBytes(kCornerNormalBytes);
    if (useSmoothingGroups) smoothingGroupOffset = t->ReserveFaceBytes(kSmoothingGroupBytes);
}

void CreaseNormalSet::Detach() {
    normals.Release();
    cornerNormalOffset = 0;
    smoothingGroupOffset = 0;
    triangulation = nullptr;
}

int32_t* CreaseNormalSet::CornerNormals(DuFace* face) const {
    assert(triangulation && cornerNormalOffset != 0);
    return reinterpret_cast<int32_t*>(triangulation->FaceWords(face, cornerNormalOffset));
}

uint32_t& CreaseNormalSet::SmoothingGroup(DuFace* face) const {
    assert(triangulation && smoothingGroupOffset != 0);
    return *triangulation->FaceWords(face, smoothingGroupOffset);
}

} // namespace vex
