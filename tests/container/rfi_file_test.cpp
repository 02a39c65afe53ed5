// One level of the tag tree: root header and signatures, the read bracket,
// error codes, nested levels and the merging of error lists.
#include <gtest/gtest.h>

#include <string>

#include "container/rfi_file.h"
#include "fixtures/reader_stream.h"
#include "runtime/thread.h"
#include "test_plugs.h"
#include "writer/container_writer.h"

namespace vex {
namespace {

using fixtures::ReaderStream;
using testing::RaisedText;
using testing::Script;
using testing::ScriptedFactory;
using testing::ScriptedPlug;
using testing::Text;
using writer::BitWriter;

// Writes one tag whose body has every third bit set, starting with the first: 1, 0, 0, 1 and so
// on. The default of 40 bits makes 5 whole bytes.
BitWriter OneTag(const char* name, int32_t bodyBits = 40) {
    BitWriter w;
    writer::WriteTag(w, name, [&](BitWriter& body) {
        for (int32_t i = 0; i < bodyBits; ++i) body.WriteBit(i % 3 == 0);
    });
    return w;
}

TEST(RFIFile, NewFileIsEmptyAndSignalled) {
    RFIFile file;
    EXPECT_TRUE(file.done.signalled());
    EXPECT_FALSE(file.started);
    EXPECT_EQ(file.lastErrorCode, 0);
    EXPECT_EQ(file.registry, nullptr);
    EXPECT_FALSE(file.root);
    EXPECT_EQ(file.Errors().count(), 0);
}

// Looks at the reading file while its body is read.
struct Probe : RFIPlug {
    void Read(BitStream&, RFIFile& file) override {
        sawStarted = file.started;
        sawDone = file.done.signalled();
    }
    // Static because the factory creates the plug and the test has no handle on it. Both start at
    // the opposite of the expected value, so the test also fails if Read is never called.
    static inline bool sawStarted = false;
    static inline bool sawDone = true;
};

TEST(RFIFile, ReadBracketsTheReadWithDone) {
    BitWriter w = OneTag("plug");
    ReaderStream in(w);
    PlugRegistry registry;
    // The plug sees the read in progress: started, done reset.
    registry.Register("plug", new RFIPlugFactoryTmpl<Probe>());
    RFIFile file;
    file.registry = &registry;
    file.Read(in.stream);
    EXPECT_TRUE(Probe::sawStarted);
    EXPECT_FALSE(Probe::sawDone);
    EXPECT_TRUE(file.done.signalled());
    EXPECT_EQ(file.readerThreadId, CurrentThreadId());
    // The probe takes none of its 40 body bits, yet the stream stands at the end of the tag: the
    // file moves on by the declared length, not by what the plug used.
    EXPECT_EQ(in.stream.Tell(), w.Tell());
}

TEST(RFIFile, Signatures) {
    struct Case {
        const char* name;
        const char* signature1;
        const char* signature2;
        std::string raised;
    };
    const Case cases[] = {
        {"umf", "vex", "qfx", "RFIFile: Bad file signature"},
        {"vexx", "vex", "qfx", "RFIFile: Bad file signature"},
        {"QFX", "vex", "qfx", "RFIFile: Bad file signature"},
        {"vex", "vex", "qfx", ""},
        {"qfx", "vex", "qfx", ""},
        {"umf", nullptr, nullptr, ""},
        {"umf", "vex", nullptr, ""},  // one signature alone is no check
    };
    for (const Case& c : cases) {
        BitWriter w = OneTag(c.name);
        ReaderStream in(w);
        PlugRegistry registry;
        // Registered under the tag's own name, so that a refusal can only come from the signature
        // check and not from an unknown plug.
        registry.Register(c.name, new ScriptedFactory());
        RFIFile file;
        file.registry = &registry;
        file.signature1 = c.signature1;
        file.signature2 = c.signature2;
        EXPECT_EQ(RaisedText([&] { file.Read(in.stream); }), c.raised) << c.name;
        bool refused = !c.raised.empty();
        EXPECT_EQ(file.lastErrorCode, refused ? kBadSignature : 0) << c.name;
        // A refused file keeps no root, so a caller cannot take a plug of the wrong kind from it.
        EXPECT_EQ(static_cast<bool>(file.root), !refused) << c.name;
        EXPECT_TRUE(file.done.signalled()) << c.name;
    }
    // Each pass destroys its file, and with it the last reference to the root.
    EXPECT_EQ(ScriptedPlug::live, 0);
}

TEST(RFIFile, FileErrorFromBodyEndsReadWithItsCode) {
    BitWriter w = OneTag("plug");
    ReaderStream in(w);
    PlugRegistry registry;
    registry.Register("plug", new ScriptedFactory(Script{8, Script::Raise::FileError}));
    RFIFile file;
    file.registry = &registry;
    EXPECT_EQ(RaisedText([&] { file.Read(in.stream); }), "ScriptedPlug: file error");
    EXPECT_EQ(file.lastErrorCode, kVersionTooNew);
    EXPECT_EQ(file.Errors().count(), 0);
    EXPECT_TRUE(file.done.signalled());
}

TEST(RFIFile, HeaderErrorPassesAndSignals) {
    BitWriter w;
    writer::WriteRawTag(w, "");
    ReaderStream in(w);
    PlugRegistry registry;
    RFIFile file;
    file.registry = &registry;
    EXPECT_EQ(RaisedText([&] { file.ReadHeader(in.stream); }), "ReadTag: Empty tag name");
    // A failed header still counts as a started read, but done is signalled so that no waiter
    // hangs.
    EXPECT_TRUE(file.started);
    EXPECT_TRUE(file.done.signalled());
    EXPECT_EQ(file.lastErrorCode, 0);
}

TEST(RFIFile, PreparedRootReadsOnlyTheBody) {
    BitWriter w;
    // Only 40 bits of body and no tag header. Because root is already set, Read goes straight to
    // the body, and bodyLength has to be given by hand as no tag supplies it.
    w.WriteBits(0, 32);
    w.WriteBits(0, 8);
    ReaderStream in(w);
    RFIFile file;
    file.root = new ScriptedPlug(Script{12, Script::Raise::None});
    file.root->bodyLength = 40;
    file.Read(in.stream);
    // The position is counted in bits and ends at the declared length.
    EXPECT_EQ(in.stream.Tell(), 40);
    EXPECT_TRUE(file.done.signalled());
}

TEST(RFIFile, AbsorbAppendsInOrder) {
    RFIFile parent, child;
    parent.ReportError(ErrorX("p", "first"));
    child.ReportError(ErrorX("c", "second"));
    child.ReportError(ErrorX(nullptr, "third"));
    parent.Absorb(child);
    Array<ContainedError> errors = parent.Errors();
    ASSERT_EQ(errors.count(), 3);
    EXPECT_EQ(Text(errors[0].ToError()), "p: first");
    EXPECT_EQ(Text(errors[1].ToError()), "c: second");
    EXPECT_EQ(errors[2].where, nullptr);
    EXPECT_STREQ(errors[2].what, "third");
    EXPECT_EQ(child.Errors().count(), 2);
}

TEST(RFIFile, ReadNestedInheritsAndMergesAlsoOnFailure) {
    BitWriter w = OneTag("plug");
    PlugRegistry registry;
    registry.Register("plug", new ScriptedFactory(Script{8, Script::Raise::FileError, true}));
    RFIFile parent;
    parent.registry = &registry;
    parent.threaded = true;
    RFIFile nested;
    ReaderStream in(w);
    EXPECT_EQ(RaisedText([&] { nested.ReadNested(in.stream, parent); }), "ScriptedPlug: file error");
    EXPECT_EQ(nested.registry, &registry);
    EXPECT_TRUE(nested.threaded);
    ASSERT_EQ(parent.Errors().count(), 1);
    EXPECT_EQ(Text(parent.Errors()[0].ToError()), "ScriptedPlug: reported");
}

} // namespace
} // namespace vex
