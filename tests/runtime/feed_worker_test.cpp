// The feed worker: slices consumed in order on another thread, a step's
// failure raised once on the producer's side, and nothing after it consumed.
#include "runtime/feed_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

std::string Text(const uint8_t* data, int32_t n) { return std::string(reinterpret_cast<const char*>(data), n); }

void PushText(vex::FeedWorker& worker, const std::string& text) {
    worker.Push(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()));
}

TEST(FeedWorker, ConsumesEverySliceInOrderOffTheProducersThread) {
    std::string seen;
    std::thread::id producer = std::this_thread::get_id();
    std::atomic<bool> onOtherThread{true};
    vex::FeedWorker worker([&](const uint8_t* data, int32_t n) {
        if (std::this_thread::get_id() == producer) onOtherThread = false;
        seen += Text(data, n);
    });
    for (int i = 0; i < 1000; ++i) PushText(worker, std::to_string(i) + ",");
    PushText(worker, "");
    worker.Finish();
    std::string expected;
    for (int i = 0; i < 1000; ++i) expected += std::to_string(i) + ",";
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(onOtherThread);
}

TEST(FeedWorker, FailureIsRaisedOnceAndLaterSlicesAreDropped) {
    std::string seen;
    vex::FeedWorker worker([&](const uint8_t* data, int32_t n) {
        std::string slice = Text(data, n);
        if (slice == "bad") throw std::runtime_error("step failed");
        seen += slice;
    });
    PushText(worker, "a");
    PushText(worker, "bad");
    // Each later slice may be queued before the failure is known, or raise it.
    int raised = 0;
    for (const char* slice : {"b", "c", "c", "c"}) {
        try {
            PushText(worker, slice);
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "step failed");
            ++raised;
        }
    }
    try {
        worker.Finish();
    } catch (const std::runtime_error&) {
        ++raised;
    }
    EXPECT_EQ(raised, 1);
    EXPECT_EQ(seen, "a");
}

TEST(FeedWorker, BoundsPendingBytesAndDropsThemWhenDestroyed) {
    std::atomic<bool> release{false};
    std::atomic<int> consumed{0};
    std::atomic<bool> pushedAll{false};
    std::thread producer;
    {
        vex::FeedWorker worker([&](const uint8_t*, int32_t) {
            while (!release) std::this_thread::yield();
            ++consumed;
        });
        std::string big(vex::FeedWorker::kMaxPendingBytes / 2, 'x');
        producer = std::thread([&] {
            for (int i = 0; i < 4; ++i) PushText(worker, big);
            pushedAll = true;
        });
        // The worker holds one slice; the producer fits two more and waits.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(pushedAll);
        release = true;
        producer.join();
        EXPECT_TRUE(pushedAll);
    }
    EXPECT_GE(consumed, 1);
    EXPECT_LE(consumed, 4);
}

} // namespace
