// Parse contexts and the threading operations of RFIFile: sizing, the three
// ways of delivery, feed failures, thread start failures and Join.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "container/file_thread.h"
#include "container/par_context.h"
#include "fixtures/bounded.h"
#include "fixtures/group_scene.h"
#include "fixtures/reader_stream.h"
#include "streams/pipe_bitstream.h"
#include "writer/container_writer.h"

namespace vex {
namespace {

using fixtures::DescribeErrors;
using fixtures::DescribePlug;
using fixtures::ReaderStream;
using fixtures::SinkPlug;
using fixtures::TestPlugOptions;
using fixtures::WithinSeconds;
using writer::BitWriter;

// Limit in seconds for each call that would hang if a parse thread never ended.
constexpr double kBound = 30;

// A tag header with the given body length and no body.
BitWriter Header(const char* name, uint32_t bodyBits) {
    BitWriter w;
    BitWriter::TagMark mark = w.BeginTag(name);
    // Overwrites the length field left by BeginTag and writes no body, so a test can claim any
    // length, even 0x7FFFFFFF bits, without producing the data.
    w.PatchBits(mark.lengthPos, bodyBits, 32);
    return w;
}

// Owns the plug registry that the files point to, so it has to outlive them.
struct Registry {
    explicit Registry(TestPlugOptions options = TestPlugOptions()) { fixtures::RegisterTestPlugs(registry, options); }
    PlugRegistry registry;
};

// A context of a parent file, its sub-header read.
struct Context {
    // The header stream ends with this constructor. The body comes later, through Deliver, so the
    // context is not tied to the stream.
    Context(const char* name, uint32_t bodyBits, TestPlugOptions options = TestPlugOptions())
        : plugs(options), parent(&plugs.registry), context(parent, 0) {
        ReaderStream in(Header(name, bodyBits));
        context.ReadSubHeader(in.stream);
    }
    // Sets the registry while the parent is being constructed, so that it is in place before the
    // context is built from that parent.
    struct Parent : RFIFile {
        explicit Parent(PlugRegistry* plugs) { registry = plugs; }
    };
    // The order of these members matters: they are built from top to bottom and destroyed in
    // reverse, so the context goes before the parent it refers to, and the parent before its
    // registry.
    Registry plugs;
    Parent parent;
    RFIParContext context;
};

TEST(ParContext, SubStreamsAreSizedInWholeBytes) {
    // Bits are divided by 8 and rounded up: 13 bits take 2 bytes. For 0x7FFFFFFF, adding 7 in
    // signed 32-bit arithmetic would overflow before the division; the right result is 0x10000000.
    const std::pair<uint32_t, int32_t> sizes[] = {{0, 0}, {1, 1}, {13, 2}, {16, 2}, {0x7FFFFFFF, 0x10000000}};
    for (auto [bits, bytes] : sizes) {
        Context c("s0", bits);
        EXPECT_EQ(c.context.total, bytes) << bits;
        EXPECT_EQ(c.context.Remaining(), bytes);
        EXPECT_EQ(c.context.file.registry, &c.plugs.registry);
    }
    Context c("s0", 32);
    EXPECT_DOUBLE_EQ(c.context.Progress(), 0.0);
    c.context.StartBuffered();
    // Three of the 4 bytes that 32 bits need: progress is 3/4 and one byte remains.
    const uint8_t data[3] = {1, 2, 3};
    c.context.Deliver(data, 3);
    EXPECT_DOUBLE_EQ(c.context.Progress(), 0.75);
    EXPECT_EQ(c.context.Remaining(), 1);
}

TEST(ParContext, BufferedBytesAreReadWhenStartedWithoutThread) {
    Context c("s0", 20);
    c.context.StartBuffered();
    EXPECT_TRUE(c.context.buffered);
    // Buffering only collects bytes. The parse happens in Start(false) after Close, on the calling
    // thread, so the read has ended when that call returns.
    EXPECT_FALSE(c.context.ReadEnded());
    const uint8_t data[3] = {0xAB, 0xCD, 0x0F};
    c.context.Deliver(data, 2);
    c.context.Deliver(data + 2, 1);
    c.context.Close();
    c.context.Close();  // no further effect
    c.context.Start(false);
    EXPECT_TRUE(c.context.ReadEnded());
    EXPECT_EQ(DescribePlug(c.context.file.root.get()), "s0:abcd0f");
    EXPECT_EQ(DescribeErrors(c.context.file), "");
}

// Records the feeding calls it receives; raises from Feed on request.
class FeedProbe : public RFIPlug {
public:
    // Returning true takes the body in pieces through Feed; the base class declines.
    bool BeginFeed(RFIFile& file) override { return true; }
    void Feed(const uint8_t* data, int32_t nBytes) override {
        // Logged before the raise, so a failing call still shows in the record.
        calls += "feed" + std::to_string(nBytes) + ";";
        if (failOnFeed) throw ErrorX("FeedProbe", "bad bytes");
    }
    void EndFeed() override { calls += "end;"; }
    std::string calls;
    bool failOnFeed = false;
};

TEST(ParContext, AFeedingContextStartsNoThreadAndEndsWithItsClose) {
    Registry plugs;
    plugs.registry.Register("probe", new RFIPlugFactoryTmpl<FeedProbe>());
    RFIFile parent;
    parent.registry = &plugs.registry;
    for (bool fail : {false, true}) {
        RFIParContext context(parent, 0);
        ReaderStream in(Header("probe", 24));
        context.ReadSubHeader(in.stream);
        // The sub-header read has already created the plug, which lets the test set failOnFeed
        // before any byte is delivered.
        auto* probe = dynamic_cast<FeedProbe*>(context.file.root.get());
        ASSERT_NE(probe, nullptr);
        probe->failOnFeed = fail;
        context.Start(true);
        EXPECT_TRUE(context.feeding);
        // Start(true) allows a thread, but a feeding plug gets its bytes straight from Deliver, so
        // there is nothing for a thread to read.
        EXPECT_FALSE(context.file.thread);
        const uint8_t data[3] = {1, 2, 3};
        context.Deliver(data, 2);
        context.Deliver(data + 2, 1);
        // All 3 bytes have been delivered, yet the read stays open until Finish ends the feeding.
        EXPECT_FALSE(context.ReadEnded());
        context.Finish(true);
        EXPECT_TRUE(context.ReadEnded());
        // Closing after Finish must not end the feeding twice: "end;" appears once in the calls
        // expected below.
        context.Close();
        // A failed Feed stops the feeding; the bytes still count, the
        // error is kept as a read would have kept it, EndFeed still comes.
        EXPECT_EQ(probe->calls, fail ? "feed2;end;" : "feed2;feed1;end;");
        EXPECT_EQ(context.feedFailed, fail);
        EXPECT_EQ(context.Remaining(), 0);
        EXPECT_EQ(DescribeErrors(context.file), fail ? "FeedProbe: bad bytes\n" : "");
    }
}

// Replaces the parse thread starter and reports failure at once, without running the procedure.
bool NoThread(Thread&, ThreadProc, void*) { return false; }

TEST(ParContext, AContextWhoseThreadCannotStartIsBuffered) {
    // The starter is shared by all files, so the former one is kept and put back; otherwise later
    // tests could start no thread.
    ParseThreadStarter previous = SetParseThreadStarter(&NoThread);
    Context c("s0", 16);
    EXPECT_THROW(c.context.Start(true), RFINoThreadX);
    // The failed start leaves no trace of threading, which is what lets the same context go on
    // with StartBuffered.
    EXPECT_FALSE(c.context.file.threaded);
    c.context.StartBuffered();
    EXPECT_FALSE(c.context.ReadEnded());
    const uint8_t data[2] = {7, 8};
    c.context.Deliver(data, 2);
    c.context.Close();
    c.context.Start(false);
    SetParseThreadStarter(previous);
    EXPECT_EQ(DescribePlug(c.context.file.root.get()), "s0:0708");
}

TEST(ParContext, StartReadFallsBackToTheCallingThreadOnlyWhenAllowed) {
    ParseThreadStarter previous = SetParseThreadStarter(&NoThread);
    Registry plugs;
    BitWriter w;
    writer::WriteRawTag(w, "s1", fixtures::PatternBody(8, 1));
    for (bool allow : {false, true}) {
        RFIFile file;
        file.registry = &plugs.registry;
        ReaderStream in(w);
        if (!allow) {
            // With the third argument false, the missing thread is raised to the caller and
            // nothing is read.
            EXPECT_THROW(file.StartRead(in.stream, true, false), RFINoThreadX);
            EXPECT_TRUE(file.done.signalled());  // nobody waits for a read that never starts
            EXPECT_FALSE(file.root);
        } else {
            // The fallback reads on this thread, so the root is there on return without a Join.
            file.StartRead(in.stream, true, true);
            EXPECT_FALSE(file.threaded);
            EXPECT_TRUE(file.root);
        }
    }
    SetParseThreadStarter(previous);
}

TEST(ParContextThread, ContextsReadTheirSlicesOnAParseThread) {
    Context c("s0", 40);
    c.context.Start(true);
    EXPECT_TRUE(c.context.file.threaded);
    EXPECT_TRUE(c.context.file.thread);
    const uint8_t data[5] = {1, 2, 3, 4, 5};
    // Delivered one byte at a time, so the parse thread may have to wait in the middle of the
    // body.
    for (int i = 0; i < 5; ++i) c.context.Deliver(data + i, 1);
    c.context.Close();
    // Finish(true) waits for the thread and releases it; only after that may the root be looked at
    // from here.
    WithinSeconds(kBound, [&] { c.context.Finish(true); });
    EXPECT_TRUE(c.context.ReadEnded());
    EXPECT_FALSE(c.context.file.thread);
    EXPECT_EQ(DescribePlug(c.context.file.root.get()), "s0:0102030405");
}

// A file read on a parse thread from a pipe.
struct PipeRead {
    explicit PipeRead(const char* signature = nullptr) {
        // The stream, registry and signatures are all set before StartRead, because the parse
        // thread may use them from that moment on.
        stream.Reset(kModeRead);
        file.registry = &plugs.registry;
        file.signature1 = signature;
        file.signature2 = signature;
        file.StartRead(stream, true, false);
    }
    // Runs before the members are destroyed. The file's destructor waits for its thread, and that
    // thread could be blocked on the pipe for ever without the cancel.
    ~PipeRead() { pipe.Cancel(); }
    Registry plugs;
    BytePipe pipe{16};
    PipeBitStream stream{&pipe, 0};
    // Declared last and so destroyed first, while the stream and pipe that its thread reads still
    // exist.
    RFIFile file;
};

TEST(ParContextThread, JoinRaisesThePlainErrorThatEndedTheThreadOnlyWhenAsked) {
    {
        PipeRead read;
        read.pipe.SetEnd();  // no byte at all
        WithinSeconds(kBound, [&] {
            try {
                read.file.Join(true);
                ADD_FAILURE() << "Join(true) returned";
            } catch (const ErrorX& error) {
                EXPECT_STREQ(error.where(), "underflow");
                EXPECT_STREQ(error.what(), "end of file reached");
            }
        });
        // A second Join finds no thread, and with false it does not raise the stored error either.
        read.file.Join(false);  // nothing left to wait for
    }
    {
        PipeRead read("vex");
        BitWriter w;
        writer::WriteRawTag(w, "s0");
        read.pipe.Write(w.bytes().data(), static_cast<int32_t>(w.bytes().size()), true);
        read.pipe.SetEnd();
        WithinSeconds(kBound, [&] {
            try {
                read.file.Join(true);
                // Clauses are tried in order, so an RFIFileX would land here before the ErrorX
                // clause could take it. The error must arrive as a plain ErrorX; its code is kept
                // in lastErrorCode.
                ADD_FAILURE() << "Join(true) returned";
            } catch (const RFIFileX&) {
                ADD_FAILURE() << "the error's class is kept";
            } catch (const ErrorX& error) {
                EXPECT_STREQ(error.what(), "Bad file signature");
            }
        });
        EXPECT_EQ(read.file.lastErrorCode, kBadSignature);
    }
    {
        PipeRead read;
        read.pipe.SetEnd();
        // The same early end as in the first block, but with false the error stays inside and the
        // thread is still released.
        WithinSeconds(kBound, [&] { read.file.Join(false); });
        EXPECT_FALSE(read.file.thread);
    }
}

TEST(ParContextThread, ACancelledPipeEndsAThreadThatWaitsForItsFirstByte) {
    PipeRead read;
    // No byte has come, so the read cannot be over. This holds without a race only if done is
    // already reset when StartRead returns.
    EXPECT_FALSE(read.file.done.signalled());
    read.pipe.Cancel();
    WithinSeconds(kBound, [&] { read.file.Join(false); });
    EXPECT_TRUE(read.file.done.signalled());
    EXPECT_EQ(read.file.lastErrorCode, 0);
}

TEST(ParContextThread, DestroyingAFileWaitsForItsParseThread) {
    for (int i = 0; i < 20; ++i) {
        auto* read = new PipeRead();
        BitWriter w;
        writer::WriteRawTag(w, "s3", fixtures::PatternBody(400, 3));
        // Writes the first i bytes, from none up to 19, so that the cancel cuts the read at a
        // different place each time.
        read->pipe.Write(w.bytes().data(), i, true);
        read->pipe.Cancel();
        // The file is on the heap so that its destructor runs inside the time limit, where a
        // thread that never ends is noticed.
        WithinSeconds(kBound, [&] { delete read; });
    }
}

TEST(ParContextThread, JoinWaitsForTheParsedRoot) {
    PipeRead read;
    BitWriter w;
    writer::WriteRawTag(w, "s2", fixtures::PatternBody(16, 2));
    read.pipe.Write(w.bytes().data(), static_cast<int32_t>(w.bytes().size()), true);
    read.pipe.SetEnd();
    WithinSeconds(kBound, [&] { read.file.Join(true); });
    ASSERT_TRUE(read.file.root);
    EXPECT_EQ(std::string(read.file.root->Name()), "s2");
}

TEST(ParContextThread, JoinWithoutThreadWaitsForAReadOnAnotherThread) {
    RFIFile file;
    Event started;
    // Both events are cleared before any thread uses them, so neither Wait can pass ahead of its
    // Set.
    started.Reset();
    Event release;
    release.Reset();
    std::thread reader([&] {
        // Makes this thread the reader; Notify below ends the read and signals done. No parse
        // thread belongs to the file, so Join has only done to wait on.
        file.BeginRead();
        started.Set();
        release.Wait();
        file.Notify();
    });
    started.Wait();
    EXPECT_FALSE(file.done.signalled());
    // The main thread is about to block in Join, so another thread has to let the reader go. The
    // result is the same whether that happens before or during the wait.
    std::thread releaser([&] { release.Set(); });
    WithinSeconds(kBound, [&] { file.Join(false); });
    EXPECT_TRUE(file.done.signalled());
    releaser.join();
    reader.join();
    // The reading thread itself cannot wait for its own read: Join signals.
    RFIFile own;
    own.BeginRead();
    own.Join(false);
    EXPECT_TRUE(own.done.signalled());
}

} // namespace
} // namespace vex
