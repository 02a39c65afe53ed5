/*
 * Writes an ExportScene as a single ASCII PLY mesh, with the textures beside it. Each part is
 * first expanded into its own vertices and triangles, because the header states the totals and the
 * vertex layout ahead of the data. All vertices follow, part by part, and then all triangles in
 * the same part order. The properties named in the header must match, in number and order, what
 * the vertex and triangle writers print.
 */
#include "export_ply.h"

#include <cinttypes>

#include "png_encode.h"

namespace quillframe {

namespace {

class PlyWriter {
public:
    PlyWriter(const ExportScene& scene, const std::string& path, OutputFiles* files)
        : scene_(scene), path_(path), stem_(PathStem(path)), files_(files) {}

    bool Write(std::string* problem) {
        if (!WriteTextureFiles(scene_, stem_, files_, problem)) return false;
        Expand();
        OutputFile ply;
        if (!ply.Open(files_->Stage(path_), problem)) return false;
        WriteHeader(ply.get());
        for (size_t i = 0; i < parts_.size(); ++i) WriteVertices(ply.get(), scene_.parts[i], parts_[i]);
        uint32_t base = 0;
        for (size_t i = 0; i < parts_.size(); ++i) {
            // Expanded indices start at 0 in each part, so base adds the vertices of the parts
            // before it. If the first part has 4 vertices, corner 2 of the second is written as 6.
            WriteTriangles(ply.get(), scene_.parts[i], parts_[i], base);
            base += uint32_t(parts_[i].vertex.size());
        }
        return ply.Close(problem);
    }

private:
    void Expand() {
        CornerExpander expander;
        parts_.resize(scene_.parts.size());
        // One vertex layout serves the whole file. Normals are written only if every part has them
        // on all corners, while one textured part is enough to give all vertices s and t. A scene
        // without parts gets neither.
        normals_ = !scene_.parts.empty();
        for (size_t i = 0; i < parts_.size(); ++i) {
            expander.Expand(scene_.parts[i], &parts_[i]);
            vertices_ += parts_[i].vertex.size();
            triangles_ += parts_[i].triangleFace.size();
            normals_ = normals_ && scene_.parts[i].HasNormals();
            textured_ = textured_ || scene_.parts[i].Textured();
        }
    }

    void WriteHeader(std::FILE* f) const {
        std::fputs("ply\nformat ascii 1.0\ncomment quillframe\n", f);
        // The order of these comments is the numbering that texnumber refers to.
        for (size_t i = 0; i < scene_.images.size(); ++i)
            std::fprintf(f, "comment TextureFile %s\n", PathLeaf(TexturePath(stem_, int(i))).c_str());
        std::fprintf(f, "element vertex %" PRIu64 "\n", vertices_);
        std::fputs("property float x\nproperty float y\nproperty float z\n", f);
        if (normals_) std::fputs("property float nx\nproperty float ny\nproperty float nz\n", f);
        if (textured_) std::fputs("property float s\nproperty float t\n", f);
        std::fputs("property uchar red\nproperty uchar green\nproperty uchar blue\n", f);
        std::fprintf(f, "element face %" PRIu64 "\n", triangles_);
        std::fputs("property list uchar uint vertex_indices\n", f);
        if (!scene_.images.empty()) std::fputs("property int texnumber\n", f);
        std::fputs("end_header\n", f);
    }

    void WriteVertices(std::FILE* f, const ExportPart& part, const ExpandedPart& e) const {
        const d3d::D3DRMMESHVIEW& v = part.view;
        for (size_t i = 0; i < e.vertex.size(); ++i) {
            const d3d::D3DVECTOR& p = v.vertices[e.vertex[i]];
            std::fprintf(f, "%.9g %.9g %.9g", p.x, p.y, p.z);
            if (normals_) {
                const d3d::D3DVECTOR n = UnitNormal(v.normals[e.normal[i]]);
                std::fprintf(f, " %.9g %.9g %.9g", n.x, n.y, n.z);
            }
            // Vertices of untextured parts get 0 0, to fill the declared columns.
            if (textured_) {
                // s, t as OBJ has them: t = 0 is the image's bottom.
                const d3d::D3DRMTEXCOORD t = part.Textured() ? v.texCoords[e.vertex[i]] : d3d::D3DRMTEXCOORD{0, 0};
                std::fprintf(f, " %.9g %.9g", t.u, t.v);
            }
            // A uniform part leaves e.color empty, so it must not be indexed for one.
            const d3d::D3DCOLOR c = part.uniformColor ? part.color : e.color[i];
            std::fprintf(f, " %u %u %u\n", d3d::RGBA_GETRED(c), d3d::RGBA_GETGREEN(c), d3d::RGBA_GETBLUE(c));
        }
    }

    void WriteTriangles(std::FILE* f, const ExportPart& part, const ExpandedPart& e, uint32_t base) const {
        for (size_t t = 0; t < e.triangleFace.size(); ++t) {
            const uint32_t* corner = &e.triangles[3 * t];
            std::fprintf(f, "3 %" PRIu32 " %" PRIu32 " %" PRIu32, base + corner[0], base + corner[1], base + corner[2]);
            // An untextured part writes -1 here when other parts have textures.
            if (!scene_.images.empty()) std::fprintf(f, " %d", part.look.image);
            std::fputc('\n', f);
        }
    }

    const ExportScene& scene_;
    std::string path_, stem_;
    OutputFiles* files_;
    std::vector<ExpandedPart> parts_;
    uint64_t vertices_ = 0, triangles_ = 0;
    bool normals_ = false, textured_ = false;
};

}  // namespace

bool ExportPly(const ExportScene& scene, const std::string& path, OutputFiles* files, std::string* problem) {
    PlyWriter writer(scene, path, files);
    return writer.Write(problem);
}

}  // namespace quillframe
