// URL monikers over HTTP against the slow local server: data arriving over
// time, failures and truncation reaching OnStopBinding, Abort, and the rule
// that only the starting thread's pump ever calls the callback.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "fixtures/slow_http_server.h"
#include "tests/platform/url_moniker_support.h"

namespace vex {
namespace platform {
namespace {

using fixtures::SlowHttpResponse;
using fixtures::SlowHttpServer;
using testing::PatternBytes;
using testing::PumpUntil;
using testing::PumpUntilStopped;
using testing::RecordingCallback;
using testing::StartBind;
using testing::Wide;

// An upper limit in milliseconds for the waits on the server, set high so that a loaded machine
// does not fail the tests.
constexpr int kServerWaitMs = 20000;

// Builds a response that is sent in pieces with a pause between them. With the default piece of
// 512 bytes, a body of 40963 bytes goes out as 80 full pieces and one of 3 bytes.
SlowHttpResponse Slowly(std::vector<uint8_t> body, size_t piece = 512, int delayMs = 1) {
    SlowHttpResponse response;
    response.body = std::move(body);
    response.pieceSize = piece;
    response.delayMs = delayMs;
    return response;
}

class UrlMonikerHttpTest : public ::testing::Test {
protected:
    void TearDown() override {
        // Runs while server_ still exists. A binding that was left active, or a connection that
        // the server is still working on, fails the test that caused it and not a later one.
        EXPECT_EQ(ActiveBindingCount(), 0u);
        EXPECT_TRUE(server_.WaitForIdle(kServerWaitMs));
    }
    // The test framework makes a new fixture object for each test, so served paths, the request
    // list and the count of hang-ups start fresh.
    SlowHttpServer server_;
};

TEST_F(UrlMonikerHttpTest, SlowBodyArrivesAsGrowingNotificationsWithTheRightBytes) {
    const std::vector<uint8_t> body = PatternBytes(40 * 1024 + 3);
    server_.Serve("/scene.qf", Slowly(body));
    RecordingCallback callback;
    ASSERT_EQ(StartBind(server_.Url("/scene.qf"), &callback), MK_S_ASYNCHRONOUS);
    ASSERT_TRUE(PumpUntilStopped(callback));

    EXPECT_FALSE(callback.wrongThread);
    EXPECT_EQ(callback.stopResult, S_OK) << callback.stopText;
    EXPECT_EQ(callback.bytes, body);
    EXPECT_GT(callback.data.size(), 2u) << "a slow body comes in several notifications";
    EXPECT_EQ(callback.data.front().flags & BSCF_FIRSTDATANOTIFICATION, BSCF_FIRSTDATANOTIFICATION);
    // Compared for equality: with more than two notifications, the last one cannot also be the
    // first.
    EXPECT_EQ(callback.data.back().flags, BSCF_LASTDATANOTIFICATION);
    EXPECT_EQ(callback.data.back().size, body.size());
    // Sizes may repeat, because the end of the transfer can be noticed after its last bytes were
    // already reported.
    for (size_t i = 1; i < callback.data.size(); ++i) EXPECT_GE(callback.data[i].size, callback.data[i - 1].size);
    // The announced length reaches OnProgress.
    EXPECT_EQ(callback.progress.back(), std::to_string(BINDSTATUS_ENDDOWNLOADDATA) + ":" + std::to_string(body.size()) +
                                            "/" + std::to_string(body.size()));

    // The transfer takes exactly one request, with no probing ahead of it and no repeat.
    EXPECT_EQ(server_.Requests(), (std::vector<std::string>{"GET /scene.qf"}));
    // The component asks for the newest version: caches must not answer.
    EXPECT_NE(server_.LastRequestHeaders().find("Cache-Control: no-cache"), std::string::npos);
}

TEST_F(UrlMonikerHttpTest, BodyWithoutLengthEndsWithTheConnection) {
    SlowHttpResponse response = Slowly(PatternBytes(5000), 700);
    // Without a length, the closing of the connection is the only sign that the body is complete,
    // so here it has to count as success.
    response.sendContentLength = false;
    server_.Serve("/a", response);
    RecordingCallback callback;
    ASSERT_EQ(StartBind(server_.Url("/a"), &callback), MK_S_ASYNCHRONOUS);
    ASSERT_TRUE(PumpUntilStopped(callback));
    EXPECT_EQ(callback.stopResult, S_OK) << callback.stopText;
    EXPECT_EQ(callback.bytes, PatternBytes(5000));
    // A total of 0 means that the length is unknown, even at the end with 5000 bytes received.
    // Code that shows progress must not divide by it.
    EXPECT_EQ(callback.progress.back(), std::to_string(BINDSTATUS_ENDDOWNLOADDATA) + ":5000/0");
}

TEST_F(UrlMonikerHttpTest, FailuresReachOnStopBindingWithTheBytesSoFar) {
    struct Case {
        const char* name;
        int status;
        size_t cutAfter;
        HRESULT expected;
        size_t bytesSeen;
    };
    // A cutAfter of SIZE_MAX never cuts the body. A status of 0 means that the path is not served
    // at all, which must look like the 404 case. The error responses do carry a body of 8000
    // bytes, yet none of it may reach the callback. In "/cut" the server stops after 3000 of 8000
    // bytes, and those 3000 are delivered before the failure.
    const Case cases[] = {
        {"/missing", 404, SIZE_MAX, INET_E_OBJECT_NOT_FOUND, 0},
        {"/broken", 500, SIZE_MAX, INET_E_DOWNLOAD_FAILURE, 0},
        {"/cut", 200, 3000, INET_E_DOWNLOAD_FAILURE, 3000},
        {"/never-served", 0, 0, INET_E_OBJECT_NOT_FOUND, 0},
    };
    for (const Case& c : cases) {
        if (c.status != 0) {
            SlowHttpResponse response = Slowly(PatternBytes(8000));
            response.status = c.status;
            response.cutAfter = c.cutAfter;
            server_.Serve(c.name, response);
        }
        RecordingCallback callback;
        // The start succeeds even for paths that will fail, unlike a bind to a missing local file,
        // because the answer of the server is not known yet.
        ASSERT_EQ(StartBind(server_.Url(c.name), &callback), MK_S_ASYNCHRONOUS) << c.name;
        ASSERT_TRUE(PumpUntilStopped(callback)) << c.name;
        EXPECT_EQ(callback.stopResult, c.expected) << c.name;
        EXPECT_FALSE(callback.stopText.empty()) << c.name;
        EXPECT_EQ(callback.bytes.size(), c.bytesSeen) << c.name;
        // What was delivered must be the beginning of the body, unchanged. With no bytes seen this
        // holds by itself, and the size check above covers that case.
        EXPECT_TRUE(std::equal(callback.bytes.begin(), callback.bytes.end(), PatternBytes(8000).begin())) << c.name;
        for (const RecordingCallback::DataEvent& event : callback.data)
            EXPECT_FALSE(event.flags & BSCF_LASTDATANOTIFICATION) << c.name << ": a failed transfer has no last data";
        EXPECT_EQ(callback.events.back(), "stop") << c.name;
    }
}

TEST_F(UrlMonikerHttpTest, RedirectsAreFollowedOnlyToHttp) {
    server_.Serve("/new", Slowly(PatternBytes(3000)));
    SlowHttpResponse moved;
    moved.status = 302;
    // The location is a path without a host, so it has to be resolved against the address of the
    // first request.
    moved.location = "/new";
    server_.Serve("/old", moved);
    RecordingCallback callback;
    ASSERT_EQ(StartBind(server_.Url("/old"), &callback), MK_S_ASYNCHRONOUS);
    ASSERT_TRUE(PumpUntilStopped(callback));
    EXPECT_EQ(callback.stopResult, S_OK) << callback.stopText;
    EXPECT_EQ(callback.bytes, PatternBytes(3000));

    // A server must not turn a download into a read of a local file.
    SlowHttpResponse sneaky;
    sneaky.status = 302;
    sneaky.location = "file:///etc/passwd";
    server_.Serve("/sneaky", sneaky);
    RecordingCallback refused;
    ASSERT_EQ(StartBind(server_.Url("/sneaky"), &refused), MK_S_ASYNCHRONOUS);
    ASSERT_TRUE(PumpUntilStopped(refused));
    // The first address is plain HTTP, so the bind starts normally. The refusal comes when the
    // redirect is read and arrives through OnStopBinding.
    EXPECT_EQ(refused.stopResult, INET_E_UNKNOWN_PROTOCOL) << refused.stopText;
    EXPECT_TRUE(refused.bytes.empty());
}

TEST_F(UrlMonikerHttpTest, RefusedConnectionIsCannotConnect) {
    // A port that was just free: nothing listens there.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    // The braces set the port to zero, which lets the system choose a free one. getsockname then
    // tells which port it was.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ::close(probe);

    RecordingCallback callback;
    // The port is stored in network byte order and has to be converted before it is printed.
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/a";
    ASSERT_EQ(StartBind(url, &callback), MK_S_ASYNCHRONOUS);
    ASSERT_TRUE(PumpUntilStopped(callback));
    EXPECT_EQ(callback.stopResult, INET_E_CANNOT_CONNECT) << callback.stopText;
    EXPECT_TRUE(callback.data.empty());
}

TEST_F(UrlMonikerHttpTest, AbortMidTransferEndsTheBindingAtOnceAndHangsUp) {
    SlowHttpResponse response = Slowly(PatternBytes(20000));
    // The server sends 4096 of the 20000 bytes and then waits, so the transfer is certain to be
    // unfinished when Abort is called.
    response.holdAfter = 4096;
    server_.Serve("/held", response);
    RecordingCallback callback;
    ASSERT_EQ(StartBind(server_.Url("/held"), &callback), MK_S_ASYNCHRONOUS);
    // Exactly 4096 can be expected, since nothing more is sent before the hold is released.
    ASSERT_TRUE(PumpUntil([&] { return callback.totalRead == 4096; }));
    ASSERT_TRUE(server_.WaitUntilHeld(kServerWaitMs));

    // A reference of the test's own keeps the binding alive after OnStopBinding, for the second
    // Abort and for GetBindResult.
    ComPtr<IBinding> binding = callback.binding;
    ASSERT_TRUE(binding);
    EXPECT_EQ(binding->Abort(), S_OK);
    // OnStopBinding came inside Abort; nothing follows it.
    EXPECT_TRUE(callback.stopped);
    EXPECT_EQ(callback.stopResult, E_ABORT);
    // A copy of the events so far, to compare with after the pump.
    const std::vector<std::string> seen = callback.events;
    // Lets the server go on and gives a late notification time to turn up. If the aborted binding
    // still had something queued, the list of events would grow here.
    server_.ReleaseHold();
    PumpNotifications(50);
    EXPECT_EQ(callback.events, seen);
    // The binding has already ended, so a second Abort changes nothing and says so with S_FALSE.
    EXPECT_EQ(binding->Abort(), S_FALSE);
    DWORD result = 0;
    EXPECT_EQ(binding->GetBindResult(nullptr, &result, nullptr, nullptr), S_OK);
    // GetBindResult hands out an unsigned number, which has to be cast to compare with the signed
    // HRESULT.
    EXPECT_EQ(static_cast<HRESULT>(result), E_ABORT);
    // The test's reference is dropped first, so the count below is taken when nothing here holds
    // the binding any more.
    binding.Reset();
    EXPECT_EQ(callback.RefCountForTest(), 0u);

    // Waiting until the server is idle makes sure that it has noticed the closed connection before
    // the hang-ups are counted.
    EXPECT_TRUE(server_.WaitForIdle(kServerWaitMs));
    EXPECT_EQ(server_.ClientHangups(), 1u);
}

TEST_F(UrlMonikerHttpTest, AbortFromInsideTheDataCallback) {
    server_.Serve("/a", Slowly(PatternBytes(30000), 1000));
    RecordingCallback callback;
    // Aborts while the pump is still inside the data callback, so OnStopBinding is called from
    // within it. The pointer is tested because the callback may hold no binding.
    callback.afterData = [](RecordingCallback& self) {
        if (self.binding) self.binding->Abort();
    };
    ASSERT_EQ(StartBind(server_.Url("/a"), &callback), MK_S_ASYNCHRONOUS);
    ASSERT_TRUE(PumpUntilStopped(callback));
    PumpNotifications(50);
    EXPECT_EQ(callback.stopResult, E_ABORT);
    // The body would come in 30 pieces of 1000 bytes, but no data may follow the abort, and stop
    // comes once.
    EXPECT_EQ(callback.events, (std::vector<std::string>{"start", "data", "stop"}));
}

TEST_F(UrlMonikerHttpTest, NothingIsCalledUntilThePumpAndWaitingDataIsCoalesced) {
    const std::vector<uint8_t> body = PatternBytes(16000);
    server_.Serve("/a", Slowly(body, 500));
    RecordingCallback callback;
    ASSERT_EQ(StartBind(server_.Url("/a"), &callback), MK_S_ASYNCHRONOUS);
    // Waits for the server without pumping, so all 32 pieces of 500 bytes are sent before a
    // callback can run. The loop after it gives the worker up to 2000 turns of 5 ms, ten seconds,
    // to queue the end.
    ASSERT_TRUE(server_.WaitForIdle(kServerWaitMs));
    // The transfer is over on the worker; wait for its last notification.
    for (int i = 0; i < 2000 && NotificationQueue::ForCurrentThread()->PendingCount() < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(callback.events.empty());
    // Start, one data notification however many pieces came, stop.
    EXPECT_EQ(NotificationQueue::ForCurrentThread()->PendingCount(), 3u);
    ASSERT_TRUE(PumpUntilStopped(callback));
    // Data that arrives while a notification is waiting joins it, so a host that seldom pumps does
    // not face a long queue.
    EXPECT_EQ(callback.events, (std::vector<std::string>{"start", "data", "stop"}));
    ASSERT_EQ(callback.data.size(), 1u);
    EXPECT_EQ(callback.data[0].flags, BSCF_FIRSTDATANOTIFICATION | BSCF_LASTDATANOTIFICATION);
    EXPECT_EQ(callback.bytes, body);
    // The one notification both begins and ends the data.
    EXPECT_EQ(callback.progress, (std::vector<std::string>{std::to_string(BINDSTATUS_BEGINDOWNLOADDATA) + ":16000/16000",
                                                           std::to_string(BINDSTATUS_ENDDOWNLOADDATA) + ":16000/16000"}));
}

TEST_F(UrlMonikerHttpTest, ThreadThatEndsWithABindingRunningAbortsIt) {
    SlowHttpResponse response = Slowly(PatternBytes(10000));
    // The hold after 1000 bytes keeps the transfer open, so the thread is sure to end with its
    // binding still running.
    response.holdAfter = 1000;
    server_.Serve("/held", response);
    // Outlives the host thread: the thread's end still calls it (there).
    RecordingCallback callback;
    // Both variables are written by the host thread and read after join, which makes the writes
    // visible here. The checks on them stand outside the thread for that reason.
    HRESULT started = E_FAIL;
    BindingProgress progress;
    std::thread host([&] {
        started = StartBind(server_.Url("/held"), &callback);
        // Until the bytes before the hold have reached the worker.
        for (int i = 0; i < 4000 && CurrentBindingProgress().received < 1000; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Taken before the thread ends, since its binding is gone afterwards.
        progress = CurrentBindingProgress();
        // Leaves without pumping or aborting.
    });
    // Join returns after the cleanup of the thread itself has run, so the abort is complete at
    // this point.
    host.join();
    EXPECT_EQ(started, MK_S_ASYNCHRONOUS);
    EXPECT_EQ(progress.bindings, 1u);
    EXPECT_EQ(progress.received, 1000u);
    EXPECT_EQ(progress.expected, 10000u);
    // The start was queued but never pumped, so stop is the only event. A callback has to cope
    // with a stop that had no start before it.
    EXPECT_EQ(callback.events, (std::vector<std::string>{"stop"}));
    EXPECT_EQ(callback.stopResult, E_ABORT);
    EXPECT_EQ(callback.RefCountForTest(), 0u);
    EXPECT_TRUE(server_.WaitForIdle(kServerWaitMs));
    // The worker must close the connection itself, without waiting for the remaining 9000 bytes.
    EXPECT_EQ(server_.ClientHangups(), 1u);
}

TEST_F(UrlMonikerHttpTest, BlockingOpenOverHttp) {
    const std::vector<uint8_t> body = PatternBytes(12345);
    server_.Serve("/a", Slowly(body, 4000));
    ComPtr<IStream> stream;
    ASSERT_EQ(URLOpenBlockingStream(nullptr, Wide(server_.Url("/a")).c_str(), stream.ReleaseAndGetAddressOf(), 0,
                                    nullptr),
              S_OK);
    // One byte more than the body, so a single read shows both that the stream ends there and that
    // nothing extra came.
    std::vector<uint8_t> got(body.size() + 1);
    ULONG read = 0;
    EXPECT_EQ(stream->Read(got.data(), static_cast<ULONG>(got.size()), &read), S_FALSE);
    got.resize(read);
    EXPECT_EQ(got, body);

    ComPtr<IStream> none;
    // The blocking form returns the error that an asynchronous bind would pass to OnStopBinding.
    EXPECT_EQ(URLOpenBlockingStream(nullptr, Wide(server_.Url("/nothing")).c_str(), none.ReleaseAndGetAddressOf(), 0,
                                    nullptr),
              INET_E_OBJECT_NOT_FOUND);
}

TEST_F(UrlMonikerHttpTest, TwoBindingsAtOnceKeepTheirOwnData) {
    server_.Serve("/one", Slowly(PatternBytes(9000), 300));
    std::vector<uint8_t> other = PatternBytes(7000);
    // Changes every byte, so the two bodies differ at each position. Data that reached the wrong
    // binding would fail the comparison, which equal patterns would hide.
    for (uint8_t& byte : other) byte = static_cast<uint8_t>(byte ^ 0x5A);
    server_.Serve("/two", Slowly(other, 300));
    RecordingCallback one, two;
    ASSERT_EQ(StartBind(server_.Url("/one"), &one), MK_S_ASYNCHRONOUS);
    ASSERT_EQ(StartBind(server_.Url("/two"), &two), MK_S_ASYNCHRONOUS);
    // Both bindings count as active before anything is pumped.
    EXPECT_EQ(ActiveBindingCount(), 2u);
    // One pump serves both, and they may finish in either order, so it has to run until both have
    // stopped.
    ASSERT_TRUE(PumpUntil([&] { return one.stopped && two.stopped; }));
    EXPECT_EQ(one.bytes, PatternBytes(9000));
    EXPECT_EQ(two.bytes, other);
}

}  // namespace
}  // namespace platform
}  // namespace vex
