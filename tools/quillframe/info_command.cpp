#include "info_command.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <sys/stat.h>

#include <quillframe/quillframe.h>

#include "exit_codes.h"
#include "print_json.h"
#include "print_text.h"
#include "url_input.h"

namespace quillframe {

namespace {

constexpr size_t kPieceBytes = 1 << 16;  // read and fed at once without --slice
constexpr const char* kStandardInput = "-";

struct Input {
    std::FILE* file = nullptr;
    bool owned = false;
    ~Input() {
        // Standard input is left open. owned is set only after fopen succeeded, so file is not
        // null here.
        if (owned) std::fclose(file);
    }
};

// Opens FILE, or standard input for "-"; false with a one-line reason.
bool OpenInput(const std::string& path, Input& in, std::string& problem) {
    if (path == kStandardInput) {
        in.file = stdin;
        return true;
    }
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        problem = std::strerror(errno);
        return false;
    }
    // On POSIX systems fopen can open a directory for reading and only the first read fails, so
    // directories are turned away here with a clear reason.
    if (S_ISDIR(info.st_mode)) {
        problem = "is a directory";
        return false;
    }
    in.file = std::fopen(path.c_str(), "rb");
    if (!in.file) {
        problem = std::strerror(errno);
        return false;
    }
    in.owned = true;
    return true;
}

template <class T, class F>
auto Map(const std::vector<T>& items, F&& each) {
    // The call inside decltype is never evaluated, so an empty list works and gives an empty
    // result.
    std::vector<decltype(each(items.front()))> out;
    out.reserve(items.size());
    for (const T& item : items) out.push_back(each(item));
    return out;
}

TagNode ToTag(const Tag& tag) {
    TagNode node;
    node.name = tag.name;
    node.bits = tag.bits;
    // Recurses once per nesting level and ends at tags without children.
    node.children = Map(tag.children, ToTag);
    return node;
}

std::optional<MaterialInfo> ToMaterial(const std::optional<Material>& m) {
    if (!m) return std::nullopt;
    // Values are matched to members by position, and the four colours share one type: reordering
    // MaterialInfo would swap them without a compile error.
    return MaterialInfo{m->flags, m->ambient, m->diffuse, m->specular, m->emissive, m->power};
}

TexCoordInfo ToTexCoord(const TexCoord& t) { return {t.u, t.v}; }

AttributeInfo ToAttributes(const Mesh& mesh) {
    AttributeInfo a;
    a.vertexCount = mesh.vertex_count;
    a.faceCount = mesh.faces;
    a.texture = mesh.texture;
    for (const TexCoord& t : mesh.tex_coords) a.texCoords.push_back(ToTexCoord(t));
    a.vertexColors.assign(mesh.vertex_colors.begin(), mesh.vertex_colors.end());
    a.faceColors = mesh.face_colors;
    a.materialGroups = Map(mesh.material_groups, [](const MaterialGroup& g) {
        return MaterialGroupInfo{ToMaterial(g.material), g.texture};
    });
    a.faceGroups = mesh.face_groups;
    a.cornerTexCoords = Map(mesh.corner_tex_coords, [](const std::optional<std::array<TexCoord, 3>>& c) {
        std::optional<std::array<TexCoordInfo, 3>> out;
        // A face without coordinates keeps an empty entry, so the list stays aligned with the face
        // numbers.
        if (c) out = std::array<TexCoordInfo, 3>{ToTexCoord((*c)[0]), ToTexCoord((*c)[1]), ToTexCoord((*c)[2])};
        return out;
    });
    for (const Vec3& n : mesh.crease_normals) a.normals.push_back({n.x, n.y, n.z});
    a.cornerNormals = mesh.corner_normals;
    a.displaySettings = {mesh.display.flat_shading, mesh.display.setting1, mesh.display.setting2,
                         mesh.display.normals_valid};
    a.overallMaterial = ToMaterial(mesh.material);
    a.transform = {mesh.transform.scale, mesh.transform.rotation, mesh.transform.translation};
    return a;
}

MeshInfo ToMesh(const Mesh& mesh, bool geometry) {
    MeshInfo info;
    info.name = mesh.name;
    info.tag = mesh.tag;
    info.baseVertices = mesh.base_vertices;
    info.baseFaces = mesh.base_faces;
    info.maxVertices = mesh.max_vertices;
    info.maxFaces = mesh.max_faces;
    info.records = mesh.records;
    info.basePosition = mesh.base_level;
    info.attributes = mesh.attributes;
    if (!geometry || !mesh.decoded) return info;
    info.hasGeometry = true;
    info.position = mesh.level;
    for (const Vec3& p : mesh.positions) info.positions.push_back({p.x, p.y, p.z});
    info.faces = mesh.triangles;
    info.attributeData = ToAttributes(mesh);
    return info;
}

InfoReport ToReport(const InfoOptions& options, const Frame& frame) {
    InfoReport report;
    report.path = options.path;
    report.fileBytes = frame.bytes;
    if (frame.root) report.root = RootInfo{frame.root->name, frame.root->version, frame.root->flags};
    report.lastErrorCode = frame.refusal_code;
    report.errors = Map(frame.problems, [](const Problem& p) { return ErrorInfo{p.where.value_or(""), p.what}; });
    report.tags = Map(frame.tags, ToTag);
    report.meshes = Map(frame.meshes, [&](const Mesh& m) { return ToMesh(m, options.geometry); });
    report.bbox = frame.bounds;
    report.textures = Map(frame.textures, [](const Texture& t) {
        return TextureInfo{t.index, t.name, t.width, t.height, t.components, t.complete};
    });
    report.refused = frame.refused;
    return report;
}

// Codes that RefusalReason words as "not a Quillframe scene file". It is asked only about a
// refused read, so the same code in an accepted file remains an ordinary entry in the error list.
bool IsNotAScene(ErrorCode code) {
    switch (code) {
    case ErrorCode::BadSignature:
    case ErrorCode::NoSceneData:
    case ErrorCode::NulInString:
    case ErrorCode::BadStringLength:
    case ErrorCode::EmptyTagName:
    case ErrorCode::NonPrintableTagName:
    case ErrorCode::BadTagLength:
    case ErrorCode::UnknownTag:
        return true;
    default:
        return false;
    }
}

bool IsCutShort(ErrorCode code) {
    return code == ErrorCode::EndOfInput || code == ErrorCode::EndOfData || code == ErrorCode::BodyPastItsEnd;
}

// Why a refused file cannot be shown, in one line: what it means for the
// user first, the reader's own place and text after it. The error that
// ended the read is the last one recorded.
std::string RefusalReason(const Frame& frame) {
    if (frame.problems.empty()) return "no scene was found in it";
    const Problem& last = frame.problems.back();
    std::string internal = " (" + (last.where ? *last.where + ": " : std::string()) + last.what + ")";
    // Tested before the error codes, so an empty input gets this wording whatever error was
    // recorded for it.
    if (frame.bytes == 0) return "the file is empty" + internal;
    if (last.code == ErrorCode::VersionTooNew) {
        std::string version = frame.root && frame.root->version ? " " + std::to_string(*frame.root->version) : "";
        return "it needs a newer reader: the scene is of version" + version + ", or uses features this reader lacks" +
               internal;
    }
    if (IsCutShort(last.code))
        return "the file ends too early, after " + std::to_string(frame.bytes) + " bytes, before its scene began" + internal;
    if (IsNotAScene(last.code)) return "not a Quillframe scene file (it does not begin with a \"vex\" or \"qfx\" record)" + internal;
    return "its scene could not be read" + internal;
}

// --position beyond a mesh's levels shows the nearest level: say so.
void NoteClampedLevels(const InfoOptions& options, const Frame& frame) {
    if (!options.position) return;
    for (size_t i = 0; i < frame.meshes.size(); ++i) {
        const Mesh& m = frame.meshes[i];
        // For a mesh with 40 records, positions 0 to 40 pass silently, while 41 or -1 gives a
        // note. The level named in the note is the one the mesh reports, not one worked out here.
        if (!m.decoded || (*options.position >= 0 && *options.position <= m.records)) continue;
        std::fprintf(stderr, "quillframe: note: mesh %zu has levels 0 to %d; --position %d shows level %d\n", i,
                     m.records, *options.position, m.level);
    }
}

// Feeds downloaded bytes in pieces of `slice` bytes (kPieceBytes when not given).
void FeedBytes(const std::vector<uint8_t>& bytes, Reader& reader, std::optional<int32_t> slice) {
    // A given slice must be above zero, since the loop advances by this amount. With the default,
    // 150000 bytes are fed as 65536, 65536 and 18928; an empty download feeds nothing but still
    // reaches finish.
    const size_t piece = slice ? static_cast<size_t>(*slice) : kPieceBytes;
    for (size_t at = 0; at < bytes.size(); at += piece) reader.feed(bytes.data() + at, std::min(piece, bytes.size() - at));
    reader.finish();
}

// Feeds the input in pieces of `slice` bytes (kPieceBytes when not given).
bool FeedAll(std::FILE* f, Reader& reader, std::optional<int32_t> slice, std::string& problem) {
    std::vector<uint8_t> piece(slice ? static_cast<size_t>(*slice) : kPieceBytes);
    for (;;) {
        size_t n = std::fread(piece.data(), 1, piece.size(), f);
        if (n > 0) reader.feed(piece.data(), n);
        // fread returns less than was asked only at the end of the input or on an error. Either
        // ends the loop, and ferror below tells them apart.
        if (n < piece.size()) break;
    }
    reader.finish();
    if (std::ferror(f)) {
        problem = std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace

int RunInfo(const InfoOptions& options) {
    Input in;
    std::string problem;
    std::vector<uint8_t> downloaded;
    const bool url = IsUrl(options.path);
    // A URL is downloaded completely into memory first, so --slice shapes how the reader is fed
    // and not the transfer.
    if (url && !DownloadUrl(options.path, &downloaded, &problem)) {
        std::fprintf(stderr, "quillframe: cannot download %s: %s\n", options.path.c_str(), problem.c_str());
        return kExitFailed;
    }
    if (!url && !OpenInput(options.path, in, problem)) {
        std::fprintf(stderr, "quillframe: cannot open %s: %s\n", options.path.c_str(), problem.c_str());
        return kExitFailed;
    }
    InfoReport report;
    // Declared outside the try block because the level note and the exit checks after printing
    // still need the frame.
    Frame frame;
    try {
        Reader reader;
        if (url) FeedBytes(downloaded, reader, options.slice);
        else if (!FeedAll(in.file, reader, options.slice, problem)) {
            std::fprintf(stderr, "quillframe: cannot read %s: %s\n", options.path.c_str(), problem.c_str());
            return kExitFailed;
        }
        // Both feeding paths have called finish by now; the frame is taken only once wait has
        // returned.
        reader.wait();
        FrameOptions frameOptions;
        frameOptions.geometry = options.geometry;
        // Without --position the highest possible number is asked for, which ends at each mesh's
        // last level because levels beyond the range show the nearest one.
        if (options.geometry) frameOptions.level = options.position ? *options.position : INT32_MAX;
        frame = reader.frame(frameOptions);
        report = ToReport(options, frame);
    } catch (const Error& e) {
        std::fprintf(stderr, "quillframe: cannot read %s: %s\n", options.path.c_str(), e.what());
        return kExitFailed;
    }
    // Streams do not say why they failed. Clearing errno first means that a nonzero value below
    // was set during the output; if it is still zero, a general text is printed.
    errno = 0;
    if (options.json) PrintJson(report, std::cout);
    else PrintText(report, std::cout);
    // Flushed before the test, because a write error on buffered output may show only now.
    std::cout.flush();
    if (!std::cout) {
        std::fprintf(stderr, "quillframe: cannot write the report: %s\n", errno ? std::strerror(errno) : "output error");
        return kExitOutput;
    }
    NoteClampedLevels(options, frame);
    // Comes before the --strict test, so a refused file ends with kExitFailed even when --strict
    // is given.
    if (report.refused) {
        std::fprintf(stderr, "quillframe: cannot read %s: %s\n", options.path.c_str(), RefusalReason(frame).c_str());
        return kExitFailed;
    }
    // Without --strict, damaged parts appear only in the report and the status stays kExitOk.
    if (options.strict && !frame.problems.empty()) {
        std::fprintf(stderr, "quillframe: %s: %zu damaged part%s (--strict); the first: %s\n", options.path.c_str(),
                     frame.problems.size(), frame.problems.size() == 1 ? "" : "s", frame.problems[0].what.c_str());
        return kExitProblems;
    }
    return kExitOk;
}

} // namespace quillframe
