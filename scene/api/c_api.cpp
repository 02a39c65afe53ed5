// The C API (include/quillframe/quillframe_c.h) over the C++ reader: every
// exception stops here and becomes a status.
#include "quillframe/quillframe_c.h"

#include <new>
#include <optional>
#include <string>

#include "quillframe/quillframe.h"

// The handle owns the C++ reader together with the text that qf_reader_last_error exposes, so that
// text lives no longer than the handle.
struct qf_reader {
    explicit qf_reader(quillframe::Reader r) : reader(std::move(r)) {}
    quillframe::Reader reader;
    std::string lastError;
};

// Owns the frame that the mesh, texture and problem records point into; those records hold
// borrowed pointers and end with it.
struct qf_frame {
    quillframe::Frame frame;
};

namespace {

// These sizes are what allow qf_frame_mesh to hand out arrays of structs as flat float and int32_t
// arrays. Padding or an added member would shift every element after the first.
static_assert(sizeof(quillframe::Vec3) == 3 * sizeof(float), "positions as float triples");
static_assert(sizeof(quillframe::TexCoord) == 2 * sizeof(float), "coordinates as float pairs");
static_assert(sizeof(quillframe::Triangle) == 3 * sizeof(int32_t), "triangles as index triples");

// Runs f; an exception becomes its status (and, with a reader, its message).
template <class F>
qf_status Guarded(qf_reader* reader, F&& f) {
    // An exception must not unwind into a C caller. The specific handlers come before the
    // catch-all so that their codes are kept, and a success clears the message left by an earlier
    // failure.
    try {
        f();
        if (reader) reader->lastError.clear();
        return QF_OK;
    } catch (const quillframe::Error& e) {
        if (reader) reader->lastError = e.what();
        // The cast relies on qf_status and ErrorCode using the same numbers.
        return static_cast<qf_status>(e.code());
    } catch (const std::bad_alloc&) {
        if (reader) reader->lastError = quillframe::error_message(quillframe::ErrorCode::OutOfMemory);
        return QF_ERROR_OutOfMemory;
    } catch (...) {
        if (reader) reader->lastError = quillframe::error_message(quillframe::ErrorCode::Unknown);
        return QF_ERROR_Unknown;
    }
}

// Gives C callers a null pointer for an empty array, since data() on an empty container need not
// be null.
template <class T>
const T* OrNull(const quillframe::View<T>& v) {
    return v.empty() ? nullptr : v.data();
}

template <class T>
const T* OrNull(const std::vector<T>& v) {
    return v.empty() ? nullptr : v.data();
}

// A field of a material: whether the file gave it, and its value or 0.
void Field(const std::optional<uint32_t>& value, int32_t& has, uint32_t& out) {
    has = value ? 1 : 0;
    out = value.value_or(0);
}

qf_material MaterialOf(const std::optional<quillframe::Material>& m) {
    qf_material r{};
    if (!m) return r;
    r.present = 1;
    r.flags = m->flags;
    Field(m->ambient, r.has_ambient, r.ambient);
    Field(m->diffuse, r.has_diffuse, r.diffuse);
    Field(m->specular, r.has_specular, r.specular);
    Field(m->emissive, r.has_emissive, r.emissive);
    Field(m->power, r.has_power, r.power);
    return r;
}

// Object index of frame, or null when out of range.
const quillframe::Mesh* MeshAt(const qf_frame* frame, size_t index) {
    return index < frame->frame.meshes.size() ? &frame->frame.meshes[index] : nullptr;
}

} // namespace

extern "C" {

const char* qf_version(void) { return quillframe::version(); }

const char* qf_error_message(qf_status code) { return quillframe::error_message(static_cast<quillframe::ErrorCode>(code)); }

// No handle exists yet to keep a message, so a failure here is reported by its status alone, and
// *out stays null.
qf_status qf_reader_new(int parse_thread, qf_reader** out) {
    if (!out) return QF_ERROR_InvalidArgument;
    *out = nullptr;
    return Guarded(nullptr, [&] {
        quillframe::ReaderOptions options;
        options.parse_thread = parse_thread != 0;
        *out = new qf_reader(quillframe::Reader(options));
    });
}

// Without a parse thread the whole file is read before this returns. With one, the call returns
// while another thread is still feeding the file.
qf_status qf_reader_open_file(const char* path, int parse_thread, qf_reader** out) {
    if (!out || !path) return QF_ERROR_InvalidArgument;
    *out = nullptr;
    return Guarded(nullptr, [&] {
        quillframe::ReaderOptions options;
        options.parse_thread = parse_thread != 0;
        *out = new qf_reader(quillframe::Reader::open_file(path, options));
    });
}

// Destroying the reader cancels an unfinished read and joins its threads, so this can block for a
// while. A null handle is accepted.
void qf_reader_free(qf_reader* reader) { delete reader; }

qf_status qf_reader_feed(qf_reader* reader, const void* data, size_t size) {
    // A null pointer is allowed for an empty piece. Arguments rejected here do not reach Guarded,
    // so the reader's last message stays as it was.
    if (!reader || (!data && size > 0)) return QF_ERROR_InvalidArgument;
    return Guarded(reader, [&] { reader->reader.feed(data, size); });
}

// While a thread is reading a file into the reader this has no effect, because the end of the file
// finishes the read.
qf_status qf_reader_finish(qf_reader* reader) {
    if (!reader) return QF_ERROR_InvalidArgument;
    return Guarded(reader, [&] { reader->reader.finish(); });
}

// Returns only after the reading and parsing threads have been joined.
qf_status qf_reader_cancel(qf_reader* reader) {
    if (!reader) return QF_ERROR_InvalidArgument;
    return Guarded(reader, [&] { reader->reader.cancel(); });
}

int qf_reader_done(const qf_reader* reader) { return reader && reader->reader.done() ? 1 : 0; }

// Blocks until the read has ended and then decodes pictures. A reader fed by hand must be finished
// or cancelled first, otherwise the status is InvalidArgument.
qf_status qf_reader_wait(qf_reader* reader) {
    if (!reader) return QF_ERROR_InvalidArgument;
    return Guarded(reader, [&] { reader->reader.wait(); });
}

// Works only once the read has ended; before that the status is NotComplete. faces_shown may be
// null and is written only on success.
qf_status qf_reader_set_quality(qf_reader* reader, float quality, int64_t* faces_shown) {
    if (!reader) return QF_ERROR_InvalidArgument;
    return Guarded(reader, [&] {
        int64_t shown = reader->reader.set_quality(quality);
        if (faces_shown) *faces_shown = shown;
    });
}

// Follows the same rules as qf_reader_set_quality, with the limit given as a number of faces.
qf_status qf_reader_set_face_budget(qf_reader* reader, int64_t faces, int64_t* faces_shown) {
    if (!reader) return QF_ERROR_InvalidArgument;
    return Guarded(reader, [&] {
        int64_t shown = reader->reader.set_face_budget(faces);
        if (faces_shown) *faces_shown = shown;
    });
}

// The pointer refers to the reader's own string, so the next call that goes through Guarded may
// change or invalidate it. Copy the text to keep it.
const char* qf_reader_last_error(const qf_reader* reader) { return reader ? reader->lastError.c_str() : ""; }

// May be called while the read is still going on; the frame then describes what has arrived so
// far, and qf_frame_complete tells whether more is to come.
qf_status qf_reader_frame(qf_reader* reader, int geometry, qf_frame** out) {
    if (!reader || !out) return QF_ERROR_InvalidArgument;
    *out = nullptr;
    return Guarded(reader, [&] {
        quillframe::FrameOptions options;
        options.geometry = geometry != 0;
        auto* frame = new qf_frame();
        try {
            frame->frame = reader->reader.frame(options);
        } catch (...) {
            // The caller has not received the frame yet, so it is freed here, and the rethrow lets
            // Guarded choose the status.
            delete frame;
            throw;
        }
        *out = frame;
    });
}

void qf_frame_free(qf_frame* frame) { delete frame; }

int qf_frame_complete(const qf_frame* frame) { return frame && frame->frame.complete ? 1 : 0; }

int qf_frame_refused(const qf_frame* frame) { return frame && frame->frame.refused ? 1 : 0; }

size_t qf_frame_mesh_count(const qf_frame* frame) { return frame ? frame->frame.meshes.size() : 0; }

qf_status qf_frame_mesh(const qf_frame* frame, size_t index, qf_mesh* out) {
    if (!frame || !out) return QF_ERROR_InvalidArgument;
    const quillframe::Mesh* found = MeshAt(frame, index);
    if (!found) return QF_ERROR_NoSuchObject;
    const quillframe::Mesh& m = *found;
    qf_mesh r{};
    r.name = m.name.c_str();
    r.tag = m.tag.c_str();
    r.decoded = m.decoded;
    r.complete = m.complete;
    r.base_faces = m.base_faces;
    r.faces = m.faces;
    r.max_faces = m.max_faces;
    r.base_vertices = m.base_vertices;
    r.vertex_count = m.vertex_count;
    r.max_vertices = m.max_vertices;
    r.records = m.records;
    r.base_level = m.base_level;
    r.level = m.level;
    r.positions = reinterpret_cast<const float*>(OrNull(m.positions));
    r.position_count = m.positions.size();
    r.triangles = reinterpret_cast<const int32_t*>(OrNull(m.triangles));
    r.triangle_count = m.triangles.size();
    r.normals = reinterpret_cast<const float*>(OrNull(m.normals));
    r.normal_count = m.normals.size();
    r.tex_coords = reinterpret_cast<const float*>(OrNull(m.tex_coords));
    r.tex_coord_count = m.tex_coords.size();
    r.vertex_colors = OrNull(m.vertex_colors);
    r.vertex_color_count = m.vertex_colors.size();
    r.face_colors = OrNull(m.face_colors);
    r.face_color_count = m.face_colors.size();
    r.texture = m.texture ? *m.texture : -1;
    r.material_group_count = static_cast<int32_t>(m.material_groups.size());
    r.scale = m.transform.scale;
    for (int i = 0; i < 4; ++i) r.rotation[i] = m.transform.rotation[static_cast<size_t>(i)];
    for (int i = 0; i < 3; ++i) r.translation[i] = m.transform.translation[static_cast<size_t>(i)];
    *out = r;
    return QF_OK;
}

qf_status qf_frame_mesh_material(const qf_frame* frame, size_t mesh, qf_material* out) {
    if (!frame || !out) return QF_ERROR_InvalidArgument;
    const quillframe::Mesh* m = MeshAt(frame, mesh);
    if (!m) return QF_ERROR_NoSuchObject;
    *out = MaterialOf(m->material);
    return QF_OK;
}

qf_status qf_frame_material_group(const qf_frame* frame, size_t mesh, size_t group, qf_material_group* out) {
    if (!frame || !out) return QF_ERROR_InvalidArgument;
    const quillframe::Mesh* m = MeshAt(frame, mesh);
    if (!m || group >= m->material_groups.size()) return QF_ERROR_NoSuchObject;
    const quillframe::MaterialGroup& g = m->material_groups[group];
    out->material = MaterialOf(g.material);
    out->texture = g.texture.value_or(-1);
    return QF_OK;
}

qf_status qf_frame_face_groups(const qf_frame* frame, size_t mesh, const int32_t** groups, size_t* count) {
    if (!frame || !groups || !count) return QF_ERROR_InvalidArgument;
    const quillframe::Mesh* m = MeshAt(frame, mesh);
    if (!m) return QF_ERROR_NoSuchObject;
    *groups = OrNull(m->face_groups);
    *count = m->face_groups.size();
    return QF_OK;
}

size_t qf_frame_texture_count(const qf_frame* frame) { return frame ? frame->frame.textures.size() : 0; }

// The name and pixels are borrowed from the frame, as in qf_frame_mesh.
qf_status qf_frame_texture(const qf_frame* frame, size_t index, qf_texture* out) {
    if (!frame || !out) return QF_ERROR_InvalidArgument;
    if (index >= frame->frame.textures.size()) return QF_ERROR_NoSuchObject;
    const quillframe::Texture& t = frame->frame.textures[index];
    qf_texture r{};
    r.index = t.index;
    r.name = t.name.c_str();
    r.width = t.width;
    r.height = t.height;
    r.components = t.components;
    r.complete = t.complete;
    r.pixels = OrNull(t.pixels);
    r.pixel_bytes = t.pixels.size();
    r.buffer_width = t.buffer_width;
    r.buffer_height = t.buffer_height;
    r.stride = t.stride;
    *out = r;
    return QF_OK;
}

size_t qf_frame_problem_count(const qf_frame* frame) { return frame ? frame->frame.problems.size() : 0; }

qf_status qf_frame_problem(const qf_frame* frame, size_t index, qf_problem* out) {
    if (!frame || !out) return QF_ERROR_InvalidArgument;
    if (index >= frame->frame.problems.size()) return QF_ERROR_NoSuchObject;
    const quillframe::Problem& p = frame->frame.problems[index];
    out->code = static_cast<qf_status>(p.code);
    // A null where means that the problem names no place, which differs from an empty string.
    out->where = p.where ? p.where->c_str() : nullptr;
    out->what = p.what.c_str();
    return QF_OK;
}

} // extern "C"
