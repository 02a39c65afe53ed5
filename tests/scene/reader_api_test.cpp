// The public reader (quillframe.h) and its C face (quillframe_c.h): scenes
// fed whole, in random slices and without a parse thread read alike; counts
// and geometry follow the file; the level of detail follows the quality;
// every failure has its code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "fixtures/tool_runner.h"
#include "quillframe/quillframe.h"
#include "quillframe/quillframe_c.h"
#include "fixtures/scene_fixture.h"
#include "writer/container_writer.h"
#include "writer/umf_sample_mesh.h"

namespace {

using quillframe::ErrorCode;
using vex::writer::GroupLayout;
namespace st = vex::scene_test;

// Takes the writer by value, so a temporary scene can be passed straight in and its bytes moved
// out of the parameter.
std::vector<uint8_t> Bytes(vex::writer::BitWriter w) { return w.TakeBytes(); }

// How the bytes reach the reader: with or without a parse thread, and in slices whose sizes follow
// from the seed, so that each case can be repeated.
struct Feeding {
    bool thread = true;
    size_t maxSlice = 0;  // 0: all at once
    uint32_t seed = 1;
};

// Feeds all the bytes, marks the end and waits before it takes one frame, so the result shows the
// final state and not a stage that depends on timing.
quillframe::Frame ReadAll(const std::vector<uint8_t>& bytes, const Feeding& how,
                          quillframe::FrameOptions options = quillframe::FrameOptions()) {
    quillframe::ReaderOptions ro;
    ro.parse_thread = how.thread;
    quillframe::Reader reader(ro);
    std::mt19937 random(how.seed);
    for (size_t at = 0; at < bytes.size();) {
        // A limit of 7 gives slices of 1 to 7 bytes, so the loop always moves on. The next line
        // cuts the last slice to what is left.
        size_t n = how.maxSlice ? 1 + random() % how.maxSlice : bytes.size();
        n = std::min(n, bytes.size() - at);
        reader.feed(bytes.data() + at, n);
        at += n;
    }
    // Has to come before wait: it tells the reader that no more bytes will follow.
    reader.finish();
    reader.wait();
    EXPECT_TRUE(reader.done());
    return reader.frame(options);
}

// A frame as text: what must not depend on how the bytes came.
std::string Digest(const quillframe::Frame& f) {
    std::string text = "refused " + std::to_string(f.refused) + " complete " + std::to_string(f.complete) + "\n";
    for (const quillframe::Problem& p : f.problems)
        text += "problem " + std::to_string(static_cast<int>(p.code)) + " " + p.where.value_or("-") + ": " + p.what + "\n";
    for (const quillframe::Mesh& m : f.meshes) {
        text += m.name + " faces " + std::to_string(m.base_faces) + "/" + std::to_string(m.faces) + "/" +
                std::to_string(m.max_faces) + " records " + std::to_string(m.records) + " level " + std::to_string(m.level) +
                " positions " + std::to_string(m.positions.size()) + "\n";
        for (const quillframe::Vec3& p : m.positions) {
            char line[96];
            // Nine significant digits tell any two different 32-bit floats apart, so equal digests
            // mean equal positions and not just similar ones. Three such numbers fit well within
            // the 96 characters.
            std::snprintf(line, sizeof line, " %.9g %.9g %.9g", p.x, p.y, p.z);
            text += line;
        }
        for (const quillframe::Triangle& t : m.triangles)
            text += " " + std::to_string(t[0]) + "," + std::to_string(t[1]) + "," + std::to_string(t[2]);
        text += "\n";
    }
    // Textures go in with their size and state but not their pixel values, so equal digests say
    // nothing about picture content.
    for (const quillframe::Texture& t : f.textures)
        text += "texture " + std::to_string(t.index) + " " + t.name + " " + std::to_string(t.width) + "x" +
                std::to_string(t.height) + " complete " + std::to_string(t.complete) + " bytes " +
                std::to_string(t.pixels.size()) + "\n";
    return text;
}

// Two meshes of 40 and 12 records with a texture between them, in a group with a chunk size of 16.
// Other tests repeat these numbers, so a change here has to be carried over to them.
std::vector<uint8_t> TwoMeshScene() {
    vex::Box box{vex::Vector3{-1, -1, -1}, vex::Vector3{1, 1, 1}};
    return Bytes(st::SceneFile(
        st::Group({st::BBox(box), st::Mesh(40, 7, 4), st::Texture(0, "grid", 40, 24, true), st::Mesh(12, 9, 3)},
                  GroupLayout{1, 16, {}})));
}

// One mesh whose body is most of the file, in a group or alone.
std::vector<uint8_t> OneMeshScene(bool grouped) {
    vex::Box box{vex::Vector3{-1, -1, -1}, vex::Vector3{1, 1, 1}};
    if (!grouped) return Bytes(st::SceneFile(st::Mesh(200, 7, 4)));
    return Bytes(st::SceneFile(st::Group({st::BBox(box), st::Mesh(200, 7, 4)}, GroupLayout{})));
}

TEST(ReaderApi, CountsAndGeometryFollowTheFile) {
    quillframe::Frame f = ReadAll(TwoMeshScene(), Feeding());
    ASSERT_FALSE(f.refused);
    EXPECT_TRUE(f.complete);
    EXPECT_TRUE(f.problems.empty()) << Digest(f);
    ASSERT_TRUE(f.root);
    EXPECT_EQ(f.root->name, "vex");
    ASSERT_TRUE(f.bounds);
    // The bounds are one flat array with the minimum first: index 0 is the lowest x and index 5
    // the highest z.
    EXPECT_EQ((*f.bounds)[0], -1.0f);
    EXPECT_EQ((*f.bounds)[5], 1.0f);
    ASSERT_EQ(f.meshes.size(), 2u);
    // These must match the records and seeds in TwoMeshScene, in file order, because the expected
    // mesh is generated again from them below.
    const int32_t records[] = {40, 12};
    const uint64_t seeds[] = {7, 9};
    for (size_t i = 0; i < 2; ++i) {
        const quillframe::Mesh& m = f.meshes[i];
        vex::writer::UMFSampleMesh sample = vex::writer::RefinedSphere(records[i], seeds[i]);
        EXPECT_TRUE(m.decoded && m.complete);
        EXPECT_EQ(m.records, records[i]);
        // The level counts the refinement records applied, so a mesh shown in full has a level
        // equal to its record count.
        EXPECT_EQ(m.level, records[i]);
        EXPECT_EQ(m.base_faces, static_cast<int32_t>(sample.base.faces.size()));
        EXPECT_EQ(m.max_faces, sample.fullFaceCount);
        EXPECT_EQ(m.faces, sample.fullFaceCount);
        ASSERT_EQ(m.triangles.size(), static_cast<size_t>(sample.fullFaceCount));
        ASSERT_EQ(m.positions.size(), sample.positions.size());
        // An assertion rather than an expectation, so that one bad index ends the test instead of
        // printing a failure for every corner.
        for (const quillframe::Triangle& t : m.triangles)
            for (int32_t v : t) ASSERT_TRUE(v >= 0 && v < m.vertex_count);
        // Quantised to the file's grid: near the author's positions.
        for (size_t v = 0; v < m.positions.size(); ++v) EXPECT_NEAR(m.positions[v].x, sample.positions[v].x, 1e-3);
    }
    ASSERT_EQ(f.textures.size(), 1u);
    const quillframe::Texture& t = f.textures[0];
    EXPECT_EQ(t.name, "grid");
    EXPECT_EQ(t.width, 40);
    EXPECT_EQ(t.height, 24);
    EXPECT_TRUE(t.complete);
    EXPECT_EQ(t.components, 3);
    ASSERT_GE(t.buffer_width, t.width);
    // The buffer may be wider and higher than the picture, so its size follows from the stride and
    // the buffer height, not from 40 x 24 x 3.
    EXPECT_EQ(t.pixels.size(), static_cast<size_t>(t.stride) * static_cast<size_t>(t.buffer_height));
}

// Meshes are named by their place in the file, nested groups included,
// and keep that name in every frame taken while the bytes arrive.
TEST(ReaderApi, MeshesAreNamedByTheirPlaceInTheFile) {
    const std::vector<uint8_t> bytes = Bytes(st::MultiObjectScene());
    const int32_t recordsInFileOrder[] = {60, 30, 0, 12, 25};
    quillframe::Reader reader;
    quillframe::FrameOptions counts;
    counts.geometry = false;
    auto expectNames = [](const quillframe::Frame& f) {
        for (size_t i = 0; i < f.meshes.size(); ++i) {
            ASSERT_EQ(f.meshes[i].name, "mesh " + std::to_string(i));
            ASSERT_EQ(f.meshes[i].tag, "umf");
        }
    };
    constexpr size_t kSlice = 97;
    for (size_t at = 0; at < bytes.size(); at += kSlice) {
        reader.feed(bytes.data() + at, std::min(kSlice, bytes.size() - at));
        ASSERT_NO_FATAL_FAILURE(expectNames(reader.frame(counts)));
    }
    reader.finish();
    reader.wait();
    quillframe::Frame f = reader.frame(counts);
    ASSERT_NO_FATAL_FAILURE(expectNames(f));
    ASSERT_EQ(f.meshes.size(), std::size(recordsInFileOrder));
    for (size_t i = 0; i < f.meshes.size(); ++i) EXPECT_EQ(f.meshes[i].records, recordsInFileOrder[i]) << i;
}

TEST(ReaderApi, SlicesThreadsAndFileReadsAgree) {
    std::vector<uint8_t> bytes = Bytes(st::MultiObjectScene());
    std::string whole = Digest(ReadAll(bytes, Feeding()));
    // Thread, largest slice and seed. A slice limit of 1 splits every value of more than one byte,
    // and a limit of 0 feeds the whole scene at once.
    const Feeding cases[] = {{true, 1, 3}, {true, 7, 4}, {true, 300, 5}, {false, 0, 1}, {false, 13, 6}};
    for (const Feeding& how : cases)
        EXPECT_EQ(Digest(ReadAll(bytes, how)), whole) << how.thread << " " << how.maxSlice;

    vex::fixtures::TempDir dir("qf-api");
    ASSERT_TRUE(dir.ok());
    std::string path = dir.path() + "/scene.vex";
    vex::fixtures::WriteWhole(path, bytes);
    for (bool thread : {true, false}) {
        quillframe::ReaderOptions ro;
        ro.parse_thread = thread;
        // A reader opened on a file fetches its own bytes, so there is no feed or finish before
        // wait.
        quillframe::Reader reader = quillframe::Reader::open_file(path, ro);
        reader.wait();
        quillframe::Frame f = reader.frame();
        EXPECT_EQ(f.bytes, bytes.size());
        EXPECT_EQ(Digest(f), whole) << thread;
    }
}

TEST(ReaderApi, FramesWithoutGeometryKeepCountsOnly) {
    quillframe::FrameOptions counts;
    // Leaves out the vertex and triangle arrays while the face counts are still filled in.
    counts.geometry = false;
    quillframe::Frame f = ReadAll(TwoMeshScene(), Feeding(), counts);
    ASSERT_EQ(f.meshes.size(), 2u);
    EXPECT_GT(f.meshes[0].max_faces, 0);
    EXPECT_TRUE(f.meshes[0].positions.empty());
    EXPECT_TRUE(f.meshes[0].triangles.empty());
}

TEST(ReaderApi, LevelOfDetailByLevelQualityAndBudget) {
    quillframe::Reader reader;
    std::vector<uint8_t> bytes = TwoMeshScene();
    // The level of detail can't be chosen until the whole scene is read, so both setters throw at
    // this point.
    EXPECT_THROW(reader.set_quality(0.5f), quillframe::Error);
    // Written as try and catch because the code inside the error is checked too. ADD_FAILURE
    // covers the case where nothing is thrown.
    try {
        reader.set_face_budget(10);
        ADD_FAILURE() << "no error before the end";
    } catch (const quillframe::Error& e) {
        EXPECT_EQ(e.code(), ErrorCode::NotComplete);
    }
    reader.feed(bytes.data(), bytes.size());
    reader.finish();
    reader.wait();
    quillframe::Frame full = reader.frame();
    int64_t base = 0, max = 0;
    for (const quillframe::Mesh& m : full.meshes) {
        base += m.base_faces;
        max += m.max_faces;
    }
    // set_quality returns the total number of faces now shown over all meshes: the base total for
    // 0 and the full total for 1.
    EXPECT_EQ(reader.set_quality(0.0f), base);
    // meshes is a data member, so binding the loop to it keeps the temporary frame alive until the
    // loop ends. A function call in its place could leave the range dangling.
    for (const quillframe::Mesh& m : reader.frame().meshes) EXPECT_EQ(m.triangles.size(), static_cast<size_t>(m.base_faces));
    EXPECT_EQ(reader.set_quality(1.0f), max);
    EXPECT_EQ(reader.set_quality(2.5f), max);  // clamped
    EXPECT_EQ(reader.set_quality(-1.0f), base);
    // How many faces one record adds varies, so the middle setting is checked against its limits
    // and not against a fixed number.
    int64_t half = reader.set_quality(0.5f);
    EXPECT_GT(half, base);
    EXPECT_LT(half, max);
    int64_t shown = 0;
    for (const quillframe::Mesh& m : reader.frame().meshes) shown += static_cast<int64_t>(m.triangles.size());
    // The total that set_quality reported must be what the next frame really delivers.
    EXPECT_EQ(shown, half);
    EXPECT_EQ(reader.set_face_budget(max), max);

    quillframe::FrameOptions atBase;
    // The budget above left the reader at full detail, so getting level 0 here shows that the
    // option of a frame overrides the reader's own setting.
    atBase.level = 0;
    for (const quillframe::Mesh& m : reader.frame(atBase).meshes) {
        EXPECT_EQ(m.level, 0);
        EXPECT_EQ(m.triangles.size(), static_cast<size_t>(m.base_faces));
    }
}

// Objects without refinement history keep their faces: quality 0 and 1
// still give the base and full totals.
TEST(ReaderApi, QualityCountsObjectsWithoutHistory) {
    // This scene includes a mesh made with 0 records. It can't be refined or reduced, so it adds
    // the same number of faces to both totals.
    std::vector<uint8_t> bytes = Bytes(st::MultiObjectScene());
    quillframe::Reader reader;
    reader.feed(bytes.data(), bytes.size());
    reader.finish();
    reader.wait();
    int64_t base = 0, max = 0;
    for (const quillframe::Mesh& m : reader.frame().meshes) {
        base += m.base_faces;
        max += m.max_faces;
    }
    EXPECT_EQ(reader.set_quality(0.0f), base);
    int64_t shown = 0;
    for (const quillframe::Mesh& m : reader.frame().meshes) shown += static_cast<int64_t>(m.triangles.size());
    EXPECT_EQ(shown, base);
    EXPECT_EQ(reader.set_quality(1.0f), max);
}

// Damage is reported with its code and the reading goes on; refusals and
// misuse give their codes.
TEST(ReaderApi, ProblemsAndErrorsCarryCodes) {
    vex::writer::BitWriter damaged;
    vex::writer::WriteRoot(damaged, "vex", 0, 0, [](vex::writer::BitWriter& nested) {
        // The body holds a single float where a box needs six.
        vex::writer::WriteTag(nested, "bbox", [](vex::writer::BitWriter& body) { body.WriteFloat(0.5f); });
    });
    quillframe::Frame f = ReadAll(damaged.TakeBytes(), Feeding());
    // Damage inside a member doesn't refuse the scene, because the root itself was accepted.
    EXPECT_FALSE(f.refused);
    ASSERT_EQ(f.problems.size(), 1u);
    EXPECT_EQ(f.problems[0].code, ErrorCode::BoundingBoxTooShort);
    EXPECT_EQ(f.problems[0].what, quillframe::error_message(ErrorCode::BoundingBoxTooShort));

    const std::vector<uint8_t> notAScene = {'h', 'e', 'l', 'l', 'o', 0, 0, 0, 0, 0, 0, 0};
    quillframe::Frame refused = ReadAll(notAScene, Feeding());
    EXPECT_TRUE(refused.refused);
    ASSERT_FALSE(refused.problems.empty());

    vex::writer::BitWriter tooNew;
    // The third argument is the version. The readable scenes are written with 0, and 1 is already
    // refused, even though the body is empty.
    vex::writer::WriteRoot(tooNew, "vex", 1, 0, [](vex::writer::BitWriter&) {});
    quillframe::Frame newer = ReadAll(tooNew.TakeBytes(), Feeding());
    EXPECT_TRUE(newer.refused);
    EXPECT_EQ(newer.refusal_code, static_cast<int32_t>(ErrorCode::VersionTooNew));
    ASSERT_EQ(newer.problems.size(), 1u);
    EXPECT_EQ(newer.problems[0].code, ErrorCode::VersionTooNew);

    try {
        quillframe::Reader::open_file("/nonexistent/scene.vex");
        ADD_FAILURE() << "opened";
    } catch (const quillframe::Error& e) {
        // The path has to appear in the message as well, so that a caller can report which file
        // failed.
        EXPECT_EQ(e.code(), ErrorCode::CannotOpenFile);
        EXPECT_NE(std::string(e.what()).find("/nonexistent/scene.vex"), std::string::npos);
    }
    quillframe::Reader reader;
    // Finishing without a single byte is allowed; it is the feed after it that throws.
    reader.finish();
    try {
        reader.feed("x", 1);
        ADD_FAILURE() << "fed";
    } catch (const quillframe::Error& e) {
        EXPECT_EQ(e.code(), ErrorCode::FedAfterFinish);
    }
    // A number outside the list of codes still gives a printable text rather than a null pointer.
    EXPECT_STREQ(quillframe::error_message(static_cast<ErrorCode>(9999)), "unknown error");
}

TEST(ReaderApi, CancelEndsAReadThatStillWaitsForBytes) {
    std::vector<uint8_t> bytes = OneMeshScene(true);
    quillframe::Reader reader;
    reader.feed(bytes.data(), bytes.size() / 2);
    reader.cancel();
    EXPECT_TRUE(reader.done());
    reader.wait();
    quillframe::Frame f = reader.frame();
    // How far the parse thread got before the cancel varies; the mesh's
    // body runs past the half that came, so the cut read never finishes it.
    for (const quillframe::Mesh& m : f.meshes) EXPECT_FALSE(m.complete) << Digest(f);
    EXPECT_THROW(reader.feed(bytes.data(), 1), quillframe::Error);
}

// A file that ends inside a mesh's body: the mesh shows what came but is
// not complete, and the cut is reported; one mesh in a group and one alone
// (which no frame detaches).
TEST(ReaderApi, MeshCutByTheFilesEndIsNotComplete) {
    const std::vector<std::vector<uint8_t>> scenes = {OneMeshScene(true), OneMeshScene(false)};
    for (size_t i = 0; i < scenes.size(); ++i) {
        SCOPED_TRACE(i);
        const std::vector<uint8_t>& bytes = scenes[i];
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2));
        quillframe::Frame f = ReadAll(cut, Feeding());
        EXPECT_FALSE(f.problems.empty());
        ASSERT_EQ(f.meshes.size(), 1u) << Digest(f);
        EXPECT_TRUE(f.meshes[0].decoded);
        EXPECT_FALSE(f.meshes[0].complete);
        EXPECT_TRUE(ReadAll(bytes, Feeding()).meshes.at(0).complete);
    }
}

TEST(ReaderCApi, ReadsAFileAndReportsStatuses) {
    std::vector<uint8_t> bytes = TwoMeshScene();
    vex::fixtures::TempDir dir("qf-capi");
    ASSERT_TRUE(dir.ok());
    std::string path = dir.path() + "/scene.vex";
    vex::fixtures::WriteWhole(path, bytes);

    qf_reader* reader = nullptr;
    EXPECT_EQ(qf_reader_open_file("/nonexistent/x.vex", 1, &reader), QF_ERROR_CannotOpenFile);
    EXPECT_EQ(reader, nullptr);
    EXPECT_EQ(qf_reader_open_file(nullptr, 1, &reader), QF_ERROR_InvalidArgument);
    ASSERT_EQ(qf_reader_open_file(path.c_str(), 1, &reader), QF_OK);
    int64_t shown = -1;
    EXPECT_EQ(qf_reader_wait(reader), QF_OK);
    EXPECT_EQ(qf_reader_done(reader), 1);
    qf_frame* frame = nullptr;
    ASSERT_EQ(qf_reader_frame(reader, 1, &frame), QF_OK);
    EXPECT_EQ(qf_frame_complete(frame), 1);
    EXPECT_EQ(qf_frame_refused(frame), 0);
    ASSERT_EQ(qf_frame_mesh_count(frame), 2u);
    qf_mesh mesh;
    ASSERT_EQ(qf_frame_mesh(frame, 0, &mesh), QF_OK);
    EXPECT_STREQ(mesh.name, "mesh 0");
    EXPECT_STREQ(mesh.tag, "umf");
    EXPECT_EQ(mesh.triangle_count, static_cast<size_t>(mesh.faces));
    ASSERT_NE(mesh.triangles, nullptr);
    ASSERT_NE(mesh.positions, nullptr);
    for (size_t i = 0; i < 3 * mesh.triangle_count; ++i) ASSERT_LT(mesh.triangles[i], mesh.vertex_count);
    ASSERT_EQ(qf_frame_mesh(frame, 1, &mesh), QF_OK);
    EXPECT_STREQ(mesh.name, "mesh 1");
    EXPECT_EQ(qf_frame_mesh(frame, 2, &mesh), QF_ERROR_NoSuchObject);
    qf_texture texture;
    ASSERT_EQ(qf_frame_texture_count(frame), 1u);
    ASSERT_EQ(qf_frame_texture(frame, 0, &texture), QF_OK);
    EXPECT_STREQ(texture.name, "grid");
    EXPECT_EQ(qf_frame_problem_count(frame), 0u);
    qf_frame_free(frame);
    EXPECT_EQ(qf_reader_set_quality(reader, 0.0f, &shown), QF_OK);
    EXPECT_EQ(shown, 16);  // two octahedra
    EXPECT_EQ(qf_reader_feed(reader, "x", 1), QF_ERROR_FedAfterFinish);  // the file has ended
    EXPECT_NE(std::string(qf_reader_last_error(reader)), "");
    qf_reader_free(reader);

    ASSERT_EQ(qf_reader_new(0, &reader), QF_OK);
    EXPECT_EQ(qf_reader_set_face_budget(reader, 5, nullptr), QF_ERROR_NotComplete);
    EXPECT_EQ(qf_reader_feed(reader, bytes.data(), bytes.size()), QF_OK);
    EXPECT_EQ(qf_reader_finish(reader), QF_OK);
    EXPECT_EQ(qf_reader_feed(reader, bytes.data(), 1), QF_ERROR_FedAfterFinish);
    EXPECT_STREQ(qf_reader_last_error(reader), "bytes fed after finish");
    EXPECT_EQ(qf_reader_wait(reader), QF_OK);
    ASSERT_EQ(qf_reader_frame(reader, 0, &frame), QF_OK);
    ASSERT_EQ(qf_frame_mesh(frame, 1, &mesh), QF_OK);
    EXPECT_EQ(mesh.positions, nullptr);  // no geometry asked for
    EXPECT_GT(mesh.max_faces, 0);
    qf_frame_free(frame);
    qf_reader_free(reader);
    EXPECT_STREQ(qf_error_message(QF_ERROR_MeshCorrupt), "File is corrupt");
    EXPECT_STREQ(qf_version(), quillframe::version());
}

} // namespace
