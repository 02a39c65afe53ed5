// Tag headers and bodies: layout, name checks, length enforcement and the
// containment of errors at body boundaries.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "container/bbox_plug.h"
#include "container/registry.h"
#include "container/rfi_file.h"
#include "fixtures/reader_stream.h"
#include "test_plugs.h"
#include "writer/container_writer.h"

namespace vex {
namespace {

using fixtures::ReaderStream;
using testing::RaisedText;
using testing::Script;
using testing::ScriptedFactory;
using testing::ScriptedPlug;
using writer::BitWriter;

// Checks the header from both sides: hand-made bytes go through ReadTag, then the writer has to
// produce the same nine bytes.
TEST(ReadTag, BBoxHeaderLayout) {
    // Size code 3 with mantissa 00 (7 bits), 1 fill bit, "bbox", length 192.
    std::vector<uint8_t> bytes = {0x03, 'b', 'b', 'o', 'x', 0xC0, 0x00, 0x00, 0x00};
    // 24 zero bytes supply the 192 bits that the length field declares.
    bytes.resize(bytes.size() + 24, 0);
    ReaderStream in(bytes);
    PlugRegistry registry;
    registry.Register("bbox", new RFIPlugFactoryTmpl<RFIBBoxPlug>());
    RefPtr<RFIPlug> plug(ReadTag(in.stream, &registry));
    ASSERT_TRUE(dynamic_cast<RFIBBoxPlug*>(plug.get()));
    EXPECT_STREQ(plug->Name(), "bbox");
    EXPECT_EQ(plug->bodyLength, 192);
    // 8 bits of size code and fill, 32 of name and 32 of length make 72, so ReadTag stops exactly
    // at the first body bit.
    EXPECT_EQ(in.stream.Tell(), 72);

    // The writer lays the same header out.
    BitWriter w;
    w.EndTag(w.BeginTag("bbox"));
    // The length field sits at bit 40, behind 8 bits of size code and fill and 32 bits of name. It
    // is patched by hand because no body was written between BeginTag and EndTag.
    w.PatchBits(40, 192, 32);
    EXPECT_EQ(std::vector<uint8_t>(w.bytes().begin(), w.bytes().begin() + 9),
              std::vector<uint8_t>(bytes.begin(), bytes.begin() + 9));
}

TEST(ReadBody, FillAfterBodyIsNotCounted) {
    // A 13-bit body and 3 fill bits: the next tag starts 2 bytes after the body.
    BitWriter w;
    writer::WriteTag(w, "a", [](BitWriter& body) { body.WriteBits(0x1ABC, 13); });
    writer::WriteRawTag(w, "b");
    ReaderStream in(w);
    PlugRegistry registry;
    RFIFile file;
    RefPtr<RFIPlug> first(ReadTag(in.stream, &registry));
    int32_t bodyStart = in.stream.Tell();
    ReadBody(in.stream, *first, file);
    // 13 body bits round up to 16. Without the step over the fill, the next ReadTag would start 3
    // bits early and misread "b".
    EXPECT_EQ(in.stream.Tell(), bodyStart + 16);
    RefPtr<RFIPlug> second(ReadTag(in.stream, &registry));
    EXPECT_STREQ(second->Name(), "b");
}

TEST(ReadTag, UnregisteredNameIsSkipped) {
    BitWriter w;
    writer::WriteTag(w, "xyz", [](BitWriter& body) {
        for (int i = 0; i < 4; ++i) body.WriteBits(0xFFFFFFFFu, 25);
    });
    ReaderStream in(w);
    PlugRegistry registry;
    RFIFile file;
    RefPtr<RFIPlug> plug(ReadTag(in.stream, &registry));
    ASSERT_TRUE(dynamic_cast<RFISkipPlug*>(plug.get()));
    EXPECT_STREQ(plug->Name(), "xyz");
    EXPECT_EQ(plug->bodyLength, 100);
    ReadBody(in.stream, *plug, file);
    EXPECT_EQ(in.stream.Tell(), w.Tell());
    EXPECT_EQ(file.Errors().count(), 0);
}

// Accepted characters run from 0x20 to 0x7E, and the cases probe the neighbours 0x1F and 0x7F as
// well as bytes with the top bit set. The name with a NUL inside is built with an explicit length
// of 3, since a plain literal would end at the NUL.
TEST(ReadTag, NameChecks) {
    struct Case {
        std::string name;
        std::string expected;
    };
    const Case cases[] = {
        {"", "ReadTag: Empty tag name"},
        {"a\x7F", "ReadTag: Non-printable character in string"},
        {"\x80", "ReadTag: Non-printable character in string"},
        {"z\xFF", "ReadTag: Non-printable character in string"},
        {"\x1F", "ReadTag: Non-printable character in string"},
        {std::string("a\0b", 3), "ReadString: NULL in the middle of string"},
        {" ~", ""},  // both ends of the printable range
    };
    for (const Case& c : cases) {
        BitWriter w;
        writer::WriteRawTag(w, c.name);
        ReaderStream in(w);
        PlugRegistry registry;
        // RaisedText returns "" when nothing is raised, so an empty expectation means that the
        // name is accepted. The RefPtr inside the lambda releases the plug in that case.
        EXPECT_EQ(RaisedText([&] { RefPtr<RFIPlug> p(ReadTag(in.stream, &registry)); }), c.expected)
            << "name of " << c.name.size() << " bytes";
    }
}

// A header that fails after its plug was made must not leak the plug.
TEST(ReadTag, FailedHeaderReleasesItsPlug) {
    struct Case {
        // Both rejected lengths have the top bit set, which makes them negative when taken as
        // signed 32-bit numbers.
        uint32_t length;
        // -1 keeps the whole file. 40 keeps the size code byte and the four name bytes, so the
        // reader runs out of data at the length.
        int64_t keepBits;  // bits of the file the reader sees
        std::string expected;
    };
    const Case cases[] = {
        {0x80000000u, -1, "ReadTag: Bad length"},
        {0xFFFFFFFFu, -1, "ReadTag: Bad length"},
        {0, 40, "BitStream: unexpected eof"},  // length field cut short
    };
    for (const Case& c : cases) {
        BitWriter w;
        BitWriter::TagMark mark = w.BeginTag("plug");
        // EndTag is not called here; the length under test is written straight into the field that
        // BeginTag reserved.
        w.PatchBits(mark.lengthPos, c.length, 32);
        ReaderStream in(w.bytes(), c.keepBits);
        PlugRegistry registry;
        registry.Register("plug", new ScriptedFactory());
        EXPECT_EQ(RaisedText([&] { RefPtr<RFIPlug> p(ReadTag(in.stream, &registry)); }), c.expected);
        // The counter is static and shared by the tests of this program, so a plug left over from
        // any case would show up here and in later checks.
        EXPECT_EQ(ScriptedPlug::live, 0);
    }
}

TEST(ReadTag, NoFactoryAtAllIsUnknownTag) {
    BitWriter w;
    writer::WriteRawTag(w, "xyz");
    {
        ReaderStream in(w);
        PlugRegistry registry;
        // Without the default factory an unregistered name no longer becomes a skip plug, and
        // ReadTag has to raise instead.
        registry.defaultFactory = nullptr;
        EXPECT_EQ(RaisedText([&] { RefPtr<RFIPlug> p(ReadTag(in.stream, &registry)); }), "ReadTag: Unknown tag");
    }
    // The failed read has already moved the first stream, so the null registry is tried on a new
    // one.
    ReaderStream in(w);
    EXPECT_EQ(RaisedText([&] { RefPtr<RFIPlug> p(ReadTag(in.stream, nullptr)); }), "ReadTag: Unknown tag");
}

// A scripted 40-bit body, followed by another tag so that over-reads find data.
struct BodyRun {
    // Reads only the header, so that each test can still change the plug or choose the ReadBody
    // arguments before the body is read.
    explicit BodyRun(Script script) {
        BitWriter w;
        writer::WriteTag(w, "plug", [](BitWriter& body) {
            body.WriteBits(0, 32);
            body.WriteBits(0, 8);
        });
        writer::WriteRawTag(w, "next");
        in = std::make_unique<ReaderStream>(w);
        registry.Register("plug", new ScriptedFactory(script));
        plug = ReadTag(in->stream, &registry);
        bodyStart = in->stream.Tell();
    }
    // Counted from the body start, so the header does not add to the figures: 40 means that the
    // stream stands right behind the body.
    int32_t consumed() const { return in->stream.Tell() - bodyStart; }

    std::unique_ptr<ReaderStream> in;
    PlugRegistry registry;
    RFIFile file;
    RefPtr<RFIPlug> plug;
    int32_t bodyStart = 0;
};

TEST(ReadBody, EnforcesTheDeclaredLength) {
    struct Case {
        Script script;
        std::string raised;
        int32_t consumed;  // bits from the body start afterwards
        int32_t recorded;  // errors in the file's list
    };
    const Case cases[] = {
        {{10, Script::Raise::None}, "", 40, 0},
        {{40, Script::Raise::None}, "", 40, 0},
        {{41, Script::Raise::None}, "ReadBody: Unexpected end of file", 41, 0},
        {{8, Script::Raise::Error}, "", 40, 1},
        {{8, Script::Raise::FileError}, "ScriptedPlug: file error", 8, 0},
    };
    for (const Case& c : cases) {
        BodyRun run(c.script);
        EXPECT_EQ(RaisedText([&] { ReadBody(run.in->stream, *run.plug, run.file); }), c.raised)
            << "read " << c.script.readBits;
        EXPECT_EQ(run.consumed(), c.consumed) << "read " << c.script.readBits;
        EXPECT_EQ(run.file.Errors().count(), c.recorded) << "read " << c.script.readBits;
    }
}

TEST(ReadBody, ContainedErrorGoesToListOrErrorOut) {
    BodyRun listed(Script{8, Script::Raise::Error});
    ReadBody(listed.in->stream, *listed.plug, listed.file);
    ASSERT_EQ(listed.file.Errors().count(), 1);
    EXPECT_EQ(testing::Text(listed.file.Errors()[0].ToError()), "ScriptedPlug: plain error");
    // Reading goes on with the tag behind the body.
    RefPtr<RFIPlug> next(ReadTag(listed.in->stream, &listed.registry));
    EXPECT_STREQ(next->Name(), "next");

    BodyRun out(Script{8, Script::Raise::Error});
    ErrorX received;
    ReadBody(out.in->stream, *out.plug, out.file, &received);
    EXPECT_EQ(out.file.Errors().count(), 0);
    EXPECT_EQ(testing::Text(received), "ScriptedPlug: plain error");
    EXPECT_EQ(out.consumed(), 40);
}

TEST(ReadBody, UnknownLengthIsNeitherCheckedNorSkipped) {
    // 50 bits go 10 past the 40-bit body into the "next" tag, which would raise if the declared
    // length were still in force.
    BodyRun run(Script{50, Script::Raise::None});
    // Has to come after ReadTag, which stored the 40 from the header.
    run.plug->bodyLength = RFIPlug::kUnknownLength;
    ReadBody(run.in->stream, *run.plug, run.file);
    EXPECT_EQ(run.consumed(), 56);  // 50 bits read, then the byte fill
}

TEST(ReadBody, BodyCutShortByTheEndOfData) {
    BitWriter w;
    writer::WriteTag(w, "plug", [](BitWriter& body) { body.WriteBits(0, 32); });
    // Cuts 8 bits off the end: the header is whole and declares 32 bits, but only 24 of them are
    // there. ReadTag therefore succeeds and the error arises in ReadBody, which lets it through.
    ReaderStream in(w.bytes(), w.Tell() - 8);
    PlugRegistry registry;
    RFIFile file;
    RefPtr<RFIPlug> plug(ReadTag(in.stream, &registry));
    EXPECT_EQ(RaisedText([&] { ReadBody(in.stream, *plug, file); }), "BitStream: unexpected eof");
}

TEST(TagObserver, SeesHeadersAndBalancedBodies) {
    BitWriter w;
    writer::WriteTag(w, "outer", [](BitWriter& body) { writer::WriteRawTag(body, "inner"); });
    ReaderStream in(w);
    PlugRegistry registry;
    testing::EventLog log;
    registry.observer = &log;
    // The outer plug reads its inner tag as a nested level; the inner one fails.
    struct Outer : RFIPlug {
        // Finds the inner plug through file.registry, so the registry must be set on the file
        // before reading starts.
        void Read(BitStream& stream, RFIFile& file) override {
            RefPtr<RFIPlug> inner(ReadTag(stream, file.registry));
            ReadBody(stream, *inner, file);
        }
    };
    struct Failing : RFIPlug {
        // An RFIFileX is used because ReadBody does not contain it. A plain ErrorX would stop at
        // the inner body and never unwind the outer one.
        void Read(BitStream& stream, RFIFile& file) override { throw RFIFileX("Failing", "stop", 1); }
    };
    registry.Register("outer", new RFIPlugFactoryTmpl<Outer>());
    registry.Register("inner", new RFIPlugFactoryTmpl<Failing>());
    RFIFile file;
    file.registry = &registry;
    EXPECT_EQ(RaisedText([&] { file.Read(in.stream); }), "Failing: stop");
    // Each begin has its end although the exception crosses both bodies, and the inner end comes
    // first as the calls unwind.
    EXPECT_EQ(log.events, "tag outer;begin outer;tag inner;begin inner;end inner;end outer;");
}

} // namespace
} // namespace vex
