// Downloads through URL monikers: local files, a slow local HTTP server
// serving the scene in small pieces, a new URL while one downloads, failing
// and truncated downloads, browser sites and bind hosts.
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>

#include "component_fixture.h"
#include "fixtures/scene_fixture.h"
#include "fixtures/slow_http_server.h"
#include "fixtures/watchdog.h"
#include "platform/url_moniker.h"
#include "writer/bit_writer.h"
#include "writer/group_writer.h"

namespace vex {
namespace {

using namespace platform;
using component_test::HostOptions;
using component_test::TransformHost;
using fixtures::SlowHttpResponse;
using fixtures::SlowHttpServer;

// The tests give a transform host a URL, pump it until the read has ended, and then look at the
// output mesh and the status counters. Where the content matters, the output is compared as text
// with that of a second host fed the same bytes from memory, so the order in which units arrive
// plays no part. The server is set up to delay, hold, cut or refuse a transfer before the URL is
// put, because putting it may start the request at once. In a browser the start waits until a bind
// host is set.
constexpr double kSeconds = 60;

class DownloadTest : public component_test::WatchedTest {
protected:

    // The output of the scene fed from memory in one piece.
    static std::string LocalOutput(const std::vector<uint8_t>& bytes) {
        // A host of its own keeps the reference output free of state from the host under test.
        TransformHost host;
        host.FeedScene(bytes, 0, false);
        // EXPECT is used because ASSERT returns without a value and so cannot stand in a function
        // that returns a string.
        EXPECT_TRUE(host.RunUntilComplete(kSeconds));
        return component_test::DescribeOutput(host.output());
    }
    // Returns the result of the put itself, which covers only the start. A transfer that fails
    // later shows in Status().downloadResult.
    static HRESULT PutUrl(TransformHost& host, const std::string& url) {
        ComBstr text = ComBstr::Adopt(SysAllocStringUtf8(url));
        return host.t().put_DXTurl(text.Get());
    }

};

// Fills in only the body and piece size. Tests set the delay, hold or cut on the returned copy
// before they hand it to Serve.
SlowHttpResponse Response(const std::vector<uint8_t>& body, size_t pieceSize = 256) {
    SlowHttpResponse response;
    response.body = body;
    response.pieceSize = pieceSize;
    return response;
}

// One group with one mesh, so a host showing this scene has exactly one sub-mesh. The seed goes to
// the mesh, and tests that need two scenes pass different ones.
std::vector<uint8_t> SmallScene(uint64_t seed) {
    using writer::GroupLayout;
    writer::BitWriter w =
        scene_test::SceneFile(scene_test::Group({scene_test::Mesh(10, seed, 4)}, GroupLayout{0, 0, {}}));
    return w.TakeBytes();
}

TEST_F(DownloadTest, ALocalFileGivesTheSameOutputAsTheFedScene) {
    const std::vector<uint8_t> bytes = component_test::MultiObjectSceneBytes();
    // mkstemp writes the chosen name over the six X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char path[] = "/tmp/qf-scene-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
    for (const std::string& url : {std::string(path), "file://" + std::string(path)}) {
        TransformHost host;
        EXPECT_TRUE(SUCCEEDED(PutUrl(host, url))) << url;
        ASSERT_TRUE(host.RunUntilComplete(kSeconds)) << url;
        EXPECT_TRUE(component_test::DescribeOutput(host.output()) == LocalOutput(bytes)) << url;
        EXPECT_EQ(host.Status().downloadResult, S_OK);
        EXPECT_EQ(host.Status().bytesReceived, bytes.size());
    }
    std::remove(path);
}

TEST_F(DownloadTest, ASlowDownloadGrowsTheSceneAndEndsAsTheLocalFile) {
    const std::vector<uint8_t> bytes = component_test::MultiObjectSceneBytes();
    SlowHttpServer server;
    // Small pieces with a pause between them spread the transfer over many pumps. In one burst
    // there might be no execution that sees a partial scene.
    SlowHttpResponse response = Response(bytes, 64);
    response.delayMs = 3;
    server.Serve("/scene.vex", response);
    TransformHost host;
    EXPECT_TRUE(SUCCEEDED(PutUrl(host, server.Url("/scene.vex"))));
    ASSERT_TRUE(host.RunUntilComplete(kSeconds));
    // Each entry is the sub-mesh count of one execution. Equal neighbours are allowed, since an
    // execution may add only faces, but a drop would mean a sub-mesh was lost.
    EXPECT_TRUE(std::is_sorted(host.subMeshTrail.begin(), host.subMeshTrail.end()));
    EXPECT_GT(host.subMeshTrail.size(), 3u);  // executed while the data arrived
    // This rules out a trail in which every execution already saw the finished scene.
    EXPECT_LT(host.subMeshTrail.front(), host.subMeshTrail.back());
    EXPECT_TRUE(component_test::DescribeOutput(host.output()) == LocalOutput(bytes));
    EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(DownloadTest, ANewUrlWhileDownloadingEndsTheOldDownload) {
    const std::vector<uint8_t> first = component_test::MultiObjectSceneBytes();
    const std::vector<uint8_t> second = SmallScene(9);
    SlowHttpServer server;
    SlowHttpResponse slow = Response(first, 32);
    // The server stops halfway and keeps the connection open, so the first download cannot finish
    // before the second URL is put.
    slow.holdAfter = first.size() / 2;
    server.Serve("/first.vex", slow);
    server.Serve("/second.vex", Response(second));

    TransformHost host;
    PutUrl(host, server.Url("/first.vex"));
    ASSERT_TRUE(server.WaitUntilHeld(20000));
    // These rounds let the half that was sent reach the transform, so the URL changes while a
    // scene is being built and not before any data came.
    for (int i = 0; i < 50; ++i) {
        host.t().PumpNotifications(5, nullptr);
        host.ExecuteIfChanged();
    }
    // Either a sub-mesh or a received byte is enough, as how far decoding has come depends on
    // timing.
    EXPECT_GT(host.Summary().subMeshes + host.Status().bytesReceived, 0u);
    EXPECT_TRUE(SUCCEEDED(PutUrl(host, server.Url("/second.vex"))));
    ASSERT_TRUE(host.RunUntilComplete(kSeconds));
    // The hold is released only after the second scene is complete, which shows that its
    // completion does not depend on the old transfer.
    server.ReleaseHold();
    EXPECT_TRUE(component_test::DescribeOutput(host.output()) == LocalOutput(second));
    // Cutting off the first scene in the middle must not count as an error of the second.
    EXPECT_EQ(host.Status().errorCount, 0u);
    // The hangup count is read once the server is idle, since the server may notice the closed
    // connection later than the client closes it.
    EXPECT_TRUE(server.WaitForIdle(20000));
    EXPECT_EQ(server.ClientHangups(), 1u);  // the first transfer was cut off
}

TEST_F(DownloadTest, AFailedDownloadLeavesThePreviousSceneAndReportsItsError) {
    const std::vector<uint8_t> bytes = SmallScene(4);
    SlowHttpServer server;
    server.Serve("/good.vex", Response(bytes));
    SlowHttpResponse missing;
    missing.status = 404;
    server.Serve("/missing.vex", missing);

    TransformHost host;
    PutUrl(host, server.Url("/good.vex"));
    ASSERT_TRUE(host.RunUntilComplete(kSeconds));
    const std::string before = component_test::DescribeOutput(host.output());
    PutUrl(host, server.Url("/missing.vex"));
    // Complete means that the read has ended, not that it succeeded, so this holds for the failed
    // download too.
    ASSERT_TRUE(host.RunUntilComplete(kSeconds));
    EXPECT_TRUE(FAILED(host.Status().downloadResult));
    // Moving the id by hand forces a rebuild. Without it the output could match merely because
    // nothing was executed after the failure.
    host.t().IncrementGenerationId(0);
    host.ExecuteIfChanged();
    EXPECT_TRUE(component_test::DescribeOutput(host.output()) == before);
}

TEST_F(DownloadTest, ATruncatedDownloadShowsWhatArrivedAndEnds) {
    const std::vector<uint8_t> bytes = component_test::MultiObjectSceneBytes();
    SlowHttpServer server;
    SlowHttpResponse cut = Response(bytes, 100);
    // Multiplying first keeps the integer division exact enough: a body of 1000 bytes is cut after
    // 750.
    cut.cutAfter = bytes.size() * 3 / 4;
    server.Serve("/cut.vex", cut);
    TransformHost host;
    PutUrl(host, server.Url("/cut.vex"));
    ASSERT_TRUE(host.RunUntilComplete(kSeconds));
    const QuillframeStatus status = host.Status();
    // The loss may surface as a failed transfer or as a decoding error from the missing end, and
    // either report will do.
    EXPECT_TRUE(FAILED(status.downloadResult) || status.errorCount > 0);
    EXPECT_GT(host.Summary().subMeshes, 0u);
    EXPECT_LT(status.bytesReceived, bytes.size());
}

TEST_F(DownloadTest, UnreachableHostsAndUnknownSchemesEndWithAnError) {
    TransformHost host;
    // A port nobody listens on: the server is stopped before the request.
    std::string url;
    {
        SlowHttpServer server;
        url = server.Url("/scene.vex");
    }
    const HRESULT started = PutUrl(host, url);
    // A refused connection may be reported by the put itself or only later through the status.
    // There is a download to wait for only in the second case.
    if (SUCCEEDED(started)) {
        ASSERT_TRUE(host.RunUntilComplete(kSeconds));
        EXPECT_TRUE(FAILED(host.Status().downloadResult));
    }
    EXPECT_EQ(host.Summary().subMeshes, 0u);
    TransformHost other;
    // An unknown scheme has to fail in the call itself. The separate host shows that no pipe was
    // made for it.
    EXPECT_TRUE(FAILED(PutUrl(other, "gopher://127.0.0.1/scene.vex")));
    EXPECT_FALSE(other.t().pipe);
}

TEST_F(DownloadTest, TheSameUrlTwiceStartsOneDownload) {
    SlowHttpServer server;
    server.Serve("/scene.vex", Response(SmallScene(2)));
    TransformHost host;
    PutUrl(host, server.Url("/scene.vex"));
    // Nothing is pumped between the two puts, so the repeat arrives before the host has handled
    // the first download's notifications.
    PutUrl(host, server.Url("/scene.vex"));
    ASSERT_TRUE(host.RunUntilComplete(kSeconds));
    EXPECT_EQ(server.Requests().size(), 1u);
}

// A bind host that counts its calls and binds through the default one.
class CountingBindHost : public ComObjectRoot, public IBindHost {
public:
    // The default bind host does the real work. Calls are passed on with unchanged arguments and
    // results, so downloads behave as usual and are merely counted.
    CountingBindHost() { CreateDefaultBindHost(inner_.ReleaseAndGetAddressOf()); }
    void* GetInterface(REFIID iid) override { return FindInterface<InterfaceEntry<IBindHost>>(this, iid); }
    HRESULT CreateMoniker(LPOLESTR name, IBindCtx* context, IMoniker** moniker, DWORD reserved) override {
        ++creates;
        return inner_->CreateMoniker(name, context, moniker, reserved);
    }
    HRESULT MonikerBindToStorage(IMoniker* moniker, IBindCtx* context, IBindStatusCallback* callback, REFIID iid,
                                 void** object) override {
        ++binds;
        return inner_->MonikerBindToStorage(moniker, context, callback, iid, object);
    }
    // Passed on without counting, because the tests expect the download to bind to storage.
    HRESULT MonikerBindToObject(IMoniker* moniker, IBindCtx* context, IBindStatusCallback* callback, REFIID iid,
                                void** object) override {
        return inner_->MonikerBindToObject(moniker, context, callback, iid, object);
    }
    int creates = 0;
    int binds = 0;

private:
    ComPtr<IBindHost> inner_;
};

TEST_F(DownloadTest, InABrowserTheDownloadWaitsForTheBindHost) {
    SlowHttpServer server;
    server.Serve("/scene.vex", Response(SmallScene(5)));
    // The options are site, devices and browser, in that order. The browser is what makes the
    // download wait.
    TransformHost host(HostOptions{true, true, true});
    // Putting the URL succeeds although nothing has started. The pending flag is the only sign
    // that a download is owed.
    EXPECT_EQ(PutUrl(host, server.Url("/scene.vex")), S_OK);
    EXPECT_TRUE(host.t().downloadPending);
    EXPECT_FALSE(host.t().download);
    ComPtr<ComObject<CountingBindHost>> bindHost(ComObject<CountingBindHost>::Create(nullptr));
    // Setting the bind host starts the waiting download inside this call, so the counters can be
    // checked before any pumping.
    EXPECT_TRUE(SUCCEEDED(host.t().SetBindHost(bindHost.Get())));
    EXPECT_FALSE(host.t().downloadPending);
    EXPECT_EQ(bindHost->creates, 1);
    EXPECT_EQ(bindHost->binds, 1);
    ASSERT_TRUE(host.RunUntilComplete(kSeconds));
    EXPECT_EQ(host.Summary().subMeshes, 1u);

    // With the bind host already set, a new URL starts through it at once.
    server.Serve("/other.vex", Response(SmallScene(6)));
    EXPECT_TRUE(SUCCEEDED(PutUrl(host, server.Url("/other.vex"))));
    // The count goes from 1 to 2, one moniker for each URL.
    EXPECT_EQ(bindHost->creates, 2);
    ASSERT_TRUE(host.RunUntilComplete(kSeconds));
}

TEST_F(DownloadTest, SettingTheUrlAgainWhileItWaitsStopsTheWait) {
    TransformHost host(HostOptions{true, true, true});
    // Without a bind host no request is made, so no server has to listen at this address.
    PutUrl(host, "http://127.0.0.1:9/scene.vex");
    EXPECT_TRUE(host.t().downloadPending);
    PutUrl(host, "http://127.0.0.1:9/scene.vex");
    EXPECT_FALSE(host.t().downloadPending);  // cleared, and nothing started
    EXPECT_FALSE(host.t().download);
    ComPtr<ComObject<CountingBindHost>> bindHost(ComObject<CountingBindHost>::Create(nullptr));
    EXPECT_EQ(host.t().SetBindHost(bindHost.Get()), S_OK);
    // Zero shows that the wait was dropped and not just postponed until a bind host came.
    EXPECT_EQ(bindHost->creates, 0);
}

}  // namespace
}  // namespace vex
