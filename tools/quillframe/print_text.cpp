#include "print_text.h"

#include <array>
#include <cstdio>
#include <string>

namespace quillframe {

namespace {

constexpr int kIndentPerLevel = 2;
constexpr unsigned char kFirstPrintable = 0x20;
constexpr unsigned char kLastPrintable = 0x7E;

// A name from the file between quotes: bytes that are not printable ASCII,
// quotes and backslashes are written as \xHH, \" and \\, so that a name
// cannot break the line or send control sequences to a terminal.
std::string Quoted(const std::string& name) {
    std::string text = "\"";
    // Taking each byte as unsigned matters for the range test: as a signed char, a byte of 0x80 or
    // more would be negative. A newline becomes \x0a, and a two-byte UTF-8 letter such as C3 A9
    // becomes \xc3\xa9.
    for (unsigned char c : name) {
        if (c == '"' || c == '\\') {
            text += '\\';
            text += static_cast<char>(c);
        } else if (c < kFirstPrintable || c > kLastPrintable) {
            // Backslash, x, two hex digits and the terminating zero fill the five bytes exactly.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            text += escaped;
        } else {
            text += static_cast<char>(c);
        }
    }
    return text + "\"";
}

void PrintRoot(const InfoReport& report, std::ostream& out) {
    out << "root: ";
    if (!report.root) {
        out << "none\n";
        return;
    }
    out << report.root->name;
    if (report.root->version) out << ", version " << *report.root->version;
    if (report.root->flags) out << ", flags " << *report.root->flags;
    out << "\n";
}

// Prints a tag before its children, one level deeper each time. PrintTags starts at depth 1, so
// top-level tags are indented by two spaces and their children by four.
void PrintTag(const TagNode& tag, int depth, std::ostream& out) {
    out << std::string(static_cast<size_t>(kIndentPerLevel * depth), ' ') << tag.name << " (" << tag.bits
        << " bits)\n";
    for (const TagNode& child : tag.children) PrintTag(child, depth + 1, out);
}

void PrintTags(const InfoReport& report, std::ostream& out) {
    out << "tags:";
    if (report.tags.empty()) out << " none";
    out << "\n";
    for (const TagNode& tag : report.tags) PrintTag(tag, 1, out);
}

void PrintErrors(const InfoReport& report, std::ostream& out) {
    out << "lastErrorCode: " << report.lastErrorCode << "\n";
    out << "errors:";
    if (report.errors.empty()) out << " none";
    out << "\n";
    for (const ErrorInfo& error : report.errors) {
        out << "  ";
        if (!error.where.empty()) out << error.where << ": ";
        out << error.what << "\n";
    }
}

void PrintAttributeNames(const MeshInfo& mesh, std::ostream& out) {
    out << "    attributes:";
    if (mesh.attributes.empty()) out << " none";
    for (const std::string& name : mesh.attributes) out << " " << Quoted(name);
    out << "\n";
}

// How much attribute data the level has; --json lists the data itself.
void PrintAttributeSummary(const AttributeInfo& a, std::ostream& out) {
    out << "    texture: ";
    if (a.texture) out << *a.texture;
    else out << "none";
    out << ", " << a.texCoords.size() << " texture coordinates, " << a.vertexColors.size() << " vertex colours, "
        << a.faceColors.size() << " face colours\n";
    out << "    " << a.materialGroups.size() << " material groups, " << a.normals.size() << " crease normals"
        << (a.overallMaterial ? ", overall material" : "") << "\n";
    const DisplaySettingsInfo& d = a.displaySettings;
    out << "    display: flat shading " << d.flatShading << ", setting 1 " << d.displaySetting1 << ", setting 2 "
        << d.displaySetting2 << ", normals valid " << d.normalsValid << "\n";
    // A float in %.9g takes at most 15 characters, as in -1.17549435e-38, so the eight numbers
    // need up to 120 bytes and the fixed words fit in the rest. Adding numbers to this line means
    // checking the size again, since snprintf would cut the text and lose the newline.
    char text[256];
    const TransformInfo& t = a.transform;
    std::snprintf(text, sizeof text, "    transform: scale %.9g, rotation %.9g %.9g %.9g %.9g, translation %.9g %.9g %.9g\n",
                  t.scale, t.rotation[0], t.rotation[1], t.rotation[2], t.rotation[3], t.translation[0],
                  t.translation[1], t.translation[2]);
    out << text;
}

void PrintGeometry(const MeshInfo& mesh, std::ostream& out) {
    out << "    at position " << mesh.position << ": " << mesh.positions.size() << " positions, " << mesh.faces.size()
        << " faces\n";
    // Room for a 20-digit index, three floats of 15 characters and the fixed text, 76 characters
    // in all. The one buffer is reused for each vertex.
    char text[96];
    for (size_t i = 0; i < mesh.positions.size(); ++i) {
        const auto& p = mesh.positions[i];
        std::snprintf(text, sizeof text, "    v %zu: %.9g %.9g %.9g\n", i, p[0], p[1], p[2]);
        out << text;
    }
    // The three numbers are zero-based vertex indices, matching the numbers printed on the "v"
    // lines above.
    for (const auto& f : mesh.faces) out << "    f " << f[0] << " " << f[1] << " " << f[2] << "\n";
    PrintAttributeSummary(mesh.attributeData, out);
}

void PrintMeshes(const InfoReport& report, std::ostream& out) {
    out << "meshes:";
    if (report.meshes.empty()) out << " none";
    out << "\n";
    for (const MeshInfo& mesh : report.meshes) {
        out << "  " << mesh.name << " (" << mesh.tag << "): vertices " << mesh.baseVertices << " to " << mesh.maxVertices << ", faces "
            << mesh.baseFaces << " to " << mesh.maxFaces << ", " << mesh.records << " records, base position "
            << mesh.basePosition << "\n";
        PrintAttributeNames(mesh, out);
        if (mesh.hasGeometry) PrintGeometry(mesh, out);
    }
}

void PrintBox(const InfoReport& report, std::ostream& out) {
    out << "bbox:";
    if (!report.bbox) {
        out << " none\n";
        return;
    }
    char text[160];
    // Six floats of up to 15 characters and ten fixed ones make 100, within the buffer.
    const std::array<float, 6>& b = *report.bbox;
    std::snprintf(text, sizeof text, " %.9g %.9g %.9g to %.9g %.9g %.9g\n", b[0], b[1], b[2], b[3], b[4], b[5]);
    out << text;
}

void PrintTextures(const InfoReport& report, std::ostream& out) {
    out << "textures:";
    if (report.textures.empty()) out << " none";
    out << "\n";
    // A texture without pixels is reported with 0 components, which takes the plural.
    for (const TextureInfo& t : report.textures)
        out << "  " << t.index << " " << Quoted(t.name) << ": " << t.width << " x " << t.height << ", " << t.components
            << (t.components == 1 ? " component" : " components") << (t.complete ? ", complete" : ", incomplete") << "\n";
}

} // namespace

// The section order is part of the output's layout; errors come last so that they stay in view
// after a long list of vertices.
void PrintText(const InfoReport& report, std::ostream& out) {
    out << "file: " << report.path << " (" << report.fileBytes << " bytes)\n";
    PrintRoot(report, out);
    PrintTags(report, out);
    PrintMeshes(report, out);
    PrintBox(report, out);
    PrintTextures(report, out);
    PrintErrors(report, out);
}

} // namespace quillframe
