// The viewer's WebAssembly entry points over the C API: a page's worker
// feeds a scene's bytes to one reader as they arrive and takes flat descriptions of its
// frame (numbers in one int32 table per object, so that the script reads
// them by index instead of by struct layout).
#include <emscripten/emscripten.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "quillframe/quillframe_c.h"

namespace {

// One scene in the page: its reader and the frame last taken.
struct Scene {
    qf_reader* reader = nullptr;
    qf_frame* frame = nullptr;
    qf_status status = QF_OK;
    std::string text;  // the last problem text handed out
    std::vector<uint32_t> groupColors;  // of the object table last handed out
};

// Slots of the object table (qfv_mesh); the script names the same indices.
enum MeshSlot {
    kFaces, kBaseFaces, kMaxFaces, kComplete, kPositions, kPositionCount, kTriangles, kTriangleCount,
    kNormals, kNormalCount, kTexCoords, kTexCoordCount, kVertexColors, kVertexColorCount, kFaceColors,
    kFaceColorCount, kTexture, kScale, kRotation, kTranslation = kRotation + 4,
    // The overall material's colour and emissive colour (packed, -1 when not given), and per
    // triangle the colour of its material group's material.
    kColor = kTranslation + 3, kEmissive, kGroupColors, kGroupColorCount, kMeshSlots
};
// A colour no material gave.
constexpr int32_t kNoColor = -1;
// Triangles of a group without a colour show white.
constexpr uint32_t kWhite = 0xFFFFFF;
// Slots of the texture table (qfv_texture).
enum TextureSlot {
    kIndex, kWidth, kHeight, kComponents, kTextureComplete, kPixels, kPixelBytes, kBufferWidth, kBufferHeight,
    kStride, kTextureSlots
};

int32_t meshTable[kMeshSlots];
int32_t textureTable[kTextureSlots];

int32_t Address(const void* p) { return static_cast<int32_t>(reinterpret_cast<uintptr_t>(p)); }
int32_t Count(size_t n) { return static_cast<int32_t>(n); }
int32_t FloatBits(float f) {
    int32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// Red, green and blue of a packed colour (the byte above them is no colour).
constexpr uint32_t kRgbBits = 0xFFFFFF;

int32_t Rgb(uint32_t packed) { return static_cast<int32_t>(packed & kRgbBits); }

// A material's colour: diffuse, else ambient; kNoColor without either.
int32_t ColorOf(const qf_material& m) {
    if (m.has_diffuse) return Rgb(m.diffuse);
    if (m.has_ambient) return Rgb(m.ambient);
    return kNoColor;
}

// Per triangle of object i, its group's colour; empty without groups.
void GroupColors(Scene* s, size_t i, const qf_mesh& m, std::vector<uint32_t>& out) {
    out.clear();
    const int32_t* groups = nullptr;
    size_t count = 0;
    if (m.material_group_count <= 0 || qf_frame_face_groups(s->frame, i, &groups, &count) != QF_OK || !groups) return;
    std::vector<uint32_t> colors(static_cast<size_t>(m.material_group_count), kWhite);
    for (int32_t g = 0; g < m.material_group_count; ++g) {
        qf_material_group group;
        if (qf_frame_material_group(s->frame, i, static_cast<size_t>(g), &group) != QF_OK) continue;
        int32_t color = ColorOf(group.material);
        if (color != kNoColor) colors[static_cast<size_t>(g)] = static_cast<uint32_t>(color);
    }
    out.reserve(count);
    for (size_t t = 0; t < count; ++t) {
        int32_t g = groups[t];
        out.push_back(g >= 0 && g < m.material_group_count ? colors[static_cast<size_t>(g)] : kWhite);
    }
}

void FreeFrame(Scene* s) {
    qf_frame_free(s->frame);
    s->frame = nullptr;
}

}  // namespace

extern "C" {

// A scene read without a parse thread: each qfv_feed decodes what its bytes
// allow, so frames between feeds show the scene as far as it has arrived.
EMSCRIPTEN_KEEPALIVE Scene* qfv_open() {
    auto* s = new Scene();
    s->status = qf_reader_new(0, &s->reader);
    return s;
}

// The next bytes of the file; false once the reader failed.
EMSCRIPTEN_KEEPALIVE int32_t qfv_feed(Scene* s, const uint8_t* bytes, size_t size) {
    if (s->status == QF_OK) s->status = qf_reader_feed(s->reader, bytes, size);
    return s->status == QF_OK;
}

// No more bytes: the read ends, and with `pictures` set its pictures are
// decoded (else each frame taken decodes them a step further).
EMSCRIPTEN_KEEPALIVE int32_t qfv_finish(Scene* s, int32_t pictures) {
    if (s->status == QF_OK) s->status = qf_reader_finish(s->reader);
    if (s->status == QF_OK && pictures) s->status = qf_reader_wait(s->reader);
    return s->status == QF_OK;
}

EMSCRIPTEN_KEEPALIVE void qfv_free(Scene* s) {
    if (!s) return;
    FreeFrame(s);
    qf_reader_free(s->reader);
    delete s;
}

// The reader's own failure ("" when none).
EMSCRIPTEN_KEEPALIVE const char* qfv_status_text(Scene* s) {
    if (s->status == QF_OK) return "";
    const char* last = s->reader ? qf_reader_last_error(s->reader) : "";
    return *last ? last : qf_error_message(s->status);
}

// Quality 0 (base) to 1 (full) once read; the faces shown, or -1.
EMSCRIPTEN_KEEPALIVE double qfv_set_quality(Scene* s, float quality) {
    int64_t shown = -1;
    if (!s->reader || qf_reader_set_quality(s->reader, quality, &shown) != QF_OK) return -1;
    return static_cast<double>(shown);
}

// Takes a new frame with geometry; the objects in it, or -1.
EMSCRIPTEN_KEEPALIVE int32_t qfv_frame(Scene* s) {
    FreeFrame(s);
    if (!s->reader || qf_reader_frame(s->reader, 1, &s->frame) != QF_OK) return -1;
    return Count(qf_frame_mesh_count(s->frame));
}

EMSCRIPTEN_KEEPALIVE int32_t qfv_frame_complete(Scene* s) { return qf_frame_complete(s->frame); }

EMSCRIPTEN_KEEPALIVE const char* qfv_mesh_name(Scene* s, int32_t i) {
    qf_mesh m;
    if (qf_frame_mesh(s->frame, static_cast<size_t>(i), &m) != QF_OK) return "";
    return m.name;
}

// The object table of object i (pointers are the module's addresses; the
// group colours stay until the next table).
EMSCRIPTEN_KEEPALIVE const int32_t* qfv_mesh(Scene* s, int32_t i) {
    qf_mesh m;
    std::memset(meshTable, 0, sizeof meshTable);
    if (qf_frame_mesh(s->frame, static_cast<size_t>(i), &m) != QF_OK) return nullptr;
    meshTable[kFaces] = m.faces;
    meshTable[kBaseFaces] = m.base_faces;
    meshTable[kMaxFaces] = m.max_faces;
    meshTable[kComplete] = m.complete;
    meshTable[kPositions] = Address(m.positions);
    meshTable[kPositionCount] = Count(m.position_count);
    meshTable[kTriangles] = Address(m.triangles);
    meshTable[kTriangleCount] = Count(m.triangle_count);
    meshTable[kNormals] = Address(m.normals);
    meshTable[kNormalCount] = Count(m.normal_count);
    meshTable[kTexCoords] = Address(m.tex_coords);
    meshTable[kTexCoordCount] = Count(m.tex_coord_count);
    meshTable[kVertexColors] = Address(m.vertex_colors);
    meshTable[kVertexColorCount] = Count(m.vertex_color_count);
    meshTable[kFaceColors] = Address(m.face_colors);
    meshTable[kFaceColorCount] = Count(m.face_color_count);
    meshTable[kTexture] = m.texture;
    meshTable[kScale] = FloatBits(m.scale);
    for (int k = 0; k < 4; ++k) meshTable[kRotation + k] = FloatBits(m.rotation[k]);
    for (int k = 0; k < 3; ++k) meshTable[kTranslation + k] = FloatBits(m.translation[k]);
    qf_material material;
    bool hasMaterial = qf_frame_mesh_material(s->frame, static_cast<size_t>(i), &material) == QF_OK && material.present;
    meshTable[kColor] = hasMaterial ? ColorOf(material) : kNoColor;
    meshTable[kEmissive] = hasMaterial && material.has_emissive ? Rgb(material.emissive) : kNoColor;
    GroupColors(s, static_cast<size_t>(i), m, s->groupColors);
    meshTable[kGroupColors] = Address(s->groupColors.empty() ? nullptr : s->groupColors.data());
    meshTable[kGroupColorCount] = Count(s->groupColors.size());
    return meshTable;
}

EMSCRIPTEN_KEEPALIVE int32_t qfv_texture_count(Scene* s) { return Count(qf_frame_texture_count(s->frame)); }

EMSCRIPTEN_KEEPALIVE const int32_t* qfv_texture(Scene* s, int32_t i) {
    qf_texture t;
    std::memset(textureTable, 0, sizeof textureTable);
    if (qf_frame_texture(s->frame, static_cast<size_t>(i), &t) != QF_OK) return nullptr;
    textureTable[kIndex] = t.index;
    textureTable[kWidth] = t.width;
    textureTable[kHeight] = t.height;
    textureTable[kComponents] = t.components;
    textureTable[kTextureComplete] = t.complete;
    textureTable[kPixels] = Address(t.pixels);
    textureTable[kPixelBytes] = Count(t.pixel_bytes);
    textureTable[kBufferWidth] = t.buffer_width;
    textureTable[kBufferHeight] = t.buffer_height;
    textureTable[kStride] = t.stride;
    return textureTable;
}

EMSCRIPTEN_KEEPALIVE int32_t qfv_problem_count(Scene* s) { return Count(qf_frame_problem_count(s->frame)); }

// "where: what" of problem i.
EMSCRIPTEN_KEEPALIVE const char* qfv_problem(Scene* s, int32_t i) {
    qf_problem p;
    if (qf_frame_problem(s->frame, static_cast<size_t>(i), &p) != QF_OK) return "";
    s->text = p.where ? std::string(p.where) + ": " + p.what : std::string(p.what);
    return s->text.c_str();
}

}  // extern "C"
