// The per-thread notification queue: tasks run only when their thread pumps,
// in the order they were posted, whichever thread posted them.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform/notification_queue.h"

namespace vex {
namespace platform {
namespace {

TEST(NotificationQueue, RunsPostedTasksInOrderOnlyWhenPumped) {
    NotificationQueue queue;
    std::vector<int> ran;
    for (int i = 0; i < 3; ++i) queue.Post([&ran, i] { ran.push_back(i); });
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(queue.PendingCount(), 3u);
    EXPECT_EQ(queue.Pump(0), 3u);
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(queue.Pump(0), 0u);
}

TEST(NotificationQueue, TaskPostedWhilePumpingWaitsForTheNextPump) {
    NotificationQueue queue;
    int runs = 0;
    std::function<void()> again = [&] {
        ++runs;
        queue.Post(again);  // would never end if run in the same pump
    };
    queue.Post(again);
    EXPECT_EQ(queue.Pump(0), 1u);
    EXPECT_EQ(queue.Pump(0), 1u);
    EXPECT_EQ(runs, 2);
    queue.Clear();
    EXPECT_EQ(queue.Pump(0), 0u);
}

TEST(NotificationQueue, NestedPumpKeepsThePostingOrder) {
    NotificationQueue queue;
    std::vector<int> ran;
    queue.Post([&] {
        ran.push_back(0);
        queue.Pump(0);  // runs 1 and 2 here, before the outer pump goes on
    });
    queue.Post([&] { ran.push_back(1); });
    queue.Post([&] { ran.push_back(2); });
    queue.Pump(0);
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
}

TEST(NotificationQueue, PumpWakesForAPostFromAnotherThread) {
    std::shared_ptr<NotificationQueue> queue = NotificationQueue::ForCurrentThread();
    std::thread::id ranOn;
    std::thread poster([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        queue->Post([&] { ranOn = std::this_thread::get_id(); });
    });
    // Waits without a limit: returns only because the post woke it.
    EXPECT_EQ(PumpNotifications(-1), 1u);
    poster.join();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(NotificationQueue, EveryThreadHasItsOwnQueueAndDropsItsTasksAtItsEnd) {
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held;
    std::shared_ptr<NotificationQueue> other;
    std::thread owner([&] {
        other = NotificationQueue::ForCurrentThread();
        EXPECT_EQ(other, NotificationQueue::ForCurrentThread());
        other->Post([held] { ++*held; });
    });
    owner.join();
    held.reset();
    EXPECT_NE(other, NotificationQueue::ForCurrentThread());
    // The thread ended without pumping: its task was dropped, unrun, and let
    // go of what it held, although the queue itself is still referenced.
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(other->PendingCount(), 0u);
}

}  // namespace
}  // namespace platform
}  // namespace vex
