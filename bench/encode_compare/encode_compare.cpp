// Side by side on a set of meshes: file size against Draco at the same
// quantisation (draco_encoder -qp 14 -cl 7, positions only on both sides),
// geometric error of the levels at 1%, 10% and 50% of the faces against
// meshoptimizer's simplifier at the same face counts (symmetric Hausdorff
// and RMS distance to the input, sampled at vertices and face centres; at
// meshoptimizer's count where it cannot get down to ours),
// and encoding speed (the best of three encodings).
//
// usage: quillframe-encode-compare MESH...
// QF_COMPARE_DETAIL=1 prints where the bits go, the pinched edges and each
// level's errors; QF_COMPARE_PINCH_SHARE=x sets the share of the faces
// below which collapses may pinch; QF_COMPARE_LEVELS_DIR=DIR writes both
// sides' levels there as MESH.LEVEL.ours.off and MESH.LEVEL.theirs.off;
// QF_COMPARE_TRACE=N prints each of the last N collapses with its cost and
// the errors of the level it leaves.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <meshoptimizer.h>

#include "encode_import.h"
#include "writer/pm_encoder.h"

namespace {

using vex::Vector3;
using vex::writer::PMMesh;
using vex::writer::PMTriangle;

// Points in double: the stored positions are floats, and the distances compared can be tiny next
// to the coordinates.
struct P3 {
    double x, y, z;
};
P3 Of(const Vector3& v) { return P3{v.x, v.y, v.z}; }
P3 Sub(P3 a, P3 b) { return P3{a.x - b.x, a.y - b.y, a.z - b.z}; }
P3 Add(P3 a, P3 b) { return P3{a.x + b.x, a.y + b.y, a.z + b.z}; }
P3 Mul(P3 a, double s) { return P3{a.x * s, a.y * s, a.z * s}; }
double Dot(P3 a, P3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Closest point on triangle abc to p (Ericson, Real-Time Collision Detection 5.1.5).
P3 ClosestOnTriangle(P3 p, P3 a, P3 b, P3 c) {
    // Tests the regions around the triangle in turn: corner a, corner b, edge ab, corner c, edge
    // ac, edge bc, and at last the inside. Each test relies on the earlier ones having failed, so
    // their order matters. A triangle shrunk to one point returns a at the first test.
    P3 ab = Sub(b, a), ac = Sub(c, a), ap = Sub(p, a);
    double d1 = Dot(ab, ap), d2 = Dot(ac, ap);
    if (d1 <= 0 && d2 <= 0) return a;
    P3 bp = Sub(p, b);
    double d3 = Dot(ab, bp), d4 = Dot(ac, bp);
    if (d3 >= 0 && d4 <= d3) return b;
    double vc = d1 * d4 - d3 * d2;
    // d1 - d3 is the squared length of ab, so the quotient is the share of the way from a to b at
    // which p projects onto the edge.
    if (vc <= 0 && d1 >= 0 && d3 <= 0) return Add(a, Mul(ab, d1 / (d1 - d3)));
    P3 cp = Sub(p, c);
    double d5 = Dot(ab, cp), d6 = Dot(ac, cp);
    if (d6 >= 0 && d5 <= d6) return c;
    double vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0) return Add(a, Mul(ac, d2 / (d2 - d6)));
    double va = d3 * d6 - d5 * d4;
    if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) return Add(b, Mul(Sub(c, b), (d4 - d3) / ((d4 - d3) + (d5 - d6))));
    // va, vb and vc are the unscaled weights of the corners. For a (0,0,0), b (1,0,0), c (0,1,0)
    // and p (0.25,0.25,1) they are 0.5, 0.25 and 0.25, which gives (0.25,0.25,0).
    double denom = 1 / (va + vb + vc);
    return Add(a, Add(Mul(ab, vb * denom), Mul(ac, vc * denom)));
}

// Distance from points to a triangle set through a uniform grid of cells
// that each list the triangles whose boxes touch them.
class SurfaceDistance {
public:
    SurfaceDistance(const std::vector<Vector3>& positions, const std::vector<PMTriangle>& faces)
        : positions_(positions), faces_(faces) {
        // The box covers only vertices that faces use; stray positions do not stretch the grid.
        lo_ = P3{1e300, 1e300, 1e300};
        P3 hi{-1e300, -1e300, -1e300};
        for (const PMTriangle& t : faces)
            for (int32_t v : t) {
                P3 p = Of(positions[static_cast<size_t>(v)]);
                lo_ = P3{std::min(lo_.x, p.x), std::min(lo_.y, p.y), std::min(lo_.z, p.z)};
                hi = P3{std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
            }
        // The longest side sets the size of the cubic cells. The lower bound keeps it above zero
        // when all points coincide or there are no faces.
        double extent = std::max({hi.x - lo_.x, hi.y - lo_.y, hi.z - lo_.z, 1e-30});
        // Cells per axis grow with the cube root of the face count: 8000 faces give about 30. The
        // cap of 128 is reached near 621,000 faces and limits the grid to 2097152 cells.
        n_ = std::max(1, std::min(128, static_cast<int>(std::cbrt(double(faces.size())) * 1.5)));
        // Slightly enlarged, so that the largest coordinate falls into the last cell and not one
        // past it.
        cell_ = extent / n_ * 1.0000001;
        cells_.assign(static_cast<size_t>(n_ * n_ * n_), {});
        for (size_t f = 0; f < faces.size(); ++f) {
            // The range of cells spanned by the three corners. The triangle is entered in all of
            // them, even those that only its box touches, so a lookup may meet it more than once
            // but cannot miss it.
            int lo[3] = {n_, n_, n_}, hi3[3] = {-1, -1, -1};
            for (int32_t v : faces[f]) {
                int c[3];
                Cell(Of(positions[static_cast<size_t>(v)]), c);
                for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], c[a]), hi3[a] = std::max(hi3[a], c[a]);
            }
            for (int i = lo[0]; i <= hi3[0]; ++i)
                for (int j = lo[1]; j <= hi3[1]; ++j)
                    for (int k = lo[2]; k <= hi3[2]; ++k) cells_[Index(i, j, k)].push_back(static_cast<int32_t>(f));
        }
        stamp_.assign(faces.size(), 0);
    }

    // Searches outward from the cell of p in cubic shells until no farther shell can hold anything
    // nearer. best is a squared distance until the return. Without faces the result is 1e150. Each
    // query writes mark_ and stamp_, so one object cannot serve two threads at once.
    double Distance(P3 p) {
        int c[3];
        Cell(p, c);
        double best = 1e300;
        // A new mark makes all stamps of earlier queries stale without clearing the array.
        ++mark_;
        for (int r = 0; r <= n_; ++r) {
            // Cells at ring r are at least (r - 1) cells away.
            if (r > 0 && (r - 1) * cell_ > std::sqrt(best)) break;
            for (int i = c[0] - r; i <= c[0] + r; ++i)
                for (int j = c[1] - r; j <= c[1] + r; ++j)
                    for (int k = c[2] - r; k <= c[2] + r; ++k) {
                        // Keeps only the surface of the cube; its inner cells were visited at
                        // smaller r.
                        if (std::max({std::abs(i - c[0]), std::abs(j - c[1]), std::abs(k - c[2])}) != r) continue;
                        if (i < 0 || j < 0 || k < 0 || i >= n_ || j >= n_ || k >= n_) continue;
                        for (int32_t f : cells_[Index(i, j, k)]) {
                            // A triangle listed in several cells is measured once per query.
                            if (stamp_[static_cast<size_t>(f)] == mark_) continue;
                            stamp_[static_cast<size_t>(f)] = mark_;
                            const PMTriangle& t = faces_[static_cast<size_t>(f)];
                            P3 q = ClosestOnTriangle(p, Of(positions_[static_cast<size_t>(t[0])]),
                                                     Of(positions_[static_cast<size_t>(t[1])]),
                                                     Of(positions_[static_cast<size_t>(t[2])]));
                            P3 d = Sub(p, q);
                            best = std::min(best, Dot(d, d));
                        }
                    }
        }
        return std::sqrt(best);
    }

private:
    void Cell(P3 p, int c[3]) const {
        const double v[3] = {p.x - lo_.x, p.y - lo_.y, p.z - lo_.z};
        // Points outside the box go to the nearest border cell. The ring bound in Distance still
        // holds for them, as they are no nearer to any cell than their projection onto the box is.
        for (int a = 0; a < 3; ++a) c[a] = std::clamp(static_cast<int>(v[a] / cell_), 0, n_ - 1);
    }
    size_t Index(int i, int j, int k) const { return static_cast<size_t>((i * n_ + j) * n_ + k); }

    // References, not copies: both vectors must outlive this object and stay unchanged, or the
    // cell lists no longer match.
    const std::vector<Vector3>& positions_;
    const std::vector<PMTriangle>& faces_;
    P3 lo_;
    int n_;
    double cell_;
    std::vector<std::vector<int32_t>> cells_;
    // For each face, the mark of the last query that measured it.
    std::vector<uint32_t> stamp_;
    uint32_t mark_ = 0;
};

// Encodings of each mesh timed for its speed.
constexpr int kSpeedRuns = 3;

// Attempts to bring meshoptimizer's face count up to ours.
constexpr size_t kMeshoptTries = 8;

// Share of the box diagonal below which a distance counts as exact.
constexpr double kExactShare = 1e-7;

// Spans all positions, including those no face uses.
double Diagonal(const std::vector<Vector3>& positions) {
    P3 lo{1e300, 1e300, 1e300}, hi{-1e300, -1e300, -1e300};
    for (const Vector3& v : positions) {
        P3 p = Of(v);
        lo = P3{std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = P3{std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
    P3 d = Sub(hi, lo);
    return std::sqrt(Dot(d, d));
}

struct Error {
    double hausdorff = 0, rms = 0;
    // The one-sided maxima (from the level to the input and back) and the
    // sample where the larger one stands, for the detail lines.
    double toInput = 0, fromInput = 0;
    P3 worst{0, 0, 0};
};

// Samples: every vertex used by a face and every face centre.
std::vector<P3> Samples(const std::vector<Vector3>& positions, const std::vector<PMTriangle>& faces) {
    std::vector<P3> s;
    std::vector<uint8_t> used(positions.size(), 0);
    for (const PMTriangle& t : faces) {
        P3 c{0, 0, 0};
        for (int32_t v : t) {
            c = Add(c, Of(positions[static_cast<size_t>(v)]));
            // A vertex shared by several faces is sampled once, at its first use.
            if (!used[static_cast<size_t>(v)]) s.push_back(Of(positions[static_cast<size_t>(v)]));
            used[static_cast<size_t>(v)] = 1;
        }
        s.push_back(Mul(c, 1.0 / 3));
    }
    return s;
}

Error Compare(const PMMesh& input, SurfaceDistance& toInput, const std::vector<PMTriangle>& simplified) {
    Error e;
    double sum = 0;
    size_t n = 0;
    for (const P3& p : Samples(input.positions, simplified)) {
        double d = toInput.Distance(p);
        if (d > e.hausdorff) e.worst = p;
        e.hausdorff = std::max(e.hausdorff, d);
        e.toInput = std::max(e.toInput, d);
        sum += d * d;
        ++n;
    }
    SurfaceDistance toSimplified(input.positions, simplified);
    for (const P3& p : Samples(input.positions, input.faces)) {
        double d = toSimplified.Distance(p);
        if (d > e.hausdorff) e.worst = p;
        e.hausdorff = std::max(e.hausdorff, d);
        e.fromInput = std::max(e.fromInput, d);
        sum += d * d;
        ++n;
    }
    e.rms = std::sqrt(sum / std::max<size_t>(n, 1));
    return e;
}

std::vector<PMTriangle> MeshoptLevel(const PMMesh& mesh, size_t targetFaces) {
    std::vector<unsigned> indices;
    for (const PMTriangle& t : mesh.faces)
        for (int32_t v : t) indices.push_back(static_cast<unsigned>(v));
    // The simplifier needs room for as many indices as it is given, whatever the target.
    std::vector<unsigned> out(indices.size());
    // Target and result are counted in indices, three per face. The error limit of 1.0 is relative
    // to the extent of the mesh, so in practice the face target decides. The result may hold more
    // or fewer faces than asked for.
    size_t n = meshopt_simplify(out.data(), indices.data(), indices.size(), &mesh.positions[0].x, mesh.positions.size(),
                                sizeof(Vector3), targetFaces * 3, 1.0f, 0, nullptr);
    std::vector<PMTriangle> faces;
    for (size_t i = 0; i + 2 < n; i += 3)
        faces.push_back(PMTriangle{int32_t(out[i]), int32_t(out[i + 1]), int32_t(out[i + 2])});
    return faces;
}

// Our level with the fewest faces at or above the target.
std::vector<PMTriangle> OurLevel(const PMMesh& mesh, const vex::writer::PMSimplification& s, size_t targetFaces) {
    return vex::writer::FacesAtLevel(mesh, s, vex::writer::CollapsesDownTo(s, mesh.faces.size(), targetFaces));
}

// Writes the mesh to a temporary PLY file, runs draco_encoder from the search path on it and
// returns the size of its output, or -1 if a step it checks fails.
long DracoBytes(const PMMesh& mesh) {
    char ply[] = "/tmp/qf-compare-XXXXXX.ply";
    // The 4 is the length of the ".ply" suffix, which stays behind the characters that are
    // replaced.
    int fd = mkstemps(ply, 4);
    if (fd < 0) return -1;
    FILE* f = fdopen(fd, "w");
    std::fprintf(f, "ply\nformat ascii 1.0\nelement vertex %zu\nproperty float x\nproperty float y\nproperty float z\n"
                    "element face %zu\nproperty list uchar int vertex_indices\nend_header\n",
                 mesh.positions.size(), mesh.faces.size());
    // Nine significant digits bring a float back exactly, so both encoders start from the same
    // positions.
    for (const Vector3& p : mesh.positions) std::fprintf(f, "%.9g %.9g %.9g\n", p.x, p.y, p.z);
    for (const PMTriangle& t : mesh.faces) std::fprintf(f, "3 %d %d %d\n", t[0], t[1], t[2]);
    std::fclose(f);
    std::string drc = std::string(ply) + ".drc";
    std::string command = "draco_encoder -qp 14 -cl 7 -i " + std::string(ply) + " -o " + drc + " >/dev/null 2>&1";
    long bytes = -1;
    if (std::system(command.c_str()) == 0) {
        struct stat st;
        if (stat(drc.c_str(), &st) == 0) bytes = static_cast<long>(st.st_size);
    }
    // Both files are removed whether or not the encoder succeeded.
    std::remove(ply);
    std::remove(drc.c_str());
    return bytes;
}

// The file name of a path.
const char* BaseName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// One level as an OFF file over all of the input's vertices, to look at.
void WriteLevel(const std::string& path, const PMMesh& mesh, const std::vector<PMTriangle>& faces) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return;
    }
    std::fprintf(f, "OFF\n%zu %zu 0\n", mesh.positions.size(), faces.size());
    for (const Vector3& p : mesh.positions) std::fprintf(f, "%.9g %.9g %.9g\n", p.x, p.y, p.z);
    for (const PMTriangle& t : faces) std::fprintf(f, "3 %d %d %d\n", t[0], t[1], t[2]);
    std::fclose(f);
}

// Where the bits go: base topology, records without attribute data (the
// split vertex's index separately), coordinates.
void PrintBreakdown(const char* name, const vex::writer::PMEncodedMesh& encoded, int64_t totalBits) {
    vex::writer::BitWriter base;
    vex::writer::WriteBaseTopology(base, encoded.records.base);
    vex::writer::UMFBodyOptions body;
    vex::writer::UMFBodyWriter topology(encoded.records.base, encoded.records.records, body);
    vex::writer::BitWriter bare;
    topology.Write(bare);
    double indexBits = 0;
    int32_t vertices = encoded.records.base.vertexCount;
    for (const vex::writer::UMFRecordSpec& r : encoded.records.records) {
        (void)r;
        indexBits += std::log2(std::max(vertices++, 1));
    }
    const size_t n = encoded.records.records.size();
    std::fprintf(stderr, "%s: %zu records (%d simple), base %zu faces %lld bits, %zu pinched edges; records %.1f bits each (index %.1f); coordinates %.1f bits per vertex\n",
                 name, n, encoded.records.simpleSplits, encoded.records.base.faces.size(), static_cast<long long>(base.Tell()),
                 encoded.simplification.edgePairs.size() / 2,
                 double(bare.Tell() - base.Tell()) / std::max<size_t>(n, 1), indexBits / std::max<size_t>(n, 1),
                 double(totalBits - bare.Tell()) / std::max<size_t>(encoded.positions.size(), 1));
}

// The last `count` collapses: the faces each leaves, its cost (as a
// distance) and the errors of the level after it.
void PrintTrace(const PMMesh& mesh, const vex::writer::PMSimplification& s, SurfaceDistance& toInput, int count) {
    const size_t total = s.collapses.size();
    size_t faces = mesh.faces.size();
    const size_t first = total - std::min(total, static_cast<size_t>(std::max(count, 0)));
    for (size_t i = 0; i < first; ++i) faces -= s.collapses[i].deletedCount;
    for (size_t i = first; i < total; ++i) {
        const vex::writer::PMCollapse& c = s.collapses[i];
        faces -= c.deletedCount;
        const Error e = Compare(mesh, toInput, vex::writer::FacesAtLevel(mesh, s, i + 1));
        std::fprintf(stderr, "collapse %zu: %d onto %d, %zu faces, cost %g, H %g (to %g, from %g) RMS %g\n", i, c.removed, c.kept,
                     faces, std::sqrt(c.cost), e.hausdorff, e.toInput, e.fromInput, e.rms);
    }
}

} // namespace

int main(int argc, char** argv) {
    std::printf("| mesh | faces | bytes | Draco bytes | size ratio | Hausdorff ratio 1%% / 10%% / 50%% | RMS ratio 1%% / 10%% / 50%% | "
                "faces/s |\n|---|---|---|---|---|---|---|---|\n");
    double worstSize = 0, worstHausdorff = 0, worstRms = 0, slowest = 1e300;
    for (int a = 1; a < argc; ++a) {
        quillframe::ImportedModel model;
        std::string problem;
        if (!quillframe::ImportModel(argv[a], model, problem)) {
            std::fprintf(stderr, "%s\n", problem.c_str());
            continue;
        }
        // One object per file: the meshes of a file together.
        PMMesh mesh = model.objects[0].mesh;
        for (size_t i = 1; i < model.objects.size(); ++i) {
            const PMMesh& m = model.objects[i].mesh;
            int32_t offset = static_cast<int32_t>(mesh.positions.size());
            mesh.positions.insert(mesh.positions.end(), m.positions.begin(), m.positions.end());
            for (PMTriangle t : m.faces) mesh.faces.push_back(PMTriangle{t[0] + offset, t[1] + offset, t[2] + offset});
        }
        vex::writer::PMEncodeOptions options;
        // QF_COMPARE_PINCH_SHARE=x: pinches below that share of the faces.
        if (const char* share = std::getenv("QF_COMPARE_PINCH_SHARE")) options.pinchShare = std::atof(share);
        // The speed of the fastest of a few encodings: one alone varies by
        // several percent on a shared machine.
        vex::writer::PMEncodedMesh encoded;
        vex::writer::BitWriter out;
        double seconds = 1e300;
        for (int run = 0; run < kSpeedRuns; ++run) {
            auto start = std::chrono::steady_clock::now();
            encoded = vex::writer::EncodeProgressiveMesh(mesh, options);
            out = vex::writer::BitWriter();
            vex::writer::WriteProgressiveBody(out, encoded, options);
            seconds = std::min(seconds, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        const long bytes = static_cast<long>((out.Tell() + 7) / 8);
        if (std::getenv("QF_COMPARE_DETAIL")) PrintBreakdown(argv[a], encoded, out.Tell());
        const long draco = DracoBytes(mesh);
        SurfaceDistance toInput(mesh.positions, mesh.faces);
        const double diagonal = Diagonal(mesh.positions);
        double hausdorff[3], rms[3];
        const double shares[3] = {0.01, 0.1, 0.5};
        for (int i = 0; i < 3; ++i) {
            // Our coarsest level at or above the share, and meshoptimizer's
            // result nearest to its face count (it may stop short of a target).
            std::vector<PMTriangle> ours =
                OurLevel(mesh, encoded.simplification, std::max<size_t>(static_cast<size_t>(shares[i] * mesh.faces.size()), 1));
            std::vector<PMTriangle> theirs = MeshoptLevel(mesh, ours.size());
            for (size_t target = ours.size(), tries = 0; theirs.size() < ours.size() && tries < kMeshoptTries; ++tries) {
                target += ours.size() - theirs.size();
                std::vector<PMTriangle> more = MeshoptLevel(mesh, target);
                if (more.size() > ours.size()) break;
                theirs = std::move(more);
            }
            // Where meshoptimizer stops short of our count (its simplifier
            // does not cross edges whose faces disagree in orientation),
            // our level at its count.
            if (theirs.size() > ours.size()) ours = OurLevel(mesh, encoded.simplification, theirs.size());
            Error e1 = Compare(mesh, toInput, ours), e2 = Compare(mesh, toInput, theirs);
            if (const char* dir = std::getenv("QF_COMPARE_LEVELS_DIR")) {
                const std::string stem = std::string(dir) + "/" + BaseName(argv[a]) + "." + std::to_string(i);
                WriteLevel(stem + ".ours.off", mesh, ours);
                WriteLevel(stem + ".theirs.off", mesh, theirs);
            }
            if (std::getenv("QF_COMPARE_DETAIL"))
                std::fprintf(stderr,
                             "%s level %d: ours %zu faces H %g (to input %g, from input %g at %g %g %g) RMS %g, theirs %zu faces H %g "
                             "(%g, %g) RMS %g\n",
                             argv[a], i, ours.size(), e1.hausdorff, e1.toInput, e1.fromInput, e1.worst.x, e1.worst.y, e1.worst.z,
                             e1.rms, theirs.size(), e2.hausdorff, e2.toInput, e2.fromInput, e2.rms);
            // Errors at rounding level are both exact: their ratio says nothing.
            const double floor = kExactShare * diagonal;
            hausdorff[i] = std::max(e1.hausdorff, floor) / std::max(e2.hausdorff, floor);
            rms[i] = std::max(e1.rms, floor) / std::max(e2.rms, floor);
            worstHausdorff = std::max(worstHausdorff, hausdorff[i]);
            worstRms = std::max(worstRms, rms[i]);
        }
        if (const char* trace = std::getenv("QF_COMPARE_TRACE")) PrintTrace(mesh, encoded.simplification, toInput, std::atoi(trace));
        const double ratio = draco > 0 ? double(bytes) / double(draco) : 0;
        worstSize = std::max(worstSize, ratio);
        const double speed = mesh.faces.size() / seconds;
        slowest = std::min(slowest, speed);
        const char* name = BaseName(argv[a]);
        std::printf("| %s | %zu | %ld | %ld | %.2f | %.2f / %.2f / %.2f | %.2f / %.2f / %.2f | %.0f |\n", name,
                    mesh.faces.size(), bytes, draco, ratio, hausdorff[0], hausdorff[1], hausdorff[2], rms[0], rms[1],
                    rms[2], speed);
        std::fflush(stdout);
    }
    std::printf("\nworst: size ratio %.2f, Hausdorff ratio %.2f, RMS ratio %.2f, slowest %.0f faces/s\n", worstSize,
                worstHausdorff, worstRms, slowest);
    return 0;
}
