// The streamed file: frames collect display units while the parse thread
// reads the pipe; slicing, threads and cancellation change nothing but
// how far the scene got.
#include <gtest/gtest.h>

#include <random>

#include "container/group_plug.h"
#include "container/vers_plug.h"
#include "display/du_trans.h"
#include "fixtures/bounded.h"
#include "fixtures/group_scene.h"
#include "scene/hist_file.h"
#include "fixtures/scene_fixture.h"
#include "streams/pipe_bitstream.h"
#include "fixtures/jpeg_fixture.h"
#include "fixtures/txm_fixture.h"
#include "textures/txt_cache.h"
#include "textures/txt_info.h"
#include "writer/container_writer.h"
#include "writer/texture_writer.h"

namespace vex {
namespace {

using scene_test::ReadOptions;
using scene_test::ReadScene;
using scene_test::SceneRun;
using writer::BitWriter;
using writer::GroupLayout;

constexpr double kBound = 30;

TEST(HistFile, AFileReadWithoutParseThreadGivesEveryUnitInOneFrame) {
    BitWriter scene = scene_test::MultiObjectScene();
    // The options are the largest slice, the seed, the cancel offset and whether a parse thread
    // runs. With false at the end the scene is read inline and the first three have no effect.
    SceneRun run = ReadScene(scene.bytes(), ReadOptions{0, 1, -1, false});
    // One unit for each mesh in the scene, at whatever depth: 60, 30, 0, 12 and 25 records. The
    // mesh without records counts too.
    EXPECT_EQ(run.units.size(), 5u) << Describe(run);
    ASSERT_EQ(run.textures.size(), 2u);
    // Textures are listed by slot, which is their number, though the file holds number 1 before
    // number 0. The prefix stops just before the pixel hash.
    EXPECT_EQ(run.textures[0].substr(0, 16), "0 plain 16x16x3 ");
    EXPECT_EQ(run.textures[1].substr(0, 15), "1 grid 40x24x3 ");
    EXPECT_EQ(run.errors, "");
    EXPECT_TRUE(run.hasBox);
    EXPECT_EQ(run.box.minimum.y, -2.0f);  // the first box of the scene wins
    EXPECT_TRUE(run.hasGroup);
}

TEST(HistFile, ARootThatIsNoSceneEndsTheReadAtOnce) {
    BitWriter w;
    // The tag is one that is valid for a member but not as the root of a file, so the signature
    // check fails before any group is made.
    writer::WriteRawTag(w, "umf", fixtures::PatternBody(64, 1));
    SceneRun run = ReadScene(w.bytes(), ReadOptions{0, 1, -1, false});
    EXPECT_EQ(run.lastErrorCode, kBadSignature);
    EXPECT_FALSE(run.hasGroup);
    EXPECT_TRUE(run.units.empty());
    EXPECT_EQ(run.errors, "RFIFile: Bad file signature\n");
}

TEST(HistFile, AnXWrappedSceneReadsAsTheBareOne) {
    BitWriter scene = scene_test::MultiObjectScene();
    SceneRun bare = ReadScene(scene.bytes(), ReadOptions{0, 1, -1, false});
    SceneRun wrapped = ReadScene(writer::WrapInXFile(scene), ReadOptions{0, 1, -1, false});
    EXPECT_EQ(wrapped, bare) << Describe(wrapped);
}

TEST(HistFile, QfxRootAndFlags) {
    RFIQfxPlug* seen = nullptr;
    for (const char* root : {"qfx", "vex"}) {
        BitWriter w = scene_test::SceneFile(scene_test::Group({}, GroupLayout{}), root, root[0] == 'q' ? 1 : 0);
        std::vector<uint8_t> bytes = w.bytes();
        // The copy is padded with eight zero bytes, but Attach gets the length in bits from Tell,
        // so the padding lies outside the stream.
        bytes.resize(bytes.size() + 8, 0);
        MemBitStream stream;
        stream.Attach(bytes.data(), 0, static_cast<int32_t>(w.Tell()));
        RFIHistFile file(&stream);
        // Without a parse thread StartParse does the whole parse before it returns, which is why
        // the root and the group can be asked for straight away.
        file.StartParse(false, false);
        seen = file.GetQfxRoot();
        if (root[0] == 'q') {
            ASSERT_NE(seen, nullptr);
            EXPECT_EQ(seen->flags, RFIQfxPlug::kDisplayOptionFlag);
        } else {
            EXPECT_EQ(seen, nullptr);
        }
        EXPECT_NE(file.GetGroup(), nullptr);
        EXPECT_FALSE(file.HasPendingTextures());
    }
}

TEST(HistFile, TheBoxComesFromTheFirstCompleteBoxAFrameFinds) {
    Box first{Vector3{1, 1, 1}, Vector3{2, 2, 2}};
    Box second{Vector3{5, 5, 5}, Vector3{6, 6, 6}};
    // The first box sits one group deeper than the second but stands before it in the file.
    // Getting (1, 1, 1) to (2, 2, 2) shows that the search goes into nested groups and stops at
    // the first box.
    BitWriter w = scene_test::SceneFile(scene_test::Group(
        {scene_test::Group({scene_test::BBox(first)}, GroupLayout{2, 3, {}}), scene_test::BBox(second)}, GroupLayout{0, 0, {}}));
    std::vector<uint8_t> bytes = w.bytes();
    bytes.resize(bytes.size() + 8, 0);
    MemBitStream stream;
    stream.Attach(bytes.data(), 0, static_cast<int32_t>(w.Tell()));
    RFIHistFile file(&stream);
    file.StartParse(false, false);
    Box box;
    EXPECT_FALSE(file.GetBBox(box));  // no frame has collected the group yet
    Array<DuTrans*> units;
    file.Update(units);
    ASSERT_TRUE(file.GetBBox(box));
    EXPECT_EQ(box.minimum.x, 1.0f);
    EXPECT_EQ(box.maximum.z, 2.0f);
    // The scene holds boxes and no meshes, so a further frame still has no unit to hand out.
    file.Update(units);
    EXPECT_TRUE(units.count() == 0);
}

TEST(HistFilePipe, TexturesFillWhileFramesDecodeThem) {
    fixtures::JpegSpec spec;
    spec.width = 24;
    spec.height = 8;
    spec.progressive = true;
    const std::vector<uint8_t> jpeg = fixtures::MakeJpeg(spec);
    writer::TextureMapHeader header;
    header.number = 2;
    header.name = "wall";
    writer::GroupMember map =
        writer::MakeMember("txm", [&](BitWriter& body) { writer::WriteTextureMapBody(body, header, jpeg); });
    BitWriter w = scene_test::SceneFile(scene_test::Group({scene_test::Mesh(4, 1), map}, GroupLayout{1, 10, {}}));

    TxtCache cache;  // the owner's cache, which outlives the file
    BytePipe pipe(1024);
    PipeBitStream stream(&pipe, 0);
    RFIHistFile file(&stream);
    file.SetTextureCache(&cache);
    file.StartParse(true, false);
    // Seed 5 and slices of at most 7 bytes spread the picture over many writes, so frames can run
    // while it is still arriving.
    fixtures::PipeFeeder feeder(pipe, w.bytes(), 5, 7);
    Array<DuTrans*> units;
    // Both conditions are needed. The signal says that parsing has ended, but pictures are decoded
    // by the frames themselves, so Update has to go on being called until none is pending.
    ASSERT_TRUE(fixtures::WaitUntil(kBound, [&] {
        file.Update(units);
        return file.reader.done.signalled() && !file.HasPendingTextures();
    }));
    feeder.Join();
    fixtures::WithinSeconds(kBound, [&] { file.Join(false); });
    // Units handed out by Update belong to the caller, who has to delete them.
    for (DuTrans* unit : units) delete unit;
    // Slots are indexed by texture number, so a single texture with number 2 makes the count 3.
    ASSERT_EQ(cache.slots.count(), 3);
    ASSERT_NE(cache.slots[2], nullptr);
    fixtures::TextureSnapshot shot = fixtures::Snapshot(*cache.slots[2]);
    EXPECT_EQ(shot.name, "wall");
    EXPECT_EQ(shot.width, 24);
    EXPECT_EQ(shot.height, 8);
    // The pixels built up from partial data must match those of the same JPEG decoded by the
    // reference.
    EXPECT_EQ(shot.pixels, fixtures::ReferencePixels(jpeg));
}

TEST(HistFilePipe, StartParseReturnsBeforeAnyByteAndCancelEndsTheThread) {
    BytePipe pipe(1024);
    PipeBitStream stream(&pipe, 0);
    RFIHistFile file(&stream);
    file.StartParse(true, false);
    Array<DuTrans*> units;
    file.Update(units);  // frames before the first byte find nothing
    EXPECT_EQ(units.count(), 0);
    EXPECT_EQ(file.GetGroup(), nullptr);
    // Cancelling the pipe releases the parse thread from its wait for bytes. It counts as an
    // ordinary end: done is signalled and the error code stays 0.
    pipe.Cancel();
    fixtures::WithinSeconds(kBound, [&] { file.Join(false); });
    EXPECT_EQ(file.reader.lastErrorCode, 0);
    EXPECT_TRUE(file.reader.done.signalled());
}

TEST(HistFilePipe, SlicesOfRandomSizesFromAnotherThreadChangeNothing) {
    BitWriter scene = scene_test::MultiObjectScene();
    SceneRun whole = ReadScene(scene.bytes());
    EXPECT_EQ(whole, ReadScene(scene.bytes(), ReadOptions{0, 1, -1, false})) << Describe(whole);
    EXPECT_EQ(whole.units.size(), 5u);  // each finished unit handed out once
    for (uint32_t seed = 0; seed < 8; ++seed) {
        // Gives limits from 1 byte up to several hundred: seed 0 gives 1, seed 4 gives 1 + 592 =
        // 593, and seed 5 gives 1 + 925 % 900 = 26.
        int32_t maxSlice = 1 + static_cast<int32_t>(seed * seed * 37 % 900);
        SceneRun sliced = ReadScene(scene.bytes(), ReadOptions{maxSlice, seed, -1, true});
        EXPECT_EQ(sliced, whole) << "max slice " << maxSlice << "\n" << Describe(sliced);
    }
}

TEST(HistFilePipe, ErrorsInsideTheSceneAreTheSameWhateverTheSlicing) {
    // A mesh body with flags no reader knows inside a multiplexed group,
    // and a group with a chunk size of 0: contained, the rest is read.
    writer::UMFBodyOptions badFlags;
    badFlags.flags |= 4;
    writer::GroupMember stuck = scene_test::Group({scene_test::Mesh(3, 2)}, GroupLayout{1, 0, {}});
    BitWriter broken = scene_test::SceneFile(scene_test::Group(
        {scene_test::Mesh(10, 1), scene_test::Mesh(20, 9, badFlags), stuck, scene_test::Mesh(5, 3)}, GroupLayout{2, 50, {}}));
    SceneRun whole = ReadScene(broken.bytes(), ReadOptions{0, 1, -1, false});
    EXPECT_EQ(whole.errors, "gp: Bad chunk size\n(null): Unknown flags are set\n") << Describe(whole);
    // The meshes with 10 and 5 records survive. The one with the unknown flag and the one inside
    // the group of chunk size 0 give no unit.
    EXPECT_EQ(whole.units.size(), 2u);
    for (uint32_t seed = 0; seed < 4; ++seed) {
        // The slice limits are 1, 101, 201 and 301 bytes for the four seeds.
        SceneRun sliced = ReadScene(broken.bytes(), ReadOptions{static_cast<int32_t>(1 + seed * 100), seed, -1, true});
        EXPECT_EQ(sliced, whole) << Describe(sliced) << "\n" << Describe(whole);
    }
}

TEST(HistFilePipe, CancelAtAnyOffsetEndsEveryParseThread) {
    BitWriter scene = scene_test::MultiObjectScene();
    const std::vector<uint8_t>& bytes = scene.bytes();
    SceneRun whole = ReadScene(bytes);
    std::mt19937 random(3);
    // Fixed offsets cover the start of the file, both sides of some byte counts and the last byte.
    // The 40 random ones come from a fixed seed, so a failing offset turns up again on the next
    // run.
    std::vector<int64_t> offsets = {0, 1, 2, 7, 8, 9, 15, 16, 17, 40, static_cast<int64_t>(bytes.size()) - 1};
    for (int i = 0; i < 40; ++i) offsets.push_back(static_cast<int64_t>(random() % bytes.size()));
    for (int64_t at : offsets) {
        // The offset also serves as the seed and sets the slice limit, so the message's offset is
        // enough to repeat a case: offset 40 gives slices of up to 41 bytes.
        SceneRun cut = ReadScene(bytes, ReadOptions{static_cast<int32_t>(1 + at % 97), static_cast<uint32_t>(at), at, true});
        // A cancel in the middle of an object must not look like damage, and it can lose units but
        // not add them.
        EXPECT_EQ(cut.lastErrorCode, 0) << "cancelled at " << at;
        EXPECT_LE(cut.units.size(), whole.units.size()) << "cancelled at " << at;
    }
}

} // namespace
} // namespace vex
