// Material groups: reservations, materials and textures, and the face order
// RegroupFaces gives the output stage.
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "display/du_triang.h"
#include "display/material_groups.h"
#include "tests/display/fake_history.h"
#include "writer/shape_meshes.h"

namespace {

using vex::DuFace;
using vex::DuTriang;
using vex::MaterialGroupSet;
using vex::MaterialRecord;

// Serves as the number of groups and as the step from one face of a group to its next. The valid
// group indices are 0 to 2, so the value itself is the first index that names no group.
constexpr int32_t kGroups = 3;

// A torus of 48 faces in three groups (face i in group i % 3, or as given),
// with a history of base 12 faces and 4 faces per record.
struct GroupedMesh {
    // The order of the steps matters: Attach can reserve its bytes per face only while the mesh
    // has no pools, so it runs before FillTriang creates faces. The group indices are written
    // last, into faces that then exist.
    explicit GroupedMesh(bool withHistory = true) : t(DuTriang::kPoolLater, DuTriang::kPoolLater, 1000) {
        set.Attach(&t);
        for (int32_t g = 0; g < kGroups; ++g) set.AddGroup();
        qf_test::FillTriang(t, qf_test::TorusShape(4, 6));
        for (int32_t i = 0; i < t.faceCount(); ++i) set.GroupIndex(t.Face(i)) = i % kGroups;
        if (withHistory) {
            // Passing true hands the history to the mesh, which deletes it, so the history member
            // is a plain pointer that must not be deleted here.
            history = new qf_test::FakeHistory(&t, 12, 4);
            t.SetHistory(history, true);
        }
    }

    std::vector<int32_t> IndicesOf(int32_t group) const {
        std::vector<int32_t> out;
        for (DuFace* f : set.groups[size_t(group)].faces) out.push_back(f->index);
        return out;
    }

    DuTriang t;
    MaterialGroupSet set;
    qf_test::FakeHistory* history = nullptr;
};

// Builds the expected list by stepping through the indices: group 1 of 48 faces gives 1, 4, 7 and
// so on up to 46, which is 16 entries in ascending order.
std::vector<int32_t> IndicesInGroup(int32_t group, int32_t faces) {
    std::vector<int32_t> out;
    for (int32_t i = group; i < faces; i += kGroups) out.push_back(i);
    return out;
}

TEST(NormalsMaterialGroups, AttachReservesOnlyBeforeThePoolsExist) {
    DuTriang t(DuTriang::kPoolLater, DuTriang::kPoolLater, 1000);
    MaterialGroupSet textured;
    textured.cornerTexCoords = true;
    textured.Attach(&t);
    EXPECT_EQ(textured.groupIndexOffset, vex::kFaceRecordBytes);
    // The group index takes 4 bytes directly behind the fixed fields and the corner texture
    // indices follow it. With corner texture coordinates the set adds 16 bytes to a face record.
    EXPECT_EQ(textured.cornerTexIndexOffset, vex::kFaceRecordBytes + 4);
    EXPECT_FALSE(textured.groupsValid);
    EXPECT_TRUE(textured.cornerTexCoords);

    t.Prepare();
    // Attached after Prepare, this set can reserve nothing. It still records its mesh, but drops
    // its texture coordinates and leaves both offsets at 0, and the record size below stays at
    // what the first set reserved.
    MaterialGroupSet late;
    late.cornerTexCoords = true;
    late.texCoordTable.Append({0.5f, 0.5f});
    late.Attach(&t);
    EXPECT_EQ(late.triangulation, &t);
    EXPECT_FALSE(late.cornerTexCoords);
    EXPECT_EQ(late.groupIndexOffset, 0);
    EXPECT_EQ(late.cornerTexIndexOffset, 0);
    EXPECT_EQ(late.texCoordTable.count(), 0);
    EXPECT_EQ(t.faceRecordSize(), vex::kFaceRecordBytes + 16);
}

TEST(NormalsMaterialGroups, MaterialsAndTexturesOfAGroup) {
    MaterialGroupSet set;
    ASSERT_EQ(set.AddGroup(), 0);
    ASSERT_EQ(set.AddGroup(), 1);
    MaterialRecord red;
    red.diffuse = 0x0000FF;
    red.flags = MaterialRecord::kDiffuse;
    set.SetGroupMaterial(1, red);
    EXPECT_TRUE(set.groups[1].hasMaterial);
    EXPECT_EQ(set.groups[1].material.diffuse, 0x0000FFu);
    // A default-constructed record takes the group's material away again.
    set.SetGroupMaterial(1, MaterialRecord());
    EXPECT_FALSE(set.groups[1].hasMaterial);

    vex::RefPtr<vex::refobj> texture(new vex::refobj);
    set.SetGroupTexture(0, texture.get());
    EXPECT_TRUE(set.groups[0].hasTexture);
    // One reference belongs to the local pointer and one to the group. Setting a null texture
    // gives the group's reference back.
    EXPECT_EQ(texture->refs(), 2);
    EXPECT_EQ(set.groups[0].Texture<vex::refobj>(), texture.get());
    set.SetGroupTexture(0, nullptr);
    EXPECT_FALSE(set.groups[0].hasTexture);
    EXPECT_EQ(texture->refs(), 1);
}

TEST(NormalsMaterialGroups, RegroupListsEveryLevelLowestIndexFirst) {
    for (bool parkedList : {true, false}) {
        SCOPED_TRACE(parkedList ? "history with a parked list" : "history without a parked list");
        GroupedMesh m;
        m.history->keepsParkedList = parkedList;
        // 12 base faces plus 2 records of 4 faces make 20.
        m.history->SetPosition(2);  // 20 faces in use
        m.set.AppendFace(0, m.t.Face(0));  // whatever the plug appended goes
        m.set.RegroupFaces(false);
        EXPECT_TRUE(m.set.groupsValid);
        EXPECT_EQ(m.history->Position(), 2);
        EXPECT_EQ(m.t.faceCount(), 20);
        for (int32_t g = 0; g < kGroups; ++g) {
            // The lists cover the 48 faces of the finest level although 20 are in use, and the
            // history is back at position 2 afterwards.
            EXPECT_EQ(m.IndicesOf(g), IndicesInGroup(g, 48)) << "group " << g;
            EXPECT_EQ(m.set.groups[size_t(g)].faces.capacity(), m.set.groups[size_t(g)].faces.count());
        }
    }
}

TEST(NormalsMaterialGroups, RegroupRunsOnlyWhenStaleOrForced) {
    GroupedMesh m;
    m.set.RegroupFaces(false);
    // Emptying the list by hand leaves groupsValid set, so a list that is still empty after the
    // next call shows that the call did no work.
    m.set.groups[0].faces.SetCount(0);
    m.set.RegroupFaces(false);
    EXPECT_TRUE(m.IndicesOf(0).empty());
    m.set.RegroupFaces(true);
    EXPECT_EQ(m.IndicesOf(0), IndicesInGroup(0, 48));
}

TEST(NormalsMaterialGroups, RegroupWithoutHistoryAndWithStrayGroupIndices) {
    GroupedMesh m(false);
    m.set.GroupIndex(m.t.Face(3)) = kGroups;  // names no group
    m.set.GroupIndex(m.t.Face(6)) = -1;
    m.set.RegroupFaces(false);
    std::vector<int32_t> expected = IndicesInGroup(0, 48);
    // Group 0 starts 0, 3, 6, 9, so faces 3 and 6 sit at positions 1 and 2. The end of the erased
    // range is exclusive.
    expected.erase(expected.begin() + 1, expected.begin() + 3);  // faces 3 and 6
    EXPECT_EQ(m.IndicesOf(0), expected);
    EXPECT_EQ(m.IndicesOf(1), IndicesInGroup(1, 48));
}

} // namespace
