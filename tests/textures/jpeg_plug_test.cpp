// The "jpeg" plug: its body read from a stream by the tag reader or fed in
// slices, the target it makes for itself or gets from its creator, and the
// containment of its errors at the body.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "container/plug_factory.h"
#include "container/registry.h"
#include "container/rfi_file.h"
#include "fixtures/jpeg_fixture.h"
#include "fixtures/reader_stream.h"
#include "textures/image.h"
#include "textures/jpeg_plug.h"
#include "textures/txt_info.h"
#include "writer/container_writer.h"

namespace vex {
namespace {

using fixtures::DecodeReference;
using fixtures::JpegKind;
using fixtures::JpegSpec;
using fixtures::MakeJpeg;
using fixtures::ReferenceImage;
using Bytes = std::vector<uint8_t>;

using fixtures::Picture;

// The picture area of image holds the reference picture, bottom row first.
void ExpectPicture(const Image& image, const ReferenceImage& reference) {
    ASSERT_TRUE(reference.ok) << reference.message;
    ASSERT_EQ(image.bytesPerPixel, reference.components);
    ASSERT_GE(image.width, reference.width);
    ASSERT_GE(image.height, reference.height);
    const size_t rowBytes = static_cast<size_t>(reference.width) * reference.components;
    for (int32_t y = 0; y < reference.height; ++y)
        ASSERT_EQ(0, std::memcmp(image.Row(reference.height - 1 - y), reference.pixels.data() + y * rowBytes, rowBytes))
            << "scanline " << y;
}

void FeedInSlices(RFIJpegPlug& plug, const Bytes& jpeg, size_t slice) {
    for (size_t at = 0; at < jpeg.size(); at += std::min(slice, jpeg.size() - at))
        plug.Feed(jpeg.data() + at, static_cast<int32_t>(std::min(slice, jpeg.size() - at)));
}

// A file holding one "jpeg" tag with the given body.
writer::BitWriter JpegTag(const Bytes& body) {
    writer::BitWriter w;
    writer::WriteTag(w, "jpeg", [&](writer::BitWriter& b) { b.WriteBytes(body.data(), body.size()); });
    return w;
}

// Hands out the buffer of a texture, as a texture map does.
struct TextureCreator : RFIJpegSnapCreator {
    void CreateSnap(int32_t width, int32_t height, int32_t components) override {
        ++calls;
        plug->SetTarget(texture.AllocateImage(width, height, components), false);
    }
    RFIJpegPlug* plug = nullptr;
    TxtInfo texture;
    int calls = 0;
};

TEST(RFIJpegPlug, IsNamedJpegWithoutOwningTheName) {
    RFIJpegPlug plug;
    EXPECT_STREQ(plug.Name(), "jpeg");
    EXPECT_TRUE(plug.name.borrowed());
    EXPECT_EQ(plug.refs(), 0);
}

// A plug on its own makes its target when the first scan is complete.
TEST(RFIJpegPlug, FedPlugAllocatesItsOwnTargetOnceTheHeaderIsKnown) {
    const Bytes jpeg = Picture(30, 20, JpegKind::kColour, true);
    RFIJpegPlug plug;
    plug.bodyLength = static_cast<int32_t>(8 * jpeg.size());
    RFIFile file;
    ASSERT_TRUE(plug.BeginFeed(file));
    plug.Feed(jpeg.data(), 40);  // part of the header
    EXPECT_FALSE(plug.DecodeStep());
    EXPECT_FALSE(plug.reader.HasTarget());
    FeedInSlices(plug, Bytes(jpeg.begin() + 40, jpeg.end() - 1), 100);
    EXPECT_FALSE(plug.InputComplete());
    plug.Feed(&jpeg.back(), 1);  // the last declared byte ends the input
    EXPECT_TRUE(plug.InputComplete());
    plug.EndFeed();
    ASSERT_TRUE(plug.DecodeStep());
    int32_t w = 0, h = 0, c = 0;
    ASSERT_TRUE(plug.ImageInfo(w, h, c));
    EXPECT_EQ(w, 30);
    EXPECT_EQ(h, 20);
    EXPECT_EQ(c, 3);
    EXPECT_FALSE(plug.DecodeStep());
}

// With a creator, the plug decodes into the texture's rounded-up buffer.
TEST(RFIJpegPlug, CreatorGivesTheTargetOnce) {
    const Bytes jpeg = Picture(100, 60, JpegKind::kGrey, true);
    RFIJpegPlug plug;
    TextureCreator creator;
    creator.plug = &plug;
    plug.creator = &creator;
    plug.bodyLength = static_cast<int32_t>(8 * jpeg.size());
    RFIFile file;
    plug.BeginFeed(file);
    int rendered = 0;
    for (size_t at = 0; at < jpeg.size(); at += 200) {
        plug.Feed(jpeg.data() + at, static_cast<int32_t>(std::min<size_t>(200, jpeg.size() - at)));
        rendered += plug.DecodeStep();
    }
    EXPECT_GE(rendered, 2);  // coarse first, then sharper
    EXPECT_EQ(creator.calls, 1);
    ASSERT_NE(creator.texture.pixels, nullptr);
    EXPECT_EQ(creator.texture.pixels->width, 128);
    EXPECT_EQ(creator.texture.pixels->height, 64);
    EXPECT_EQ(creator.texture.width, 100);
    ExpectPicture(*creator.texture.pixels, DecodeReference(jpeg));
}

TEST(RFIJpegPlug, FailingCreatorCostsOnlyThePicture) {
    struct Refusing : RFIJpegSnapCreator {
        void CreateSnap(int32_t, int32_t, int32_t) override { throw ErrorX("rftxm", "bad image type"); }
    } refusing;
    const Bytes jpeg = Picture(16, 16, JpegKind::kGrey, false);
    RFIJpegPlug plug;
    plug.creator = &refusing;
    plug.bodyLength = static_cast<int32_t>(8 * jpeg.size());
    RFIFile file;
    plug.BeginFeed(file);
    plug.Feed(jpeg.data(), static_cast<int32_t>(jpeg.size()));
    EXPECT_NO_THROW(EXPECT_FALSE(plug.DecodeStep()));
    EXPECT_TRUE(plug.reader.failed());
    EXPECT_TRUE(plug.InputComplete());
}

class RFIJpegPlugRead : public ::testing::Test {
protected:
    RFIJpegPlugRead() { registry.Register("jpeg", new RFIPlugFactoryTmpl<RFIJpegPlug>()); }

    // Reads a file of one "jpeg" tag; returns the plug.
    RFIJpegPlug* ReadFile(const writer::BitWriter& w) {
        in = std::make_unique<fixtures::ReaderStream>(w);
        file.registry = &registry;
        EXPECT_NO_THROW(file.Read(in->stream));
        EXPECT_EQ(in->stream.Tell(), w.Tell()) << "the whole tag is consumed";
        return dynamic_cast<RFIJpegPlug*>(file.root.get());
    }

    PlugRegistry registry;
    RFIFile file;
    std::unique_ptr<fixtures::ReaderStream> in;
};

TEST_F(RFIJpegPlugRead, BodyIsReadFromTheStream) {
    const Bytes jpeg = Picture(300, 200, JpegKind::kColour, false);  // many read chunks and fills
    RFIJpegPlug* plug = ReadFile(JpegTag(jpeg));
    ASSERT_NE(plug, nullptr);
    EXPECT_EQ(file.Errors().count(), 0);
    EXPECT_TRUE(plug->InputComplete());
    auto* target = new Image(300, 200, 0, 3);
    plug->SetTarget(target, true);
    ASSERT_TRUE(plug->DecodeStep());
    ExpectPicture(*target, DecodeReference(jpeg));
}

// Corrupt data is an error of the body: recorded in the file's list with
// the library's message, the rest of the body passed over.
TEST_F(RFIJpegPlugRead, CorruptBodyIsContainedWithTheLibraryMessage) {
    Bytes jpeg = Picture(32, 32, JpegKind::kColour, false);
    jpeg[0] = 0x12;
    RFIJpegPlug* plug = ReadFile(JpegTag(jpeg));
    ASSERT_NE(plug, nullptr);
    ASSERT_EQ(file.Errors().count(), 1);
    const ContainedError error = file.Errors()[0];
    EXPECT_STREQ(error.where, "JPEG lib");
    EXPECT_EQ(std::string(error.what), DecodeReference(jpeg).message);
    EXPECT_TRUE(plug->reader.failed());
    EXPECT_FALSE(plug->DecodeStep());
}

// A body that ends early (the declared length runs past the data) ends the
// picture too: nobody waits for bytes that cannot come.
TEST_F(RFIJpegPlugRead, BodyCutShortIsAnErrorAndEndsThePicture) {
    const Bytes jpeg = Picture(64, 64, JpegKind::kGrey, false);
    writer::BitWriter w = JpegTag(jpeg);
    std::vector<uint8_t> cut(w.bytes().begin(), w.bytes().begin() + static_cast<long>(w.bytes().size() - jpeg.size() / 2));
    in = std::make_unique<fixtures::ReaderStream>(cut);
    file.registry = &registry;
    // The plug's error is contained at its body; passing over the rest of
    // the body then fails at the (outermost) level itself.
    EXPECT_THROW(file.Read(in->stream), ErrorX);
    auto* plug = dynamic_cast<RFIJpegPlug*>(file.root.get());
    ASSERT_NE(plug, nullptr);
    EXPECT_EQ(file.Errors().count(), 1);
    EXPECT_TRUE(plug->InputComplete());
    EXPECT_FALSE(plug->reader.failed());
}

} // namespace
} // namespace vex
