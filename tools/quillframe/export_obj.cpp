/*
 * Writes an ExportScene as OBJ text, with a material file and the textures beside it. The scene's
 * vertex, texture coordinate and normal lists go out once, and the faces of all parts index into
 * them, so no per-part offset is needed. While the faces are written, each new combination of look
 * and colour is added to a table of materials. The material file is printed from that table, which
 * is why it has to come after the faces.
 */
#include "export_obj.h"

#include <cinttypes>
#include <map>

#include "png_encode.h"

namespace quillframe {

namespace {

bool AnyPart(const ExportScene& scene, bool (*test)(const ExportPart&)) {
    for (const ExportPart& part : scene.parts)
        if (test(part)) return true;
    return false;
}

// Floats are written with %.9g: they read back as the same 32-bit values.
class ObjWriter {
public:
    ObjWriter(const ExportScene& scene, const std::string& path, OutputFiles* files)
        : scene_(scene), path_(path), stem_(PathStem(path)), files_(files) {}

    bool Write(std::string* problem) {
        if (!WriteTextureFiles(scene_, stem_, files_, problem)) return false;
        OutputFile obj;
        if (!obj.Open(files_->Stage(path_), problem)) return false;
        std::FILE* f = obj.get();
        // The library name is built from the same stem as the file WriteMaterials stages, so the
        // two must change together.
        std::fprintf(f, "# quillframe\nmtllib %s\n", PathLeaf(stem_ + ".mtl").c_str());
        WriteLists(f);
        for (size_t i = 0; i < scene_.parts.size(); ++i) WritePart(f, i);
        if (!obj.Close(problem)) return false;
        return WriteMaterials(problem);
    }

private:
    void WriteLists(std::FILE* f) {
        const d3d::D3DRMMESHVIEW& lists = scene_.lists;
        // The vertex list is shared, so colours are added to every v line or to none. A part with
        // a single colour carries it in its material's Kd and does not ask for them.
        const bool colors = AnyPart(scene_, [](const ExportPart& p) { return p.fromVertexColors && !p.uniformColor; });
        textured_ = AnyPart(scene_, [](const ExportPart& p) { return p.Textured(); });
        for (uint32_t i = 0; i < lists.vertexCount; ++i) {
            const d3d::D3DVECTOR& p = lists.vertices[i];
            std::fprintf(f, "v %.9g %.9g %.9g", p.x, p.y, p.z);
            if (colors) {
                const d3d::D3DCOLOR c = lists.vertexColors[i];
                std::fprintf(f, " %.9g %.9g %.9g", ChannelUnit(d3d::RGBA_GETRED(c)), ChannelUnit(d3d::RGBA_GETGREEN(c)),
                             ChannelUnit(d3d::RGBA_GETBLUE(c)));
            }
            std::fputc('\n', f);
        }
        // OBJ's v = 0 is the image's bottom, as is the texture's.
        if (textured_)
            for (uint32_t i = 0; i < lists.vertexCount; ++i)
                std::fprintf(f, "vt %.9g %.9g\n", lists.texCoords[i].u, lists.texCoords[i].v);
        // A normal without a usable direction is still written, as (0, 0, 1): dropping one would
        // shift the number of each normal behind it.
        for (uint32_t i = 0; i < lists.normalCount; ++i) {
            const d3d::D3DVECTOR n = UnitNormal(lists.normals[i]);
            std::fprintf(f, "vn %.9g %.9g %.9g\n", n.x, n.y, n.z);
        }
    }

    void WritePart(std::FILE* f, size_t index) {
        const ExportPart& part = scene_.parts[index];
        const d3d::D3DRMMESHVIEW& v = part.view;
        std::fprintf(f, "o part_%zu\n", index);
        // Faces of one colour share a material: runs of equal colour each
        // start a `usemtl`.
        int current = -1;
        for (uint32_t face = 0; face < v.faceCount; ++face) {
            const bool perFace = !part.uniformColor && !part.fromVertexColors;
            // A part whose vertex colours vary gets a white Kd, since its colours are already on
            // the v lines. Faces coloured red, red, blue give two usemtl lines; red, blue, red
            // gives three lines but still two materials.
            const d3d::D3DCOLOR color = perFace ? v.faceColors[face] : part.uniformColor ? part.color : 0xFFFFFFFFu;
            const int material = MaterialOf(part, color);
            if (material != current) {
                std::fprintf(f, "usemtl material_%d\n", material);
                current = material;
            }
            std::fputs("f", f);
            for (uint32_t c = v.faceStarts[face]; c < v.faceStarts[face + 1]; ++c) WriteCorner(f, part, v.corners[c]);
            std::fputc('\n', f);
        }
    }

    // OBJ counts from 1, and the vt list runs parallel to the v list, so one number serves both.
    // Vertex 4 with normal 7 becomes 5/5/8 in a textured part and 5//8 in an untextured one;
    // without a normal it becomes 5/5 or 5.
    void WriteCorner(std::FILE* f, const ExportPart& part, const d3d::D3DRMCORNER& corner) {
        const uint32_t vertex = corner.vertex + 1;
        const bool normal = corner.normal != d3d::D3DRM_NO_NORMAL;
        if (part.Textured() && normal)
            std::fprintf(f, " %" PRIu32 "/%" PRIu32 "/%" PRIu32, vertex, vertex, corner.normal + 1);
        else if (part.Textured())
            std::fprintf(f, " %" PRIu32 "/%" PRIu32, vertex, vertex);
        else if (normal)
            std::fprintf(f, " %" PRIu32 "//%" PRIu32, vertex, corner.normal + 1);
        else
            std::fprintf(f, " %" PRIu32, vertex);
    }

    // The material of a part's look with a diffuse colour, made once.
    int MaterialOf(const ExportPart& part, d3d::D3DCOLOR color) {
        const ExportLook& look = part.look;
        char key[256];
        // %a prints floats exactly, so two looks share a key only if these values are the same.
        // The wrap flags are not part of the key, as nothing written to the material file depends
        // on them.
        std::snprintf(key, sizeof key, "%08X %d %d %a %a %a %a %a %a %a %a %a %a", color, look.image,
                      look.hasMaterial, look.power, look.specular[0], look.specular[1], look.specular[2],
                      look.emissive[0], look.emissive[1], look.emissive[2], look.ambient[0], look.ambient[1],
                      look.ambient[2]);
        auto found = materialIndex_.find(key);
        if (found != materialIndex_.end()) return found->second;
        // The index is the position in materials_, and WriteMaterials names its entries by that
        // position, so entries must not be reordered or removed.
        const int index = int(materials_.size());
        materials_.push_back({color, look});
        materialIndex_[key] = index;
        return index;
    }

    bool WriteMaterials(std::string* problem) {
        OutputFile mtl;
        if (!mtl.Open(files_->Stage(stem_ + ".mtl"), problem)) return false;
        std::FILE* f = mtl.get();
        std::fputs("# quillframe\n", f);
        for (size_t i = 0; i < materials_.size(); ++i) {
            const d3d::D3DCOLOR c = materials_[i].color;
            const ExportLook& look = materials_[i].look;
            std::fprintf(f, "\nnewmtl material_%zu\n", i);
            std::fprintf(f, "Kd %.9g %.9g %.9g\n", ChannelUnit(d3d::RGBA_GETRED(c)), ChannelUnit(d3d::RGBA_GETGREEN(c)),
                         ChannelUnit(d3d::RGBA_GETBLUE(c)));
            WriteRgb(f, "Ka", look.ambient);
            WriteRgb(f, "Ks", look.specular);
            WriteRgb(f, "Ke", look.emissive);
            // illum 2 turns the specular highlight on; 1 leaves it out, for looks that had no
            // material.
            std::fprintf(f, "Ns %.9g\nd 1\nillum %d\n", look.power, look.hasMaterial ? 2 : 1);
            if (look.image >= 0) {
                const std::string name = PathLeaf(TexturePath(stem_, look.image));
                std::fprintf(f, "map_Kd %s\n", name.c_str());
                // A glowing look uses the same picture for its emission, so that Ke is textured
                // like Kd.
                if (look.Emissive()) std::fprintf(f, "map_Ke %s\n", name.c_str());
            }
        }
        return mtl.Close(problem);
    }

    static void WriteRgb(std::FILE* f, const char* name, const float* rgb) {
        std::fprintf(f, "%s %.9g %.9g %.9g\n", name, rgb[0], rgb[1], rgb[2]);
    }

    struct Material {
        d3d::D3DCOLOR color;
        ExportLook look;
    };

    const ExportScene& scene_;
    std::string path_, stem_;
    OutputFiles* files_;
    bool textured_ = false;
    std::vector<Material> materials_;
    std::map<std::string, int> materialIndex_;
};

}  // namespace

bool ExportObj(const ExportScene& scene, const std::string& path, OutputFiles* files, std::string* problem) {
    ObjWriter writer(scene, path, files);
    return writer.Write(problem);
}

}  // namespace quillframe
