// Materials through the C API: an object's overall material, its material
// groups with their materials and textures, and each triangle's group, as
// the sample attributes write them and as the C++ frame shows them.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "fixtures/scene_fixture.h"
#include "quillframe/quillframe.h"
#include "quillframe/quillframe_c.h"
#include "writer/container_writer.h"
#include "writer/umf_sample_attributes.h"
#include "writer/umf_sample_mesh.h"

namespace {

namespace st = vex::scene_test;
using vex::writer::GroupLayout;

constexpr int32_t kGroupTexture = 0;
// What the sample attributes write: group 0 textured with ambient and
// diffuse, group 1 untextured with diffuse and power, group 2 textured
// without a material; the overall material has all but diffuse.
constexpr uint32_t kGroup0Ambient = 0x204060u;
constexpr uint32_t kOverallAmbient = 0x336699u;
constexpr uint32_t kSamplePower = 40;

// A scene of one sphere with material groups and an overall material.
std::vector<uint8_t> MaterialScene() {
    vex::writer::UMFSampleMesh mesh = vex::writer::RefinedSphere(30, 4);
    vex::writer::UMFSampleAttributes attributes;
    attributes.materials = true;
    attributes.groupTexture = kGroupTexture;
    attributes.perObject = true;
    vex::writer::GroupMember member = vex::writer::MakeMember("umf", [&](vex::writer::BitWriter& body) {
        vex::writer::WriteAttributedSampleBody(body, mesh, vex::writer::UMFBodyOptions(), {14, 14, 14}, attributes);
    });
    std::vector<vex::writer::GroupMember> members;
    members.push_back(std::move(member));
    return st::SceneFile(st::Group(members, GroupLayout{1, 256, {}})).TakeBytes();
}

// A frame of the whole scene through the C API (the caller frees both).
qf_frame* FrameOf(const std::vector<uint8_t>& bytes, int geometry, qf_reader** reader) {
    EXPECT_EQ(qf_reader_new(0, reader), QF_OK);
    EXPECT_EQ(qf_reader_feed(*reader, bytes.data(), bytes.size()), QF_OK);
    EXPECT_EQ(qf_reader_finish(*reader), QF_OK);
    EXPECT_EQ(qf_reader_wait(*reader), QF_OK);
    qf_frame* frame = nullptr;
    EXPECT_EQ(qf_reader_frame(*reader, geometry, &frame), QF_OK);
    return frame;
}

void ExpectField(int32_t has, uint32_t value, const std::optional<uint32_t>& expected) {
    EXPECT_EQ(has, expected ? 1 : 0);
    EXPECT_EQ(value, expected.value_or(0));
}

void ExpectMaterial(const qf_material& c, const std::optional<quillframe::Material>& m) {
    ASSERT_EQ(c.present, m ? 1 : 0);
    if (!m) {
        EXPECT_EQ(c.flags, 0u);
        return;
    }
    EXPECT_EQ(c.flags, m->flags);
    ExpectField(c.has_ambient, c.ambient, m->ambient);
    ExpectField(c.has_diffuse, c.diffuse, m->diffuse);
    ExpectField(c.has_specular, c.specular, m->specular);
    ExpectField(c.has_emissive, c.emissive, m->emissive);
    ExpectField(c.has_power, c.power, m->power);
}

TEST(ReaderCApiMaterials, GroupsAndOverallMaterialAsWritten) {
    std::vector<uint8_t> bytes = MaterialScene();
    qf_reader* reader = nullptr;
    qf_frame* frame = FrameOf(bytes, 1, &reader);
    ASSERT_NE(frame, nullptr);
    ASSERT_EQ(qf_frame_mesh_count(frame), 1u);
    qf_mesh mesh;
    ASSERT_EQ(qf_frame_mesh(frame, 0, &mesh), QF_OK);
    ASSERT_EQ(mesh.material_group_count, 3);

    qf_material overall;
    ASSERT_EQ(qf_frame_mesh_material(frame, 0, &overall), QF_OK);
    EXPECT_EQ(overall.present, 1);
    EXPECT_EQ(overall.has_ambient, 1);
    EXPECT_EQ(overall.ambient, kOverallAmbient);
    EXPECT_EQ(overall.has_diffuse, 0);
    EXPECT_EQ(overall.diffuse, 0u);
    EXPECT_EQ(overall.has_power, 1);
    EXPECT_EQ(overall.power, kSamplePower);

    qf_material_group groups[3];
    for (int g = 0; g < 3; ++g) ASSERT_EQ(qf_frame_material_group(frame, 0, static_cast<size_t>(g), &groups[g]), QF_OK);
    EXPECT_EQ(groups[0].material.present, 1);
    EXPECT_EQ(groups[0].material.ambient, kGroup0Ambient);
    EXPECT_EQ(groups[0].material.has_specular, 0);
    EXPECT_EQ(groups[0].texture, kGroupTexture);
    EXPECT_EQ(groups[1].material.present, 1);
    EXPECT_EQ(groups[1].material.has_ambient, 0);
    EXPECT_EQ(groups[1].material.has_diffuse, 1);
    EXPECT_EQ(groups[1].texture, -1);
    EXPECT_EQ(groups[2].material.present, 0);
    EXPECT_EQ(groups[2].texture, kGroupTexture);

    const int32_t* faceGroups = nullptr;
    size_t count = 0;
    ASSERT_EQ(qf_frame_face_groups(frame, 0, &faceGroups, &count), QF_OK);
    ASSERT_EQ(count, mesh.triangle_count);
    ASSERT_NE(faceGroups, nullptr);
    bool used[3] = {false, false, false};
    for (size_t t = 0; t < count; ++t) {
        ASSERT_GE(faceGroups[t], 0);
        ASSERT_LT(faceGroups[t], 3);
        used[faceGroups[t]] = true;
    }
    EXPECT_TRUE(used[0] && used[1] && used[2]);

    // The same through the C++ reader, field by field.
    quillframe::Reader cpp;
    cpp.feed(bytes.data(), bytes.size());
    cpp.finish();
    cpp.wait();
    quillframe::Frame f = cpp.frame();
    ASSERT_EQ(f.meshes.size(), 1u);
    ExpectMaterial(overall, f.meshes[0].material);
    ASSERT_EQ(f.meshes[0].material_groups.size(), 3u);
    for (size_t g = 0; g < 3; ++g) {
        SCOPED_TRACE("group " + std::to_string(g));
        ExpectMaterial(groups[g].material, f.meshes[0].material_groups[g].material);
    }
    EXPECT_EQ(std::vector<int32_t>(faceGroups, faceGroups + count), f.meshes[0].face_groups);
    qf_frame_free(frame);
    qf_reader_free(reader);
}

TEST(ReaderCApiMaterials, ObjectsWithoutMaterialsAndBadArguments) {
    qf_reader* reader = nullptr;
    std::vector<uint8_t> plain = st::SceneFile(st::Group({st::Mesh(12, 9, 3)}, GroupLayout{1, 64, {}})).TakeBytes();
    qf_frame* frame = FrameOf(plain, 1, &reader);
    ASSERT_NE(frame, nullptr);
    qf_material material;
    ASSERT_EQ(qf_frame_mesh_material(frame, 0, &material), QF_OK);
    EXPECT_EQ(material.present, 0);
    qf_material_group group;
    EXPECT_EQ(qf_frame_material_group(frame, 0, 0, &group), QF_ERROR_NoSuchObject);
    const int32_t* faceGroups = reinterpret_cast<const int32_t*>(&group);
    size_t count = 1;
    ASSERT_EQ(qf_frame_face_groups(frame, 0, &faceGroups, &count), QF_OK);
    EXPECT_EQ(faceGroups, nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(qf_frame_mesh_material(frame, 1, &material), QF_ERROR_NoSuchObject);
    EXPECT_EQ(qf_frame_face_groups(frame, 1, &faceGroups, &count), QF_ERROR_NoSuchObject);
    EXPECT_EQ(qf_frame_mesh_material(nullptr, 0, &material), QF_ERROR_InvalidArgument);
    EXPECT_EQ(qf_frame_mesh_material(frame, 0, nullptr), QF_ERROR_InvalidArgument);
    EXPECT_EQ(qf_frame_material_group(frame, 0, 0, nullptr), QF_ERROR_InvalidArgument);
    EXPECT_EQ(qf_frame_face_groups(frame, 0, nullptr, &count), QF_ERROR_InvalidArgument);
    EXPECT_EQ(qf_frame_face_groups(frame, 0, &faceGroups, nullptr), QF_ERROR_InvalidArgument);
    qf_frame_free(frame);
    qf_reader_free(reader);

    // A frame without geometry carries no surface data: no groups to ask for.
    frame = FrameOf(MaterialScene(), 0, &reader);
    ASSERT_NE(frame, nullptr);
    qf_mesh mesh;
    ASSERT_EQ(qf_frame_mesh(frame, 0, &mesh), QF_OK);
    EXPECT_EQ(mesh.material_group_count, 0);
    EXPECT_EQ(qf_frame_material_group(frame, 0, 0, &group), QF_ERROR_NoSuchObject);
    qf_frame_free(frame);
    qf_reader_free(reader);
}

}  // namespace
