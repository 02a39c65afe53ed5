#include "export_gltf.h"

#include <tiny_gltf.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>

#include "png_encode.h"

namespace quillframe {

namespace {

constexpr size_t kViewAlignment = 4;
constexpr int kWrapRepeat = TINYGLTF_TEXTURE_WRAP_REPEAT;
constexpr int kWrapClamp = TINYGLTF_TEXTURE_WRAP_CLAMP_TO_EDGE;

// sRGB value in [0, 1] to linear light, as glTF colour factors are.
double LinearFromUnit(double c) {
    // Values outside the range are clamped before the curve; 0.5 comes out as about 0.214.
    c = std::min(1.0, std::max(0.0, c));
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// The specular exponent as a roughness: the usual match between a
// Blinn-Phong lobe of that power and a microfacet distribution.
double RoughnessFromPower(float power) { return std::sqrt(2.0 / (std::max(0.0f, power) + 2.0)); }

// Floats into a view's bytes, one after the other.
struct FloatWriter {
    unsigned char* at;
    void Put(float value) {
        std::memcpy(at, &value, sizeof value);
        at += sizeof value;
    }
};

class GltfBuilder {
public:
    explicit GltfBuilder(const ExportScene& scene) : scene_(scene) {
        model_.asset.version = "2.0";
        model_.asset.generator = "quillframe";
        // Buffer 0 must exist before AddView runs, since Bytes refers to it directly.
        model_.buffers.emplace_back();
    }

    bool Build(std::string* problem) {
        Bytes().reserve(MostGeometryBytes(scene_));
        CornerExpander expander;
        ExpandedPart expanded;
        for (size_t i = 0; i < scene_.parts.size(); ++i) {
            expander.Expand(scene_.parts[i], &expanded);
            if (!AddPart(scene_.parts[i], expanded, i, problem)) return false;
        }
        if (!model_.nodes.empty()) {
            tinygltf::Scene root;
            for (size_t n = 0; n < model_.nodes.size(); ++n) root.nodes.push_back(int(n));
            model_.scenes.push_back(root);
            model_.defaultScene = 0;
        }
        if (model_.buffers[0].data.empty()) model_.buffers.clear();
        return true;
    }

    const tinygltf::Model& model() const { return model_; }

private:
    std::vector<unsigned char>& Bytes() { return model_.buffers[0].data; }

    // The most bytes the parts' vertex data and indices can take: every
    // corner its own vertex with every attribute, every view padded. The
    // buffer is reserved to this once, so that it never moves while it
    // grows (pictures may still grow it past the reserve).
    static size_t MostGeometryBytes(const ExportScene& scene) {
        constexpr size_t kMostVertexBytes = sizeof(float) * (3 + 3 + 2 + 3);
        constexpr size_t kViewsPerPart = 5;
        size_t bytes = 0;
        for (const ExportPart& part : scene.parts) {
            const size_t corners = part.view.faceStarts[part.view.faceCount];
            bytes += corners * kMostVertexBytes + part.TriangleCount() * 3 * sizeof(uint32_t) +
                     kViewsPerPart * (kViewAlignment - 1);
        }
        return bytes;
    }

    // A new view of `size` bytes at the end of the buffer (aligned); its
    // bytes are the caller's to fill.
    unsigned char* AddView(size_t size, int target, int* index) {
        std::vector<unsigned char>& bytes = Bytes();
        const size_t offset = (bytes.size() + kViewAlignment - 1) / kViewAlignment * kViewAlignment;
        bytes.resize(offset + size, 0);
        tinygltf::BufferView view;
        view.buffer = 0;
        view.byteOffset = offset;
        view.byteLength = size;
        view.target = target;
        model_.bufferViews.push_back(view);
        *index = int(model_.bufferViews.size() - 1);
        return bytes.data() + offset;
    }

    // A new accessor over a new view of `count` elements of `elementSize`
    // bytes; returns where the elements go.
    unsigned char* AddAccessor(size_t count, int type, int componentType, size_t elementSize, int target, int* index) {
        tinygltf::Accessor accessor;
        unsigned char* data = AddView(count * elementSize, target, &accessor.bufferView);
        accessor.componentType = componentType;
        accessor.count = count;
        accessor.type = type;
        model_.accessors.push_back(accessor);
        *index = int(model_.accessors.size() - 1);
        return data;
    }

    FloatWriter AddFloats(size_t count, int type, size_t components, int* index) {
        return FloatWriter{AddAccessor(count, type, TINYGLTF_COMPONENT_TYPE_FLOAT, components * sizeof(float),
                                       TINYGLTF_TARGET_ARRAY_BUFFER, index)};
    }

    bool AddPart(const ExportPart& part, const ExpandedPart& e, size_t index, std::string* problem) {
        tinygltf::Primitive primitive;
        primitive.mode = TINYGLTF_MODE_TRIANGLES;
        primitive.attributes["POSITION"] = AddPositions(part, e);
        if (part.HasNormals()) primitive.attributes["NORMAL"] = AddNormals(part, e);
        if (part.Textured()) primitive.attributes["TEXCOORD_0"] = AddTexCoords(part, e);
        if (!part.uniformColor) primitive.attributes["COLOR_0"] = AddColors(e);
        unsigned char* indices = AddAccessor(e.triangles.size(), TINYGLTF_TYPE_SCALAR,
                                             TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT, sizeof(uint32_t),
                                             TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER, &primitive.indices);
        if (!e.triangles.empty()) std::memcpy(indices, e.triangles.data(), e.triangles.size() * sizeof(uint32_t));
        if (!MaterialOf(part, &primitive.material, problem)) return false;

        tinygltf::Mesh mesh;
        mesh.name = "part " + std::to_string(index);
        mesh.primitives.push_back(primitive);
        model_.meshes.push_back(mesh);
        tinygltf::Node node;
        node.name = mesh.name;
        node.mesh = int(model_.meshes.size() - 1);
        model_.nodes.push_back(node);
        return true;
    }

    // Positions with their bounds, which glTF asks for.
    int AddPositions(const ExportPart& part, const ExpandedPart& e) {
        int accessor = -1;
        FloatWriter out = AddFloats(e.vertex.size(), TINYGLTF_TYPE_VEC3, 3, &accessor);
        constexpr double kInfinity = std::numeric_limits<double>::infinity();
        double lo[3] = {kInfinity, kInfinity, kInfinity};
        double hi[3] = {-kInfinity, -kInfinity, -kInfinity};
        for (uint32_t vertex : e.vertex) {
            const d3d::D3DVECTOR& p = part.view.vertices[vertex];
            const float xyz[3] = {p.x, p.y, p.z};
            for (int a = 0; a < 3; ++a) {
                out.Put(xyz[a]);
                lo[a] = std::min(lo[a], double(xyz[a]));
                hi[a] = std::max(hi[a], double(xyz[a]));
            }
        }
        model_.accessors[size_t(accessor)].minValues.assign(lo, lo + 3);
        model_.accessors[size_t(accessor)].maxValues.assign(hi, hi + 3);
        return accessor;
    }

    int AddNormals(const ExportPart& part, const ExpandedPart& e) {
        int accessor = -1;
        FloatWriter out = AddFloats(e.vertex.size(), TINYGLTF_TYPE_VEC3, 3, &accessor);
        for (uint32_t normal : e.normal) {
            const d3d::D3DVECTOR u = UnitNormal(part.view.normals[normal]);
            out.Put(u.x);
            out.Put(u.y);
            out.Put(u.z);
        }
        return accessor;
    }

    // glTF puts v = 0 at the image's top; the texture's v = 0 is the
    // picture's bottom row (the image is written upright).
    int AddTexCoords(const ExportPart& part, const ExpandedPart& e) {
        int accessor = -1;
        FloatWriter out = AddFloats(e.vertex.size(), TINYGLTF_TYPE_VEC2, 2, &accessor);
        for (uint32_t vertex : e.vertex) {
            const d3d::D3DRMTEXCOORD& t = part.view.texCoords[vertex];
            out.Put(t.u);
            out.Put(1.0f - t.v);
        }
        return accessor;
    }

    int AddColors(const ExpandedPart& e) {
        int accessor = -1;
        FloatWriter out = AddFloats(e.color.size(), TINYGLTF_TYPE_VEC3, 3, &accessor);
        for (const d3d::D3DCOLOR color : e.color) {
            out.Put(ChannelLinear(d3d::RGBA_GETRED(color)));
            out.Put(ChannelLinear(d3d::RGBA_GETGREEN(color)));
            out.Put(ChannelLinear(d3d::RGBA_GETBLUE(color)));
        }
        return accessor;
    }

    bool MaterialOf(const ExportPart& part, int* material, std::string* problem) {
        const ExportLook& look = part.look;
        char key[256];
        // The material cache is keyed by text. %a prints a floating-point value exactly, so looks
        // that differ by a tiny amount stay apart where rounded decimals could merge them. Another
        // value that shapes the material has to join the key, or parts that differ in it would
        // share the first one's material.
        std::snprintf(key, sizeof key, "%d %08X %d %d %d %d %a %a %a %a", part.uniformColor, part.color, look.image,
                      look.wrapU, look.wrapV, look.hasMaterial, look.power, look.emissive[0], look.emissive[1],
                      look.emissive[2]);
        auto found = materials_.find(key);
        if (found != materials_.end()) {
            *material = found->second;
            return true;
        }
        tinygltf::Material m;
        m.name = "material " + std::to_string(model_.materials.size());
        const d3d::D3DCOLOR c = part.uniformColor ? part.color : 0xFFFFFFFFu;
        m.pbrMetallicRoughness.baseColorFactor = {ChannelLinear(d3d::RGBA_GETRED(c)),
                                                  ChannelLinear(d3d::RGBA_GETGREEN(c)),
                                                  ChannelLinear(d3d::RGBA_GETBLUE(c)), 1.0};
        // Set explicitly because glTF's default metallic factor is 1.
        m.pbrMetallicRoughness.metallicFactor = 0.0;
        // A power of 0 gives roughness 1 and a power of 6 gives sqrt(2 / 8) = 0.5. Without a
        // material the surface is fully rough.
        m.pbrMetallicRoughness.roughnessFactor = look.hasMaterial ? RoughnessFromPower(look.power) : 1.0;
        m.emissiveFactor = {LinearFromUnit(look.emissive[0]), LinearFromUnit(look.emissive[1]),
                            LinearFromUnit(look.emissive[2])};
        if (part.Textured()) {
            int texture = -1;
            if (!TextureOf(look, &texture, problem)) return false;
            m.pbrMetallicRoughness.baseColorTexture.index = texture;
            // A self-lit texture shines by itself, as it is drawn.
            if (look.Emissive()) m.emissiveTexture.index = texture;
        }
        model_.materials.push_back(m);
        *material = int(model_.materials.size() - 1);
        materials_[key] = *material;
        return true;
    }

    bool TextureOf(const ExportLook& look, int* texture, std::string* problem) {
        // The wrap flags fill the two low bits and the image number the rest: image 2 with wrapU
        // alone gives 2 * 4 + 2 = 10.
        const int key = look.image * 4 + look.wrapU * 2 + look.wrapV;
        auto found = textures_.find(key);
        if (found != textures_.end()) {
            *texture = found->second;
            return true;
        }
        int image = -1;
        if (!ImageOf(look.image, &image, problem)) return false;
        tinygltf::Texture t;
        t.source = image;
        t.sampler = SamplerOf(look.wrapU, look.wrapV);
        model_.textures.push_back(t);
        *texture = textures_[key] = int(model_.textures.size() - 1);
        return true;
    }

    int SamplerOf(bool wrapU, bool wrapV) {
        const int key = wrapU * 2 + wrapV;
        auto found = samplers_.find(key);
        if (found != samplers_.end()) return found->second;
        tinygltf::Sampler s;
        s.magFilter = TINYGLTF_TEXTURE_FILTER_LINEAR;
        s.minFilter = TINYGLTF_TEXTURE_FILTER_LINEAR_MIPMAP_LINEAR;
        s.wrapS = wrapU ? kWrapRepeat : kWrapClamp;
        s.wrapT = wrapV ? kWrapRepeat : kWrapClamp;
        model_.samplers.push_back(s);
        return samplers_[key] = int(model_.samplers.size() - 1);
    }

    bool ImageOf(int exportImage, int* image, std::string* problem) {
        auto found = images_.find(exportImage);
        if (found != images_.end()) {
            *image = found->second;
            return true;
        }
        std::vector<uint8_t> png;
        if (!EncodePng(scene_.images[exportImage], &png)) {
            *problem = "a texture cannot be encoded as PNG";
            return false;
        }
        tinygltf::Image i;
        i.mimeType = "image/png";
        unsigned char* bytes = AddView(png.size(), 0, &i.bufferView);
        if (!png.empty()) std::memcpy(bytes, png.data(), png.size());
        model_.images.push_back(i);
        *image = images_[exportImage] = int(model_.images.size() - 1);
        return true;
    }

    const ExportScene& scene_;
    tinygltf::Model model_;
    // The caches hold indices into the model's lists. Those lists grow at the end and are not
    // reordered, so an index stays valid throughout Build.
    std::map<std::string, int> materials_;
    std::map<int, int> textures_, samplers_, images_;
};

}  // namespace

bool ExportGltf(const ExportScene& scene, const std::string& path, bool binary, OutputFiles* files,
                std::string* problem) {
    GltfBuilder builder(scene);
    // Building first means that a picture that fails to encode ends the export before an output is
    // staged.
    if (!builder.Build(problem)) return false;
    const std::string staged = files->Stage(path);
    std::ofstream out(staged, std::ios::binary | std::ios::trunc);
    if (!out) {
        *problem = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    tinygltf::TinyGLTF writer;
    // The pictures are already PNG bytes in the buffer, so the writer needs no image callback.
    writer.SetImageWriter(nullptr, nullptr);
    // Binary output is a GLB container; text output is indented JSON with the buffer embedded as
    // base64, so either way the result is a single file.
    const bool written = writer.WriteGltfSceneToStream(&builder.model(), out, !binary, binary);
    // Closing flushes the stream, and a failed flush shows up in the test of out below.
    out.close();
    if (!written || !out) {
        *problem = "cannot write " + path;
        return false;
    }
    return true;
}

}  // namespace quillframe
