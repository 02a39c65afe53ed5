/*
 * Builds encodable objects and pictures out of an Assimp scene. ImportModel reads the file and
 * starts Importer::Collect at the root node; Collect walks the tree, gathers a node's meshes into
 * one RawObject through Append, then lets Finish weld equal positions and carry the attributes
 * over to the surviving faces. Materials are looked up during the gathering, and their pictures
 * pass through Texture and ProgressivePicture into the model's texture list. Damaged mesh data
 * abandons the whole import, so a partly filled model must then be thrown away.
 */
#include "encode_import.h"

#include <cmath>
#include <fstream>
#include <iterator>
#include <map>

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <stb_image.h>

#include "writer/jpeg_writer.h"

namespace quillframe {

namespace {

using vex::writer::PMMesh;
using vex::writer::PMTriangle;

constexpr unsigned kImportSteps = aiProcess_Triangulate | aiProcess_SortByPType;
constexpr int kJpegQuality = 90;
constexpr int kRgb = 3;
// The largest specular power a material record holds.
constexpr float kMaxPower = 127.0f;

// A node's meshes before the weld: per vertex colour, per corner
// coordinates, per face the object's material.
struct RawObject {
    // colors runs parallel to mesh.positions, and uv, normals and material to mesh.faces. Append
    // must grow them in step, as Finish picks from them by the same index.
    PMMesh mesh;
    std::vector<uint32_t> colors;
    std::vector<std::array<vex::TexCoord, 3>> uv;
    std::vector<std::array<vex::Vector3, 3>> normals;
    std::vector<int32_t> material;
    bool hasColors = false, hasUV = false, hasNormals = false;
};

uint8_t Channel(float c) { return static_cast<uint8_t>(std::lround(std::fmin(std::fmax(c, 0.0f), 1.0f) * 255.0f)); }
uint32_t Pack(const aiColor4D& c) { return Channel(c.r) | (Channel(c.g) << 8) | (Channel(c.b) << 16); }
uint32_t Pack(const aiColor3D& c) { return Channel(c.r) | (Channel(c.g) << 8) | (Channel(c.b) << 16); }

bool IsProgressiveJpeg(const std::vector<uint8_t>& b) {
    if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) return false;
    // Markers up to the first frame header: SOF2 is progressive.
    for (size_t i = 2; i + 3 < b.size();) {
        if (b[i] != 0xFF) return false;
        const uint8_t m = b[i + 1];
        if (m == 0xC2) return true;
        // The other frame headers mean a JPEG that is not progressive. C4, C8 and CC lie in the
        // same range but are not frame headers, so the search goes on past them.
        if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) return false;
        // The segment length counts its own two bytes but not the marker: a segment at 2 with
        // length 16 puts the next marker at 20.
        i += 2 + ((size_t(b[i + 2]) << 8) | b[i + 3]);
    }
    return false;
}

class Importer {
public:
    // Without a slash find_last_of returns npos, npos + 1 wraps to 0 and dir_ stays empty, so
    // pictures are sought in the working directory. "models/a.obj" gives "models/".
    Importer(const aiScene& scene, const std::string& path, ImportedModel& model)
        : scene_(scene), dir_(path.substr(0, path.find_last_of('/') + 1)), model_(model) {}

    bool Collect(const aiNode& node, const aiMatrix4x4& parent) {
        // Assimp multiplies column vectors, so the node's own transform acts first and its
        // parents' after it.
        const aiMatrix4x4 transform = parent * node.mTransformation;
        RawObject raw;
        std::map<unsigned, int32_t> materials;  // scene material -> object material
        for (unsigned i = 0; i < node.mNumMeshes; ++i) {
            // This first pass checks the mesh numbers for the second loop, which indexes without a
            // test. One mesh with colours, coordinates or normals turns that attribute on for the
            // whole object; Append fills in white or zeros for meshes that lack it.
            if (node.mMeshes[i] >= scene_.mNumMeshes) return false;
            const aiMesh& mesh = *scene_.mMeshes[node.mMeshes[i]];
            raw.hasColors |= mesh.HasVertexColors(0);
            raw.hasUV |= mesh.HasTextureCoords(0);
            raw.hasNormals |= mesh.HasNormals();
        }
        vex::writer::PMSceneObject object;
        for (unsigned i = 0; i < node.mNumMeshes; ++i) {
            const aiMesh& mesh = *scene_.mMeshes[node.mMeshes[i]];
            auto found = materials.find(mesh.mMaterialIndex);
            if (found == materials.end()) {
                // Object materials are numbered by first use: scene materials 7, 2, 7 become 0, 1,
                // 0.
                found = materials.emplace(mesh.mMaterialIndex, static_cast<int32_t>(object.attributes.materials.size())).first;
                object.attributes.materials.push_back(Material(mesh.mMaterialIndex));
            }
            if (!Append(mesh, transform, found->second, raw)) return false;
        }
        if (!raw.mesh.faces.empty()) Finish(node, raw, object);
        for (unsigned i = 0; i < node.mNumChildren; ++i)
            if (!Collect(*node.mChildren[i], transform)) return false;
        return true;
    }

private:
    bool Append(const aiMesh& mesh, const aiMatrix4x4& transform, int32_t material, RawObject& raw) {
        // Vertex numbers in a mesh start at 0, so corners are shifted by the vertices gathered
        // before: corner 5 after a mesh of 100 becomes 105.
        const int32_t first = static_cast<int32_t>(raw.mesh.positions.size());
        // Normals turn with the inverse transpose of the transform.
        aiMatrix3x3 normalTransform(transform);
        normalTransform.Inverse().Transpose();
        for (unsigned i = 0; i < mesh.mNumVertices; ++i) {
            aiVector3D p = transform * mesh.mVertices[i];
            if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return false;
            raw.mesh.positions.push_back(vex::Vector3{p.x, p.y, p.z});
            raw.colors.push_back(mesh.HasVertexColors(0) ? Pack(mesh.mColors[0][i]) : 0xFFFFFFu);
        }
        for (unsigned f = 0; f < mesh.mNumFaces; ++f) {
            const aiFace& face = mesh.mFaces[f];
            if (face.mNumIndices != 3) continue;  // points and lines
            PMTriangle t;
            std::array<vex::TexCoord, 3> uv{};
            std::array<vex::Vector3, 3> normals{};
            for (size_t k = 0; k < 3; ++k) {
                const unsigned v = face.mIndices[k];
                if (v >= mesh.mNumVertices) return false;
                t[k] = first + static_cast<int32_t>(v);
                if (mesh.HasTextureCoords(0)) uv[k] = vex::TexCoord{mesh.mTextureCoords[0][v].x, mesh.mTextureCoords[0][v].y};
                if (!std::isfinite(uv[k].u) || !std::isfinite(uv[k].v)) return false;
                if (mesh.HasNormals()) {
                    aiVector3D n = normalTransform * mesh.mNormals[v];
                    n.Normalize();
                    // A flattening transform has no inverse and yields NaN normals. Such a corner
                    // falls back to +Z and the import goes on, whereas a non-finite position or
                    // texture coordinate ends it.
                    if (!std::isfinite(n.x) || !std::isfinite(n.y) || !std::isfinite(n.z)) n = aiVector3D(0, 0, 1);
                    normals[k] = vex::Vector3{n.x, n.y, n.z};
                }
            }
            raw.normals.push_back(normals);
            raw.mesh.faces.push_back(t);
            raw.uv.push_back(uv);
            raw.material.push_back(material);
        }
        return true;
    }

    void Finish(const aiNode& node, RawObject& raw, vex::writer::PMSceneObject& object) {
        std::vector<int32_t> map, kept;
        int32_t dropped = 0;
        object.name = node.mName.C_Str();
        // map gives the welded vertex for a raw one, kept the raw number of a surviving face.
        // Colours go through map, the per-face lists through kept, which leaves out the dropped
        // faces.
        object.mesh = vex::writer::WeldPositions(raw.mesh, &map, &dropped, &kept);
        model_.droppedFaces += dropped;
        if (object.mesh.faces.empty()) return;
        vex::writer::PMAttributes& a = object.attributes;
        // Going from the last vertex to the first makes the first one's colour the final write: if
        // vertices 3 and 8 weld together, 8 writes and 3 overwrites it.
        if (raw.hasColors) {
            a.vertexColors.assign(object.mesh.positions.size(), 0);
            // The weld keeps the first vertex of each position: its colour.
            for (size_t v = raw.colors.size(); v-- > 0;) a.vertexColors[static_cast<size_t>(map[v])] = raw.colors[v];
        }
        for (int32_t f : kept) {
            if (raw.hasUV) a.cornerUV.push_back(raw.uv[static_cast<size_t>(f)]);
            if (raw.hasNormals) a.cornerNormals.push_back(raw.normals[static_cast<size_t>(f)]);
            a.faceMaterial.push_back(raw.material[static_cast<size_t>(f)]);
        }
        // One plain material says nothing a reader does not assume.
        if (a.materials.size() == 1 && !a.materials[0].hasMaterial && a.materials[0].texture < 0) {
            a.materials.clear();
            a.faceMaterial.clear();
        }
        model_.objects.push_back(std::move(object));
    }

    vex::writer::PMMaterial Material(unsigned index) {
        vex::writer::PMMaterial m;
        if (index >= scene_.mNumMaterials) return m;
        const aiMaterial& material = *scene_.mMaterials[index];
        aiColor3D c;
        using vex::MaterialRecord;
        // A flag is set when the file gives the value, which keeps an absent colour apart from a
        // black one.
        if (material.Get(AI_MATKEY_COLOR_DIFFUSE, c) == AI_SUCCESS) m.record.diffuse = Pack(c), m.record.flags |= MaterialRecord::kDiffuse;
        if (material.Get(AI_MATKEY_COLOR_AMBIENT, c) == AI_SUCCESS) m.record.ambient = Pack(c), m.record.flags |= MaterialRecord::kAmbient;
        if (material.Get(AI_MATKEY_COLOR_SPECULAR, c) == AI_SUCCESS) m.record.specular = Pack(c), m.record.flags |= MaterialRecord::kSpecular;
        if (material.Get(AI_MATKEY_COLOR_EMISSIVE, c) == AI_SUCCESS) m.record.emissive = Pack(c), m.record.flags |= MaterialRecord::kEmissive;
        float shininess = 0;
        if (material.Get(AI_MATKEY_SHININESS, shininess) == AI_SUCCESS && shininess > 0) {
            // The fraction is cut off: 40.7 is stored as 40, and 300 as 127.
            m.record.power = static_cast<uint16_t>(std::fmin(shininess, kMaxPower));
            m.record.flags |= MaterialRecord::kPower;
        }
        m.hasMaterial = m.record.flags != 0;
        aiString file;
        if (material.GetTexture(aiTextureType_DIFFUSE, 0, &file) == AI_SUCCESS) m.texture = Texture(file.C_Str());
        return m;
    }

    // The texture number of a picture, loading it once; -1 if unreadable.
    int32_t Texture(const std::string& name) {
        // Failures are remembered too: a picture that gave -1 is not read again for the next
        // material that names it.
        auto found = textures_.find(name);
        if (found != textures_.end()) return found->second;
        std::vector<uint8_t> bytes;
        if (const aiTexture* embedded = scene_.GetEmbeddedTexture(name.c_str())) {
            // Compressed pictures keep their bytes; raw ones are BGRA texels.
            if (embedded->mHeight == 0) {
                const uint8_t* data = reinterpret_cast<const uint8_t*>(embedded->pcData);
                // With mHeight 0, mWidth is the size in bytes, not a width in pixels.
                bytes.assign(data, data + embedded->mWidth);
            }
        } else {
            std::string path = name;
            for (char& ch : path)
                if (ch == '\\') ch = '/';
            std::ifstream in(dir_ + path, std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        std::vector<uint8_t> jpeg = bytes.empty() ? bytes : ProgressivePicture(bytes);
        int32_t number = -1;
        if (!jpeg.empty()) {
            // Unreadable pictures take no number, so the numbers have no gaps: with firstTexture 3
            // and two pictures loaded, the next is 5.
            number = model_.firstTexture + static_cast<int32_t>(model_.textures.size());
            model_.textures.push_back(vex::writer::PMTexture{number, name, std::move(jpeg)});
        }
        textures_.emplace(name, number);
        return number;
    }

    const aiScene& scene_;
    std::string dir_;
    ImportedModel& model_;
    std::map<std::string, int32_t> textures_;
};

// The importer's message up to its first line break.
std::string FirstLine(const char* text) {
    std::string s = text ? text : "";
    size_t end = s.find_first_of("\r\n");
    return end == std::string::npos ? s : s.substr(0, end);
}

} // namespace

std::vector<uint8_t> ProgressivePicture(const std::vector<uint8_t>& file) {
    if (IsProgressiveJpeg(file)) return file;
    int w = 0, h = 0, channels = 0;
    // Asking for three channels spreads grey over RGB and discards alpha, so there are 3 bytes a
    // pixel whatever the file had. The returned block belongs to stb_image and is freed once
    // copied.
    stbi_uc* pixels = stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &w, &h, &channels, kRgb);
    if (!pixels) return {};
    vex::writer::JpegSpec spec;
    spec.width = w;
    spec.height = h;
    spec.progressive = true;
    spec.quality = kJpegQuality;
    std::vector<uint8_t> rgb(pixels, pixels + size_t(w) * size_t(h) * kRgb);
    stbi_image_free(pixels);
    return vex::writer::CompressJpeg(spec, rgb);
}

bool ImportModel(const std::string& path, ImportedModel& model, std::string& problem) {
    // The Assimp importer owns the scene, so it must outlive collect, which holds a reference to
    // it.
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile(path, kImportSteps);
    if (!scene || !scene->mRootNode) {
        problem = "cannot read " + path + ": " + FirstLine(importer.GetErrorString());
        return false;
    }
    Importer collect(*scene, path, model);
    if (!collect.Collect(*scene->mRootNode, aiMatrix4x4())) {
        problem = "cannot read " + path + ": damaged mesh data";
        return false;
    }
    if (model.objects.empty()) {
        problem = path + " holds no triangles";
        return false;
    }
    return true;
}

} // namespace quillframe
