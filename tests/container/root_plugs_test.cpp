// Version records, the "vex" and "qfx" roots with their nested level, and
// bounding boxes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "container/bbox_plug.h"
#include "container/hist_file_reader.h"
#include "container/vers_plug.h"
#include "fixtures/reader_stream.h"
#include "test_plugs.h"
#include "writer/container_writer.h"

namespace vex {
namespace {

using fixtures::ReaderStream;
using testing::Text;
using writer::BitWriter;

Box MakeBox(float x0, float y0, float z0, float x1, float y1, float z1) {
    Box box;
    box.minimum = Set(x0, y0, z0);
    box.maximum = Set(x1, y1, z1);
    return box;
}

// The streamed file's outermost configuration over the given bytes.
struct SceneRead {
    explicit SceneRead(const BitWriter& w) : in(w) {
        registry.Register("vex", new RFIPlugFactoryTmpl<RFIVexPlug>());
        registry.Register("qfx", new RFIPlugFactoryTmpl<RFIQfxPlug>());
        registry.Register("bbox", new RFIPlugFactoryTmpl<RFIBBoxPlug>());
        reader.registry = &registry;
        reader.signature1 = "vex";
        reader.signature2 = "qfx";
        reader.Read(in.stream);
    }
    RFIRootPlug* root() const { return dynamic_cast<RFIRootPlug*>(reader.root.get()); }
    RFIBBoxPlug* box() const { return root() ? dynamic_cast<RFIBBoxPlug*>(root()->nested.root.get()) : nullptr; }
    std::vector<std::string> errors() const {
        std::vector<std::string> texts;
        for (const ContainedError& e : reader.Errors()) texts.push_back(Text(e.ToError()));
        return texts;
    }

    ReaderStream in;
    PlugRegistry registry;
    RFIHistFileReader reader;
};

BitWriter BoxScene(const char* signature, uint32_t version, uint32_t flags, const Box& box) {
    BitWriter w;
    writer::WriteRoot(w, signature, version, flags, [&](BitWriter& nested) { writer::WriteBBox(nested, box); });
    return w;
}

TEST(RootPlugs, VersionAndFlagChecks) {
    struct Case {
        const char* signature;
        uint32_t version;
        uint32_t flags;
        int32_t code;
    };
    const Case cases[] = {
        {"vex", 0, 0, 0}, {"vex", 1, 0, kVersionTooNew}, {"vex", 0, 1, kVersionTooNew},
        {"qfx", 0, 0, 0}, {"qfx", 0, 1, 0},              {"qfx", 0, 2, kVersionTooNew},
        {"qfx", 0, 3, kVersionTooNew}, {"qfx", 7, 1, kVersionTooNew},
    };
    for (const Case& c : cases) {
        SceneRead read(BoxScene(c.signature, c.version, c.flags, MakeBox(0, 0, 0, 1, 1, 1)));
        std::string label = std::string(c.signature) + " " + std::to_string(c.version) + "/" + std::to_string(c.flags);
        EXPECT_EQ(read.reader.lastErrorCode, c.code) << label;
        ASSERT_TRUE(read.root()) << label;
        // Both fields are stored before they are checked.
        EXPECT_EQ(read.root()->version, static_cast<int32_t>(c.version)) << label;
        EXPECT_EQ(read.root()->flags, c.flags) << label;
        EXPECT_EQ(read.root()->versionRead, c.code == 0) << label;
        if (c.code == 0) {
            EXPECT_TRUE(read.errors().empty()) << label;
            ASSERT_TRUE(read.box()) << label;
            EXPECT_TRUE(read.box()->valid) << label;
        } else {
            EXPECT_EQ(read.errors(), std::vector<std::string>{"RFIFile: version too new"}) << label;
            EXPECT_FALSE(read.root()->nested.root) << label;
        }
    }
}

TEST(RootPlugs, NestedTagStartsAtBitTenOfTheBody) {
    BitWriter w = BoxScene("vex", 0, 0, MakeBox(-1, -2, -3, 4, 5, 6));
    const std::vector<uint8_t>& b = w.bytes();
    // "vex" header: 1 byte of size code and fill, 3 name bytes, 4 length bytes.
    ASSERT_GE(b.size(), 15u);
    EXPECT_EQ(b[8], 0x00);  // version 0, flags 0: ten zero bits
    EXPECT_EQ(b[9], 0x0C);  // bits 2-6: name length code 3 of "bbox", mantissa 00
    EXPECT_EQ(b[10], 0x00); // mantissa bit 0 and fill to the byte boundary
    EXPECT_EQ(std::string(b.begin() + 11, b.begin() + 15), "bbox");

    SceneRead read(w);
    ASSERT_TRUE(read.box());
    Box box;
    ASSERT_TRUE(read.box()->GetBox(box));
    EXPECT_EQ(box.minimum.z, -3.0f);
    EXPECT_EQ(box.maximum.x, 4.0f);
    EXPECT_EQ(read.in.stream.Tell(), w.Tell());
}

TEST(RootPlugs, NestedErrorsAreMergedIntoTheOuterList) {
    // The root's nested level is a bbox whose body is cut off by its length.
    BitWriter w;
    writer::WriteRoot(w, "vex", 0, 0, [](BitWriter& nested) {
        writer::WriteTag(nested, "bbox", [](BitWriter& body) { body.WriteFloat(1.0f); });
    });
    SceneRead read(w);
    EXPECT_EQ(read.reader.lastErrorCode, 0);
    EXPECT_EQ(read.errors(), std::vector<std::string>{"RFIBBoxPlug: Bounding box body too short"});
    EXPECT_EQ(read.root()->nested.Errors().count(), 1);
    ASSERT_TRUE(read.box());
    EXPECT_FALSE(read.box()->valid);
}

TEST(RootPlugs, RestOfRootBodyIsSkipped) {
    BitWriter w;
    writer::WriteRoot(w, "qfx", 0, 1, [](BitWriter& nested) {
        writer::WriteBBox(nested, MakeBox(0, 0, 0, 1, 1, 1));
        writer::WriteRawTag(nested, "extra");  // not a second tag of the level: passed over
    });
    writer::WriteRawTag(w, "after");
    SceneRead read(w);
    EXPECT_TRUE(read.errors().empty());
    EXPECT_TRUE(read.box());
    // The outermost level reads one tag: "after" is left unread.
    RefPtr<RFIPlug> after(ReadTag(read.in.stream, &read.registry));
    EXPECT_STREQ(after->Name(), "after");
}

TEST(BBoxPlug, NewBoxIsEmptyAndUnread) {
    RFIBBoxPlug plug;
    EXPECT_STREQ(plug.Name(), "bbox");
    EXPECT_TRUE(plug.name.borrowed());
    EXPECT_FALSE(plug.valid);
    EXPECT_EQ(plug.minimum.x, kFloatMax);
    EXPECT_EQ(plug.minimum.z, kFloatMax);
    EXPECT_EQ(plug.maximum.y, -kFloatMax);
    Box out = MakeBox(7, 7, 7, 8, 8, 8);
    EXPECT_FALSE(plug.GetBox(out));
    EXPECT_EQ(out.minimum.x, 7.0f);
    EXPECT_EQ(out.maximum.z, 8.0f);
}

TEST(BBoxPlug, StoredAsReadWithoutChecks) {
    SceneRead read(BoxScene("vex", 0, 0, MakeBox(5, -1, 0.5f, 1, 2, -0.5f)));
    ASSERT_TRUE(read.box());
    Box box;
    ASSERT_TRUE(read.box()->GetBox(box));
    EXPECT_EQ(box.minimum.x, 5.0f);
    EXPECT_EQ(box.minimum.y, -1.0f);
    EXPECT_EQ(box.minimum.z, 0.5f);
    EXPECT_EQ(box.maximum.x, 1.0f);
    EXPECT_EQ(box.maximum.y, 2.0f);
    EXPECT_EQ(box.maximum.z, -0.5f);
}

// A declared body shorter than a box must not read into the data behind it.
TEST(BBoxPlug, ShortBodyLeavesTheBoxEmpty) {
    BitWriter w;
    writer::WriteTag(w, "bbox", [](BitWriter& body) {
        for (int i = 0; i < 3; ++i) body.WriteFloat(1.0f);
    });
    for (int i = 0; i < 3; ++i) w.WriteFloat(2.0f);  // data behind the body
    ReaderStream in(w);
    PlugRegistry registry;
    registry.Register("bbox", new RFIPlugFactoryTmpl<RFIBBoxPlug>());
    RFIFile file;
    file.registry = &registry;
    file.Read(in.stream);
    auto* box = dynamic_cast<RFIBBoxPlug*>(file.root.get());
    ASSERT_TRUE(box);
    EXPECT_FALSE(box->valid);
    EXPECT_EQ(box->minimum.x, kFloatMax);
    ASSERT_EQ(file.Errors().count(), 1);
    EXPECT_EQ(in.stream.Tell(), 72 + 96);
}

// A chain of roots nested far deeper than any scene is cut off with a
// contained error instead of exhausting the stack.
TEST(RootPlugs, EndlessNestingIsCutOff) {
    constexpr int kLevels = kMaxBodyDepth + 50;
    BitWriter w;
    std::function<void(BitWriter&, int)> level = [&](BitWriter& out, int depth) {
        if (depth == kLevels) {
            writer::WriteBBox(out, MakeBox(0, 0, 0, 1, 1, 1));
            return;
        }
        writer::WriteRoot(out, "vex", 0, 0, [&](BitWriter& nested) { level(nested, depth + 1); });
    };
    level(w, 0);
    SceneRead read(w);
    EXPECT_EQ(read.reader.lastErrorCode, 0);
    EXPECT_EQ(read.errors(), std::vector<std::string>{"ReadBody: Tags nested too deeply"});
    EXPECT_EQ(read.in.stream.Tell(), w.Tell());
}

} // namespace
} // namespace vex
