/*
 * Quillframe C API: the reader of quillframe.h for C and for other
 * languages' foreign-function interfaces (Python's ctypes, WebAssembly).
 *
 * Objects are opaque handles made by a qf_*_new / qf_*_open function and
 * released by the matching qf_*_free. Every function that can fail returns
 * a qf_status: QF_OK (0) or one of the QF_ERROR_* codes of
 * quillframe_errors.h; qf_error_message() gives a code's text and
 * qf_reader_last_error() the full message of the reader's last failure. No
 * C++ exception ever crosses this interface.
 *
 *     qf_reader* reader;
 *     if (qf_reader_open_file("scene.vex", 1, &reader) != QF_OK) ...;
 *     qf_reader_wait(reader);
 *     qf_frame* frame;
 *     qf_reader_frame(reader, 1, &frame);
 *     for (size_t i = 0; i < qf_frame_mesh_count(frame); ++i) {
 *         qf_mesh mesh;
 *         qf_frame_mesh(frame, i, &mesh);
 *         printf("%s: %d faces\n", mesh.name, mesh.faces);
 *     }
 *     qf_frame_free(frame);
 *     qf_reader_free(reader);
 *
 * A frame's pointers stay valid until the frame is freed, or until the
 * next qf_reader_frame / qf_reader_set_* call on its reader, whichever comes
 * first. One reader is used from one thread at a time.
 */
#ifndef QUILLFRAME_C_H
#define QUILLFRAME_C_H

#include <stddef.h>
#include <stdint.h>

#include "quillframe/quillframe_errors.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define QF_API __attribute__((visibility("default")))
#else
#define QF_API
#endif

typedef int32_t qf_status;

enum {
#define QF_C_ERROR(name, value, text) QF_ERROR_##name = value,
    QF_ERROR_LIST(QF_C_ERROR)
#undef QF_C_ERROR
    QF_OK = 0
};

typedef struct qf_reader qf_reader;
typedef struct qf_frame qf_frame;

/* One object of the scene in a frame; arrays are NULL when empty. */
typedef struct qf_mesh {
    const char* name;  /* "mesh 0", "mesh 1", ... in file order */
    const char* tag;   /* the record's tag name ("umf") */
    int32_t decoded;   /* decoding has begun */
    int32_t complete;  /* all of its bytes are decoded */
    int32_t base_faces, faces, max_faces;
    int32_t base_vertices, vertex_count, max_vertices;
    int32_t records, base_level, level;
    const float* positions;  /* x, y, z per vertex */
    size_t position_count;   /* vertices in positions */
    const int32_t* triangles; /* three vertex indices per triangle */
    size_t triangle_count;
    const float* normals;    /* x, y, z per vertex, when asked for */
    size_t normal_count;
    const float* tex_coords; /* u, v per vertex */
    size_t tex_coord_count;
    const uint32_t* vertex_colors; /* packed, red in bits 0-7 */
    size_t vertex_color_count;
    const uint32_t* face_colors;   /* per triangle */
    size_t face_color_count;
    int32_t texture;               /* texture index, -1 for none */
    int32_t material_group_count;
    float scale, rotation[4], translation[3];
} qf_mesh;

typedef struct qf_texture {
    int32_t index;
    const char* name;
    int32_t width, height, components;
    int32_t complete;
    const uint8_t* pixels; /* rows of stride bytes, buffer_height rows */
    size_t pixel_bytes;
    int32_t buffer_width, buffer_height, stride;
} qf_texture;

/* A material as the file gives it. flags tells which fields it gave
 * (bits 1, 2, 4, 8 and 16 in field order: ambient, diffuse, specular,
 * emissive, power); a field it did not give is 0 and its has_ member 0.
 * Colours are packed: red in bits 0-7, green in 8-15, blue in 16-23.
 * present is 0 when the object or group has no material at all (then
 * every other member is 0). */
typedef struct qf_material {
    int32_t present;
    uint32_t flags;
    int32_t has_ambient, has_diffuse, has_specular, has_emissive, has_power;
    uint32_t ambient, diffuse, specular, emissive;
    uint32_t power;
} qf_material;

/* A material group: a part of an object with its own material and texture. */
typedef struct qf_material_group {
    qf_material material;
    int32_t texture; /* texture index, -1 for none */
} qf_material_group;

typedef struct qf_problem {
    qf_status code;
    const char* where; /* NULL when unknown */
    const char* what;
} qf_problem;

QF_API const char* qf_version(void);
QF_API const char* qf_error_message(qf_status code);

/* Readers. parse_thread: decode on a thread of the reader's own while
 * bytes arrive (else each qf_reader_feed decodes what its bytes allow, on
 * the calling thread, and qf_reader_finish the rest). */
QF_API qf_status qf_reader_new(int parse_thread, qf_reader** out);
/* A reader over a file ("-" for standard input), read in the background. */
QF_API qf_status qf_reader_open_file(const char* path, int parse_thread, qf_reader** out);
QF_API void qf_reader_free(qf_reader* reader);
QF_API qf_status qf_reader_feed(qf_reader* reader, const void* data, size_t size);
QF_API qf_status qf_reader_finish(qf_reader* reader);
QF_API qf_status qf_reader_cancel(qf_reader* reader);
/* 1 when the read has ended, else 0. */
QF_API int qf_reader_done(const qf_reader* reader);
/* Waits until the file is read and its pictures decoded. */
QF_API qf_status qf_reader_wait(qf_reader* reader);
/* Level of detail once done: quality 0 (base) to 1 (full), or a face total;
 * faces_shown (may be NULL) receives the faces shown. */
QF_API qf_status qf_reader_set_quality(qf_reader* reader, float quality, int64_t* faces_shown);
QF_API qf_status qf_reader_set_face_budget(qf_reader* reader, int64_t faces, int64_t* faces_shown);
/* The full message of the reader's last failed call ("" when none). */
QF_API const char* qf_reader_last_error(const qf_reader* reader);

/* Frames: what is decoded so far; geometry 0 gives counts only. */
QF_API qf_status qf_reader_frame(qf_reader* reader, int geometry, qf_frame** out);
QF_API void qf_frame_free(qf_frame* frame);
QF_API int qf_frame_complete(const qf_frame* frame);
QF_API int qf_frame_refused(const qf_frame* frame);
QF_API size_t qf_frame_mesh_count(const qf_frame* frame);
QF_API qf_status qf_frame_mesh(const qf_frame* frame, size_t index, qf_mesh* out);
/* Object mesh's overall material (material.present 0 when it has none). */
QF_API qf_status qf_frame_mesh_material(const qf_frame* frame, size_t mesh, qf_material* out);
/* Material group `group` (0 .. qf_mesh.material_group_count - 1) of object
 * mesh; QF_ERROR_NoSuchObject for an index out of range. */
QF_API qf_status qf_frame_material_group(const qf_frame* frame, size_t mesh, size_t group, qf_material_group* out);
/* Per triangle of object mesh, the index of its material group: *groups
 * (NULL when there are none) holds *count entries, in the order of
 * qf_mesh.triangles. A frame without geometry has no material groups. */
QF_API qf_status qf_frame_face_groups(const qf_frame* frame, size_t mesh, const int32_t** groups, size_t* count);
QF_API size_t qf_frame_texture_count(const qf_frame* frame);
QF_API qf_status qf_frame_texture(const qf_frame* frame, size_t index, qf_texture* out);
QF_API size_t qf_frame_problem_count(const qf_frame* frame);
QF_API qf_status qf_frame_problem(const qf_frame* frame, size_t index, qf_problem* out);

#ifdef __cplusplus
}
#endif

#endif /* QUILLFRAME_C_H */
