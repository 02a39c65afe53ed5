// URL monikers on local files: which names are accepted, the notification
// sequence of an asynchronous bind, the stream's read contract, synchronous
// binds, bind contexts and the default bind host.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/platform/url_moniker_support.h"

namespace vex {
namespace platform {
namespace {

using testing::PatternBytes;
using testing::PumpUntilStopped;
using testing::RecordingCallback;
using testing::StartBind;
using testing::Wide;

// Gives each test a new folder and removes the files written through WriteFile. The end of each
// test also checks that no binding is left running.
class UrlMonikerFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the real name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/qf-moniker-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        // The files go first, since rmdir removes empty folders only.
        for (const std::string& file : files_) std::remove(file.c_str());
        ::rmdir(dir_.c_str());
        EXPECT_EQ(ActiveBindingCount(), 0u);
    }
    // Returns the full path, ready to be used as the name to bind. The stream closes when the
    // function returns, so all bytes are on disk before a bind opens the file.
    std::string WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string path = dir_ + "/" + name;
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        files_.push_back(path);
        return path;
    }

    std::string dir_;
    // Full paths of the files to delete in TearDown. A file that is made without WriteFile would
    // keep the folder from being removed.
    std::vector<std::string> files_;
};

TEST(UrlMonikerNames, AcceptsHttpHttpsFileAndPathsOnly) {
    struct Case {
        const char* url;
        HRESULT expected;
    };
    // Scheme names match in any letter case, and a name without a scheme is a path. An unsupported
    // scheme has its own error code, apart from a supported one with a bad rest. A file URL may
    // name no host or localhost, needs an absolute path and complete percent escapes, and may not
    // contain %00, since a zero byte would cut the path short in C calls.
    const Case cases[] = {
        {"http://127.0.0.1:8080/a.qf", S_OK},
        {"HTTPS://example.invalid/scene", S_OK},
        {"file:///tmp/a.qf", S_OK},
        {"file://localhost/tmp/a%20b.qf", S_OK},
        {"FILE:/tmp/a.qf", S_OK},
        {"relative/path.qf", S_OK},
        {"/absolute/path.qf", S_OK},
        {"c:scene.qf", S_OK},  // one letter is a drive, not a scheme
        {"ftp://host/a.qf", INET_E_UNKNOWN_PROTOCOL},
        {"javascript:alert(1)", INET_E_UNKNOWN_PROTOCOL},
        {"gopher:x", INET_E_UNKNOWN_PROTOCOL},
        {"", INET_E_INVALID_URL},
        {"http://", INET_E_INVALID_URL},
        {"http://host/a b", INET_E_INVALID_URL},
        {"http://host/a\r\nX-Injected: 1", INET_E_INVALID_URL},
        {"file://otherhost/tmp/a.qf", INET_E_INVALID_URL},
        {"file:relative", INET_E_INVALID_URL},
        {"file:///tmp/a%2", INET_E_INVALID_URL},
        {"file:///tmp/a%00b", INET_E_INVALID_URL},
    };
    for (const Case& c : cases) {
        ComPtr<IMoniker> moniker;
        const std::u16string url = Wide(c.url);
        // Making a moniker checks the name alone. Whether the file or host exists is found out
        // when it is bound.
        EXPECT_EQ(CreateURLMoniker(nullptr, url.c_str(), moniker.ReleaseAndGetAddressOf()), c.expected) << c.url;
        // The moniker is set exactly when the call succeeds, so a failed call leaves a null
        // pointer.
        EXPECT_EQ(static_cast<bool>(moniker), c.expected == S_OK) << c.url;
    }
    ComPtr<IMoniker> moniker;
    // A null name is a bad argument, unlike an empty one, which is an invalid URL.
    EXPECT_EQ(CreateURLMoniker(nullptr, nullptr, moniker.ReleaseAndGetAddressOf()), E_INVALIDARG);
    EXPECT_EQ(CreateURLMoniker(nullptr, u"a.qf", nullptr), E_INVALIDARG);
}

TEST_F(UrlMonikerFileTest, AsynchronousBindDeliversTheFileInOrderOnThisThread) {
    // Larger than one read chunk of the worker, so several pieces may arrive.
    const std::vector<uint8_t> content = PatternBytes(300 * 1024 + 17);
    const std::string path = WriteFile("scene.qf", content);
    // The callback lives on the stack, so every reference to it has to be given back before the
    // test returns. The count at the end checks this.
    RecordingCallback callback;
    // MK_S_ASYNCHRONOUS is a success code: the bind has started and its outcome will come through
    // the callback.
    ASSERT_EQ(StartBind(path, &callback), MK_S_ASYNCHRONOUS);
    EXPECT_TRUE(callback.events.empty()) << "nothing may be delivered before the host pumps";
    ASSERT_TRUE(PumpUntilStopped(callback));

    EXPECT_FALSE(callback.wrongThread);
    EXPECT_EQ(callback.stopResult, S_OK);
    EXPECT_EQ(callback.bytes, content);
    // The shortest possible run is a start, one data notification and a stop.
    ASSERT_GE(callback.events.size(), 3u);
    EXPECT_EQ(callback.events.front(), "start");
    EXPECT_EQ(callback.events.back(), "stop");
    ASSERT_FALSE(callback.data.empty());
    // Tested as a bit, because a transfer that arrives in one piece has the first and last flags
    // in the same notification.
    EXPECT_TRUE(callback.data.front().flags & BSCF_FIRSTDATANOTIFICATION);
    EXPECT_EQ(callback.data.back().flags & BSCF_LASTDATANOTIFICATION, BSCF_LASTDATANOTIFICATION);
    // The size counts from the start of the transfer, so the last one equals the whole file: 300 *
    // 1024 + 17 = 307217 bytes.
    EXPECT_EQ(callback.data.back().size, content.size());
    for (size_t i = 1; i < callback.data.size(); ++i) {
        EXPECT_FALSE(callback.data[i].flags & BSCF_FIRSTDATANOTIFICATION);
        // Cumulative sizes grow; only the last may repeat the one before it
        // (the end of the transfer was seen after its last bytes).
        if (i + 1 < callback.data.size()) EXPECT_GT(callback.data[i].size, callback.data[i - 1].size);
        else EXPECT_GE(callback.data[i].size, callback.data[i - 1].size);
    }
    // Leaves out the first and last notifications. With two or fewer there is nothing to check.
    for (size_t i = 1; i + 1 < callback.data.size(); ++i)
        EXPECT_EQ(callback.data[i].flags, BSCF_INTERMEDIATEDATANOTIFICATION);
    // The binding and the bind context have let go of the callback.
    EXPECT_EQ(callback.RefCountForTest(), 0u);
}

TEST_F(UrlMonikerFileTest, FileUrlAndEmptyFile) {
    const std::string path = WriteFile("with space.qf", PatternBytes(10));
    RecordingCallback named;
    ASSERT_EQ(StartBind("file://" + dir_ + "/with%20space.qf", &named), MK_S_ASYNCHRONOUS);
    ASSERT_TRUE(PumpUntilStopped(named));
    EXPECT_EQ(named.bytes, PatternBytes(10));

    // No bytes at all: one notification that is both first and last, size 0.
    const std::string empty = WriteFile("empty.qf", {});
    RecordingCallback callback;
    ASSERT_EQ(StartBind(empty, &callback), MK_S_ASYNCHRONOUS);
    ASSERT_TRUE(PumpUntilStopped(callback));
    EXPECT_EQ(callback.stopResult, S_OK);
    ASSERT_EQ(callback.data.size(), 1u);
    EXPECT_EQ(callback.data[0].flags, BSCF_FIRSTDATANOTIFICATION | BSCF_LASTDATANOTIFICATION);
    EXPECT_EQ(callback.data[0].size, 0u);
}

TEST_F(UrlMonikerFileTest, MissingFilesFailTheBindAndPostNothing) {
    // The second case is the test folder itself: it exists, but it is no file and is reported like
    // a missing one.
    const std::string cases[] = {dir_ + "/missing.qf", dir_, "file://" + dir_ + "/missing.qf"};
    for (const std::string& url : cases) {
        RecordingCallback callback;
        // The error is returned by the bind call itself. No OnStopBinding follows, so a caller
        // must not wait for one after a failed start.
        EXPECT_EQ(StartBind(url, &callback), INET_E_RESOURCE_NOT_FOUND) << url;
        EXPECT_EQ(PumpNotifications(0), 0u);
        EXPECT_TRUE(callback.events.empty());
    }
}

TEST_F(UrlMonikerFileTest, BindRefusesWhatItCannotDo) {
    const std::string path = WriteFile("a.qf", PatternBytes(4));
    RecordingCallback post;  // outlives the bind context that holds it
    ComPtr<IMoniker> moniker;
    ASSERT_EQ(CreateURLMoniker(nullptr, Wide(path).c_str(), moniker.ReleaseAndGetAddressOf()), S_OK);
    ComPtr<IBindCtx> context;
    ASSERT_EQ(CreateBindCtx(0, context.ReleaseAndGetAddressOf()), S_OK);
    // Starts as a non-null value, so the check below proves that a failed bind clears the pointer
    // and did not merely leave it alone.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(moniker->BindToStorage(context.Get(), nullptr, IID_IBindCtx, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(moniker->BindToStorage(nullptr, nullptr, IID_IStream, &object), E_INVALIDARG);
    EXPECT_EQ(moniker->BindToStorage(context.Get(), nullptr, IID_IStream, nullptr), E_POINTER);

    // The callback is what names the request verb, so it has to be registered with the context
    // before the bind. A verb that the bind cannot carry out is refused in the call, with nothing
    // queued and no event recorded.
    post.bindVerb = BINDVERB_POST;
    ASSERT_EQ(RegisterBindStatusCallback(context.Get(), &post, nullptr, 0), S_OK);
    EXPECT_EQ(moniker->BindToStorage(context.Get(), nullptr, IID_IStream, &object), INET_E_INVALID_REQUEST);
    EXPECT_EQ(PumpNotifications(0), 0u);
    EXPECT_TRUE(post.events.empty());
}

TEST_F(UrlMonikerFileTest, StreamReadsForwardAndReportsPendingAndEnd) {
    // A bind without a callback is synchronous: the stream holds every byte.
    const std::vector<uint8_t> content = PatternBytes(1000);
    const std::string path = WriteFile("a.qf", content);
    ComPtr<IStream> stream;
    ASSERT_EQ(URLOpenBlockingStream(nullptr, Wide(path).c_str(), stream.ReleaseAndGetAddressOf(), 0, nullptr), S_OK);
    ASSERT_TRUE(stream);

    // STATFLAG_NONAME asks for no name, so pwcsName is null and there is no string for the caller
    // to free.
    STATSTG stat;
    ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(stat.type, STGTY_STREAM);
    EXPECT_EQ(stat.cbSize.QuadPart, content.size());
    EXPECT_EQ(stat.pwcsName, nullptr);

    std::vector<uint8_t> got(600);
    ULONG read = 0;
    // Of 1000 bytes, the first read fills all 600 and gives S_OK. The second gets the remaining
    // 400 with S_FALSE, and the third gets none. S_FALSE can therefore come with data, and callers
    // have to go by the count.
    EXPECT_EQ(stream->Read(got.data(), 600, &read), S_OK);
    EXPECT_EQ(read, 600u);
    EXPECT_EQ(stream->Read(got.data(), 600, &read), S_FALSE) << "fewer than asked: the stream ended";
    EXPECT_EQ(read, 400u);
    // The short read starts again at the front of the buffer, so its first 400 bytes are bytes 600
    // to 999 of the file.
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 400, content.begin() + 600));
    EXPECT_EQ(stream->Read(got.data(), 600, &read), S_FALSE);
    EXPECT_EQ(read, 0u);

    ULARGE_INTEGER position;
    LARGE_INTEGER zero{0};
    // A move by zero from the current place is the way to ask for the position: 600 + 400 = 1000.
    EXPECT_EQ(stream->Seek(zero, STREAM_SEEK_CUR, &position), S_OK);
    EXPECT_EQ(position.QuadPart, 1000u);
    // The stream is already at its end, so this moves nothing and is allowed. Going to the start
    // would mean reading bytes again, which a forward stream refuses.
    EXPECT_EQ(stream->Seek(zero, STREAM_SEEK_END, &position), S_OK);
    EXPECT_EQ(stream->Seek(zero, STREAM_SEEK_SET, &position), STG_E_INVALIDFUNCTION) << "no way back";
    EXPECT_EQ(stream->Write("x", 1, &read), STG_E_ACCESSDENIED);
    EXPECT_EQ(stream->Read(nullptr, 1, &read), STG_E_INVALIDPOINTER);
}

TEST_F(UrlMonikerFileTest, BlockingOpenTellsItsCallbackBeforeItReturns) {
    const std::string path = WriteFile("a.qf", PatternBytes(5000));
    RecordingCallback callback;  // asks for an asynchronous bind; the blocking open overrides that
    ComPtr<IStream> stream;
    ASSERT_EQ(URLOpenBlockingStream(nullptr, Wide(path).c_str(), stream.ReleaseAndGetAddressOf(), 0, &callback), S_OK);
    // No pump has run at this point, so the callback was called from inside URLOpenBlockingStream.
    EXPECT_TRUE(callback.stopped);
    EXPECT_EQ(callback.stopResult, S_OK);
    EXPECT_EQ(callback.bytes, PatternBytes(5000));
    // The whole file is there before the callback hears of it, so one notification is both first
    // and last.
    ASSERT_EQ(callback.data.size(), 1u);
    EXPECT_EQ(callback.data[0].flags, BSCF_FIRSTDATANOTIFICATION | BSCF_LASTDATANOTIFICATION);
    EXPECT_EQ(PumpNotifications(0), 0u);

    ComPtr<IStream> none;
    // With no callback to tell, the failure is the return value and the stream pointer stays
    // empty.
    EXPECT_EQ(URLOpenBlockingStream(nullptr, Wide(dir_ + "/nothing").c_str(), none.ReleaseAndGetAddressOf(), 0, nullptr),
              INET_E_RESOURCE_NOT_FOUND);
    EXPECT_FALSE(none);
}

TEST_F(UrlMonikerFileTest, CallbackThatRefusesTheStartAbortsTheBinding) {
    const std::string path = WriteFile("a.qf", PatternBytes(100));
    RecordingCallback callback;
    callback.startResult = E_FAIL;
    // The start still succeeds, because OnStartBinding runs later, from the pump. The refusal
    // takes effect there.
    ASSERT_EQ(StartBind(path, &callback), MK_S_ASYNCHRONOUS);
    ASSERT_TRUE(PumpUntilStopped(callback));
    // The result is E_ABORT and not the E_FAIL that the callback returned. Stop still follows
    // start, so a callback can do its cleanup in one place.
    EXPECT_EQ(callback.stopResult, E_ABORT);
    EXPECT_TRUE(callback.data.empty());
    EXPECT_EQ(callback.events, (std::vector<std::string>{"start", "stop"}));
}

TEST(UrlMonikerBindContext, KeepsOneCallbackAndHandsBackThePrevious) {
    RecordingCallback first, second;
    ComPtr<IBindCtx> context;
    ASSERT_EQ(CreateBindCtx(0, context.ReleaseAndGetAddressOf()), S_OK);
    // A non-zero argument is refused. ReleaseAndGetAddressOf has already dropped the earlier
    // context by then, so the next line has to make a new one.
    EXPECT_EQ(CreateBindCtx(1, context.ReleaseAndGetAddressOf()), E_INVALIDARG);
    ASSERT_EQ(CreateBindCtx(0, context.ReleaseAndGetAddressOf()), S_OK);
    // Preset to a real pointer, so the null check below shows that the call wrote to it.
    IBindStatusCallback* previous = &second;
    ASSERT_EQ(RegisterBindStatusCallback(context.Get(), &first, &previous, 0), S_OK);
    EXPECT_EQ(previous, nullptr);
    ASSERT_EQ(RegisterBindStatusCallback(context.Get(), &second, &previous, 0), S_OK);
    EXPECT_EQ(previous, &first);
    // The previous callback is handed back with a reference that now belongs to the caller.
    // Without this Release the count of first would not return to zero.
    previous->Release();
    EXPECT_EQ(first.RefCountForTest(), 0u);
    // The first callback was already replaced, so there is nothing to revoke. S_FALSE says so, and
    // the second stays registered.
    EXPECT_EQ(RevokeBindStatusCallback(context.Get(), &first), S_FALSE);
    EXPECT_EQ(RevokeBindStatusCallback(context.Get(), &second), S_OK);
    EXPECT_EQ(second.RefCountForTest(), 0u);
    IUnknown* object = nullptr;
    // The context keeps the callback as an object parameter under this name, and revoking has to
    // remove the entry.
    EXPECT_EQ(context->GetObjectParam(u"_BSCB_Holder_", &object), MK_E_NOOBJECT);
    EXPECT_EQ(RegisterBindStatusCallback(context.Get(), nullptr, nullptr, 0), E_INVALIDARG);
}

TEST_F(UrlMonikerFileTest, DefaultBindHostMakesItsOwnBindContext) {
    const std::string path = WriteFile("a.qf", PatternBytes(2000));
    ComPtr<IBindHost> host;
    ASSERT_EQ(CreateDefaultBindHost(host.ReleaseAndGetAddressOf()), S_OK);
    // CreateMoniker takes a pointer to non-const characters, so the name needs a string of its own
    // that can be written to.
    std::u16string name = Wide(path);
    ComPtr<IMoniker> moniker;
    ASSERT_EQ(host->CreateMoniker(&name[0], nullptr, moniker.ReleaseAndGetAddressOf(), 0), S_OK);
    RecordingCallback callback;
    void* result = nullptr;
    // With no context passed in, the host makes one and registers the callback with it.
    ASSERT_EQ(host->MonikerBindToStorage(moniker.Get(), nullptr, &callback, IID_IStream, &result), MK_S_ASYNCHRONOUS);
    // In an asynchronous bind the stream reaches the caller through the callback, so there is no
    // result here.
    EXPECT_EQ(result, nullptr);
    ASSERT_TRUE(PumpUntilStopped(callback));
    EXPECT_EQ(callback.bytes, PatternBytes(2000));

    std::u16string bad = u"ftp://x/y";
    // The host applies the same name rules and error codes as CreateURLMoniker.
    EXPECT_EQ(host->CreateMoniker(&bad[0], nullptr, moniker.ReleaseAndGetAddressOf(), 0), INET_E_UNKNOWN_PROTOCOL);
}

}  // namespace
}  // namespace platform
}  // namespace vex
