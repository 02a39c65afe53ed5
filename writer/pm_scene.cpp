/*
 * Encodes a list of objects as progressive meshes and packs their bodies, after a box and before
 * the textures, into one group under a root. Each object is encoded once, and its body is then
 * written with normals and attribute plugs drawn from that encoding. When explicit normals cannot
 * be written, the same encoding is written a second time with normals by angle. The list of
 * members is complete before the group is laid out, so its order is settled first: box, objects in
 * input order, textures.
 */
#include "writer/pm_scene.h"

#include <map>
#include <memory>
#include <tuple>

#include "mesh/umf_plugs.h"
#include "runtime/errors.h"
#include "writer/container_writer.h"
#include "writer/crease_norm_writer.h"
#include "writer/group_writer.h"
#include "writer/texture_writer.h"

namespace vex {
namespace writer {

namespace {

constexpr const char* kWhere = "PM scene writer";
constexpr uint32_t kSceneVersion = 0;
constexpr uint32_t kSceneFlags = 0;

Box SceneBox(const std::vector<PMSceneObject>& objects) {
    Box box;
    for (const PMSceneObject& o : objects)
        for (const Vector3& p : o.mesh.positions) {
            box.minimum = Vector3{std::min(box.minimum.x, p.x), std::min(box.minimum.y, p.y), std::min(box.minimum.z, p.z)};
            box.maximum = Vector3{std::max(box.maximum.x, p.x), std::max(box.maximum.y, p.y), std::max(box.maximum.z, p.z)};
        }
    return box;
}

// The body of one object with the given kind of normals.
GroupMember ObjectBody(const PMSceneObject& object, const PMEncodedMesh& encoded, const PMEncodeOptions& meshOptions,
                       PMNormals kind) {
    // The list holds bare pointers, so the owners of the plugs are declared outside the branch
    // below and still exist when the body is written at the end.
    std::vector<PMPlug> plugs;
    std::unique_ptr<PMCornerLookup> corners;
    std::unique_ptr<UMFCreaseNormWriter> normals;
    if (kind != PMNormals::None) {
        // For Angle the author stays default-constructed and no corner lookup is built.
        UMFCreaseNormAuthor author;
        if (kind == PMNormals::Explicit) {
            corners = std::make_unique<PMCornerLookup>(object.mesh, encoded);
            author = ExplicitNormalAuthor(object.attributes.cornerNormals, *corners);
        }
        normals = std::make_unique<UMFCreaseNormWriter>(author, encoded.records.base);
        plugs.emplace_back(kPlugNameCreaseNorm, normals.get());
    }
    PMAttributePlugs attributes(object.mesh, object.attributes, encoded);
    plugs.insert(plugs.end(), attributes.plugs().begin(), attributes.plugs().end());
    return MakeMember("umf", [&](BitWriter& body) { WriteProgressiveBody(body, encoded, meshOptions, plugs); });
}

GroupMember ObjectMember(const PMSceneObject& object, size_t index, const PMSceneOptions& options) {
    PMEncodeOptions meshOptions = options.mesh;
    // An empty list leaves the shared count in place. The caller has already refused a list whose
    // length differs from the number of objects.
    if (index < options.objectBaseFaces.size()) meshOptions.baseFaces = options.objectBaseFaces[index];
    if (options.progress) meshOptions.progress = [&](double share) { options.progress(index, share); };
    PMEncodedMesh encoded = EncodeProgressiveMesh(object.mesh, meshOptions);
    PMNormals kind = options.normals;
    // Without normals of its own an object gets them by angle.
    if (kind == PMNormals::Explicit && object.attributes.cornerNormals.empty()) kind = PMNormals::Angle;
    if (kind != PMNormals::Explicit) return ObjectBody(object, encoded, meshOptions, kind);
    // The catch takes any ErrorX from writing the body, not just one about normals. The second
    // attempt runs outside the try, so an error it raises itself reaches the caller.
    try {
        return ObjectBody(object, encoded, meshOptions, kind);
    } catch (const ErrorX& e) {
        // Some changes of explicit normals have no update list that says
        // them; such an object is written with normals by angle.
        if (options.warn) options.warn(index, "its normals cannot be written explicitly; they are made by angle");
        return ObjectBody(object, encoded, meshOptions, PMNormals::Angle);
    }
}

} // namespace

std::vector<uint8_t> WriteProgressiveScene(const std::vector<PMSceneObject>& objects,
                                           const std::vector<PMTexture>& textures, const PMSceneOptions& options) {
    if (objects.empty()) throw ErrorX(kWhere, "No objects");
    if (options.mplex > kMaxGroupMode) throw ErrorX(kWhere, "Unknown multiplexing mode");
    if (!options.objectBaseFaces.empty() && options.objectBaseFaces.size() != objects.size())
        throw ErrorX(kWhere, "Base faces not given for every object");
    // A slice size of 0 passes in mode 0, which writes the members one after another.
    if (options.mplex != 0 && options.sliceBytes == 0) throw ErrorX(kWhere, "Slices of 0 bytes");
    std::vector<GroupMember> members;
    members.push_back(MakeMember("bbox", [&](BitWriter& body) { WriteBBoxBody(body, SceneBox(objects)); }));
    for (size_t i = 0; i < objects.size(); ++i) members.push_back(ObjectMember(objects[i], i, options));
    for (const PMTexture& t : textures) {
        TextureMapHeader header;
        header.number = static_cast<uint32_t>(t.number);
        header.name = t.name;
        members.push_back(MakeMember("txm", [&](BitWriter& body) { WriteTextureMapBody(body, header, t.jpeg); }));
    }
    GroupLayout layout;
    layout.mode = options.mplex;
    layout.chunkSize = options.sliceBytes;
    BitWriter scene;
    WriteRoot(scene, kVexSignature, kSceneVersion, kSceneFlags, [&](BitWriter& w) { WriteGroup(w, members, layout); });
    if (options.xWrapper) return WrapInXFile(scene);
    return scene.TakeBytes();
}

} // namespace writer
} // namespace vex
