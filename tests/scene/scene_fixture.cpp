/*
 * Builds small scenes in memory and reads them back into a SceneRun, a summary by which two reads
 * can be compared. The builders wrap a body in its tag, nest members in groups and put the top one
 * under a root. ReadScene drives an RFIHistFile either inline or through a pipe with a parse
 * thread and a feeder, and runs frames until no picture is pending. Summarise needs the file
 * alive, since it reads the file's textures, errors and box.
 */
#include "scene_fixture.h"

#include <algorithm>
#include <cstdio>
#include <functional>

#include "display/du_trans.h"
#include "fixtures/bounded.h"
#include "fixtures/group_scene.h"
#include "fixtures/unit_digest.h"
#include "scene/hist_file.h"
#include "streams/pipe_bitstream.h"
#include "writer/container_writer.h"
#include "textures/txt_cache.h"
#include "textures/txt_info.h"
#include "fixtures/jpeg_fixture.h"
#include "fixtures/txm_fixture.h"
#include "writer/texture_writer.h"
#include "writer/umf_sample_mesh.h"

namespace vex {
namespace scene_test {

namespace {

constexpr double kBound = 60;
constexpr int32_t kComponentPipeBytes = 1024;
// Far more frames than any test picture needs to decode.
constexpr int32_t kMaxFrames = 100000;
// Bits for each axis of the mesh grid: 14 bits give 2^14 = 16384 steps. A coarser grid moves
// decoded positions further from the sample mesh that tests compare them with.
const std::array<int32_t, 3> kGridBits = {14, 14, 14};

// Units handed out belong to the caller: each is turned into text first and then deleted. The
// count is set to 0 so that no deleted pointer stays in the array.
void TakeUnits(Array<DuTrans*>& units, std::vector<std::string>& out) {
    for (DuTrans* unit : units) {
        out.push_back(fixtures::DescribeUnit(*unit));
        delete unit;
    }
    units.SetCount(0);
}

// One frame as the component runs it: finished units are taken, arriving
// ones looked at while locked.
void Frame(RFIHistFile& file, std::vector<std::string>& units) {
    Array<DuTrans*> finished;
    Array<DuTrans*> provisional;
    file.BeginFrame(finished, &provisional);
    // Provisional units still belong to the file and may be touched only between BeginFrame and
    // EndFrame. The count is thrown away; the call is there to read a unit while the parse may be
    // under way.
    for (DuTrans* unit : provisional) (void)unit->FaceCount();
    file.EndFrame();
    TakeUnits(finished, units);
}

std::string DescribeTexture(const TxtInfo& txt) {
    fixtures::TextureSnapshot shot = fixtures::Snapshot(txt);
    uint64_t hash = 1469598103934665603ull;
    // Order matters in this hash, and for pictures of the same size a change in one byte always
    // changes the result, because each step can be undone. Overflow wraps, as the type is
    // unsigned.
    for (uint8_t b : shot.pixels) hash = (hash ^ b) * 1099511628211ull;
    char text[160];
    // A very long name would be cut to fit the 160 characters, and the hash after it would be
    // lost.
    std::snprintf(text, sizeof text, "%d %s %dx%dx%d #%016llx", shot.index, shot.name.c_str(), shot.width, shot.height,
                  shot.components, static_cast<unsigned long long>(hash));
    return text;
}

std::vector<std::string> DescribeTextures(RFIHistFile& file) {
    std::vector<std::string> textures;
    if (!file.textureCache) return textures;
    // A slot is null when no texture with that number has come, so the gaps are skipped.
    for (TxtInfo* txt : file.textureCache->slots)
        if (txt) textures.push_back(DescribeTexture(*txt));
    return textures;
}

SceneRun Summarise(RFIHistFile& file, std::vector<std::string> units, int32_t frames) {
    SceneRun run;
    run.textures = DescribeTextures(file);
    // The order in which units finish depends on slicing and timing; sorting makes runs
    // comparable.
    std::sort(units.begin(), units.end());
    run.units = std::move(units);
    run.errors = fixtures::DescribeErrors(file.reader);
    run.lastErrorCode = file.reader.lastErrorCode;
    run.hasBox = file.GetBBox(run.box);
    run.hasGroup = file.GetGroup() != nullptr;
    run.frames = frames;
    return run;
}

SceneRun ReadInline(const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> copy(bytes);
    copy.resize(copy.size() + 8, 0);
    MemBitStream stream;
    // The length is given in bits and covers the scene without the eight bytes of padding.
    stream.Attach(copy.data(), 0, static_cast<int32_t>(bytes.size() * 8));
    RFIHistFile file(&stream);
    file.StartParse(false, false);
    std::vector<std::string> units;
    int32_t frames = 0;
    // Every frame decodes one step of each waiting picture.
    do {
        // At least one frame has to run even without pictures, because units are handed out by
        // frames. The frame limit keeps a picture that doesn't finish from looping for ever.
        Frame(file, units);
        ++frames;
    } while (file.HasPendingTextures() && frames < kMaxFrames);
    return Summarise(file, std::move(units), frames);
}

} // namespace

writer::GroupMember Mesh(int32_t records, uint64_t seed, uint32_t recordsPerChunk) {
    writer::UMFBodyOptions options;
    options.recordsPerChunk = recordsPerChunk;
    // Goes on to the overload below with just the chunking changed and the other options at their
    // defaults.
    return Mesh(records, seed, options);
}

writer::GroupMember Mesh(int32_t records, uint64_t seed, const writer::UMFBodyOptions& options) {
    // The same record count and seed give the same mesh, which lets tests build the expected one
    // again.
    writer::UMFSampleMesh mesh = writer::RefinedSphere(records, seed);
    return writer::MakeMember("umf", [&](writer::BitWriter& body) { writer::WriteSampleBody(body, mesh, options, kGridBits); });
}

writer::GroupMember BBox(const Box& box) {
    return writer::MakeMember("bbox", [&](writer::BitWriter& body) { writer::WriteBBoxBody(body, box); });
}

// A member with a tag the reader doesn't know, which it must skip without an error. The size is in
// bits and need not fill whole bytes, as with the 45 bits used below.
writer::GroupMember Unknown(int64_t bits) { return writer::GroupMember{"xyz", fixtures::PatternBody(bits, 11)}; }

writer::GroupMember Texture(uint32_t number, const char* name, int32_t width, int32_t height, bool progressive) {
    fixtures::JpegSpec spec;
    spec.width = width;
    spec.height = height;
    spec.progressive = progressive;
    writer::TextureMapHeader header;
    header.number = number;
    header.name = name;
    const std::vector<uint8_t> jpeg = fixtures::MakeJpeg(spec);
    return writer::MakeMember("txm", [&](writer::BitWriter& body) { writer::WriteTextureMapBody(body, header, jpeg); });
}

writer::GroupMember Group(const std::vector<writer::GroupMember>& members, writer::GroupLayout layout) {
    return writer::MakeMember("gp", [&](writer::BitWriter& body) { writer::WriteGroupBody(body, members, layout); });
}

writer::BitWriter SceneFile(const writer::GroupMember& top, const char* root, uint32_t flags) {
    writer::BitWriter w;
    // The body of the top member is already built, so it is written as it stands under the root,
    // with version 0.
    writer::WriteRoot(w, root, 0, flags, [&](writer::BitWriter& body) { writer::WriteRawTag(body, top.name, top.body); });
    return w;
}

// Mixes what the reader has to cope with: nested groups in layouts 0, 1 and 2, unknown members, a
// mesh without records and textures out of number order. Tests count its five meshes and two
// textures, so additions here change their numbers.
writer::BitWriter MultiObjectScene() {
    using writer::GroupLayout;
    Box box{Vector3{-1, -2, -3}, Vector3{1, 2, 3}};
    writer::GroupMember inner = Group({Mesh(30, 2, 4), Mesh(0, 3), Unknown(45)}, GroupLayout{2, 40, {}});
    writer::GroupMember sequential = Group({Mesh(12, 4, 5), Unknown(8)}, GroupLayout{0, 0, {}});
    writer::GroupMember textures = Group({Texture(1, "grid", 40, 24, true), Texture(0, "plain", 16, 16, false)}, GroupLayout{1, 64, {}});
    writer::GroupMember top =
        Group({BBox(box), Mesh(60, 1, 8), inner, textures, sequential, Mesh(25, 5, 3)}, GroupLayout{1, 16, {}});
    return SceneFile(top);
}

// The frame count is left out because it varies with slicing and timing. Boxes are compared by
// their lowest x and highest z, and just when both runs have one.
bool SceneRun::operator==(const SceneRun& o) const {
    bool sameBox = hasBox == o.hasBox && (!hasBox || (box.minimum.x == o.box.minimum.x && box.maximum.z == o.box.maximum.z));
    return units == o.units && textures == o.textures && errors == o.errors && lastErrorCode == o.lastErrorCode && sameBox && hasGroup == o.hasGroup;
}

std::string Describe(const SceneRun& run) {
    std::string text = "units:";
    for (const std::string& unit : run.units) text += " [" + unit + "]";
    text += "\ntextures:";
    for (const std::string& texture : run.textures) text += " [" + texture + "]";
    text += "\nerrors: " + run.errors + "code " + std::to_string(run.lastErrorCode);
    text += run.hasBox ? " box " + std::to_string(run.box.minimum.x) : " no box";
    text += run.hasGroup ? " group" : " no group";
    return text + " frames " + std::to_string(run.frames);
}

SceneRun ReadScene(const std::vector<uint8_t>& bytes, const ReadOptions& options) {
    if (!options.threaded) return ReadInline(bytes);
    BytePipe pipe(kComponentPipeBytes);
    PipeBitStream stream(&pipe, 0);
    std::vector<std::string> units;
    int32_t frames = 0;
    SceneRun run;
    {
        RFIHistFile file(&stream);
        file.StartParse(true, false);
        // A limit of 0 or less stands for the whole scene as the largest slice.
        int32_t maxSlice = options.maxSlice > 0 ? options.maxSlice : static_cast<int32_t>(bytes.size());
        fixtures::PipeFeeder feeder(pipe, bytes, options.seed, maxSlice, options.cancelAt);
        // The condition runs a frame at every poll, so units are collected while the parse thread
        // is still at work.
        fixtures::WaitUntil(kBound, [&] {
            Frame(file, units);
            ++frames;
            return file.reader.done.signalled();
        });
        // The parse thread is joined under a time limit, so a hang becomes a failure instead of
        // blocking the tests.
        fixtures::WithinSeconds(kBound, [&] { file.Join(false); });
        feeder.Join();
        // Units may have finished after the last polled frame, and pictures may still need
        // decoding, so at least one more frame runs after the parse has ended, also for a
        // cancelled read.
        do {
            Frame(file, units);
            ++frames;
        } while (file.HasPendingTextures() && frames < kMaxFrames);
        run = Summarise(file, std::move(units), frames);
    }
    return run;
}

} // namespace scene_test
} // namespace vex
