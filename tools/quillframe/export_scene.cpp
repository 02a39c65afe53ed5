#include "export_scene.h"

#include <array>
#include <cmath>
#include <map>

namespace quillframe {

namespace {

using d3d::ComPtr;
using d3d::D3DCOLOR;
using d3d::FAILED;
using d3d::SUCCEEDED;
using d3d::DWORD;
using d3d::IDirect3DRMMaterial2;
using d3d::IDirect3DRMMeshBuilder3;
using d3d::IDirect3DRMTexture3;
using d3d::IUnknown;

// Marks the end of a chain in CornerExpander's head_ and next_ tables.
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr int kBitsPerByte = 8;
constexpr float kChannelMax = 255.0f;

// One channel of a pixel format: where its bits are and how many.
struct Channel {
    uint32_t mask = 0;
    int shift = 0;
    uint32_t max = 0;
    explicit Channel(uint32_t m) : mask(m) {
        // Without a set bit the loop below would find no end. max stays 0, so Byte must not be
        // called on such a channel; ConvertImage requires the three colour masks and leaves out
        // alpha when its mask is 0.
        if (!mask) return;
        while (!((mask >> shift) & 1)) ++shift;
        max = mask >> shift;
    }
    // Scales to 0..255 with rounding: in a 10-bit channel, 512 of 1023 gives (512 * 255 + 511) /
    // 1023 = 128. The product is 64-bit because a wide channel would overflow 32 bits.
    uint8_t Byte(uint32_t pixel) const {
        const uint32_t value = (pixel & mask) >> shift;
        return max == 0xFF ? uint8_t(value) : uint8_t((uint64_t(value) * 0xFF + max / 2) / max);
    }
};

bool ConvertImage(const d3d::D3DRMIMAGE& in, ExportImage* out, std::string* problem) {
    const int bytes = in.depth / kBitsPerByte;
    if ((in.depth != 24 && in.depth != 32) || !in.rgb || in.width <= 0 || in.height <= 0 || !in.buffer1 ||
        in.bytes_per_line < in.width * bytes || !in.red_mask || !in.green_mask || !in.blue_mask) {
        *problem = "a texture has a pixel format that cannot be exported";
        return false;
    }
    const Channel channels[] = {Channel(in.red_mask), Channel(in.green_mask), Channel(in.blue_mask),
                                Channel(in.alpha_mask)};
    out->width = in.width;
    out->height = in.height;
    out->channels = in.alpha_mask ? 4 : 3;
    out->pixels.resize(size_t(in.width) * in.height * out->channels);
    uint8_t* target = out->pixels.data();
    // Row 0 of the texture is the picture's bottom row: rows are reversed.
    for (int r = in.height - 1; r >= 0; --r) {
        const auto* row = static_cast<const uint8_t*>(in.buffer1) + size_t(r) * in.bytes_per_line;
        for (int x = 0; x < in.width; ++x) {
            uint32_t pixel = 0;
            // The first byte is the lowest: bytes 11 22 33 (hex) make 0x332211, whatever the
            // host's byte order.
            for (int b = 0; b < bytes; ++b) pixel |= uint32_t(row[x * bytes + b]) << (kBitsPerByte * b);
            for (int c = 0; c < out->channels; ++c) *target++ = channels[c].Byte(pixel);
        }
    }
    return true;
}

void ReadMaterial(IDirect3DRMMaterial2* material, ExportLook* look) {
    look->hasMaterial = true;
    look->power = material->GetPower();
    material->GetSpecular(&look->specular[0], &look->specular[1], &look->specular[2]);
    material->GetEmissive(&look->emissive[0], &look->emissive[1], &look->emissive[2]);
    material->GetAmbient(&look->ambient[0], &look->ambient[1], &look->ambient[2]);
}

// Relies on uniformColor being true at the start and clears it at the first corner that differs.
// color then still holds the first corner's colour, so it counts only while uniformColor is true.
void FindUniformColor(ExportPart* part) {
    const d3d::D3DRMMESHVIEW& v = part->view;
    bool first = true;
    for (uint32_t f = 0; f < v.faceCount; ++f) {
        for (uint32_t c = v.faceStarts[f]; c < v.faceStarts[f + 1]; ++c) {
            const D3DCOLOR color = part->CornerColor(f, v.corners[c].vertex);
            if (first) {
                part->color = color;
                first = false;
            } else if (color != part->color) {
                part->uniformColor = false;
                return;
            }
            if (!part->fromVertexColors) break;  // one colour per face
        }
    }
}

class Collector {
public:
    Collector(ExportScene* scene, std::string* problem) : scene_(scene), problem_(problem) {}

    bool Visit(IDirect3DRMMeshBuilder3* builder) {
        if (builder->GetFaceCount() > 0 && !AddPart(builder)) return false;
        DWORD count = 0;
        // The first call asks for the count, the second fills the array. A builder that gives no
        // list is treated as having no sub-meshes, not as an error.
        if (FAILED(builder->GetSubMeshes(&count, nullptr))) return true;
        std::vector<IUnknown*> subs(count, nullptr);
        if (count == 0 || FAILED(builder->GetSubMeshes(&count, subs.data()))) return true;
        bool ok = true;
        for (IUnknown* unknown : subs) {
            ComPtr<IUnknown> held = ComPtr<IUnknown>::Adopt(unknown);
            ComPtr<IDirect3DRMMeshBuilder3> sub;
            // After a failure the loop still runs on, so that each remaining pointer gets an owner
            // that releases it. A sub-mesh that is not a mesh builder is skipped.
            if (ok && SUCCEEDED(held.As(&sub))) ok = Visit(sub.Get());
        }
        return ok;
    }

private:
    bool AddPart(IDirect3DRMMeshBuilder3* builder) {
        ExportPart part;
        part.builder = ComPtr<IDirect3DRMMeshBuilder3>(builder);
        builder->GetView(&part.view);
        part.fromVertexColors = builder->GetColorSource() == d3d::D3DRMCOLOR_FROMVERTEX;
        ComPtr<IDirect3DRMMaterial2> material;
        if (SUCCEEDED(builder->GetMaterial(material.ReleaseAndGetAddressOf())) && material)
            ReadMaterial(material.Get(), &part.look);
        ComPtr<IDirect3DRMTexture3> texture;
        if (SUCCEEDED(builder->GetTexture(texture.ReleaseAndGetAddressOf())) && texture) {
            part.look.image = ImageOf(texture.Get());
            if (part.look.image < 0) return false;
        }
        d3d::BOOL wrapU = 1, wrapV = 1;
        builder->GetTextureTopology(&wrapU, &wrapV);
        part.look.wrapU = wrapU != 0;
        part.look.wrapV = wrapV != 0;
        // Needs view and fromVertexColors, which CornerColor reads, so it comes after both are
        // set.
        FindUniformColor(&part);
        scene_->parts.push_back(std::move(part));
        return true;
    }

    // The image of a texture, converted once however many parts use it.
    int ImageOf(IDirect3DRMTexture3* texture) {
        auto found = images_.find(texture);
        if (found != images_.end()) return found->second;
        const d3d::D3DRMIMAGE* image = texture->GetImage();
        ExportImage converted;
        if (!image) {
            *problem_ = "a texture has no pixels";
            return -1;
        }
        if (!ConvertImage(*image, &converted, problem_)) return -1;
        const int index = int(scene_->images.size());
        scene_->images.push_back(std::move(converted));
        images_[texture] = index;
        return index;
    }

    ExportScene* scene_;
    std::string* problem_;
    std::map<IDirect3DRMTexture3*, int> images_;
};

}  // namespace

bool ExportPart::HasNormals() const {
    const uint32_t corners = view.faceStarts[view.faceCount];
    for (uint32_t c = 0; c < corners; ++c)
        if (view.corners[c].normal == d3d::D3DRM_NO_NORMAL) return false;
    return true;
}

// faceStarts ends with the total number of corners, so the faces need not be visited: a quad and a
// triangle have 7 corners and give 7 - 2 * 2 = 3. Each face must have at least 3 corners.
uint64_t ExportPart::TriangleCount() const {
    // A face of n corners is n - 2 triangles.
    return uint64_t(view.faceStarts[view.faceCount]) - 2 * uint64_t(view.faceCount);
}

uint64_t ExportScene::FaceCount() const {
    uint64_t total = 0;
    for (const ExportPart& part : parts) total += part.view.faceCount;
    return total;
}

uint64_t ExportScene::TriangleCount() const {
    uint64_t total = 0;
    for (const ExportPart& part : parts) total += part.TriangleCount();
    return total;
}

bool CollectScene(IDirect3DRMMeshBuilder3* top, ExportScene* scene, std::string* problem) {
    *scene = ExportScene();
    top->GetView(&scene->lists);
    // Parts index into this one list, so checking it covers them all. Normals are not checked, as
    // UnitNormal replaces those that are not finite.
    for (uint32_t i = 0; i < scene->lists.vertexCount; ++i) {
        const d3d::D3DVECTOR& p = scene->lists.vertices[i];
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
            *problem = "the scene has positions that are not finite numbers";
            return false;
        }
    }
    Collector collector(scene, problem);
    return collector.Visit(top);
}

void CornerExpander::Expand(const ExportPart& part, ExpandedPart* out) {
    *out = ExpandedPart();
    const d3d::D3DRMMESHVIEW& v = part.view;
    const uint32_t corners = v.faceStarts[v.faceCount];
    if (head_.size() < v.vertexCount) head_.resize(v.vertexCount, kNone);
    // No part has more output vertices than corners: room is made once.
    slots_.clear();
    slots_.reserve(corners);
    out->vertex.reserve(corners);
    if (!part.uniformColor) out->color.reserve(corners);
    out->triangles.reserve(3 * part.TriangleCount());
    out->triangleFace.reserve(part.TriangleCount());
    std::vector<uint32_t> faceCorners;
    for (uint32_t f = 0; f < v.faceCount; ++f) {
        faceCorners.clear();
        for (uint32_t c = v.faceStarts[f]; c < v.faceStarts[f + 1]; ++c) {
            PrefetchAhead(v, c);
            faceCorners.push_back(OutputVertex(part, f, v.corners[c], out));
        }
        for (size_t k = 1; k + 1 < faceCorners.size(); ++k) {
            out->triangles.insert(out->triangles.end(), {faceCorners[0], faceCorners[k], faceCorners[k + 1]});
            out->triangleFace.push_back(f);
        }
    }
    out->normal.reserve(slots_.size());
    for (const Slot& slot : slots_) out->normal.push_back(slot.normal);
    // Only the entries this part used are set: clear them for the next part.
    for (uint32_t vertex : out->vertex) head_[vertex] = kNone;
}

// The shared vertices of a large part come in no useful order: the chain
// heads of corners a little ahead are fetched early, and the newest output
// vertex of corners nearer still, whose heads are in by then.
void CornerExpander::PrefetchAhead(const d3d::D3DRMMESHVIEW& v, uint32_t corner) const {
    const uint32_t corners = v.faceStarts[v.faceCount];
    if (corner + kHeadsAhead < corners) __builtin_prefetch(&head_[v.corners[corner + kHeadsAhead].vertex]);
    if (corner + kSlotsAhead >= corners) return;
    const uint32_t newest = head_[v.corners[corner + kSlotsAhead].vertex];
    // Slots are reserved for every corner: the address is inside them.
    if (newest != kNone) __builtin_prefetch(slots_.data() + newest);
}

uint32_t CornerExpander::OutputVertex(const ExportPart& part, uint32_t face, const d3d::D3DRMCORNER& corner,
                                      ExpandedPart* out) {
    const uint32_t vertex = corner.vertex, normal = corner.normal;
    const D3DCOLOR color = part.uniformColor ? 0 : part.CornerColor(face, vertex);
    uint32_t found = head_[vertex];
    while (found != kNone && (slots_[found].normal != normal || slots_[found].color != color))
        found = slots_[found].next;
    if (found != kNone) return found;
    found = uint32_t(slots_.size());
    slots_.push_back({normal, color, head_[vertex]});
    head_[vertex] = found;
    out->vertex.push_back(vertex);
    if (!part.uniformColor) out->color.push_back(color);
    return found;
}

d3d::D3DVECTOR UnitNormal(const d3d::D3DVECTOR& n) {
    // Doubles keep the squares of large floats finite: 1e30 squared fits a double but not a float.
    // The negated test below also catches NaN.
    const double length = std::sqrt(double(n.x) * n.x + double(n.y) * n.y + double(n.z) * n.z);
    if (!(length > 0) || !std::isfinite(length)) return {0, 0, 1};
    return {float(n.x / length), float(n.y / length), float(n.z / length)};
}

float ChannelUnit(uint8_t value) { return value / kChannelMax; }

namespace {

float LinearFromByte(uint8_t value) {
    const double c = value / 255.0;
    return float(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
}

// Every byte's linear value, worked out once.
struct LinearTable {
    std::array<float, 256> values;
    LinearTable() {
        for (size_t i = 0; i < values.size(); ++i) values[i] = LinearFromByte(uint8_t(i));
    }
};

}  // namespace

float ChannelLinear(uint8_t value) {
    static const LinearTable table;
    return table.values[value];
}

}  // namespace quillframe
