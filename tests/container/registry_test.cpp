// Plug registry, factories, plug names and reference counts.
#include <gtest/gtest.h>

#include "container/bbox_plug.h"
#include "container/registry.h"
#include "container/rfi_file.h"
#include "fixtures/reader_stream.h"
#include "test_plugs.h"
#include "writer/container_writer.h"

namespace vex {
namespace {

using testing::ScriptedFactory;
using testing::ScriptedPlug;

TEST(PlugRegistry, ReplacedFactoryIsReleased) {
    // Each counter is passed to a factory and shows when that factory has been destroyed.
    int firstGone = 0, secondGone = 0;
    {
        PlugRegistry registry;
        registry.Register("bbox", new ScriptedFactory({}, &firstGone));
        // Registering a name again releases the old factory at once and takes over its entry, so
        // the count stays 1.
        registry.Register("bbox", new ScriptedFactory({}, &secondGone));
        EXPECT_EQ(firstGone, 1);
        EXPECT_EQ(secondGone, 0);
        EXPECT_EQ(registry.count(), 1);
        RefPtr<RFIPlug> plug(registry.CreatePlug("bbox"));
        EXPECT_TRUE(dynamic_cast<ScriptedPlug*>(plug.get()));
    }
    EXPECT_EQ(secondGone, 1);  // the registry holds the last reference
}

TEST(PlugRegistry, NamesCompareExactly) {
    PlugRegistry registry;
    registry.Register("bbox", new RFIPlugFactoryTmpl<RFIBBoxPlug>());
    // An unknown name gives null here. CreatePlug does not turn to the default factory; the skip
    // plug further down comes from ReadTag.
    EXPECT_EQ(registry.CreatePlug("BBOX"), nullptr);
    EXPECT_EQ(registry.CreatePlug("bbox "), nullptr);
    EXPECT_EQ(registry.CreatePlug("bbo"), nullptr);
    RefPtr<RFIPlug> plug(registry.CreatePlug("bbox"));
    EXPECT_TRUE(dynamic_cast<RFIBBoxPlug*>(plug.get()));

    // Through the tag reader, a near miss becomes a skip plug under its own name.
    writer::BitWriter w;
    writer::WriteRawTag(w, "bbox ");
    fixtures::ReaderStream in(w);
    RefPtr<RFIPlug> near(ReadTag(in.stream, &registry));
    EXPECT_TRUE(dynamic_cast<RFISkipPlug*>(near.get()));
    EXPECT_STREQ(near->Name(), "bbox ");
}

TEST(PlugRegistry, DefaultFactoryMakesSkipPlugs) {
    PlugRegistry registry;
    RefPtr<RFIPlug> plug(registry.defaultFactory->Create());
    ASSERT_TRUE(dynamic_cast<RFISkipPlug*>(plug.get()));
    // No tag has been read, so the name is empty and the length 0.
    EXPECT_STREQ(plug->Name(), "");
    EXPECT_EQ(plug->bodyLength, 0);
}

TEST(RFIPlug, NewPlugIsFreedWithItsLastReference) {
    ScriptedFactory factory;
    RFIPlug* plug = factory.Create();
    // A new plug starts with no reference. The first RefPtr raises the count to 1, and its end
    // frees the plug, so the raw pointer must not be used after the block; the live counter is
    // checked instead.
    EXPECT_EQ(plug->refs(), 0);
    EXPECT_EQ(ScriptedPlug::live, 1);
    {
        RefPtr<RFIPlug> held(plug);
        EXPECT_EQ(plug->refs(), 1);
    }
    EXPECT_EQ(ScriptedPlug::live, 0);
}

TEST(RFIPlug, DefaultNameIsBorrowedUntilTagged) {
    // Lives on the stack, so no RefPtr may hold it: dropping the last reference would delete it.
    RFIBBoxPlug plug;
    EXPECT_TRUE(plug.name.borrowed());
    EXPECT_EQ(plug.name.count(), 5);  // "bbox" and its terminating zero
    char text[] = "box2";
    plug.SetTag(text, 192);
    text[0] = 'X';  // the plug holds its own copy
    EXPECT_FALSE(plug.name.borrowed());
    EXPECT_STREQ(plug.Name(), "box2");
    EXPECT_EQ(plug.bodyLength, 192);
}

TEST(RFIPlug, BaseSlotsDeclineFeeding) {
    RFIPlug plug;
    RFIFile file;
    EXPECT_FALSE(plug.BeginFeed(file));
    const uint8_t bytes[2] = {1, 2};
    // The base versions must accept these calls without effect, even after feeding was declined.
    plug.Feed(bytes, 2);
    plug.EndFeed();
    EXPECT_STREQ(plug.Name(), "");
}

} // namespace
} // namespace vex
