/*
 * Builds triangle meshes from formulas: each shape first appends its points row by row and then
 * its faces through an index function that must match that order. The torus, the sheet and the box
 * sides share one routine for grids of quads, while the sphere has its own triangular grid. The
 * sphere and the box append separate points for each side, so points on shared edges are repeated
 * and the sides are joined by position, not by vertex number. Subdivision counts are divisors and
 * must be at least 1.
 */
#include "writer/pm_shapes.h"

#include <cmath>

namespace vex {
namespace writer {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Quads of a grid of (nu + 1) x (nv + 1) points, index(i, j), as two
// triangles each.
template <class Index>
void GridFaces(PMMesh& m, int32_t nu, int32_t nv, Index index) {
    // Both triangles run along i first and then j, so their normal points along (i direction) x (j
    // direction), and they share the diagonal a-c in opposite directions.
    for (int32_t i = 0; i < nu; ++i)
        for (int32_t j = 0; j < nv; ++j) {
            int32_t a = index(i, j), b = index(i + 1, j), c = index(i + 1, j + 1), d = index(i, j + 1);
            m.faces.push_back(PMTriangle{a, b, c});
            m.faces.push_back(PMTriangle{a, c, d});
        }
}

} // namespace

PMMesh TorusMesh(int32_t nu, int32_t nv, float major, float minor) {
    PMMesh m;
    for (int32_t i = 0; i < nu; ++i)
        for (int32_t j = 0; j < nv; ++j) {
            double u = 2 * kPi * i / nu, v = 2 * kPi * j / nv;
            double r = major + minor * std::cos(v);
            m.positions.push_back(Vector3{float(r * std::cos(u)), float(r * std::sin(u)), float(minor * std::sin(v))});
        }
    // The modulo closes the surface without repeating points: for nu = 4 and nv = 3, index(4, 3)
    // is 0 again. A count of 1 would make faces with repeated corners.
    GridFaces(m, nu, nv, [&](int32_t i, int32_t j) { return (i % nu) * nv + (j % nv); });
    return m;
}

PMMesh SphereMesh(int32_t n, float radius) {
    // The octahedron's eight faces, each a triangular grid of n x n cells.
    const double corners[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    // Each triple is wound so that its face points away from the centre; the grid triangles below
    // inherit that.
    const int32_t tri[8][3] = {{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4}, {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}};
    PMMesh m;
    for (const auto& t : tri) {
        const double* A = corners[t[0]];
        const double* B = corners[t[1]];
        const double* C = corners[t[2]];
        const int32_t first = static_cast<int32_t>(m.positions.size());
        // Row i holds n - i + 1 points from A + (B - A) i / n towards C.
        auto index = [&](int32_t i, int32_t j) { return first + i * (n + 1) - i * (i - 1) / 2 + j; };
        // The points must be appended in the order index() assumes. For n = 2 the rows start at 0,
        // 3 and 5 after first, and the face has 6 points.
        for (int32_t i = 0; i <= n; ++i)
            for (int32_t j = 0; j <= n - i; ++j) {
                // Here i weighs C and j weighs B; what is left of n weighs A.
                double p[3];
                // Integer weights: a point on an edge comes out the same from both faces.
                for (int a = 0; a < 3; ++a) p[a] = (A[a] * (n - i - j) + B[a] * j + C[a] * i) / n;
                // Never zero: the absolute coordinates of a point on the octahedron sum to 1.
                double l = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
                m.positions.push_back(Vector3{float(radius * p[0] / l), float(radius * p[1] / l), float(radius * p[2] / l)});
            }
        for (int32_t i = 0; i < n; ++i)
            for (int32_t j = 0; j < n - i; ++j) {
                m.faces.push_back(PMTriangle{index(i, j), index(i, j + 1), index(i + 1, j)});
                // The triangle pointing the other way, missing at the end of each row. For n = 2
                // the rows give 3 and 1 triangles, n * n in all.
                if (j + 1 < n - i) m.faces.push_back(PMTriangle{index(i, j + 1), index(i + 1, j + 1), index(i + 1, j)});
            }
    }
    return m;
}

PMMesh SheetMesh(int32_t w, int32_t h) {
    PMMesh m;
    for (int32_t i = 0; i <= w; ++i)
        for (int32_t j = 0; j <= h; ++j) {
            double x = double(i) / w, y = double(j) / h;
            m.positions.push_back(Vector3{float(x), float(y), float(0.1 * std::sin(6 * x) * std::cos(5 * y))});
        }
    GridFaces(m, w, h, [&](int32_t i, int32_t j) { return i * (h + 1) + j; });
    return m;
}

PMMesh BoxMesh(int32_t n, float sx, float sy, float sz) {
    PMMesh m;
    // Each side: origin corner and two edge directions, outward facing.
    const double sides[6][9] = {
        {-1, -1, 1, 2, 0, 0, 0, 2, 0},  {-1, 1, -1, 2, 0, 0, 0, -2, 0}, {1, -1, -1, 0, 2, 0, 0, 0, 2},
        {-1, -1, -1, 0, 0, 2, 0, 2, 0}, {-1, 1, -1, 0, 0, 2, 2, 0, 0},  {-1, -1, -1, 2, 0, 0, 0, 0, 2}};
    for (const auto& s : sides) {
        const int32_t first = static_cast<int32_t>(m.positions.size());
        for (int32_t i = 0; i <= n; ++i)
            for (int32_t j = 0; j <= n; ++j) {
                double p[3];
                // The sides span -1 to 1, so sx, sy and sz are half sizes: with n = 2 and sx = 3
                // the x values are -3, 0 and 3.
                for (int a = 0; a < 3; ++a) p[a] = s[a] + s[3 + a] * i / n + s[6 + a] * j / n;
                m.positions.push_back(Vector3{float(p[0] * sx), float(p[1] * sy), float(p[2] * sz)});
            }
        GridFaces(m, n, n, [&](int32_t i, int32_t j) { return first + i * (n + 1) + j; });
    }
    return m;
}

PMMesh Joined(const PMMesh& a, const PMMesh& b) {
    PMMesh m = a;
    const int32_t offset = static_cast<int32_t>(a.positions.size());
    m.positions.insert(m.positions.end(), b.positions.begin(), b.positions.end());
    for (PMTriangle t : b.faces) m.faces.push_back(PMTriangle{t[0] + offset, t[1] + offset, t[2] + offset});
    return m;
}

PMMesh Moved(PMMesh mesh, float dx, float dy, float dz) {
    for (Vector3& p : mesh.positions) p = Vector3{p.x + dx, p.y + dy, p.z + dz};
    return mesh;
}

} // namespace writer
} // namespace vex
