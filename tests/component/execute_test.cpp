// Executions of the transform over a scene fed from memory (as a download
// delivers it, without a moniker): rebuilding only when the generation id
// moved, a growing scene while the parse thread decodes (StartParse), the
// scene box and its scaling, the level of detail once complete, and the
// data handler's and callback's edge cases. A watchdog (Watchdog) bounds
// every wait.
#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

#include "component/download_callback.h"
#include "component_fixture.h"
#include "display/du_trans_coll.h"
#include "fixtures/bounded.h"
#include "fixtures/scene_fixture.h"
#include "fixtures/watchdog.h"
#include "platform/com_stream.h"
#include "scene/hist_file.h"
#include "writer/bit_writer.h"
#include "writer/group_writer.h"

namespace vex {
namespace {

using namespace platform;
using component_test::HostOptions;
using component_test::OutputSummary;
using component_test::TransformHost;

// Scene bytes go in through OnData, in one piece or in many, are decoded into units while the test
// executes, and come out in a mesh builder that the tests summarise or describe as text. An
// execution rebuilds the output only if the generation id moved, so tests change a property or the
// id to force one. The end of the data has to be announced separately, since RunUntilComplete
// waits for the read to end. The last tests call the download callback directly, with a stream
// they control.
constexpr double kSeconds = 60;

// Adds nothing to the watched fixture; it gives these tests a suite name of their own.
class ExecuteTest : public component_test::WatchedTest {};

// Equal neighbours pass: 2, 2, 5 is accepted and 2, 5, 4 is not. An empty trail passes too, so a
// caller must check separately that enough executions took place.
bool NeverDecreases(const std::vector<uint32_t>& trail) { return std::is_sorted(trail.begin(), trail.end()); }

TEST_F(ExecuteTest, WithNoUnitTheOutputIsEmptiedAndAnUnchangedIdTouchesNothing) {
    TransformHost host;
    const D3DVECTOR p[] = {{0, 0, 0}};
    const DWORD none[] = {0};
    // One vertex and a face list that ends at once serve as a marker. The transform did not make
    // it, so whether it is still there shows whether an execution touched the output.
    host.output()->AddFaces(1, p, 0, nullptr, none, nullptr);
    ASSERT_TRUE(host.ExecuteIfChanged());
    EXPECT_EQ(host.output()->GetVertexCount(), 0u);
    host.output()->AddFaces(1, p, 0, nullptr, none, nullptr);
    // Execute is called directly because ExecuteIfChanged would skip the call. This tests the
    // transform's own check of the id.
    EXPECT_EQ(host.t().Execute(nullptr, nullptr, nullptr), S_OK);  // the id did not move
    EXPECT_EQ(host.output()->GetVertexCount(), 1u);
}

TEST_F(ExecuteTest, ExecutingBeforeSetupIsRefused) {
    // Created without a host, so nothing has set it up with devices. The ComPtr keeps it alive for
    // the call.
    component_test::Transform* t = component_test::Transform::Create(nullptr);
    ComPtr<component_test::Transform> held(t);
    EXPECT_EQ(t->Execute(nullptr, nullptr, nullptr), DXTERR_UNINITIALIZED);
}

TEST_F(ExecuteTest, AFedSceneGrowsAndEndsAsTheSameSceneFedAtOnce) {
    const std::vector<uint8_t> bytes = component_test::MultiObjectSceneBytes();
    TransformHost whole;
    whole.FeedScene(bytes, 0, false);
    ASSERT_TRUE(whole.RunUntilComplete(kSeconds));
    const std::string expected = component_test::DescribeOutput(whole.output());
    EXPECT_EQ(whole.Summary().subMeshes, 5u);

    TransformHost sliced;
    // Pieces end at offsets 7, 14, 21 and so on, so decoding must be able to pause and resume at
    // places that have nothing to do with the scene's structure.
    sliced.FeedScene(bytes, 7, true);
    ASSERT_TRUE(sliced.RunUntilComplete(kSeconds));
    EXPECT_TRUE(NeverDecreases(sliced.subMeshTrail));
    // With only one or two executions, the check that the trail never decreases would say little.
    EXPECT_GT(sliced.faceTrail.size(), 2u);
    EXPECT_TRUE(component_test::DescribeOutput(sliced.output()) == expected);
    const QuillframeStatus status = sliced.Status();
    EXPECT_EQ(status.errorCount, 0u) << status.firstError;
    EXPECT_EQ(status.units, 5u);
    EXPECT_EQ(status.bytesReceived, bytes.size());
}

TEST_F(ExecuteTest, AFileWithABoxIsScaledByItOnceAFrameKnowsIt) {
    TransformHost host;
    const std::vector<uint8_t> bytes = component_test::MultiObjectSceneBytes();
    DownloadCallback* callback = host.BeginMemoryDownload();
    int framesWithBox = 0;
    // The bytes are fed by hand and not through FeedScene because the bounds have to be examined
    // after each execution.
    for (size_t at = 0; at < bytes.size(); at += 16) {
        // The last piece may be shorter: 100 bytes give six pieces of 16 and one of 4.
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(16, bytes.size() - at));
        host.t().OnData(callback, bytes.data() + at, n);
        host.ExecuteIfChanged();
        // How much has been decoded by now depends on timing, so a frame without a known box is no
        // failure.
        if (!host.t().boundsKnown) continue;
        // Once known, the box is the file's (-1, -2, -3) .. (1, 2, 3) and stays.
        ++framesWithBox;
        EXPECT_EQ(host.t().sceneBounds.minimum.y, -2.0f);
        EXPECT_EQ(host.t().sceneBounds.maximum.z, 3.0f);
    }
    // OnData only delivers bytes. Without this call the read would not end and the wait below
    // would time out.
    host.t().OnDownloadStopped(callback, S_OK);
    ASSERT_TRUE(host.RunUntilComplete(kSeconds));
    EXPECT_TRUE(host.t().boundsKnown);
    (void)framesWithBox;  // the multiplexed top group may finish the box only at the end
    EXPECT_EQ(host.t().sceneBounds.minimum.y, -2.0f);
    // Factor 2 / 6 around the origin: the output stays in a third of x.
    const OutputSummary s = host.Summary();
    // The 6 is the box's extent in z, 3 - (-3), the largest of 2, 4 and 6. A position at x = 1
    // becomes 1 * 2 / 6 = 0.333, and the small margin allows for rounding.
    EXPECT_GE(s.box.minimum.x, -1.0f / 3 - 1e-6f);
    EXPECT_LE(s.box.maximum.x, 1.0f / 3 + 1e-6f);
}

TEST_F(ExecuteTest, AFileWithoutABoxIsScaledByItsUnitsIntoTheCube) {
    using writer::GroupLayout;
    // Two meshes and no box in the file, so the bounds can come only from the units.
    writer::BitWriter w = scene_test::SceneFile(
        scene_test::Group({scene_test::Mesh(20, 7, 4), scene_test::Mesh(10, 8, 2)}, GroupLayout{0, 0, {}}));
    TransformHost host;
    host.FeedScene(w.TakeBytes(), 32, true);
    ASSERT_TRUE(host.RunUntilComplete(kSeconds));
    EXPECT_TRUE(host.t().boundsKnown);
    const OutputSummary s = host.Summary();
    const float extent = std::max({s.box.maximum.x - s.box.minimum.x, s.box.maximum.y - s.box.minimum.y,
                                   s.box.maximum.z - s.box.minimum.z});
    // The cube runs from -1 to 1, so its side is 2. Only the largest extent reaches it, since one
    // factor serves all three axes and keeps the proportions.
    EXPECT_NEAR(extent, 2.0f, 1e-4f);  // the largest extent fills the cube exactly
    // Without autoscale the positions are the file's own.
    host.t().put_DXTAutoScale(VARIANT_FALSE);
    host.ExecuteIfChanged();
    const OutputSummary raw = host.Summary();
    // Exact equality is right here, because unscaled positions go through no arithmetic that could
    // round them.
    EXPECT_EQ(raw.box.minimum.x, host.t().sceneBounds.minimum.x);
    EXPECT_EQ(raw.box.maximum.y, host.t().sceneBounds.maximum.y);
}

TEST_F(ExecuteTest, OnceCompleteTheQualityChoosesTheLevelOfDetail) {
    TransformHost host;
    host.FeedScene(component_test::MultiObjectSceneBytes(), 0, false);
    ASSERT_TRUE(host.RunUntilComplete(kSeconds));
    DuTransColl& units = host.t().units;
    const int64_t base = units.BaseFaceTotal();
    const int64_t max = units.MaxFaceTotal();
    // The strict comparisons below need room between the coarsest and the finest level.
    ASSERT_LT(base, max);
    EXPECT_EQ(host.t().baseFaceTotal, base);
    EXPECT_EQ(host.t().maxFaceTotal, max);
    // The budget trunc((max - base) * q + base), clamped by the units.
    std::vector<uint32_t> shown;
    // With a base of 100 and a maximum of 300, 0.5 gives trunc(200 * 0.5 + 100) = 200. A quality
    // of 2.5 gives 600, held to 300, and -1 gives -100, held to 100.
    for (float q : {0.0f, 0.5f, 1.0f, 2.5f, -1.0f}) {
        host.t().put_DXTquality(q);
        // Each new quality must move the generation id, or the output would keep the faces of the
        // previous one.
        ASSERT_TRUE(host.ExecuteIfChanged());
        shown.push_back(host.Summary().faces);
    }
    EXPECT_LT(shown[0], shown[1]);
    EXPECT_LT(shown[1], shown[2]);
    EXPECT_EQ(shown[0], static_cast<uint32_t>(base));
    // A history moves by whole records: about the middle.
    EXPECT_NEAR(shown[1], std::trunc((max - base) * 0.5 + base), 4);
    EXPECT_EQ(shown[3], shown[2]);  // clamped to the maximum
    EXPECT_EQ(shown[4], shown[0]);  // clamped to the base
}

// A host that only wants the finished scene waits for the status to say the
// read has ended, then executes: that one execution shows the whole scene.
TEST_F(ExecuteTest, TheStatusSaysWhenTheReadHasEndedAndTheNextExecutionShowsTheWholeScene) {
    const std::vector<uint8_t> bytes = component_test::MultiObjectSceneBytes();
    TransformHost whole;
    whole.FeedScene(bytes, 0, false);
    ASSERT_TRUE(whole.RunUntilComplete(kSeconds));

    TransformHost host;
    EXPECT_TRUE(host.Status().readEnded);  // no file is being read
    DownloadCallback* callback = host.BeginMemoryDownload();
    const uint32_t half = static_cast<uint32_t>(bytes.size() / 2);
    host.t().OnData(callback, bytes.data(), half);
    ASSERT_TRUE(host.ExecuteIfChanged());
    EXPECT_FALSE(host.Status().readEnded);  // the parse thread waits for the rest
    host.t().OnData(callback, bytes.data() + half, static_cast<uint32_t>(bytes.size()) - half);
    host.t().OnDownloadStopped(callback, S_OK);
    ASSERT_TRUE(fixtures::WaitUntil(kSeconds, [&] { return host.Status().readEnded != 0; }));
    EXPECT_FALSE(host.Status().sceneComplete);  // not shown yet
    ASSERT_TRUE(host.ExecuteIfChanged());
    EXPECT_TRUE(host.Status().sceneComplete);
    EXPECT_TRUE(host.Status().readEnded);
    EXPECT_TRUE(component_test::DescribeOutput(host.output()) == component_test::DescribeOutput(whole.output()));
}

TEST_F(ExecuteTest, ATruncatedSceneShowsWhatWasDecodedAndEnds) {
    const std::vector<uint8_t> bytes = component_test::MultiObjectSceneBytes();
    TransformHost host;
    // A scene of 900 bytes is cut to 600. FeedScene still ends the data after the cut, so the
    // decoder meets the end in the middle of the scene.
    host.FeedScene(std::vector<uint8_t>(bytes.begin(), bytes.begin() + bytes.size() * 2 / 3), 50, true);
    ASSERT_TRUE(host.RunUntilComplete(kSeconds));
    EXPECT_GT(host.Summary().subMeshes, 0u);
    EXPECT_GT(host.Status().errorCount, 0u);
}

TEST_F(ExecuteTest, BytesThatAreNoSceneEndWithAnErrorAndNoUnit) {
    TransformHost host;
    host.FeedScene(std::vector<uint8_t>(300, 0x5A), 40, true);
    // Input that cannot be decoded must still come to an end and not leave the host waiting.
    ASSERT_TRUE(host.RunUntilComplete(kSeconds));
    const QuillframeStatus status = host.Status();
    EXPECT_EQ(status.units, 0u);
    EXPECT_GT(status.errorCount, 0u);
    // The conversion to a string makes this compare the text and not two pointers.
    EXPECT_NE(std::string(status.firstError), "");
}

TEST_F(ExecuteTest, ANewDownloadKeepsTheOldSceneUntilItsFirstDataAndIgnoresTheOldCallback) {
    TransformHost host;
    host.FeedScene(component_test::MultiObjectSceneBytes(), 0, false);
    ASSERT_TRUE(host.RunUntilComplete(kSeconds));
    const std::string old = component_test::DescribeOutput(host.output());

    DownloadCallback* first = host.BeginMemoryDownload();
    // The transform lets go of this callback when the next download begins, but the test still
    // passes it to OnData afterwards, so it holds a reference of its own.
    ComPtr<DownloadCallback> keepFirst(first);
    // Before any data: the old scene, and no bump from a missing pipe.
    host.t().IncrementGenerationId(0);
    ASSERT_TRUE(host.ExecuteIfChanged());
    EXPECT_EQ(component_test::DescribeOutput(host.output()), old);
    // The id was moved once and used up by the execution above. A new download without a pipe must
    // not move it again.
    EXPECT_FALSE(host.ExecuteIfChanged());

    DownloadCallback* second = host.BeginMemoryDownload();
    const std::vector<uint8_t> garbage(64, 0x11);
    host.t().OnData(first, garbage.data(), static_cast<uint32_t>(garbage.size()));  // let go of: ignored
    // Accepted bytes would have created a pipe, so its absence shows that the old callback's data
    // was dropped.
    EXPECT_FALSE(host.t().pipe);
    using writer::GroupLayout;
    writer::BitWriter w = scene_test::SceneFile(scene_test::Group({scene_test::Mesh(8, 3, 4)}, GroupLayout{0, 0, {}}));
    const std::vector<uint8_t> small = w.TakeBytes();
    host.t().OnData(second, small.data(), static_cast<uint32_t>(small.size()));
    host.t().OnDownloadStopped(second, S_OK);
    ASSERT_TRUE(host.RunUntilComplete(kSeconds));
    // One sub-mesh instead of the five from before: the first data of the new download replaced
    // the old scene.
    EXPECT_EQ(host.Summary().subMeshes, 1u);
    EXPECT_EQ(host.Status().errorCount, 0u);
}

// ---- The callback's own rules

// A stream over bytes that arrive as the test says.
class TestStream : public ComObjectRoot, public IStream {
public:
    void* GetInterface(REFIID iid) override {
        // ISequentialStream is reached through IStream, its base, so both ids lead to the same
        // object.
        return FindInterface<InterfaceEntry<IStream>, InterfaceEntry<ISequentialStream, IStream>>(this, iid);
    }
    HRESULT Read(void* out, ULONG size, ULONG* read) override {
        ++reads;
        // The position never passes the end, so the subtraction cannot wrap. At the end a read
        // gives 0 bytes and still returns S_OK, and it is counted like the others.
        const ULONG n = std::min<ULONG>(size, static_cast<ULONG>(bytes.size() - at));
        std::memcpy(out, bytes.data() + at, n);
        at += n;
        if (read) *read = n;
        return S_OK;
    }
    HRESULT Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
    std::vector<uint8_t> bytes;
    size_t at = 0;
    int reads = 0;
};

TEST_F(ExecuteTest, DataNotificationsReadWhatTheCumulativeSizeAddsAndNothingElse) {
    TransformHost host;
    const std::vector<uint8_t> bytes = component_test::MultiObjectSceneBytes();
    DownloadCallback* callback = host.BeginMemoryDownload();
    ComPtr<ComObject<TestStream>> stream(ComObject<TestStream>::Create(nullptr));
    stream->bytes = bytes;
    STGMEDIUM medium{};
    medium.tymed = TYMED_ISTREAM;
    medium.pstm = stream.Get();
    // Rounds down, so for 1001 bytes the first notification covers 500 and the last must add 501.
    const DWORD half = static_cast<DWORD>(bytes.size() / 2);
    // The size passed is the total so far, not the size of this piece. The callback has to
    // subtract what it has already read.
    EXPECT_EQ(callback->OnDataAvailable(BSCF_FIRSTDATANOTIFICATION, half, nullptr, &medium), S_OK);
    EXPECT_EQ(callback->totalRead, half);
    EXPECT_EQ(callback->OnDataAvailable(BSCF_INTERMEDIATEDATANOTIFICATION, half, nullptr, &medium), S_OK);
    EXPECT_EQ(stream->reads, 1);  // the same size again reads nothing
    EXPECT_EQ(callback->OnDataAvailable(BSCF_LASTDATANOTIFICATION, static_cast<DWORD>(bytes.size()), nullptr, &medium),
              S_OK);
    EXPECT_EQ(callback->totalRead, bytes.size());
    EXPECT_FALSE(callback->stream);  // let go of after the last data
    callback->OnStopBinding(S_OK, nullptr);
    ASSERT_TRUE(host.RunUntilComplete(kSeconds));
    EXPECT_EQ(host.Summary().subMeshes, 5u);
}

TEST_F(ExecuteTest, BindInfoAndPriority) {
    // The callback stands alone here, with no transform behind it, so these answers must not
    // depend on one.
    ComPtr<DownloadCallback> callback(ComObject<DownloadCallback>::Create(nullptr));
    BINDINFO info;
    // Filling the struct with a pattern shows which fields the callback really writes. The size is
    // set after the fill, which would otherwise overwrite it.
    std::memset(&info, 0x7F, sizeof info);
    info.cbSize = sizeof info;
    DWORD flags = 0;
    EXPECT_EQ(callback->GetBindInfo(&flags, &info), S_OK);
    EXPECT_EQ(flags, 0x33u);
    EXPECT_EQ(info.cbSize, sizeof info);
    EXPECT_EQ(info.dwBindVerb, BINDVERB_GET);
    EXPECT_EQ(info.szExtraInfo, nullptr);
    EXPECT_EQ(callback->GetBindInfo(nullptr, &info), E_INVALIDARG);
    EXPECT_EQ(callback->GetBindInfo(&flags, nullptr), E_INVALIDARG);
    // The struct's size comes from the caller, and a size of zero is refused like a null pointer.
    info.cbSize = 0;
    EXPECT_EQ(callback->GetBindInfo(&flags, &info), E_INVALIDARG);
    // Starts at a value other than the expected one, so the 0 below must have been written by the
    // call.
    LONG priority = 5;
    EXPECT_EQ(callback->GetPriority(&priority), S_OK);
    EXPECT_EQ(priority, 0);
    // Unlike GetBindInfo, a null pointer is accepted here.
    EXPECT_EQ(callback->GetPriority(nullptr), S_OK);
    ComPtr<IUnknown> none;
    // The callback reads from a stream but does not offer itself as one.
    EXPECT_EQ(callback->QueryInterface(IID_IStream, reinterpret_cast<void**>(none.ReleaseAndGetAddressOf())),
              E_NOINTERFACE);
}

}  // namespace
}  // namespace vex
