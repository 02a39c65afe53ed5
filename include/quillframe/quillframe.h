/*
 * Quillframe - reading streamed, progressive 3D scene files.
 *
 * A scene file holds objects (triangle meshes that refine progressively as
 * their bytes arrive), textures with their pictures, and a bounding box.
 * A `quillframe::Reader` decodes such a file while its bytes arrive and
 * hands out, whenever asked, a `Frame`: everything decoded so far. Once the
 * whole file is read, the level of detail of every object can be chosen by
 * a quality between 0 (the coarsest, "base" level) and 1 (every face), or by
 * a total face budget.
 *
 * Quick start (C++17):
 *
 *     #include <quillframe/quillframe.h>
 *
 *     quillframe::Reader reader = quillframe::Reader::open_file("scene.vex");
 *     reader.wait();                            // the file is read
 *     quillframe::Frame frame = reader.frame();
 *     for (const quillframe::Mesh& mesh : frame.meshes)
 *         std::printf("%s: %zu triangles\n", mesh.name.c_str(), mesh.triangles.size());
 *
 * Streaming from memory or a network connection:
 *
 *     quillframe::Reader reader;                // parses on a thread of its own
 *     while (size_t n = receive(buffer, sizeof buffer))
 *         reader.feed(buffer, n);               // returns at once
 *     reader.finish();                          // no more bytes will come
 *     ... reader.frame() at any time shows what has arrived ...
 *
 * Threads: one Reader is used from one thread at a time (it is not itself
 * thread-safe); its parse thread is internal. Different readers are
 * independent.
 *
 * Errors: functions that cannot do what they are asked throw
 * `quillframe::Error`, which carries an `ErrorCode` and a text. Damage in
 * the file does not throw: the reader keeps what it could decode, stops
 * that part of the scene where it was damaged, and lists the problem in
 * `Frame::problems` (with its code). A file that is not a scene at all, or
 * of a version too new, is *refused*: `Frame::refused` is set.
 *
 * Memory: the reader holds the decoded scene and the bytes not yet decoded;
 * arrays returned in a frame are views into the reader's meshes or buffers
 * moved into the frame, never further copies of a whole mesh.
 *
 * Link with the CMake target Quillframe::quillframe (find_package(Quillframe))
 * or pkg-config's `quillframe`.
 */
#ifndef QUILLFRAME_H
#define QUILLFRAME_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "quillframe/quillframe_errors.h"

namespace quillframe {

/* ------------------------------------------------------------------ version */

#define QUILLFRAME_VERSION_MAJOR 0
#define QUILLFRAME_VERSION_MINOR 12
#define QUILLFRAME_VERSION_PATCH 0

// The library's version as "major.minor.patch".
const char* version();

/* ------------------------------------------------------------------- errors */

// Every error the library reports has one of these codes; see
// quillframe_errors.h for the list with each code's text.
enum class ErrorCode : int32_t {
#define QF_ERROR_ENUM(name, value, text) name = value,
    QF_ERROR_LIST(QF_ERROR_ENUM)
#undef QF_ERROR_ENUM
};

// The text of a code, as the reader records it ("unknown error" for a value
// that is not a code).
const char* error_message(ErrorCode code);

// What the library throws. what() is the message: the code's text, or a
// more precise one (for example the file name that could not be opened).
class Error : public std::runtime_error {
public:
    Error(ErrorCode code, const std::string& message) : std::runtime_error(message), code_(code) {}
    explicit Error(ErrorCode code) : Error(code, error_message(code)) {}
    ErrorCode code() const noexcept { return code_; }

private:
    ErrorCode code_;
};

// A problem found in the file while reading it. The reading went on around
// it: the part of the scene it was found in stops where it was damaged.
struct Problem {
    ErrorCode code = ErrorCode::Ok;
    std::optional<std::string> where;  // the reader's part that found it, if known
    std::string what;                  // the reader's text (as in quillframe_errors.h
                                       // for every code but JpegDecoder)
};

/* ------------------------------------------------------------- plain values */

struct Vec3 {
    float x, y, z;
};
struct TexCoord {
    float u, v;
};
// Three vertex indices into Mesh::positions, in the file's corner order.
using Triangle = std::array<int32_t, 3>;

// A read-only array: a view into a mesh the reader decoded or into a
// buffer of the frame itself. The frame keeps that memory alive (also past
// the reader's end); what it shows is the mesh as it stood when the frame
// was taken until the next frame(), set_quality() or set_face_budget() on
// that reader changes the level of detail.
template <class T>
class View {
public:
    View() = default;
    View(const T* data, size_t size) : data_(data), size_(size) {}
    const T* data() const { return data_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }
    const T& operator[](size_t i) const { return data_[i]; }

private:
    const T* data_ = nullptr;
    size_t size_ = 0;
};

// Colours are packed: red in bits 0-7, green in bits 8-15, blue in 16-23.
struct Material {
    uint32_t flags = 0;  // which fields the file gave (bits 1, 2, 4, 8, 16 in field order)
    std::optional<uint32_t> ambient, diffuse, specular, emissive;
    std::optional<uint32_t> power;
};

// A material group: a part of a mesh with its own material and texture.
struct MaterialGroup {
    std::optional<Material> material;
    std::optional<int32_t> texture;  // a texture's index (Frame::textures)
};

// Where the object is placed: scale, then rotation, then translation. The
// positions are not transformed by the reader.
struct Transform {
    float scale = 1.0f;
    std::array<float, 4> rotation{0.0f, 0.0f, 0.0f, 1.0f};  // quaternion x, y, z, w
    std::array<float, 3> translation{0.0f, 0.0f, 0.0f};
};

// How the file asks the object to be shown.
struct DisplaySettings {
    bool flat_shading = false;
    bool setting1 = false;
    bool setting2 = false;
    bool normals_valid = false;  // the object's smooth normals are up to date
};

/* ------------------------------------------------------------------- meshes */

// One object of the scene as far as it is decoded, at its current level of
// detail. Per-vertex arrays hold every vertex the current level uses
// (vertices 0 .. vertex_count - 1 of `positions`).
struct Mesh {
    // "mesh 0", "mesh 1", ...: the object's place among the file's meshes
    // in file order (the file carries no object names).
    std::string name;
    std::string tag;                      // the record's tag name in the file ("umf")
    std::vector<std::string> attributes;  // the kinds of data the object carries, in file order
    bool decoded = false;                 // decoding has begun: the fields below are set
    bool complete = false;                // all of its bytes have been decoded

    // Face and vertex counts: the base (coarsest) level, the current level
    // and the full level; `records` refinement steps lead from base to full.
    int32_t base_faces = 0, faces = 0, max_faces = 0;
    int32_t base_vertices = 0, vertex_count = 0, max_vertices = 0;
    int32_t records = 0;
    int32_t base_level = 0;  // the level of the base mesh (usually 0)
    int32_t level = 0;       // the current level, between base_level and records

    // Geometry (empty when the frame was taken without geometry).
    View<Vec3> positions;             // every vertex decoded so far
    std::vector<Triangle> triangles;  // the faces of the current level
    // Smooth per-vertex normals (FrameOptions::normals), else empty.
    View<Vec3> normals;
    // Crease normals, when the file gives them: a table of normals and,
    // per triangle, the table index of each of its corners' normals.
    View<Vec3> crease_normals;
    std::vector<std::array<int32_t, 3>> corner_normals;

    // Surface data; each is empty when the object does not carry it.
    std::optional<int32_t> texture;   // the object's single texture
    View<TexCoord> tex_coords;        // per vertex, for `texture`
    View<uint32_t> vertex_colors;     // per vertex, packed colours
    std::vector<uint32_t> face_colors;  // per triangle, packed colours
    std::vector<MaterialGroup> material_groups;
    std::vector<int32_t> face_groups;   // per triangle: its material group
    // Per triangle: texture coordinates of its three corners, none for a
    // triangle of an untextured group.
    std::vector<std::optional<std::array<TexCoord, 3>>> corner_tex_coords;

    DisplaySettings display;
    std::optional<Material> material;  // the object's overall material
    Transform transform;

    // Keeps what the views above point into alive when it belongs to the frame.
    std::shared_ptr<const void> storage;
};

/* ----------------------------------------------------------------- textures */

struct Texture {
    int32_t index = -1;      // the number meshes name it by
    std::string name;
    int32_t width = 0;       // of the picture; 0 until its header is decoded
    int32_t height = 0;
    int32_t components = 0;  // bytes per pixel of `pixels` (1 grey, 3 RGB)
    bool complete = false;   // every byte of its picture arrived and was decoded
    // The picture's buffer (possibly larger than width x height, rows of
    // `stride` bytes), filled as far as decoded; empty without a picture.
    View<uint8_t> pixels;
    int32_t buffer_width = 0, buffer_height = 0, stride = 0;
};

/* -------------------------------------------------------------------- frame */

// A record of the file's tag tree: its name and body length in bits.
struct Tag {
    std::string name;
    int32_t bits = 0;
    std::vector<Tag> children;
};

struct Root {
    std::string name;                // "vex" or "qfx"
    std::optional<int32_t> version;  // as read, also when refused
    std::optional<uint32_t> flags;
};

// Everything decoded so far.
struct Frame {
    uint64_t bytes = 0;             // bytes fed so far
    bool complete = false;          // the whole file is read and every picture decoded
    bool refused = false;           // the file was refused (not a scene, version too new, ...)
    std::optional<Root> root;
    int32_t refusal_code = 0;       // the root's refusal, 0 when accepted
    std::vector<Problem> problems;  // in the order found
    std::vector<Tag> tags;          // the file's structure as read
    std::vector<Mesh> meshes;       // in file order
    std::vector<Texture> textures;  // by index
    // The scene's box (min x, y, z, max x, y, z) from the file, if it has one.
    std::optional<std::array<float, 6>> bounds;
};

// What a frame includes. Geometry (positions, triangles and surface data)
// is what costs: a frame without it gives counts and structure only.
struct FrameOptions {
    bool geometry = true;
    bool normals = false;  // compute smooth per-vertex normals (Mesh::normals)
    // Move every complete object to this refinement level first (clamped to
    // 0 .. records); problems moving there join the frame's problems.
    std::optional<int32_t> level;
};

/* ------------------------------------------------------------------- reader */

struct ReaderOptions {
    // Parse on a thread of the reader's own while bytes arrive. Without it,
    // each feed() decodes on the calling thread what its bytes allow (a
    // scene whose top level is a multiplexed group grows with every piece;
    // any other file is decoded whole by finish()) and finish() the rest.
    bool parse_thread = true;
};

class Reader {
public:
    // A reader over bytes the caller pushes with feed() and ends with finish().
    explicit Reader(ReaderOptions options = ReaderOptions());
    // A reader over a file, read as a stream in the background (or in this
    // call without a parse thread). "-" reads standard input. Throws Error
    // (CannotOpenFile) when the file cannot be opened.
    static Reader open_file(const std::string& path, ReaderOptions options = ReaderOptions());

    // A reader moved from may only be assigned to or destroyed.
    Reader(Reader&&) noexcept;
    Reader& operator=(Reader&&) noexcept;
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    // Cancels a read still going on; the decoded scene goes with the last
    // frame that shows it.
    ~Reader();

    // Hands the reader the next bytes of the file; they are copied. Throws
    // Error (FedAfterFinish) after finish() or cancel().
    void feed(const void* data, size_t size);
    // No more bytes will come; the rest of the file is decoded.
    void finish();
    // Stops reading at once; what was decoded stays.
    void cancel();

    // The whole file has been read (or the read was cancelled or refused).
    bool done() const;
    // Waits until done(). A reader over pushed bytes must be finished first.
    void wait();

    // What has been decoded so far. Pictures are decoded a step per frame:
    // after the read, call frame() until Frame::complete is set.
    Frame frame(const FrameOptions& options = FrameOptions());

    // Level of detail, once done(): quality 0 shows every object at its base
    // level, 1 at its full level, in between a share of the faces; or a total
    // number of faces shared among the objects. Return the faces shown.
    // Throw Error (NotComplete) before done().
    int64_t set_quality(float quality);
    int64_t set_face_budget(int64_t faces);

    // Bytes handed to the reader so far.
    uint64_t bytes_fed() const;

    struct State;  // the reader's engine side (internal)

private:
    explicit Reader(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;  // frames' views keep it too
};

}  // namespace quillframe

#endif /* QUILLFRAME_H */
