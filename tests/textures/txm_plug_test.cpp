// Texture maps: the texture they describe, read whole or fed in slices,
// the image decoded into the texture's buffer, and the containment of
// corrupt and truncated bodies.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "container/bbox_plug.h"
#include "container/plug_factory.h"
#include "fixtures/jpeg_fixture.h"
#include "fixtures/reader_stream.h"
#include "fixtures/txm_fixture.h"
#include "runtime/geometry.h"
#include "textures/image.h"
#include "textures/txt_info.h"
#include "textures/txt_load_manager.h"
#include "writer/container_writer.h"
#include "writer/texture_writer.h"

namespace vex {
namespace {

using fixtures::Bytes;
using fixtures::JpegKind;
using fixtures::Snapshot;
using fixtures::TextureSnapshot;
using writer::BitWriter;
using writer::TextureMapHeader;

using fixtures::Picture;

// The attributes are listed in the order mapBit3, mapBit1, mapBit2, keepsMaterialColors, mapBit4,
// mapBit5, which is not their order in the stream. The pattern 1, 0, 1, 1, 0, 1 and the value 200
// differ from a new texture's defaults (mapValue 85, for one), so a header that was never applied
// shows up in the checks.
TextureMapHeader Header(uint32_t number, std::string name) {
    TextureMapHeader header;
    header.number = number;
    header.name = std::move(name);
    header.attributes = {{true, false, true, true, false, true}};
    header.mapValue = 200;
    return header;
}

// Serves two roles: a valid tag of the wrong kind where an image belongs, and the tag behind a
// corrupt map, whose maximum.z of 6 proves that reading went on at the right place.
Box SomeBox() {
    Box box;
    box.minimum = Vector3{-1.0f, -2.0f, -3.0f};
    box.maximum = Vector3{4.0f, 5.0f, 6.0f};
    return box;
}

// A cache, its accessor, a registry and a file whose tags are read as one
// level: each tag's plug reads its body, errors are contained there.
class TxmTest : public ::testing::Test {
protected:
    // ReadTag is handed the registry directly, while ReadBody gets it through the file, so the
    // file must point at the same one before a body is read.
    TxmTest() { file.registry = &world.registry; }

    // Both Tell values count bits, so the loop ends when the reader has reached the writer's
    // position. A body's error is recorded in file instead of leaving this method, so callers have
    // to look at file.ErrorCount() themselves.
    std::vector<RefPtr<RFIPlug>> ReadTags(const BitWriter& w) {
        fixtures::ReaderStream in(w);
        std::vector<RefPtr<RFIPlug>> plugs;
        while (in.stream.Tell() < w.Tell()) {
            RefPtr<RFIPlug> plug = ReadTag(in.stream, &world.registry);
            ReadBody(in.stream, *plug, file);
            plugs.push_back(plug);
        }
        return plugs;
    }

    // Gives null when the plug made for the tag is not a texture map, so callers assert the result
    // before using it. An empty result list makes at(0) throw, which ends the test instead of
    // reading beyond the vector.
    RefPtr<RFITxmPlug> ReadOne(const TextureMapHeader& header, const Bytes& jpeg) {
        BitWriter w;
        writer::WriteTextureMap(w, header, jpeg);
        std::vector<RefPtr<RFIPlug>> plugs = ReadTags(w);
        EXPECT_EQ(plugs.size(), 1u);
        return RefPtr<RFITxmPlug>(dynamic_cast<RFITxmPlug*>(plugs.at(0).get()));
    }

    RefPtr<RFITxmPlug> NewTxm() { return RefPtr<RFITxmPlug>(static_cast<RFITxmPlug*>(world.registry.CreatePlug("txm"))); }

    // The order of these members matters: world is built on cache, and the constructor hands
    // world's registry to file. Destruction runs backwards, so the file goes first and the cache
    // outlives both of its users.
    fixtures::CountingCache cache;
    fixtures::TxmWorld world{cache};
    RFIFile file;
};

TEST_F(TxmTest, ReadDescribesTheNumberedTextureAndDecodesIntoItsBuffer) {
    cache.newPowerOfTwo = true;
    const Bytes jpeg = Picture(100, 60, JpegKind::kGrey, true);
    RefPtr<RFITxmPlug> txm = ReadOne(Header(4, "bricks"), jpeg);
    ASSERT_TRUE(txm);
    EXPECT_EQ(file.Errors().count(), 0);
    EXPECT_STREQ(txm->Name(), "txm");

    TxtInfo* txt = txm->Texture();
    ASSERT_NE(txt, nullptr);
    ASSERT_GE(cache.slots.count(), 5);
    EXPECT_EQ(cache.slots[4], txt);
    EXPECT_EQ(txt->index, 4);
    EXPECT_STREQ(txt->Name(), "bricks");
    EXPECT_EQ((std::array<uint32_t, 6>{txt->mapBit3, txt->mapBit1, txt->mapBit2, txt->keepsMaterialColors, txt->mapBit4, txt->mapBit5}),
              (std::array<uint32_t, 6>{1, 0, 1, 1, 0, 1}));
    EXPECT_EQ(txt->mapValue, 200);
    EXPECT_TRUE(txm->IsComplete());
    EXPECT_EQ(txt->pixels, nullptr) << "the buffer comes with the first decoding step";

    const int32_t rendered = fixtures::DecodeAll(*txm);
    EXPECT_EQ(rendered, 1) << "every byte was there: the last scan at once";
    EXPECT_EQ(cache.changes, rendered);
    int32_t w = 0, h = 0, c = 0;
    ASSERT_TRUE(txm->ImageInfo(w, h, c));
    EXPECT_EQ((std::array<int32_t, 3>{w, h, c}), (std::array<int32_t, 3>{100, 60, 1}));
    ASSERT_NE(txt->pixels, nullptr);
    EXPECT_EQ(txt->pixels->width, 128);
    EXPECT_EQ(txt->pixels->height, 64);
    EXPECT_FLOAT_EQ(txt->uScale, 0.78125f);
    EXPECT_EQ(Snapshot(*txt).pixels, fixtures::ReferencePixels(jpeg));
}

// The six bits go, in stream order, to mapBit1, mapBit2, mapBit3, mapBit4, mapBit5
// and keepsMaterialColors; the writer lays out the same bits from the texture's terms.
TEST_F(TxmTest, AttributeBitsLandInTheirTextureAttributes) {
    const std::array<std::array<uint32_t, 6>, 6> expected = {{
        {0, 1, 0, 0, 0, 0}, {0, 0, 1, 0, 0, 0}, {1, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 1, 0}, {0, 0, 0, 0, 0, 1}, {0, 0, 0, 1, 0, 0},
    }};
    const Bytes jpeg = Picture(8, 8, JpegKind::kGrey, false);
    for (int32_t bit = 0; bit < 6; ++bit) {
        SCOPED_TRACE("stream bit " + std::to_string(bit));
        BitWriter manual;
        for (int32_t i = 0; i < 6; ++i) manual.WriteBit(i == bit);
        manual.WritePackedUInt(0);
        manual.WritePackedUInt(7);
        manual.WriteString("n", true);

        TextureMapHeader header;
        header.number = 0;
        header.mapValue = 7;
        header.name = "n";
        for (int32_t a = 0; a < 6; ++a) header.attributes[a] = expected[bit][a] != 0;
        BitWriter written;
        writer::WriteTextureMapHeader(written, header);
        EXPECT_EQ(written.bytes(), manual.bytes());
        EXPECT_EQ(written.Tell(), manual.Tell());

        BitWriter w;
        writer::WriteTag(w, "txm", [&](BitWriter& body) {
            body.Append(manual);
            writer::WriteJpeg(body, jpeg);
        });
        std::vector<RefPtr<RFIPlug>> plugs = ReadTags(w);
        TxtInfo* txt = dynamic_cast<RFITxmPlug&>(*plugs.at(0)).Texture();
        ASSERT_NE(txt, nullptr);
        // Number 0 is the texture meshes name with 1: slot 0 of the cache.
        EXPECT_EQ(cache.slots[0], txt);
        EXPECT_EQ((std::array<uint32_t, 6>{txt->mapBit3, txt->mapBit1, txt->mapBit2, txt->keepsMaterialColors, txt->mapBit4, txt->mapBit5}),
                  expected[bit]);
        EXPECT_EQ(txt->mapValue, 7);
    }
    EXPECT_EQ(file.Errors().count(), 0);
}

// The single bit leaves the position at 1, which is no multiple of 8. The writer has to raise an
// error there instead of padding silently or shifting the picture's bytes.
TEST(TextureWriter, JpegBodyOffAByteBoundaryIsRefused) {
    BitWriter w;
    w.WriteBit(true);
    EXPECT_THROW(writer::WriteJpegBody(w, Bytes{0xFF, 0xD8}), ErrorX);
}

// Feeds a body in slices, decoding after every slice when asked, as the
// load manager does on the display side while the body still arrives.
void FeedAndDecode(RFITxmPlug& txm, RFIFile& file, const BitWriter& body, const std::vector<int32_t>& slices,
                   bool decodeBetween) {
    // bodyLength is in bits and is set before BeginFeed. The slice sizes repeat until the body is
    // used up and the last one is shortened: {7} cuts a body of 20 bytes into 7, 7 and 6. An empty
    // list feeds the body in one piece. DecodeStep's result is ignored, because a slice may well
    // complete no scan.
    const Bytes bytes = body.bytes();
    txm.bodyLength = static_cast<int32_t>(body.Tell());
    ASSERT_TRUE(txm.BeginFeed(file));
    size_t at = 0;
    for (size_t k = 0; at < bytes.size(); ++k) {
        size_t n = slices.empty() ? bytes.size() : static_cast<size_t>(slices[k % slices.size()]);
        n = std::min(n, bytes.size() - at);
        txm.Feed(bytes.data() + at, static_cast<int32_t>(n));
        at += n;
        if (decodeBetween) txm.DecodeStep();
    }
    txm.EndFeed();
}

// Blocking read and fed slices of any size give the same texture.
TEST(TxmFeed, SlicesOfAnySizeGiveTheTextureOfAWholeRead) {
    struct PictureCase {
        const char* what;
        Bytes jpeg;
        std::string name;
    };
    const std::vector<PictureCase> pictures = {
        {"progressive colour", Picture(37, 23, JpegKind::kColour, true), "wood"},
        // Names of 1024 bytes and more are read byte by byte.
        {"baseline grey, long name", Picture(64, 40, JpegKind::kGrey, false), std::string(3000, 'q')},
    };
    struct SliceCase {
        const char* what;
        std::vector<int32_t> slices;
        bool decodeBetween;
    };
    const std::vector<SliceCase> slicings = {
        {"whole", {}, false},
        {"1 byte", {1}, false},
        {"7 bytes, decoding between", {7}, true},
        {"random 1-16", fixtures::RandomSlices(1, 97, 16), true},
        {"random 1-700", fixtures::RandomSlices(2, 31, 700), false},
    };
    for (const PictureCase& picture : pictures) {
        const TextureMapHeader header = Header(3, picture.name);
        TextureSnapshot whole;
        {
            fixtures::CountingCache cache;
            fixtures::TxmWorld world(cache);
            RFIFile file;
            file.registry = &world.registry;
            BitWriter w;
            writer::WriteTextureMap(w, header, picture.jpeg);
            fixtures::ReaderStream in(w);
            file.Read(in.stream);
            ASSERT_EQ(file.Errors().count(), 0);
            auto& txm = dynamic_cast<RFITxmPlug&>(*file.root);
            fixtures::DecodeAll(txm);
            whole = Snapshot(*txm.Texture());
        }
        EXPECT_EQ(whole.pixels, fixtures::ReferencePixels(picture.jpeg)) << picture.what;
        EXPECT_EQ(whole.name, picture.name);
        for (const SliceCase& slicing : slicings) {
            SCOPED_TRACE(std::string(picture.what) + ", " + slicing.what);
            fixtures::CountingCache cache;
            fixtures::TxmWorld world(cache);
            RFIFile file;
            file.registry = &world.registry;
            RefPtr<RFITxmPlug> txm(static_cast<RFITxmPlug*>(world.registry.CreatePlug("txm")));
            FeedAndDecode(*txm, file, fixtures::TxmBody(header, picture.jpeg), slicing.slices, slicing.decodeBetween);
            EXPECT_TRUE(txm->IsComplete());
            fixtures::DecodeAll(*txm);
            ASSERT_NE(txm->Texture(), nullptr);
            EXPECT_EQ(Snapshot(*txm->Texture()), whole);
        }
    }
}

// An image plug that records how its body arrives.
class RecordingSnap : public RFISnapPlug {
public:
    bool BeginFeed(RFIFile& file) override {
        began = true;
        return true;
    }
    void Feed(const uint8_t* data, int32_t nBytes) override { feeds.push_back(nBytes); }
    void EndFeed() override { ended = true; }
    void SetTarget(Image* image, bool owned) override {}
    void CreateImage(int32_t width, int32_t height, int32_t components) override {}
    bool DecodeStep() override { return false; }
    bool ImageInfo(int32_t& width, int32_t& height, int32_t& components) override { return false; }
    bool InputComplete() override { return ended; }

    bool began = false;
    bool ended = false;
    std::vector<int32_t> feeds;
};

// Keeps plain pointers to the plugs it makes, so an entry may be used just as long as something
// else holds the plug. In the test below, that is the texture map's image member.
class RecordingSnapFactory : public RFIPlugFactory {
public:
    RFIPlug* Create() override {
        made.push_back(new RecordingSnap());
        return made.back();
    }
    std::vector<RecordingSnap*> made;  // not owned
};

// Until the image tag's header is complete nothing happens; then the
// image receives every byte collected after the header in one Feed.
TEST_F(TxmTest, FedHeaderWaitsForTheWholeImageTagHeader) {
    // Registering the factory under "jpeg" makes the texture map create the recording plug for its
    // image tag. This has to happen before the first byte is fed, because the image plug is made
    // during feeding.
    auto* snaps = new RecordingSnapFactory();
    world.registry.Register("jpeg", snaps);
    BitWriter body;
    writer::WriteTextureMapHeader(body, Header(1, "stone wall"));
    const BitWriter::TagMark mark = body.BeginTag("jpeg");
    body.WriteBytes(Bytes(300, 0x5A).data(), 300);
    body.EndTag(mark);
    const Bytes bytes = body.bytes();
    // bodyStart is the bit position where the image's own bytes begin. Divided by 8, it gives the
    // length of the texture map's header and the image tag's header together.
    const size_t headerBytes = static_cast<size_t>(mark.bodyStart / 8);

    RefPtr<RFITxmPlug> txm = NewTxm();
    txm->bodyLength = static_cast<int32_t>(body.Tell());
    txm->BeginFeed(file);
    // Stops one byte short of the complete header. Feeding single bytes tries each possible split,
    // including those inside the name and inside the tag header, and the texture must not appear
    // early at one of them.
    for (size_t at = 0; at + 1 < headerBytes; ++at) {
        txm->Feed(&bytes[at], 1);
        ASSERT_EQ(txm->Texture(), nullptr) << "after byte " << at;
    }
    EXPECT_TRUE(snaps->made.empty()) << "no image plug is made before its tag header is complete";
    EXPECT_EQ(cache.slots.count(), 0);
    EXPECT_FALSE(txm->IsComplete());

    txm->Feed(&bytes[headerBytes - 1], 21);  // the header's last byte and 20 of the image
    ASSERT_EQ(snaps->made.size(), 1u);
    RecordingSnap& snap = *snaps->made[0];
    EXPECT_TRUE(snap.began);
    // The texture map is also the image's creator. The cast selects that base class explicitly, so
    // that the pointer compared is the one the image plug should have been given.
    EXPECT_EQ(snap.creator, static_cast<RFIJpegSnapCreator*>(txm.get()));
    EXPECT_EQ(snap.feeds, std::vector<int32_t>{20});
    ASSERT_NE(txm->Texture(), nullptr);
    EXPECT_STREQ(txm->Texture()->Name(), "stone wall");
    EXPECT_EQ(txm->image.get(), &snap);

    // The remaining 300 - 20 = 280 image bytes come in one slice and must be passed on as one.
    // Once the header is through, the map neither collects nor splits the data.
    txm->Feed(&bytes[headerBytes + 20], static_cast<int32_t>(bytes.size() - headerBytes - 20));
    EXPECT_EQ(snap.feeds, (std::vector<int32_t>{20, 280}));
    txm->EndFeed();
    EXPECT_TRUE(snap.ended);
    EXPECT_TRUE(txm->IsComplete());
}

// The second map of a number replaces the texture's name, attributes and
// picture; the first map's image, whose buffer the second one's replaced,
// then decodes nothing more (its buffer no longer exists).
TEST_F(TxmTest, SecondMapOfANumberReplacesTheFirst) {
    // Two plugs carry the same number. The first is stopped after its first scan, so that it owns
    // a partly decoded picture at the moment the second one takes the texture over.
    const Bytes first = Picture(40, 30, JpegKind::kColour, true);
    const Bytes second = Picture(20, 10, JpegKind::kGrey, false);
    TextureMapHeader secondHeader = Header(2, "second");
    secondHeader.attributes = {{false, true, false, false, true, false}};
    secondHeader.mapValue = 9;

    RefPtr<RFITxmPlug> a = NewTxm();
    const BitWriter aBody = fixtures::TxmBody(Header(2, "first"), first);
    const Bytes aBytes = aBody.bytes();
    const size_t firstScan = fixtures::ScanCompletionOffsets(first).at(0);
    // The picture is the last thing in the body, so the total size minus the picture's size is
    // where it begins. Adding firstScan gives the shortest prefix from which one scan can be
    // shown.
    const size_t aHeaderBytes = aBytes.size() - first.size();
    a->bodyLength = static_cast<int32_t>(aBody.Tell());
    a->BeginFeed(file);
    a->Feed(aBytes.data(), static_cast<int32_t>(aHeaderBytes + firstScan));
    ASSERT_TRUE(a->DecodeStep());
    EXPECT_STREQ(a->Texture()->Name(), "first");

    RefPtr<RFITxmPlug> b = ReadOne(secondHeader, second);
    ASSERT_TRUE(b);
    TxtInfo* txt = b->Texture();
    EXPECT_EQ(txt, a->Texture());
    EXPECT_STREQ(txt->Name(), "second");
    EXPECT_EQ((std::array<uint32_t, 6>{txt->mapBit3, txt->mapBit1, txt->mapBit2, txt->keepsMaterialColors, txt->mapBit4, txt->mapBit5}),
              (std::array<uint32_t, 6>{0, 1, 0, 0, 1, 0}));
    EXPECT_EQ(txt->mapValue, 9);
    // The second map must decode before the first gets more data. A buffer comes with the first
    // decoding step, so until this line the texture still has the first map's buffer and the
    // takeover would not be tested.
    ASSERT_TRUE(b->DecodeStep());

    // The rest of the first picture has to be accepted without an error, though nobody can see it
    // any more. Its next step must return false and leave the second picture's pixels untouched.
    a->Feed(aBytes.data() + aHeaderBytes + firstScan, static_cast<int32_t>(first.size() - firstScan));
    a->EndFeed();
    EXPECT_FALSE(a->DecodeStep());
    EXPECT_FALSE(b->DecodeStep());
    const TextureSnapshot shown = Snapshot(*txt);
    EXPECT_EQ(shown.width, 20);
    EXPECT_EQ(shown.components, 1);
    EXPECT_EQ(shown.pixels, fixtures::ReferencePixels(second));
}

// ---- Corrupt bodies ----

struct CorruptCase {
    const char* what;
    std::function<void(BitWriter&)> body;  // writes a txm body
    const char* where;
    std::string message;  // what() of the error
    bool describedRead;   // the texture exists after a read
    bool describedFed;    // ... after feeding
};

std::vector<CorruptCase> CorruptCases() {
    const Bytes good = Picture(16, 16, JpegKind::kColour, false);
    Bytes broken = good;
    // Overwriting the first byte spoils the picture at its very start, while the texture map
    // around it stays well formed. The expected message is taken from the reference decoder, so it
    // need not be spelled out here.
    broken[0] = 0x12;
    const Bytes cmyk = Picture(16, 16, JpegKind::kCmyk, false);
    const TextureMapHeader header = Header(1, "tile");
    std::vector<CorruptCase> cases = {
        {"nested bbox",
         [=](BitWriter& w) { writer::WriteTextureMapBody(w, header, [](BitWriter& o) { writer::WriteBBox(o, SomeBox()); }); },
         "rftxm", "bad image type", true, true},
        {"NUL in the name",
         [=](BitWriter& w) { writer::WriteTextureMapBody(w, Header(1, std::string("ab\0cd", 5)), good); },
         "ReadString", "NULL in the middle of string", false, false},
        {"name longer than the body",
         [](BitWriter& w) {
             // Written by hand because the header writer would store the true length: six
             // attribute bits, number 1, map value 85, then a name that claims 5000 bytes although
             // just 4 follow.
             for (int i = 0; i < 6; ++i) w.WriteBit(false);
             w.WritePackedUInt(1);
             w.WritePackedUInt(85);
             w.WritePackedUInt(5000);
             w.AlignToByte();
             w.WriteBytes("tile", 4);
         },
         "ReadString", "invalid string length", false, false},
        {"image longer than the map",
         [=](BitWriter& w) {
             writer::WriteTextureMapHeader(w, header);
             const BitWriter::TagMark mark = w.BeginTag("jpeg");
             w.WriteBytes(good.data(), good.size());
             w.EndTag(mark);
             // EndTag has already stored the right length; this replaces it with one that is 800
             // bits, or 100 bytes, too long. The texture map's own length stays right, so the
             // image claims more than its map contains.
             w.PatchBits(mark.lengthPos, static_cast<uint32_t>(8 * good.size() + 800), 32);
         },
         "rftxm", "image runs past the texture map", true, true},
        {"number beyond the cache", [=](BitWriter& w) { writer::WriteTextureMapBody(w, Header(70000, "far"), good); },
         "rftxm", "bad texture number", false, false},
        {"unprintable image tag name",
         [=](BitWriter& w) { writer::WriteTextureMapBody(w, header, [](BitWriter& o) { writer::WriteRawTag(o, "jp\x01g"); }); },
         "ReadTag", "Non-printable character in string", true, false},
        {"empty image tag name",
         [=](BitWriter& w) { writer::WriteTextureMapBody(w, header, [](BitWriter& o) { writer::WriteRawTag(o, ""); }); },
         "ReadTag", "Empty tag name", true, false},
        {"corrupt picture", [=](BitWriter& w) { writer::WriteTextureMapBody(w, header, broken); }, "JPEG lib",
         fixtures::DecodeReference(broken).message, true, true},
        {"CMYK picture", [=](BitWriter& w) { writer::WriteTextureMapBody(w, header, cmyk); }, "Unknown",
         "JPEG: can read only images with 1 or 3 components", true, true},
    };
    return cases;
}

// A texture whose map failed is never waited for: a described one counts
// as complete and renders nothing.
void ExpectSettled(RFITxmPlug& txm, bool described) {
    // A failed ASSERT leaves just this helper, which also protects the lines below from a missing
    // texture. An undescribed map has nothing more to check and returns early.
    ASSERT_EQ(txm.Texture() != nullptr, described);
    if (!described) return;
    EXPECT_TRUE(txm.IsComplete());
    EXPECT_NO_THROW(EXPECT_FALSE(txm.DecodeStep()));
}

// Read: the error is recorded once for the map's tag, and the tag after
// it is read as if nothing happened.
TEST_F(TxmTest, CorruptBodyReadIsContainedAtTheMap) {
    for (const CorruptCase& c : CorruptCases()) {
        SCOPED_TRACE(c.what);
        RFIFile level;
        level.registry = &world.registry;
        BitWriter w;
        writer::WriteTag(w, "txm", c.body);
        writer::WriteBBox(w, SomeBox());
        // Enough data behind the map for a string that runs past its body.
        BitWriter padding;
        padding.WriteBytes(Bytes(6000, 'p').data(), 6000);
        writer::WriteRawTag(w, "pad", padding);
        fixtures::ReaderStream in(w);
        std::vector<RefPtr<RFIPlug>> plugs;
        while (in.stream.Tell() < w.Tell()) {
            RefPtr<RFIPlug> plug = ReadTag(in.stream, &world.registry);
            ASSERT_NO_THROW(ReadBody(in.stream, *plug, level));
            plugs.push_back(plug);
        }
        ASSERT_EQ(plugs.size(), 3u);
        ASSERT_EQ(level.Errors().count(), 1);
        const ContainedError error = level.Errors()[0];
        EXPECT_STREQ(error.where, c.where);
        EXPECT_EQ(std::string(error.what), c.message);
        Box box;
        ASSERT_TRUE(dynamic_cast<RFIBBoxPlug&>(*plugs[1]).GetBox(box));
        EXPECT_EQ(box.maximum.z, 6.0f);
        ExpectSettled(dynamic_cast<RFITxmPlug&>(*plugs[0]), c.describedRead);
    }
}

// Feeding: the error leaves Feed for the feeding context to contain.
TEST_F(TxmTest, CorruptBodyFedRaisesFromFeed) {
    for (const CorruptCase& c : CorruptCases()) {
        SCOPED_TRACE(c.what);
        BitWriter body;
        c.body(body);
        RefPtr<RFITxmPlug> txm = NewTxm();
        try {
            // Slices of 5 bytes spread the headers over several calls, so the error must also
            // surface when the faulty part is put together from pieces.
            fixtures::FeedBody(*txm, file, body.bytes(), static_cast<int32_t>(body.Tell()), {5});
            ADD_FAILURE() << "no error";
        } catch (const ErrorX& error) {
            EXPECT_STREQ(error.where(), c.where);
            EXPECT_EQ(std::string(error.what()), c.message);
        }
        txm->EndFeed();  // the context still closes the body
        ExpectSettled(*txm, c.describedFed);
    }
}

// ---- Truncated bodies ----

// A body that stops anywhere: feeding raises nothing (the context just
// ends it), reading reports the end of the data; the texture exists once
// its header was complete, and whatever arrived decodes without error.
TEST_F(TxmTest, TruncatedBodiesEndWithoutHarm) {
    const Bytes jpeg = Picture(24, 16, JpegKind::kColour, true);
    BitWriter w;
    const BitWriter::TagMark mark = w.BeginTag("txm");
    writer::WriteTextureMapBody(w, Header(0, "cut"), jpeg);
    w.EndTag(mark);
    // The same body exists twice: inside a tag for reading, and bare for feeding. headerBytes is
    // where the picture starts in the bare body, and tagHeaderBytes is where the body starts in
    // the tagged one.
    const BitWriter body = fixtures::TxmBody(Header(0, "cut"), jpeg);
    const Bytes bodyBytes = body.bytes();
    const size_t headerBytes = bodyBytes.size() - jpeg.size();
    const size_t tagHeaderBytes = static_cast<size_t>(mark.bodyStart / 8);

    // Cuts are one byte apart up to 8 bytes into the picture, then 5 apart to save time. With 30
    // header bytes that means 0, 1, 2 and so on to 38, then 43, 48. The full length is excluded,
    // so the body is always short.
    for (size_t cut = 0; cut < bodyBytes.size(); cut += (cut < headerBytes + 8 ? 1 : 5)) {
        SCOPED_TRACE("cut after " + std::to_string(cut) + " body bytes");
        fixtures::CountingCache fedCache;
        fixtures::TxmWorld fedWorld(fedCache);
        RFIFile fedFile;
        fedFile.registry = &fedWorld.registry;
        RefPtr<RFITxmPlug> fed(static_cast<RFITxmPlug*>(fedWorld.registry.CreatePlug("txm")));
        const Bytes prefix(bodyBytes.begin(), bodyBytes.begin() + static_cast<long>(cut));
        // The length announced is that of the full body, though just a prefix arrives. The plug
        // therefore expects more data when it is ended, as with a connection that breaks off.
        ASSERT_NO_THROW(fixtures::FeedBody(*fed, fedFile, prefix, static_cast<int32_t>(body.Tell()), {3}));
        ASSERT_EQ(fed->Texture() != nullptr, cut >= headerBytes);
        if (cut >= headerBytes) {
            EXPECT_TRUE(fed->IsComplete());
            EXPECT_NO_THROW(fixtures::DecodeAll(*fed));
        }

        RFIFile readFile;
        readFile.registry = &world.registry;
        const Bytes cutFile(w.bytes().begin(), w.bytes().begin() + static_cast<long>(tagHeaderBytes + cut));
        fixtures::ReaderStream in(cutFile);
        EXPECT_THROW(readFile.Read(in.stream), ErrorX);
        // The read may fail before the root or its texture exists, and for a short cut both are
        // allowed to be missing. What does exist must count as complete, or a display would wait
        // for it for ever.
        if (readFile.root) {
            auto& read = dynamic_cast<RFITxmPlug&>(*readFile.root);
            if (read.Texture() != nullptr) {
                EXPECT_TRUE(read.IsComplete());
                EXPECT_NO_THROW(fixtures::DecodeAll(read));
            }
        }
    }
}

// ---- The load manager drives the map ----

TEST_F(TxmTest, LoadManagerDecodesAFedMapUntilItIsComplete) {
    const Bytes jpeg = Picture(50, 30, JpegKind::kColour, true);
    const BitWriter body = fixtures::TxmBody(Header(5, "sky"), jpeg);
    const Bytes bytes = body.bytes();
    RefPtr<RFITxmPlug> txm = NewTxm();
    txm->bodyLength = static_cast<int32_t>(body.Tell());
    txm->BeginFeed(file);
    RFTxtLoadManager manager;
    // One frame per slice, as the streamed file runs them.
    auto frame = [&] {
        // Adding the same map in each frame is part of the test: the manager has to cope with the
        // repetition, and a finished map must not become pending again.
        world.access.Lock();
        manager.Add(txm.get());
        manager.Step();
        world.access.Unlock();
    };
    constexpr size_t kSlice = 150;
    for (size_t at = 0; at < bytes.size(); at += kSlice) {
        txm->Feed(bytes.data() + at, static_cast<int32_t>(std::min(kSlice, bytes.size() - at)));
        frame();
    }
    txm->EndFeed();
    // The limit of 4 frames makes a queue that never empties fail at the next check instead of
    // hanging the test.
    for (int32_t i = 0; i < 4 && manager.Pending(); ++i) frame();
    EXPECT_FALSE(manager.Pending());
    EXPECT_GE(cache.changes, 2) << "the picture sharpened while it arrived";
    EXPECT_EQ(Snapshot(*txm->Texture()).pixels, fixtures::ReferencePixels(jpeg));
}

// A map that was described but lost its image leaves the queue at once
// instead of keeping its file's textures pending for ever.
TEST_F(TxmTest, LoadManagerDropsAMapWithoutImage) {
    // The box is a valid tag but no image, so the header describes the texture and the error
    // follows at once. That leaves the state wanted here: a texture without anything to decode.
    BitWriter body;
    writer::WriteTextureMapBody(body, Header(0, "box"), [](BitWriter& o) { writer::WriteBBox(o, SomeBox()); });
    RefPtr<RFITxmPlug> txm = NewTxm();
    EXPECT_THROW(fixtures::FeedBody(*txm, file, body.bytes(), static_cast<int32_t>(body.Tell()), {}), ErrorX);
    RFTxtLoadManager manager;
    manager.Add(txm.get());
    // Checked before the step, since otherwise a manager that had refused the map in Add would
    // pass the test as well.
    ASSERT_TRUE(manager.Pending());
    manager.Step();
    EXPECT_FALSE(manager.Pending());
}

} // namespace
} // namespace vex
