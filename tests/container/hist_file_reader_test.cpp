// The outermost reader: the .x wrapper search and the read that never raises.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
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
using writer::XWrapperText;

// Writes a bare file: a root tag named by the signature, whose nested level holds one box from -1
// to 1 on each axis. A name that ReadBytes does not accept gives a file that is wrong in its
// signature alone.
BitWriter Scene(const char* signature = "vex") {
    BitWriter w;
    Box box;
    box.minimum = Set(-1, -1, -1);
    box.maximum = Set(1, 1, 1);
    writer::WriteRoot(w, signature, 0, 0, [&](BitWriter& nested) { writer::WriteBBox(nested, box); });
    return w;
}

// Copies of what the tests compare, since the reader and its plugs are gone once ReadBytes
// returns. boxRead stays false both when no box was found and when one was found but is not valid.
struct Outcome {
    bool boxRead = false;
    int32_t lastErrorCode = 0;
    std::vector<std::string> errors;
};

Outcome ReadBytes(std::vector<uint8_t> bytes) {
    ReaderStream in(std::move(bytes));
    // Declared before the reader, which keeps a plain pointer to it; locals go in reverse order,
    // so the registry outlives the reader.
    PlugRegistry registry;
    registry.Register("vex", new RFIPlugFactoryTmpl<RFIVexPlug>());
    registry.Register("bbox", new RFIPlugFactoryTmpl<RFIBBoxPlug>());
    RFIHistFileReader reader;
    reader.registry = &registry;
    reader.signature1 = "vex";
    reader.signature2 = "qfx";
    reader.Read(in.stream);  // never raises
    // Runs for good and broken input alike: however the read ends, nobody may be left waiting on
    // done.
    EXPECT_TRUE(reader.done.signalled());
    Outcome out;
    // A failed read can leave either root null or of another class. The casts then give null and
    // boxRead stays false.
    if (auto* root = dynamic_cast<RFIVexPlug*>(reader.root.get()))
        if (auto* box = dynamic_cast<RFIBBoxPlug*>(root->nested.root.get())) out.boxRead = box->valid;
    out.lastErrorCode = reader.lastErrorCode;
    for (const ContainedError& e : reader.Errors()) out.errors.push_back(Text(e.ToError()));
    return out;
}

TEST(HistFileReader, BareFileIsReadFromItsFirstByte) {
    Outcome out = ReadBytes(Scene().bytes());
    EXPECT_TRUE(out.boxRead);
    EXPECT_TRUE(out.errors.empty());
}

TEST(HistFileReader, XWrapperSearch) {
    struct Case {
        std::string lead;
        std::string middle;
        bool found;
    };
    // The lead goes before "Quillframe", the middle between it and "BINARY_RESOURCE". In
    // "QQuillframe" the second Q breaks the match begun by the first, yet must itself be tried as
    // a start, or the name is missed.
    const Case cases[] = {
        {"template ", "X", true},       // one other byte between the texts
        {"", "", true},                 // the texts back to back
        {"template Q", " { ", true},    // "QQuillframe": the first occurrence still counts
        {"Quill Quil", " ", true},      // broken partial matches before the text
        {"template ", " B", true},      // "BBINARY_RESOURCE"
        {"", " BINARY_RES ", true},     // a partial marker before the whole one
    };
    for (const Case& c : cases) {
        XWrapperText text;
        text.lead = c.lead;
        text.middle = c.middle;
        Outcome out = ReadBytes(writer::WrapInXFile(Scene(), text));
        EXPECT_EQ(out.boxRead, c.found) << c.lead << "|" << c.middle;
        EXPECT_TRUE(out.errors.empty()) << c.lead << "|" << c.middle;
    }
}

TEST(HistFileReader, SceneStartsAtTheFirstMarkerAfterTheName) {
    // A "BINARY_RESOURCE" before "Quillframe" does not count.
    BitWriter w;
    // Taking the first marker would make the scene begin at " Quillframe". The text ends right at
    // the second marker because the scene's first byte must follow it directly.
    const std::string prefix = "xof 0303txt 0032 BINARY_RESOURCE Quillframe BINARY_RESOURCE";
    w.WriteBytes(prefix.data(), prefix.size());
    w.Append(Scene());
    EXPECT_TRUE(ReadBytes(w.bytes()).boxRead);
}

TEST(HistFileReader, MissingMarkersAreRecorded) {
    const std::string texts[] = {
        "xof 0303txt 0032 nothing here",
        "xof 0303txt 0032 Quillframe but no marker",
        "xof 0303txt 0032 BINARY_RESOURCE only",
    };
    // The same 16 leading characters send each text into the wrapper search. Whichever marker is
    // missing, the message is the same and the code stays 0, so a caller has to look at the error
    // list too.
    for (const std::string& t : texts) {
        Outcome out = ReadBytes(std::vector<uint8_t>(t.begin(), t.end()));
        EXPECT_FALSE(out.boxRead) << t;
        EXPECT_EQ(out.errors, std::vector<std::string>{"x-reader: No Quillframe Data"}) << t;
        EXPECT_EQ(out.lastErrorCode, 0) << t;
    }
}

TEST(HistFileReader, EverythingThatEndsTheReadIsRecorded) {
    Outcome badSignature = ReadBytes(Scene("umf").bytes());
    EXPECT_EQ(badSignature.errors, std::vector<std::string>{"RFIFile: Bad file signature"});
    EXPECT_EQ(badSignature.lastErrorCode, kBadSignature);

    BitWriter newer;
    writer::WriteRoot(newer, "vex", 1, 0, [](BitWriter&) {});
    Outcome tooNew = ReadBytes(newer.bytes());
    EXPECT_EQ(tooNew.errors, std::vector<std::string>{"RFIFile: version too new"});
    EXPECT_EQ(tooNew.lastErrorCode, kVersionTooNew);

    Outcome tiny = ReadBytes({0x22, 'v', 'e', 'x'});  // shorter than the 8-byte probe
    EXPECT_EQ(tiny.errors, std::vector<std::string>{"BitStream: unexpected eof"});

    std::vector<uint8_t> cut = Scene().bytes();
    // Removes the last 40 bits. The enclosing bodies end where the box's does, so all three lose
    // their end.
    cut.resize(cut.size() - 5);
    // Each level that fails to reach its body's end adds its own error:
    // the box, the nested level's root body, and the outermost body.
    Outcome truncated = ReadBytes(cut);
    EXPECT_FALSE(truncated.boxRead);
    EXPECT_EQ(truncated.errors, std::vector<std::string>(3, "BitStream: unexpected eof"));
    EXPECT_EQ(truncated.lastErrorCode, 0);
}

// A thread that sees the read end finds what ended it already listed.
// It watches done without blocking, so it wakes within the moment between
// the end's signal and any later step of the failing read.
TEST(HistFileReader, TheEndingErrorIsListedBeforeTheEndIsSignalled) {
    const std::vector<uint8_t> inputs[] = {
        std::vector<uint8_t>(64, 'x'),  // not a tag
        Scene("umf").bytes(),           // wrong signature
        {0x22, 'v', 'e', 'x'},          // cut inside the probe
    };
    constexpr int kRounds = 20;
    for (const std::vector<uint8_t>& bytes : inputs)
        for (int round = 0; round < kRounds; ++round) {
            ReaderStream in(bytes);
            PlugRegistry registry;
            registry.Register("vex", new RFIPlugFactoryTmpl<RFIVexPlug>());
            RFIHistFileReader reader;
            reader.registry = &registry;
            reader.signature1 = "vex";
            reader.signature2 = "qfx";
            reader.BeginRead();
            std::atomic<bool> watching{false};
            std::atomic<int32_t> listedAtEnd{-1};
            std::thread watcher([&] {
                watching = true;
                while (!reader.done.signalled()) {
                }
                listedAtEnd = reader.Errors().count();
            });
            while (!watching) {
            }
            reader.Read(in.stream);
            watcher.join();
            ASSERT_EQ(listedAtEnd.load(), 1) << "input of " << bytes.size() << " bytes, round " << round;
            EXPECT_EQ(reader.Errors().count(), 1);
        }
}

} // namespace
} // namespace vex
