// The display side changes the level of detail under LockOutput while the
// parse thread is still reading: every record chunk must still be applied
// at the history's newest record.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "display/du_trans.h"
#include "display/du_triang.h"
#include "display/virt_history.h"
#include "fixtures/bounded.h"
#include "fixtures/umf_body_fixture.h"
#include "streams/byte_pipe.h"
#include "streams/pipe_bitstream.h"

namespace vex {
namespace {

using fixtures::UMFBody;
using fixtures::UMFPlugHarness;
using fixtures::UMFReadResult;

constexpr int32_t kRecords = 240;
constexpr int32_t kPiece = 13;
constexpr int kDrainSeconds = 5;
constexpr double kTurnSeconds = 30;
constexpr double kJoinSeconds = 60;

UMFBody ThreadBody() {
    writer::UMFBodyOptions o;
    o.recordsPerChunk = 3;
    o.basePosition = 20;
    return fixtures::WriteBody(writer::RefinedSphere(kRecords, 21), o);
}

// One look of the display side: lock, move the level somewhere, unlock.
// True when the look left the mesh below its newest record (the reader's
// next chunk must then move it back up first).
bool MoveLevel(RFIUMFPlug& plug, std::mt19937& rng) {
    DuTrans* unit = plug.LockOutput(true);
    if (!unit) return false;
    VirtHistory* h = unit->triangulation->history();
    int32_t records = h->RecordCount();
    try {
        switch (rng() % 3) {
        case 0: h->SetPosition(static_cast<int32_t>(rng() % (records + 1))); break;
        case 1: h->SetFaceCount(static_cast<int32_t>(rng() % (h->MaxFaceCount() + 1))); break;
        default: unit->SetFaceCount(h->BaseFaceCount()); break;
        }
    } catch (const ErrorX& e) {
        ADD_FAILURE() << "level change: " << fixtures::ErrorText(e);
    }
    bool moved = h->Position() < h->RecordCount();
    plug.UnlockOutput();
    return moved;
}

// The mesh at its newest record, for comparison with an undisturbed read.
UMFReadResult AtNewest(UMFPlugHarness& h) {
    DuTrans* unit = h.plug().LockOutput(true);
    if (unit) {
        VirtHistory* history = unit->triangulation->history();
        history->SetPosition(history->RecordCount());
        h.plug().UnlockOutput();
    }
    return h.Result();
}

TEST(UMFReaderThread, FedRecordsLandAtTheNewestRecordWhileTheLevelMoves) {
    UMFBody body = ThreadBody();
    UMFReadResult expected = fixtures::ReadBlocking(body);
    ASSERT_TRUE(expected.errors.empty());

    // The two sides take turns, a piece and then a look, so that the level
    // is moved between every two pieces whatever the scheduling.
    UMFPlugHarness h;
    std::atomic<int32_t> fed{0}, looked{0};
    std::atomic<bool> done{false};
    std::thread parser([&] {
        size_t total = static_cast<size_t>((body.bits + 7) / 8);
        for (size_t at = 0; at < total; at += kPiece) {
            h.FeedRange(body, at, std::min(total, at + kPiece));
            int32_t piece = ++fed;
            if (!fixtures::WaitUntil(kTurnSeconds, [&] { return looked.load() >= piece; })) break;
        }
        done = true;
    });
    std::mt19937 rng(5);
    int32_t movedBelowNewest = 0;
    while (!done) {
        if (looked.load() >= fed.load()) {
            std::this_thread::yield();
            continue;
        }
        if (MoveLevel(h.plug(), rng)) ++movedBelowNewest;
        ++looked;
    }
    fixtures::JoinWithin(kJoinSeconds, parser);
    UMFReadResult r = AtNewest(h);
    EXPECT_EQ(r, expected) << fixtures::Describe(r) << "\nafter " << looked.load() << " looks";
    // The case this test is for: records arrived while the mesh stood lower.
    EXPECT_GT(movedBelowNewest, 10) << "the level never moved while records arrived";
}

TEST(UMFReaderThread, BlockingReadFromAPipeWhileTheLevelMoves) {
    UMFBody body = ThreadBody();
    UMFReadResult expected = fixtures::ReadBlocking(body);

    UMFPlugHarness h;
    BytePipe pipe(1024);
    // The parser takes whatever has arrived instead of waiting for a full buffer.
    pipe.SetFill(false);
    std::atomic<bool> parsed{false};
    std::thread parser([&] {
        PipeBitStream stream(&pipe, 0);
        stream.Reset(kModeRead);
        RFIFile file;
        try {
            h.plug().Read(stream, file);
        } catch (const ErrorX& e) {
            ADD_FAILURE() << fixtures::ErrorText(e);
        }
        parsed = true;
    });
    std::mt19937 rng(6);
    int32_t movedBelowNewest = 0;
    for (size_t at = 0; at < body.bytes.size(); at += kPiece) {
        int32_t n = static_cast<int32_t>(std::min(body.bytes.size() - at, static_cast<size_t>(kPiece)));
        pipe.Write(body.bytes.data() + at, n, true);
        // Let the parser take the bytes, so that the level moves between its
        // chunks (bounded: a stuck parser fails the comparison, not the run).
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kDrainSeconds);
        while (pipe.Available() > 0 && !parsed && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        if (MoveLevel(h.plug(), rng) && !parsed) ++movedBelowNewest;
    }
    pipe.SetEnd();
    fixtures::JoinWithin(kJoinSeconds, parser);
    UMFReadResult r = AtNewest(h);
    EXPECT_EQ(r, expected) << fixtures::Describe(r);
    EXPECT_GT(movedBelowNewest, 10) << "the level never moved while records arrived";
}

} // namespace
} // namespace vex
