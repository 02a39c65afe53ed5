// What `quillframe info` found in a file, independent of how it is printed.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillframe {

struct TagNode {
    std::string name;
    int32_t bits = 0;  // declared body length
    std::vector<TagNode> children;
};

struct RootInfo {
    std::string name;
    std::optional<int32_t> version;  // as read, also when refused
    std::optional<uint32_t> flags;
};

struct ErrorInfo {
    std::string where;  // the reader's part that found it; "" when unknown
    std::string what;
};

using TexCoordInfo = std::array<float, 2>;

// A material record: its 16-bit presence word and the fields it announces.
struct MaterialInfo {
    uint32_t flags = 0;
    std::optional<uint32_t> ambient, diffuse, specular, emissive;
    std::optional<uint32_t> power;
};

struct MaterialGroupInfo {
    std::optional<MaterialInfo> material;
    std::optional<int32_t> texture;  // the texture's number
};

// The unit's flags as the attribute plugs left them.
struct DisplaySettingsInfo {
    bool flatShading = false;
    bool displaySetting1 = false;
    bool displaySetting2 = false;
    bool normalsValid = false;
};

struct TransformInfo {
    float scale = 1.0f;
    std::array<float, 4> rotation{0.0f, 0.0f, 0.0f, 1.0f};  // x, y, z, w
    std::array<float, 3> translation{0.0f, 0.0f, 0.0f};
};

// What the attribute plugs gave a mesh, at the level its faces are taken at.
struct AttributeInfo {
    int32_t vertexCount = 0;
    int32_t faceCount = 0;
    std::optional<int32_t> texture;              // the single texture's number
    std::vector<TexCoordInfo> texCoords;         // per vertex below vertexCount
    std::vector<uint32_t> vertexColors;          // per vertex below vertexCount
    std::vector<uint32_t> faceColors;            // per face in use
    std::vector<MaterialGroupInfo> materialGroups;
    std::vector<int32_t> faceGroups;             // per face in use
    // Per face in use: three coordinates in stored corner order, none for a
    // face of an untextured group.
    std::vector<std::optional<std::array<TexCoordInfo, 3>>> cornerTexCoords;
    std::vector<std::array<float, 3>> normals;   // the crease normal table
    std::vector<std::array<int32_t, 3>> cornerNormals;  // per face in use
    DisplaySettingsInfo displaySettings;
    std::optional<MaterialInfo> overallMaterial;
    TransformInfo transform;
};

// One "umf" body, described from its mesh history after the read.
struct MeshInfo {
    std::string name;  // "mesh N": its place among the file's meshes
    std::string tag;   // the tag name it was read from
    int32_t baseVertices = 0;
    int32_t baseFaces = 0;
    int32_t maxVertices = 0;
    int32_t maxFaces = 0;
    int32_t records = 0;
    int32_t basePosition = 0;
    // The plugin table's names, in table order.
    std::vector<std::string> attributes;
    // With --geometry: every vertex decoded so far, and the faces in use at
    // the chosen level (three vertex indices in stored corner order).
    bool hasGeometry = false;
    int32_t position = 0;  // the level the faces are taken at
    std::vector<std::array<float, 3>> positions;
    std::vector<std::array<int32_t, 3>> faces;
    AttributeInfo attributeData;
};

// One texture of the streamed file's cache, by number.
struct TextureInfo {
    int32_t index = -1;
    std::string name;
    int32_t width = 0;       // of the picture; 0 until its header is decoded
    int32_t height = 0;
    int32_t components = 0;  // bytes per pixel of the buffer
    bool complete = false;   // every byte of its picture arrived
};

struct InfoReport {
    std::string path;
    uint64_t fileBytes = 0;
    std::optional<RootInfo> root;
    int32_t lastErrorCode = 0;
    std::vector<ErrorInfo> errors;  // in recorded order
    std::vector<TagNode> tags;      // the tag tree as read
    std::vector<MeshInfo> meshes;   // every "umf" body, in file order
    // The scene's box as the streamed file reports it: minimum x, y, z,
    // maximum x, y, z; none when no frame found a complete box in a group.
    std::optional<std::array<float, 6>> bbox;
    std::vector<TextureInfo> textures;
    // The read ended without an accepted root (bad signature, version too
    // new, no readable root tag).
    bool refused = false;
};

} // namespace quillframe
