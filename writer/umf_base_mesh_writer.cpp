/*
 * Works out, for each triangle corner, which face comes next around its vertex, and writes faces
 * and links to the bit stream. ComputeFanNeighbours looks the links up in a map of directed edges
 * and needs an oriented surface; ComputeSingleFans matches corners vertex by vertex and joins
 * loose pieces, so it also takes non-manifold input. Either one fills next, which
 * WriteBaseTopology requires. The sample surfaces at the end link themselves with
 * ComputeFanNeighbours.
 */
#include "writer/umf_base_mesh_writer.h"

#include <unordered_map>

#include "runtime/errors.h"
#include "writer/int_encoders.h"

namespace vex {
namespace writer {

namespace {

constexpr const char* kWhere = "UMF base mesh writer";

int32_t Next3(int32_t k) { return k == 2 ? 0 : k + 1; }
int32_t Prev3(int32_t k) { return k == 0 ? 2 : k - 1; }

// The start goes in the upper half, so 1 to 2 and 2 to 1 get different keys. The casts to uint32_t
// stop a negative index from spreading its sign bits into the other half.
uint64_t EdgeKey(int32_t from, int32_t to) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(from)) << 32) | static_cast<uint32_t>(to);
}

// Faces by their directed edges (corner k to corner k+1).
class EdgeMap {
public:
    explicit EdgeMap(const UMFBaseMesh& mesh) {
        for (int32_t f = 0; f < static_cast<int32_t>(mesh.faces.size()); ++f) {
            const auto& v = mesh.faces[static_cast<size_t>(f)];
            for (int32_t k = 0; k < 3; ++k) {
                // emplace reports a key already present; two faces running the same way along an
                // edge would give Find two answers.
                if (!faces_.emplace(EdgeKey(v[k], v[Next3(k)]), f).second)
                    throw ErrorX(kWhere, "Edge used twice in one direction");
            }
        }
    }
    // The face with the directed edge from -> to, or -1.
    int32_t Find(int32_t from, int32_t to) const {
        auto it = faces_.find(EdgeKey(from, to));
        return it == faces_.end() ? -1 : it->second;
    }

private:
    std::unordered_map<uint64_t, int32_t> faces_;
};

int32_t CornerOf(const std::array<int32_t, 3>& face, int32_t vertex) {
    for (int32_t k = 0; k < 3; ++k)
        if (face[k] == vertex) return k;
    return -1;
}

} // namespace

void ComputeFanNeighbours(UMFBaseMesh& mesh) {
    EdgeMap edges(mesh);
    const int32_t nf = static_cast<int32_t>(mesh.faces.size());
    mesh.next.assign(mesh.faces.size(), {0, 0, 0});
    for (int32_t f = 0; f < nf; ++f) {
        const auto& v = mesh.faces[static_cast<size_t>(f)];
        for (int32_t k = 0; k < 3; ++k) {
            // The face itself holds the edge running into x, so its neighbour holds the reverse.
            // In the tetrahedron, face 0 = {0, 1, 2} at vertex 0 looks up 0 to 2 and finds face 3
            // = {2, 3, 0}.
            int32_t x = v[k];
            // The fan goes on across the edge from x to the corner before it.
            int32_t g = edges.Find(x, v[Prev3(k)]);
            if (g < 0) {
                // Boundary: back to the first face of this fan.
                g = f;
                // Walks the other way round x, across the edge to the corner after it, until no
                // face is left. In a 1 x 1 GridPatch with faces {0, 1, 3} and {0, 3, 2}, face 1
                // finds nothing across 0 to 2, walks back to face 0 and stops at edge 0 to 1, so
                // face 0 follows face 1.
                for (int32_t steps = 0; steps <= nf; ++steps) {
                    const auto& w = mesh.faces[static_cast<size_t>(g)];
                    int32_t h = edges.Find(w[Next3(CornerOf(w, x))], x);
                    if (h < 0) break;
                    g = h;
                }
            }
            mesh.next[static_cast<size_t>(f)][static_cast<size_t>(k)] = g;
        }
    }
}

void ComputeSingleFans(UMFBaseMesh& mesh) {
    struct Corner {
        int32_t vertex;
        int32_t face;
        int32_t k;
    };
    std::vector<Corner> corners;
    corners.reserve(mesh.faces.size() * 3);
    for (int32_t f = 0; f < static_cast<int32_t>(mesh.faces.size()); ++f)
        for (int32_t k = 0; k < 3; ++k) corners.push_back(Corner{mesh.faces[static_cast<size_t>(f)][static_cast<size_t>(k)], f, k});
    // Brings the corners of a vertex together; the stable sort keeps them in face order, which
    // decides the matches below.
    std::stable_sort(corners.begin(), corners.end(), [](const Corner& a, const Corner& b) { return a.vertex < b.vertex; });
    mesh.next.assign(mesh.faces.size(), {0, 0, 0});
    std::vector<int32_t> after, before, chainStarts;
    for (size_t i = 0; i < corners.size();) {
        size_t end = i;
        while (end < corners.size() && corners[end].vertex == corners[i].vertex) ++end;
        const int32_t n = static_cast<int32_t>(end - i);
        const Corner* c = &corners[i];
        // after[a] = b: b lies across the edge from the vertex to the
        // corner before it in a (the step the reader takes).
        after.assign(static_cast<size_t>(n), -1);
        before.assign(static_cast<size_t>(n), -1);
        for (int32_t a = 0; a < n; ++a) {
            const auto& fa = mesh.faces[static_cast<size_t>(c[a].face)];
            const int32_t across = fa[static_cast<size_t>(Prev3(c[a].k))];
            for (int32_t b = 0; b < n; ++b) {
                // A corner takes at most one predecessor, so after can form chains and cycles but
                // no branches. Where several faces could match, the first free one in face order
                // wins.
                if (b == a || before[static_cast<size_t>(b)] >= 0) continue;
                const auto& fb = mesh.faces[static_cast<size_t>(c[b].face)];
                if (fb[static_cast<size_t>(Next3(c[b].k))] != across) continue;
                after[static_cast<size_t>(a)] = b;
                before[static_cast<size_t>(b)] = a;
                break;
            }
        }
        // Cut every cycle once, so that only chains remain, then chain the
        // chains into one cycle.
        std::vector<uint8_t> seen(static_cast<size_t>(n), 0);
        chainStarts.clear();
        for (int32_t a = 0; a < n; ++a)
            if (before[static_cast<size_t>(a)] < 0) chainStarts.push_back(a);
        for (int32_t a : chainStarts)
            for (int32_t x = a; x >= 0 && !seen[static_cast<size_t>(x)]; x = after[static_cast<size_t>(x)]) seen[static_cast<size_t>(x)] = 1;
        for (int32_t a = 0; a < n; ++a) {
            if (seen[static_cast<size_t>(a)]) continue;
            // What is still unseen lies on a closed cycle, so a has a predecessor. Cutting in
            // front of a makes a chain starting there; if it is the vertex's only piece, the
            // linking below closes it again unchanged.
            const int32_t last = before[static_cast<size_t>(a)];
            after[static_cast<size_t>(last)] = -1;
            before[static_cast<size_t>(a)] = -1;
            chainStarts.push_back(a);
            for (int32_t x = a; x >= 0 && !seen[static_cast<size_t>(x)]; x = after[static_cast<size_t>(x)]) seen[static_cast<size_t>(x)] = 1;
        }
        for (size_t s = 0; s < chainStarts.size(); ++s) {
            int32_t x = chainStarts[s];
            while (after[static_cast<size_t>(x)] >= 0) x = after[static_cast<size_t>(x)];
            // The last chain wraps to the first: with starts 0, 2 and 3, the ends link to 2, 3 and
            // 0. The walk above stays within its own chain, whose end is still -1 until this line.
            after[static_cast<size_t>(x)] = chainStarts[(s + 1) % chainStarts.size()];
        }
        for (int32_t a = 0; a < n; ++a)
            mesh.next[static_cast<size_t>(c[a].face)][static_cast<size_t>(c[a].k)] = c[after[static_cast<size_t>(a)]].face;
        i = end;
    }
}

// The counts are not written here, yet they set the range of the indices, so the reader must know
// both beforehand.
void WriteBaseTopology(BitWriter& out, const UMFBaseMesh& mesh) {
    const int32_t nf = static_cast<int32_t>(mesh.faces.size());
    for (const auto& face : mesh.faces)
        for (int32_t v : face) WriteIndex(out, v, mesh.vertexCount);
    if (mesh.next.size() != mesh.faces.size()) throw ErrorX(kWhere, "Neighbours missing");
    for (const auto& next : mesh.next)
        for (int32_t g : next) WriteIndex(out, g, nf);
}

UMFBaseMesh Tetrahedron() {
    UMFBaseMesh m;
    m.vertexCount = 4;
    m.faces = {{0, 1, 2}, {0, 3, 1}, {1, 3, 2}, {2, 3, 0}};
    ComputeFanNeighbours(m);
    return m;
}

UMFBaseMesh Octahedron() {
    // Poles 0 (top) and 5 (bottom) around the equator 1, 2, 3, 4.
    UMFBaseMesh m;
    m.vertexCount = 6;
    for (int32_t i = 0; i < 4; ++i) {
        // The equator wraps: for i = 3, a is 4 and b is 1. The upper face runs a to b and the
        // lower one b to a, as EdgeMap requires.
        int32_t a = 1 + i, b = 1 + (i + 1) % 4;
        m.faces.push_back({0, a, b});
        m.faces.push_back({5, b, a});
    }
    ComputeFanNeighbours(m);
    return m;
}

UMFBaseMesh GridPatch(int32_t w, int32_t h) {
    UMFBaseMesh m;
    m.vertexCount = (w + 1) * (h + 1);
    auto at = [w](int32_t x, int32_t y) { return y * (w + 1) + x; };
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            // Both triangles of a square share the diagonal from (x, y) to (x + 1, y + 1), the
            // first running it backwards and the second forwards.
            m.faces.push_back({at(x, y), at(x + 1, y), at(x + 1, y + 1)});
            m.faces.push_back({at(x, y), at(x + 1, y + 1), at(x, y + 1)});
        }
    }
    ComputeFanNeighbours(m);
    return m;
}

} // namespace writer
} // namespace vex
