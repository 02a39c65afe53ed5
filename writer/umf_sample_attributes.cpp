#include "writer/umf_sample_attributes.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "mesh/umf_plugs.h"
#include "writer/color_writer.h"
#include "writer/coord_writer.h"
#include "writer/crease_norm_writer.h"
#include "writer/crease_txt_writer.h"
#include "writer/per_object_writer.h"
#include "writer/txt_writer.h"

namespace vex {
namespace writer {

namespace {

constexpr int32_t kTexCoordBits = 10;
constexpr int32_t kGroupCount = 3;
constexpr int32_t kUntexturedGroup = 1;
// The third group's coordinates are shifted: where it meets the first one,
// a vertex has two coordinates (a seam).
constexpr float kSeamShift = 0.25f;
constexpr int32_t kMaskGroups = 4;
constexpr int32_t kFlatFaceEvery = 7;  // explicit normals: faces with a flat normal of their own
constexpr uint32_t kDisplaySettings = 0x6;
constexpr const char* kQualityCurveName = "q";

uint8_t Channel(float c) {
    // Maps -1 to 0, 0 to 127 (127.5 cut down) and 1 to 255. The clamp keeps positions outside [-1,
    // 1] within a byte, since converting a float that does not fit is undefined.
    float v = std::clamp((c + 1.0f) * 127.5f, 0.0f, 255.0f);
    return static_cast<uint8_t>(v);
}

// The first channel goes into the lowest byte: (1, 2, 3) packs to 0x030201. Larger values keep
// only their low eight bits, which FaceColors relies on.
uint32_t Pack(uint32_t r, uint32_t g, uint32_t b) { return (r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16); }

std::vector<uint32_t> VertexColors(const UMFSampleMesh& mesh) {
    std::vector<uint32_t> colors;
    for (const Vector3& p : mesh.positions) colors.push_back(Pack(Channel(p.x), Channel(p.y), Channel(p.z)));
    return colors;
}

std::vector<uint32_t> FaceColors(const UMFSampleMesh& mesh) {
    std::vector<uint32_t> colors;
    // Face 3 gives 111, 273 and 159, and Pack turns the 273 into 17. The factors are odd, so the
    // colours repeat only after 256 faces.
    for (uint32_t f = 0; f < static_cast<uint32_t>(mesh.fullFaceCount); ++f) colors.push_back(Pack(f * 37u, f * 91u, f * 53u));
    return colors;
}

// Takes x and y from [-1, 1] to [0, 1] and drops z, so vertices that differ only in z share a
// coordinate.
TexCoord PlanarCoordinate(const Vector3& p) { return TexCoord{(p.x + 1.0f) * 0.5f, (p.y + 1.0f) * 0.5f}; }

UMFTxtQuantiser TexCoordGrid(float maxU) {
    UMFTxtQuantiser q;
    q.min[0] = q.min[1] = 0.0f;
    q.max[0] = maxU;
    q.max[1] = 1.0f;
    q.bits[0] = q.bits[1] = kTexCoordBits;
    // Derive runs last because it works from the ranges and bits set above.
    q.Derive();
    return q;
}

// Deals the faces out in turn: 0, 1, 2, 3 go to groups 0, 1, 2, 0. Both the group list and the
// shifted coordinates depend on this one rule.
int32_t SampleGroup(int32_t face) { return face % kGroupCount; }

MaterialRecord Material(uint16_t flags, uint32_t base) {
    MaterialRecord m;
    m.flags = flags;
    m.ambient = base;
    // Flipping one byte of the base for each colour keeps the four colours different: 0x204060
    // gives a diffuse of 0x20BF60. All fields are filled in, whichever ones the flags name.
    m.diffuse = base ^ 0x00FF00u;
    m.specular = base ^ 0xFF0000u;
    m.emissive = base ^ 0x0000FFu;
    m.power = 40;
    return m;
}

std::vector<UMFMaterialGroupSpec> SampleGroups(int32_t texture) {
    std::vector<UMFMaterialGroupSpec> groups(kGroupCount);
    groups[0].hasMaterial = true;
    groups[0].material = Material(MaterialRecord::kAmbient | MaterialRecord::kDiffuse, 0x204060u);
    groups[0].texture = texture;
    // The range of u reaches 1.25 because the third group shares this grid and its coordinates are
    // shifted by kSeamShift.
    groups[0].quantiser = TexCoordGrid(1.0f + kSeamShift);
    groups[kUntexturedGroup].hasMaterial = true;
    groups[kUntexturedGroup].material =
        Material(MaterialRecord::kColours32 | MaterialRecord::kDiffuse | MaterialRecord::kPower, 0x80A0C0E0u);
    // Only the texture and the grid are set for this group; its material fields keep their
    // defaults.
    groups[2].texture = texture;
    groups[2].quantiser = groups[0].quantiser;
    return groups;
}

UMFCreaseNormAuthor CreaseAuthor(const UMFSampleMesh& mesh, int32_t type) {
    UMFCreaseNormAuthor author;
    author.type = type;
    if (type == UMFCreaseNormPlugEnum::kSmoothGroupNormals) {
        // Runs of five faces share one mask bit: faces 0 to 4 get 1, 5 to 9 get 2, 15 to 19 get 8,
        // and face 20 starts again at 1.
        for (int32_t f = 0; f < mesh.fullFaceCount; ++f) author.masks.push_back(1u << ((f / 5) % kMaskGroups));
    } else if (type == UMFCreaseNormPlugEnum::kExplicitNormals) {
        // A smooth normal per vertex (the sphere's), and one flat normal
        // that every corner of some faces shows.
        for (const Vector3& p : mesh.positions) author.normals.push_back(Normalize(p));
        // The flat normal comes right after the vertex normals, so its index equals the vertex
        // count. That lets the callback below use a vertex number directly as the index of its
        // normal.
        const int32_t flat = static_cast<int32_t>(author.normals.size());
        author.normals.push_back(Vector3{0.0f, 0.0f, 1.0f});
        // The index is captured by value because the callback outlives this function.
        author.cornerNormal = [flat](int32_t face, int32_t, int32_t vertex) {
            return face % kFlatFaceEvery == 0 ? flat : vertex;
        };
    }
    return author;
}

PlugSkipCodes QualityCurveCodes() {
    PlugSkipCodes codes;
    // These codes are used twice, in the body's plug table and in the plug writer, and the two
    // must agree. Codes not set here keep their defaults.
    codes.header = StoredSkip::kPackedLength;
    codes.record = StoredSkip::Fixed(2);
    codes.trailer = StoredSkip::kPackedValue;
    return codes;
}

UMFTransformBlock SampleTransform() {
    UMFTransformBlock block;
    block.record.scale = 2.0f;
    // The last two parts are the sine and cosine of 22.5 degrees, which keeps the quaternion at
    // unit length.
    block.record.rotation = Quaternion{0.0f, 0.0f, 0.38268343f, 0.9238795f};
    block.record.translation = Vector3{1.0f, 2.0f, 3.0f};
    return block;
}

// The plug writers of one body, alive while it is written.
struct SamplePlugs {
    // Owns the writers, while the body holds plain pointers to them. Each one is a separate heap
    // object, so its address stays the same when this vector grows.
    std::vector<std::unique_ptr<UMFPlugWriter>> writers;
    template <class T, class... Args>
    T* Make(Args&&... args) {
        auto* w = new T(std::forward<Args>(args)...);
        writers.emplace_back(w);
        return w;
    }
};

void AddAttributePlugs(UMFBodyWriter& body, const UMFSampleMesh& mesh, const UMFSampleAttributes& a, SamplePlugs& plugs) {
    // The order of these blocks is the order of the plugin table and of each plug's data in the
    // body.
    if (a.creaseType != UMFSampleAttributes::kNone)
        body.AddPlug(kPlugNameCreaseNorm, plugs.Make<UMFCreaseNormWriter>(CreaseAuthor(mesh, a.creaseType), mesh.base));
    if (a.texCoords) {
        // No shift is applied to these coordinates, so a range up to 1 is enough for positions
        // within [-1, 1].
        UMFTxtQuantiser grid = TexCoordGrid(1.0f);
        std::vector<UMFTxtGridPoint> points;
        for (const Vector3& p : mesh.positions) points.push_back(QuantiseTexCoord(grid, PlanarCoordinate(p)));
        body.AddPlug(kPlugNameTxt, plugs.Make<UMFTxtWriter>(a.texture, grid, std::move(points)));
    }
    if (a.materials) {
        std::vector<int32_t> faceGroups;
        for (int32_t f = 0; f < mesh.fullFaceCount; ++f) faceGroups.push_back(SampleGroup(f));
        // The callback keeps this pointer, so the mesh must stay alive and unchanged until the
        // body has been written.
        const std::vector<Vector3>* positions = &mesh.positions;
        auto uv = [positions](int32_t face, int32_t vertex) {
            TexCoord t = PlanarCoordinate((*positions)[static_cast<size_t>(vertex)]);
            // A vertex at x = 1 gets u = 1 from a face of group 0 and u = 1.25 from a face of
            // group 2; that difference makes the seam.
            if (SampleGroup(face) == 2) t.u += kSeamShift;
            return t;
        };
        body.AddPlug(kPlugNameCreaseTxt,
                     plugs.Make<UMFCreaseTxtWriter>(mesh.base, SampleGroups(a.groupTexture), std::move(faceGroups), uv));
    }
    if (a.vertexColors) body.AddPlug(kPlugNameVertColor, plugs.Make<UMFVertColorWriter>(VertexColors(mesh)));
    if (a.faceColors) body.AddPlug(kPlugNameFaceColor, plugs.Make<UMFFaceColorWriter>(FaceColors(mesh)));
    if (a.perObject) {
        body.AddPlug(kPlugNameDispSettings, plugs.Make<UMFDispSettingsWriter>(kDisplaySettings));
        body.AddPlug(kPlugNameOverallMat,
                     plugs.Make<UMFOverallMatWriter>(Material(MaterialRecord::kAmbient | MaterialRecord::kSpecular |
                                                                  MaterialRecord::kEmissive | MaterialRecord::kPower,
                                                              0x336699u)));
        body.AddPlug(kPlugNameTransform, plugs.Make<UMFTransformWriter>(SampleTransform()));
    }
    if (a.qualityCurve)
        body.AddSkippablePlug(kQualityCurveName, QualityCurveCodes(), plugs.Make<UMFSkippedPlugWriter>(QualityCurveCodes()));
}

} // namespace

UMFWrittenBody WriteAttributedSampleBody(BitWriter& out, const UMFSampleMesh& mesh, const UMFBodyOptions& options,
                                         const std::array<int32_t, 3>& bits, const UMFSampleAttributes& attributes,
                                         const std::function<void(UMFBodyWriter&)>& adjust) {
    // Declared outside the callback because the body is written after the callback has returned
    // and still needs the writers then.
    SamplePlugs plugs;
    return WriteSampleBody(out, mesh, options, bits, [&](UMFBodyWriter& body) {
        AddAttributePlugs(body, mesh, attributes, plugs);
        // Runs last, so the caller's changes see the body with all chosen plugs already added.
        if (adjust) adjust(body);
    });
}

} // namespace writer
} // namespace vex
