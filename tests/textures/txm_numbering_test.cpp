// Texture numbers of several files sharing one cache: each file's accessor
// starts at the slot count the cache had when it was made. Files are read
// as the streamed file reads them: from a pipe filled by another thread, on
// a parse thread, with frames on the display side decoding the pictures.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "container/group_plug.h"
#include "container/plug_factory.h"
#include "fixtures/jpeg_fixture.h"
#include "fixtures/reader_stream.h"
#include "fixtures/txm_fixture.h"
#include "streams/byte_pipe.h"
#include "streams/pipe_bitstream.h"
#include "textures/txt_info.h"
#include "textures/txt_load_manager.h"
#include "writer/container_writer.h"
#include "writer/group_writer.h"
#include "writer/texture_writer.h"

namespace vex {
namespace {

using fixtures::Bytes;
using fixtures::JpegKind;
using writer::BitWriter;
using writer::GroupLayout;
using writer::GroupMember;
using writer::TextureMapHeader;

using fixtures::Picture;

struct MapSpec {
    uint32_t number;
    std::string name;
    Bytes jpeg;
};

GroupMember MapMember(const MapSpec& map) {
    TextureMapHeader header;
    header.number = map.number;
    header.name = map.name;
    return writer::MakeMember("txm", [&](BitWriter& body) { writer::WriteTextureMapBody(body, header, map.jpeg); });
}

// The texture in slot n shows the map's name and picture.
void ExpectSlot(TxtCache& cache, int32_t n, const MapSpec& map) {
    SCOPED_TRACE("slot " + std::to_string(n));
    ASSERT_GT(cache.slots.count(), n);
    TxtInfo* txt = cache.slots[n];
    ASSERT_NE(txt, nullptr);
    EXPECT_EQ(txt->index, n);
    EXPECT_STREQ(txt->Name(), map.name.c_str());
    EXPECT_EQ(fixtures::Snapshot(*txt).pixels, fixtures::ReferencePixels(map.jpeg));
}

// Texture maps read one after another through one accessor.
std::vector<RefPtr<RFIPlug>> ReadMaps(fixtures::TxmWorld& world, const std::vector<MapSpec>& maps) {
    BitWriter w;
    for (const MapSpec& map : maps) {
        TextureMapHeader header;
        header.number = map.number;
        header.name = map.name;
        writer::WriteTextureMap(w, header, map.jpeg);
    }
    RFIFile file;
    file.registry = &world.registry;
    fixtures::ReaderStream in(w);
    std::vector<RefPtr<RFIPlug>> plugs;
    while (in.stream.Tell() < w.Tell()) {
        RefPtr<RFIPlug> plug = ReadTag(in.stream, &world.registry);
        ReadBody(in.stream, *plug, file);
        fixtures::DecodeAll(dynamic_cast<RFIVtxtPlug&>(*plug));
        plugs.push_back(plug);
    }
    EXPECT_EQ(file.Errors().count(), 0);
    return plugs;
}

TEST(TxmNumbering, EachAccessorNumbersFromTheCacheCountAtItsMaking) {
    fixtures::CountingCache cache;
    const Bytes picture = Picture(8, 8, JpegKind::kGrey, false);
    const std::vector<MapSpec> first = {{0, "a0", picture}, {2, "a2", picture}};
    const std::vector<MapSpec> second = {{0, "b0", picture}, {1, "b1", picture}};

    fixtures::TxmWorld a(cache);
    EXPECT_EQ(a.access.base, 0);
    std::vector<RefPtr<RFIPlug>> aPlugs = ReadMaps(a, first);
    fixtures::TxmWorld b(cache);
    EXPECT_EQ(b.access.base, 3);
    std::vector<RefPtr<RFIPlug>> bPlugs = ReadMaps(b, second);

    ASSERT_EQ(cache.slots.count(), 5);
    ExpectSlot(cache, 0, first[0]);
    EXPECT_EQ(cache.slots[1], nullptr) << "a number nobody named stays free";
    ExpectSlot(cache, 2, first[1]);
    ExpectSlot(cache, 3, second[0]);
    ExpectSlot(cache, 4, second[1]);
    // A mesh of the second file naming its texture 2 (number 1) reaches slot 4.
    EXPECT_EQ(b.access.Get(1), cache.slots[4]);
}

// Keeps every texture map it makes, so that the display side can hand
// them to its load manager as the streamed file does with the group's.
class KeepingTxmFactory : public RFITxmPlugFactory {
public:
    using RFITxmPlugFactory::RFITxmPlugFactory;
    RFIPlug* Create() override {
        auto* plug = static_cast<RFITxmPlug*>(RFITxmPlugFactory::Create());
        std::lock_guard<std::mutex> guard(mutex);
        made.emplace_back(plug);
        return plug;
    }
    std::vector<RefPtr<RFIVtxtPlug>> Made() {
        std::lock_guard<std::mutex> guard(mutex);
        return made;
    }

private:
    std::mutex mutex;
    std::vector<RefPtr<RFIVtxtPlug>> made;
};

// Streams a scene through a pipe: a writer thread delivers random slices,
// the file is read on a parse thread (its multiplexed groups feed their
// texture maps, a sequential group's maps are read on a context's thread),
// and the calling thread runs frames until every picture is decoded.
void StreamScene(const BitWriter& scene, fixtures::TxmWorld& world, uint32_t seed) {
    auto* txms = new KeepingTxmFactory(&world.access);
    world.registry.Register("txm", txms);
    world.registry.Register("gp", new RFIPlugFactoryTmpl<RFIGpPlug>());

    constexpr int32_t kPipeBytes = 1024;
    BytePipe pipe(kPipeBytes);
    PipeBitStream stream(&pipe, 0);
    stream.Reset(kModeRead);
    RFIFile file;
    file.registry = &world.registry;

    const Bytes bytes = scene.bytes();
    const std::vector<int32_t> slices = fixtures::RandomSlices(seed, 64, 97);
    std::thread writer([&] {
        size_t at = 0;
        for (size_t k = 0; at < bytes.size(); ++k) {
            const size_t n = std::min(static_cast<size_t>(slices[k % slices.size()]), bytes.size() - at);
            pipe.Write(bytes.data() + at, static_cast<int32_t>(n), true);
            at += n;
            std::this_thread::yield();
        }
        pipe.SetEnd();
    });
    file.StartRead(stream, true, false);

    RFTxtLoadManager manager;
    auto frame = [&] {
        world.access.Lock();
        for (const RefPtr<RFIVtxtPlug>& plug : txms->Made()) manager.Add(plug.get());
        manager.Step();
        world.access.Unlock();
    };
    while (!file.done.signalled()) {
        frame();
        std::this_thread::yield();
    }
    writer.join();
    file.Join(false);
    EXPECT_EQ(file.Errors().count(), 0);
    constexpr int32_t kFinalFrames = 64;
    frame();
    for (int32_t i = 0; i < kFinalFrames && manager.Pending(); ++i) frame();
    EXPECT_FALSE(manager.Pending());
}

TEST(TxmPipe, StreamedFilesNumberTheirTexturesFromTheirOwnBase) {
    fixtures::CountingCache cache;
    cache.newPowerOfTwo = true;
    const std::vector<MapSpec> first = {
        {0, "a0", Picture(40, 24, JpegKind::kColour, true)},
        {2, "a2", Picture(17, 9, JpegKind::kGrey, false)},
    };
    const std::vector<MapSpec> second = {
        {1, "b1", Picture(33, 20, JpegKind::kGrey, true)},
        {0, "b0", Picture(12, 30, JpegKind::kColour, false)},
    };
    BitWriter sceneA;
    const GroupMember nestedA = writer::MakeMember("gp", [&](BitWriter& body) {
        writer::WriteGroupBody(body, {MapMember(first[1])}, GroupLayout{0, 0, {}});
    });
    writer::WriteGroup(sceneA, {MapMember(first[0]), nestedA}, GroupLayout{1, 64, {}});
    BitWriter sceneB;
    writer::WriteGroup(sceneB, {MapMember(second[0]), MapMember(second[1])}, GroupLayout{2, 50, {}});

    fixtures::TxmWorld a(cache);
    StreamScene(sceneA, a, 11);
    fixtures::TxmWorld b(cache);
    EXPECT_EQ(b.access.base, 3);
    StreamScene(sceneB, b, 12);

    ASSERT_EQ(cache.slots.count(), 5);
    ExpectSlot(cache, 0, first[0]);
    ExpectSlot(cache, 2, first[1]);
    ExpectSlot(cache, 3, second[1]);
    ExpectSlot(cache, 4, second[0]);
    EXPECT_GE(cache.changes, 4) << "every texture told its cache";
}

} // namespace
} // namespace vex
