#include "writer/pm_encoder.h"

#include <algorithm>
#include <array>
#include <tuple>

#include "mesh/umf_plugs.h"
#include "runtime/errors.h"
#include "writer/coord_writer.h"

namespace vex {
namespace writer {

namespace {

constexpr const char* kWhere = "PM encoder";
constexpr int32_t kBaseShareDivisor = 100;
constexpr int32_t kAxes = 3;

// Later steps index by corner without checking, so indices are tested first, and a face that names
// a vertex twice is refused.
void CheckMesh(const PMMesh& mesh) {
    if (mesh.faces.empty()) throw ErrorX(kWhere, "Mesh has no faces");
    const int64_t n = static_cast<int64_t>(mesh.positions.size());
    for (const PMTriangle& f : mesh.faces) {
        for (int32_t v : f)
            if (v < 0 || v >= n) throw ErrorX(kWhere, "Face corner outside the vertices");
        if (f[0] == f[1] || f[1] == f[2] || f[0] == f[2]) throw ErrorX(kWhere, "Face with repeated corners");
    }
}

// Faces turned so that across every edge of two faces they run opposite
// ways, where the surface allows: face by face from each piece's first
// face, across edges no third face shares. Returns one flag per face, set
// for the turned ones (empty when none is).
std::vector<uint8_t> OrientFaces(PMMesh& mesh) {
    struct Edge {
        uint64_t key;
        int32_t face;
    };
    std::vector<Edge> edges;
    edges.reserve(mesh.faces.size() * 3);
    for (size_t f = 0; f < mesh.faces.size(); ++f)
        for (int32_t k = 0; k < 3; ++k) {
            const uint32_t a = static_cast<uint32_t>(mesh.faces[f][static_cast<size_t>(k)]);
            const uint32_t b = static_cast<uint32_t>(mesh.faces[f][static_cast<size_t>((k + 1) % 3)]);
            edges.push_back(Edge{a < b ? (uint64_t(a) << 32 | b) : (uint64_t(b) << 32 | a), static_cast<int32_t>(f)});
        }
    std::sort(edges.begin(), edges.end(), [](const Edge& x, const Edge& y) { return x.key < y.key || (x.key == y.key && x.face < y.face); });
    // Each face's partners across its two-face edges (-1 for none).
    std::vector<std::array<int32_t, 3>> across(mesh.faces.size(), std::array<int32_t, 3>{-1, -1, -1});
    auto link = [&](int32_t f, int32_t g) {
        for (int32_t& slot : across[static_cast<size_t>(f)])
            if (slot < 0) {
                slot = g;
                return;
            }
    };
    for (size_t i = 0; i < edges.size();) {
        size_t j = i;
        while (j < edges.size() && edges[j].key == edges[i].key) ++j;
        if (j - i == 2 && edges[i].face != edges[i + 1].face) {
            link(edges[i].face, edges[i + 1].face);
            link(edges[i + 1].face, edges[i].face);
        }
        i = j;
    }
    auto runs = [&](const PMTriangle& t, int32_t a, int32_t b) {
        for (int32_t k = 0; k < 3; ++k)
            if (t[static_cast<size_t>(k)] == a && t[static_cast<size_t>((k + 1) % 3)] == b) return true;
        return false;
    };
    std::vector<uint8_t> flipped(mesh.faces.size(), 0), seen(mesh.faces.size(), 0);
    std::vector<int32_t> queue;
    bool any = false;
    for (size_t start = 0; start < mesh.faces.size(); ++start) {
        if (seen[start]) continue;
        seen[start] = 1;
        queue.assign(1, static_cast<int32_t>(start));
        while (!queue.empty()) {
            const int32_t f = queue.back();
            queue.pop_back();
            const PMTriangle& t = mesh.faces[static_cast<size_t>(f)];
            for (int32_t g : across[static_cast<size_t>(f)]) {
                if (g < 0 || seen[static_cast<size_t>(g)]) continue;
                seen[static_cast<size_t>(g)] = 1;
                PMTriangle& u = mesh.faces[static_cast<size_t>(g)];
                // The shared edge: the corners of t that u holds too.
                bool same = false;
                for (int32_t k = 0; k < 3; ++k) {
                    const int32_t a = t[static_cast<size_t>(k)], b = t[static_cast<size_t>((k + 1) % 3)];
                    if (std::find(u.begin(), u.end(), a) != u.end() && std::find(u.begin(), u.end(), b) != u.end()) same = runs(u, a, b);
                }
                if (same) {
                    std::swap(u[1], u[2]);
                    flipped[static_cast<size_t>(g)] = 1;
                    any = true;
                }
                queue.push_back(g);
            }
        }
    }
    if (!any) flipped.clear();
    return flipped;
}

} // namespace

// One percent of the faces, but at least kMinBaseFaces: 50000 faces ask for 500 unless that
// minimum is higher.
int32_t DefaultBaseFaces(int32_t faces) { return std::max(kMinBaseFaces, faces / kBaseShareDivisor); }

PMEncodedMesh EncodeProgressiveMesh(const PMMesh& mesh, const PMEncodeOptions& options) {
    CheckMesh(mesh);
    if (options.bits < 1 || options.bits > kMaxGridBits) throw ErrorX(kWhere, "Grid bits out of range");
    PMSimplifyOptions simplify;
    const int32_t faces = static_cast<int32_t>(mesh.faces.size());
    simplify.targetFaces = options.baseFaces < 0 ? DefaultBaseFaces(faces) : options.baseFaces;
    simplify.progress = options.progress;
    simplify.pinchShare = options.pinchShare;
    simplify.earlyPinchShare = options.earlyPinchShare;
    PMEncodedMesh out;
    // The simplifier works on a surface whose faces agree in orientation;
    // the records create every face with its own.
    PMMesh oriented = mesh;
    const std::vector<uint8_t> flipped = OrientFaces(oriented);
    const PMMesh& simplified = flipped.empty() ? mesh : oriented;
    out.simplification = Simplify(simplified, simplify);
    out.records = BuildRecords(simplified, out.simplification, flipped);
    out.positions.reserve(out.records.vertexOrder.size());
    for (int32_t v : out.records.vertexOrder) out.positions.push_back(mesh.positions[static_cast<size_t>(v)]);
    return out;
}

// Merges vertices at equal positions and drops faces that collapse. For positions A, B, A, C,
// first becomes 0, 1, 0, 3 and the map 0, 1, 0, 2, so face (0, 1, 2) turns into (0, 1, 0) and is
// dropped. The three output pointers may be null.
PMMesh WeldPositions(const PMMesh& mesh, std::vector<int32_t>* map, int32_t* droppedFaces, std::vector<int32_t>* keptFaces) {
    const size_t n = mesh.positions.size();
    std::vector<int32_t> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = static_cast<int32_t>(i);
    auto key = [&](int32_t i) {
        const Vector3& p = mesh.positions[static_cast<size_t>(i)];
        return std::make_tuple(p.x, p.y, p.z);
    };
    // Stability keeps equal positions in input order, so the lowest index leads each run and
    // becomes its representative.
    std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) { return key(a) < key(b); });
    std::vector<int32_t> first(n);
    for (size_t i = 0; i < n; ++i) {
        const int32_t v = order[i];
        first[static_cast<size_t>(v)] = (i > 0 && key(order[i - 1]) == key(v)) ? first[static_cast<size_t>(order[i - 1])] : v;
    }
    PMMesh out;
    std::vector<int32_t> number(n, -1);
    for (size_t v = 0; v < n; ++v) {
        // Only representatives get a number, in input order, so every lookup below must go through
        // first.
        if (first[v] != static_cast<int32_t>(v)) continue;
        number[v] = static_cast<int32_t>(out.positions.size());
        out.positions.push_back(mesh.positions[v]);
    }
    if (map) {
        map->resize(n);
        for (size_t v = 0; v < n; ++v) (*map)[v] = number[static_cast<size_t>(first[v])];
    }
    int32_t dropped = 0;
    if (keptFaces) keptFaces->clear();
    for (size_t i = 0; i < mesh.faces.size(); ++i) {
        const PMTriangle& f = mesh.faces[i];
        PMTriangle t;
        for (size_t k = 0; k < 3; ++k) t[k] = number[static_cast<size_t>(first[static_cast<size_t>(f[k])])];
        if (t[0] == t[1] || t[1] == t[2] || t[0] == t[2]) {
            ++dropped;
            continue;
        }
        out.faces.push_back(t);
        // Records the input index of each surviving face, so per-face data can be carried over to
        // the new numbering.
        if (keptFaces) keptFaces->push_back(static_cast<int32_t>(i));
    }
    if (droppedFaces) *droppedFaces = dropped;
    return out;
}

UMFQuantiser FitGrid(const std::vector<Vector3>& positions, int32_t bits) {
    if (bits < 1 || bits > kMaxGridBits) throw ErrorX(kWhere, "Grid bits out of range");
    // The box, from the grid of the same bits on every axis.
    const std::array<int32_t, kAxes> same = {bits, bits, bits};
    UMFQuantiser q = UMFCoordWriter::FitQuantiser(positions, same);
    double longest = 0;
    for (int32_t axis = 0; axis < kAxes; ++axis) longest = std::max(longest, double(q.max[axis]) - double(q.min[axis]));
    if (longest <= 0) return q;
    const double step = longest / double((int64_t(1) << bits) - 1);
    for (int32_t axis = 0; axis < kAxes; ++axis) {
        const double extent = double(q.max[axis]) - double(q.min[axis]);
        int32_t b = 1;
        while (b < bits && double((int64_t(1) << b) - 1) * step < extent) ++b;
        q.bits[axis] = b;
        if (b == bits || extent <= 0) continue;
        // The grid's own top, rounded up so that it still holds the box.
        float top = static_cast<float>(double(q.min[axis]) + double((int64_t(1) << b) - 1) * step);
        if (double(top) < double(q.max[axis])) top = q.max[axis];
        q.max[axis] = top;
    }
    q.Derive();
    return q;
}

void WriteProgressiveBody(BitWriter& out, const PMEncodedMesh& mesh, const PMEncodeOptions& options,
                          const std::vector<PMPlug>& plugs) {
    UMFQuantiser quantiser = FitGrid(mesh.positions, options.bits);
    UMFCoordWriter coords(quantiser, UMFCoordWriter::Quantise(quantiser, mesh.positions));
    UMFBodyOptions body;
    body.recordsPerChunk = std::max<uint32_t>(1, options.recordsPerChunk);
    UMFBodyWriter writer(mesh.records.base, mesh.records.records, body);
    writer.AddPlug(kPlugNameCoord, &coords);
    for (const PMPlug& p : plugs) writer.AddPlug(p.first, p.second);
    writer.Write(out);
}

} // namespace writer
} // namespace vex
