// The public reader without a parse thread decodes as bytes are fed: its
// frames grow piece by piece, and whole, truncated or damaged files end as
// they do with a parse thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "fixtures/scene_fixture.h"
#include "quillframe/quillframe.h"
#include "writer/container_writer.h"

namespace {

using vex::writer::GroupLayout;
namespace st = vex::scene_test;

constexpr uint32_t kRoundRobin = 1;
constexpr uint32_t kOneAtATime = 2;

std::vector<uint8_t> SceneOf(std::vector<vex::writer::GroupMember> members, GroupLayout layout) {
    return st::SceneFile(st::Group(members, layout)).TakeBytes();
}

// A box, a large mesh, a texture and a small mesh in one group.
std::vector<uint8_t> MixedScene(uint32_t mode, uint32_t chunk) {
    vex::Box box{vex::Vector3{-1, -1, -1}, vex::Vector3{1, 1, 1}};
    return SceneOf({st::BBox(box), st::Mesh(300, 5, 4), st::Texture(0, "grid", 40, 24, true), st::Mesh(12, 9, 3)},
                   GroupLayout{mode, chunk, {}});
}

quillframe::Reader NoThreadReader() {
    quillframe::ReaderOptions options;
    options.parse_thread = false;
    return quillframe::Reader(options);
}

// The frame once every byte is read: with a parse thread, fed at once.
quillframe::Frame ThreadedFrame(const std::vector<uint8_t>& bytes) {
    quillframe::Reader reader;
    reader.feed(bytes.data(), bytes.size());
    reader.finish();
    reader.wait();
    return reader.frame();
}

// The same without a parse thread, fed in pieces of `piece` bytes.
quillframe::Frame SteppedFrame(const std::vector<uint8_t>& bytes, size_t piece) {
    quillframe::Reader reader = NoThreadReader();
    for (size_t at = 0; at < bytes.size(); at += piece) reader.feed(bytes.data() + at, std::min(piece, bytes.size() - at));
    reader.finish();
    reader.wait();
    EXPECT_TRUE(reader.done());
    return reader.frame();
}

void ExpectSameMesh(const quillframe::Mesh& a, const quillframe::Mesh& b) {
    EXPECT_EQ(a.decoded, b.decoded);
    EXPECT_EQ(a.complete, b.complete);
    EXPECT_EQ(a.faces, b.faces);
    EXPECT_EQ(a.max_faces, b.max_faces);
    EXPECT_EQ(a.records, b.records);
    EXPECT_EQ(a.level, b.level);
    ASSERT_EQ(a.positions.size(), b.positions.size());
    for (size_t v = 0; v < a.positions.size(); ++v) {
        EXPECT_EQ(a.positions[v].x, b.positions[v].x);
        EXPECT_EQ(a.positions[v].y, b.positions[v].y);
        EXPECT_EQ(a.positions[v].z, b.positions[v].z);
    }
    EXPECT_EQ(a.triangles, b.triangles);
}

// Everything a frame reports, compared field by field; without
// sameScene only its outcome and problems.
void ExpectSameFrame(const quillframe::Frame& a, const quillframe::Frame& b, bool sameScene = true) {
    EXPECT_EQ(a.refused, b.refused);
    EXPECT_EQ(a.refusal_code, b.refusal_code);
    EXPECT_EQ(a.complete, b.complete);
    ASSERT_EQ(a.problems.size(), b.problems.size());
    for (size_t i = 0; i < a.problems.size(); ++i) {
        EXPECT_EQ(a.problems[i].code, b.problems[i].code);
        EXPECT_EQ(a.problems[i].where, b.problems[i].where);
        EXPECT_EQ(a.problems[i].what, b.problems[i].what);
    }
    EXPECT_EQ(a.bounds, b.bounds);
    ASSERT_EQ(a.meshes.size(), b.meshes.size());
    if (!sameScene) return;
    for (size_t i = 0; i < a.meshes.size(); ++i) {
        SCOPED_TRACE("mesh " + std::to_string(i));
        ExpectSameMesh(a.meshes[i], b.meshes[i]);
    }
    ASSERT_EQ(a.textures.size(), b.textures.size());
    for (size_t i = 0; i < a.textures.size(); ++i) {
        EXPECT_EQ(a.textures[i].width, b.textures[i].width);
        EXPECT_EQ(a.textures[i].complete, b.textures[i].complete);
        ASSERT_EQ(a.textures[i].pixels.size(), b.textures[i].pixels.size());
        EXPECT_TRUE(std::equal(a.textures[i].pixels.begin(), a.textures[i].pixels.end(), b.textures[i].pixels.begin()));
    }
}

int64_t FacesShown(const quillframe::Frame& f) {
    int64_t faces = 0;
    for (const quillframe::Mesh& m : f.meshes) faces += static_cast<int64_t>(m.triangles.size());
    return faces;
}

TEST(FedReader, FramesGrowAsSmallPiecesArrive) {
    for (uint32_t mode : {kRoundRobin, kOneAtATime}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        std::vector<uint8_t> bytes = MixedScene(mode, 64);
        quillframe::Reader reader = NoThreadReader();
        constexpr size_t kPiece = 37;
        int64_t last = 0, grew = 0;
        int64_t firstFacesAt = -1;
        bool meshCompleteEarly = false;
        for (size_t at = 0; at < bytes.size(); at += kPiece) {
            reader.feed(bytes.data() + at, std::min(kPiece, bytes.size() - at));
            quillframe::Frame f = reader.frame();
            // The read ends with its last bytes, before finish().
            EXPECT_EQ(reader.done(), at + kPiece >= bytes.size());
            int64_t faces = FacesShown(f);
            EXPECT_GE(faces, last) << "at byte " << at;
            if (faces > last) ++grew;
            if (faces > 0 && firstFacesAt < 0) firstFacesAt = static_cast<int64_t>(at);
            for (const quillframe::Mesh& m : f.meshes) meshCompleteEarly |= m.complete;
            last = faces;
        }
        // The first faces show in the first part of the file, and the
        // picture refines many times before the end.
        ASSERT_GE(firstFacesAt, 0);
        EXPECT_LT(firstFacesAt, static_cast<int64_t>(bytes.size() / 2));
        EXPECT_GT(grew, 10);
        EXPECT_TRUE(meshCompleteEarly);
        reader.finish();
        EXPECT_TRUE(reader.done());
        ExpectSameFrame(reader.frame(), ThreadedFrame(bytes));
    }
}

TEST(FedReader, EndsLikeTheThreadedReadWhateverThePieces) {
    const std::vector<uint8_t> scenes[] = {
        MixedScene(kRoundRobin, 16), MixedScene(kOneAtATime, 1 << 16), MixedScene(kRoundRobin, 1 << 17),
        st::MultiObjectScene().TakeBytes(),
        // Sequential groups, another root and an empty group are read at the end.
        SceneOf({st::Mesh(20, 3), st::Mesh(8, 4)}, GroupLayout{0, 1024, {}}),
        st::SceneFile(st::Group({st::Mesh(20, 3)}, GroupLayout{1, 32, {}}), "qfx", 1).TakeBytes(),
        SceneOf({}, GroupLayout{kRoundRobin, 8, {}}),
    };
    for (size_t s = 0; s < std::size(scenes); ++s) {
        quillframe::Frame threaded = ThreadedFrame(scenes[s]);
        for (size_t piece : {size_t{1}, size_t{5}, size_t{4096}, scenes[s].size()}) {
            SCOPED_TRACE("scene " + std::to_string(s) + " pieces " + std::to_string(piece));
            ExpectSameFrame(SteppedFrame(scenes[s], piece), threaded);
        }
    }
}

TEST(FedReader, TruncatedFilesGiveTheThreadedReadsProblems) {
    std::vector<uint8_t> bytes = MixedScene(kRoundRobin, 40);
    // Cut in the headers, inside the slices and just before the end.
    for (size_t keep : {size_t{3}, size_t{9}, size_t{20}, size_t{41}, bytes.size() / 3, bytes.size() / 2, bytes.size() - 1}) {
        SCOPED_TRACE("kept " + std::to_string(keep));
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(keep));
        quillframe::Frame threaded = ThreadedFrame(cut);
        EXPECT_FALSE(threaded.problems.empty());
        // The last bytes of a cut slice are decoded here, where the
        // threaded read drops the piece they belong to.
        ExpectSameFrame(SteppedFrame(cut, 11), threaded, false);
    }
}

TEST(FedReader, DamagedFilesGiveTheThreadedReadsProblems) {
    std::vector<uint8_t> bytes = MixedScene(kOneAtATime, 128);
    // Every byte of the headers and a spread of the slices' bytes, flipped.
    std::vector<size_t> offsets;
    for (size_t at = 0; at < 48; ++at) offsets.push_back(at);
    for (size_t at = 48; at < bytes.size(); at += bytes.size() / 29) offsets.push_back(at);
    for (size_t at : offsets) {
        SCOPED_TRACE("flipped byte " + std::to_string(at));
        std::vector<uint8_t> damaged = bytes;
        damaged[at] ^= 0xA5;
        ExpectSameFrame(SteppedFrame(damaged, 13), ThreadedFrame(damaged));
    }
}

// Random damage of every kind a download meets: flipped bits, bytes
// overwritten, the file cut short, a run of bytes dropped.
std::vector<uint8_t> Damaged(const std::vector<uint8_t>& clean, std::mt19937& random) {
    std::vector<uint8_t> bytes = clean;
    auto at = [&](size_t n) { return static_cast<size_t>(random() % n); };
    switch (random() % 4) {
    case 0:
        for (int i = 0, n = 1 + static_cast<int>(random() % 4); i < n; ++i) bytes[at(bytes.size())] ^= 1u << (random() % 8);
        break;
    case 1: {
        size_t from = at(bytes.size());
        std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                  bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), from + 1 + at(16))), random() & 0xFF);
        break;
    }
    case 2:
        bytes.resize(at(bytes.size()));
        break;
    default: {
        size_t from = at(bytes.size());
        bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                    bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), from + 1 + at(32))));
        break;
    }
    }
    return bytes;
}

TEST(FedReader, RandomDamageGivesTheThreadedReadsProblems) {
    constexpr int kCases = 150;
    const std::vector<uint8_t> clean[] = {MixedScene(kRoundRobin, 48), MixedScene(kOneAtATime, 200),
                                          st::MultiObjectScene().TakeBytes()};
    std::mt19937 random(20270103);
    for (const std::vector<uint8_t>& scene : clean) {
        for (int c = 0; c < kCases; ++c) {
            std::vector<uint8_t> bytes = Damaged(scene, random);
            SCOPED_TRACE("case " + std::to_string(c) + " of " + std::to_string(bytes.size()) + " bytes");
            ExpectSameFrame(SteppedFrame(bytes, 1 + random() % 64), ThreadedFrame(bytes), false);
        }
    }
}

TEST(FedReader, CancelEndsAReadUnderWay) {
    std::vector<uint8_t> bytes = MixedScene(kRoundRobin, 64);
    quillframe::Reader reader = NoThreadReader();
    reader.feed(bytes.data(), bytes.size() / 2);
    EXPECT_FALSE(reader.done());
    reader.cancel();
    EXPECT_TRUE(reader.done());
    EXPECT_THROW(reader.feed(bytes.data(), 1), quillframe::Error);
    quillframe::Frame f = reader.frame();
    EXPECT_FALSE(f.complete && f.problems.empty());
}

}  // namespace
