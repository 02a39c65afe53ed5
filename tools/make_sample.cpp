// Writes the models of the bundled sample scene, which `quillframe encode`
// turns into the scene file at build time: a torus textured with a
// checkerboard picture (a baseline JPEG, which the encoder makes
// progressive), a sphere with vertex colours and a box with hard edges
// (crease normals keep them sharp). About 100,000 faces in all, every face
// with three distinct corners.
//
// usage: quillframe-make-sample DIR   (writes DIR/torus.obj, torus.mtl,
// checker.jpg, sphere.ply, box.obj)
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "writer/jpeg_writer.h"
#include "writer/pm_encoder.h"
#include "writer/pm_shapes.h"

namespace {

using vex::writer::PMMesh;

constexpr int32_t kTorusU = 160, kTorusV = 120;
constexpr float kTorusMajor = 1.0f, kTorusMinor = 0.35f;
constexpr int32_t kSphereCells = 70;
constexpr float kSphereRadius = 0.8f;
constexpr int32_t kBoxCells = 40;
constexpr int32_t kPictureSize = 256;
constexpr int32_t kCheckerCell = 32;
constexpr double kPi = 3.14159265358979323846;

// Closes on leaving scope; f is null when the open failed, so callers test it before writing.
struct File {
    std::FILE* f;
    explicit File(const std::string& path) : f(std::fopen(path.c_str(), "w")) {}
    ~File() {
        if (f) std::fclose(f);
    }
};

bool WriteTorus(const std::string& dir) {
    {
        File mtl(dir + "/torus.mtl");
        if (!mtl.f) return false;
        std::fprintf(mtl.f, "newmtl checker\nKd 1 1 1\nKa 0.2 0.2 0.2\nKs 0.3 0.3 0.3\nNs 20\nmap_Kd checker.jpg\n");
    }
    File obj(dir + "/torus.obj");
    if (!obj.f) return false;
    std::fprintf(obj.f, "mtllib torus.mtl\no torus\n");
    // Positions wrap around both ways; coordinates go there and back again
    // (a mirrored checkerboard), so the mapping has no seam.
    PMMesh torus = vex::writer::TorusMesh(kTorusU, kTorusV, kTorusMajor, kTorusMinor);
    // Shifts the torus by 1.6 along x; the sphere goes as far the other way and the box 1.8 along
    // y, which spreads the models out. Nine significant digits are enough to restore a float
    // exactly.
    for (const vex::Vector3& p : torus.positions) std::fprintf(obj.f, "v %.9g %.9g %.9g\n", p.x + 1.6, p.y, p.z);
    // Writes 161 x 121 coordinates, so both ends of each wrap have their own. u falls from 2 at i
    // = 0 to 0 at i = 80 and is 2 again at i = 160; v goes 1, 0, 1 over j. The nesting, with j
    // fastest, has to match the index function t below.
    for (int32_t i = 0; i <= kTorusU; ++i)
        for (int32_t j = 0; j <= kTorusV; ++j)
            std::fprintf(obj.f, "vt %.9g %.9g\n", 4.0 * std::fabs(double(i) / kTorusU - 0.5),
                         2.0 * std::fabs(double(j) / kTorusV - 0.5));
    std::fprintf(obj.f, "usemtl checker\n");
    // Turns a grid corner into an OBJ index, which starts at 1. The modulo makes p(160, 0) equal
    // p(0, 0) = 1, while t(160, 0) is 160 * 121 + 1 = 19361. It relies on TorusMesh listing its
    // positions with j running fastest.
    auto p = [](int32_t i, int32_t j) { return (i % kTorusU) * kTorusV + (j % kTorusV) + 1; };
    auto t = [](int32_t i, int32_t j) { return i * (kTorusV + 1) + j + 1; };
    for (int32_t i = 0; i < kTorusU; ++i)
        for (int32_t j = 0; j < kTorusV; ++j) {
            // Splits the cell along the diagonal from (i, j) to (i + 1, j + 1). Both triangles go
            // round the cell in the same direction, so they face the same way.
            std::fprintf(obj.f, "f %d/%d %d/%d %d/%d\n", p(i, j), t(i, j), p(i + 1, j), t(i + 1, j), p(i + 1, j + 1), t(i + 1, j + 1));
            std::fprintf(obj.f, "f %d/%d %d/%d %d/%d\n", p(i, j), t(i, j), p(i + 1, j + 1), t(i + 1, j + 1), p(i, j + 1), t(i, j + 1));
        }
    return true;
}

bool WritePicture(const std::string& dir) {
    vex::writer::JpegSpec spec;
    spec.width = spec.height = kPictureSize;
    std::vector<uint8_t> pixels(static_cast<size_t>(kPictureSize * kPictureSize * 3));
    for (int32_t y = 0; y < kPictureSize; ++y)
        for (int32_t x = 0; x < kPictureSize; ++x) {
            // Cells are 32 pixels wide, 8 each way. Pixel (40, 10) lies in cell (1, 0), whose sum
            // 1 is odd, so it is light: green 200 - 20 = 180, blue 60 + 5 = 65. The ramps stay
            // within a byte, with green no lower than 73 and blue no higher than 187.
            const bool dark = ((x / kCheckerCell) + (y / kCheckerCell)) % 2 == 0;
            uint8_t* q = &pixels[static_cast<size_t>((y * kPictureSize + x) * 3)];
            q[0] = static_cast<uint8_t>(dark ? 30 : 230);
            q[1] = static_cast<uint8_t>(dark ? 60 : 200 - x / 2);
            q[2] = static_cast<uint8_t>(dark ? 120 : 60 + y / 2);
        }
    std::vector<uint8_t> jpeg = vex::writer::CompressJpeg(spec, pixels);
    File out(dir + "/checker.jpg");
    return out.f && !jpeg.empty() && std::fwrite(jpeg.data(), 1, jpeg.size(), out.f) == jpeg.size();
}

bool WriteSphere(const std::string& dir) {
    PMMesh sphere = vex::writer::WeldPositions(vex::writer::SphereMesh(kSphereCells, kSphereRadius));
    File ply(dir + "/sphere.ply");
    if (!ply.f) return false;
    // PLY states its element counts ahead of the data, so the mesh has to be final before the
    // header is written.
    std::fprintf(ply.f,
                 "ply\nformat ascii 1.0\nelement vertex %zu\nproperty float x\nproperty float y\nproperty float z\n"
                 "property uchar red\nproperty uchar green\nproperty uchar blue\nelement face %zu\n"
                 "property list uchar int vertex_indices\nend_header\n",
                 sphere.positions.size(), sphere.faces.size());
    // Colour bands by latitude and longitude.
    for (const vex::Vector3& p : sphere.positions) {
        // Rounding can push the ratio slightly past 1, where asin returns NaN, so it is clamped
        // first.
        double lat = std::asin(std::fmax(-1.0, std::fmin(1.0, p.z / kSphereRadius))), lon = std::atan2(p.y, p.x);
        int r = static_cast<int>(127.5 * (1 + std::sin(6 * lon))), g = static_cast<int>(127.5 * (1 + std::cos(5 * lat)));
        // Latitudes from -pi/2 to pi/2 map to blue 0 to 255, with the equator at 127.
        int b = static_cast<int>(255 * (lat + kPi / 2) / kPi);
        std::fprintf(ply.f, "%.9g %.9g %.9g %d %d %d\n", p.x - 1.6, p.y, p.z, r, g, b);
    }
    for (const auto& f : sphere.faces) std::fprintf(ply.f, "3 %d %d %d\n", f[0], f[1], f[2]);
    return true;
}

bool WriteBox(const std::string& dir) {
    PMMesh box = vex::writer::WeldPositions(vex::writer::BoxMesh(kBoxCells, 0.5f, 0.5f, 0.9f));
    File obj(dir + "/box.obj");
    if (!obj.f) return false;
    std::fprintf(obj.f, "o box\n");
    for (const vex::Vector3& p : box.positions) std::fprintf(obj.f, "v %.9g %.9g %.9g\n", p.x, p.y + 1.8, p.z);
    // OBJ counts vertices from 1, unlike the PLY faces of the sphere, which use the mesh's indices
    // as they are.
    for (const auto& f : box.faces) std::fprintf(obj.f, "f %d %d %d\n", f[0] + 1, f[1] + 1, f[2] + 1);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: quillframe-make-sample DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    // The first failure ends the chain; models written before it stay on disk.
    if (!WriteTorus(dir) || !WritePicture(dir) || !WriteSphere(dir) || !WriteBox(dir)) {
        std::fprintf(stderr, "quillframe-make-sample: cannot write the models in %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
