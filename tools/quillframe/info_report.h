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
    std::optional<std::string> where;
    std::string what;
};

// One "umf" body, described from its mesh history after the read.
struct MeshInfo {
    std::string name;
    int32_t baseVertices = 0;
    int32_t baseFaces = 0;
    int32_t maxVertices = 0;
    int32_t maxFaces = 0;
    int32_t records = 0;
    int32_t basePosition = 0;
    // With --geometry: every vertex decoded so far, and the faces in use at
    // the chosen level (three vertex indices in stored corner order).
    bool hasGeometry = false;
    int32_t position = 0;  // the level the faces are taken at
    std::vector<std::array<float, 3>> positions;
    std::vector<std::array<int32_t, 3>> faces;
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
