/*
 * Checks the runtime's events, threads, section lock and clock, and the box and vector arithmetic.
 * The blocking tests share one pattern: a BlockingCall runs the wait elsewhere, WaitUntilBlocked
 * must succeed before the flag is looked at, then the test releases the wait and joins before its
 * last check. Values written by a second thread are atomic. The geometry tests use a single thread
 * and compare with numbers worked by hand.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "fixtures/bounded.h"
#include "runtime/event.h"
#include "runtime/geometry.h"
#include "runtime/thread.h"

namespace vex {
namespace {

constexpr double kBoundSeconds = 30;

TEST(EventThread, NewEventIsSignalledAndResetBlocksUntilSet) {
    Event event;
    EXPECT_TRUE(event.signalled());
    event.Wait();  // returns at once
    event.Reset();
    EXPECT_FALSE(event.signalled());
    // Set after Wait returns, so a false value while the waiter is blocked shows that the wait has
    // not been passed.
    std::atomic<bool> woke{false};
    fixtures::BlockingCall waiter([&] {
        event.Wait();
        woke = true;
    });
    ASSERT_TRUE(waiter.WaitUntilBlocked()) << "Wait returned on a reset event";
    EXPECT_FALSE(woke.load());
    event.Set();
    waiter.Join();
    EXPECT_TRUE(woke.load());
}

TEST(EventThread, AutoEventReleasesOneWaitPerSet) {
    AutoEvent event;
    event.Set();
    event.Wait();  // consumes the Set
    std::atomic<bool> woke{false};
    fixtures::BlockingCall waiter([&] {
        event.Wait();
        woke = true;
    });
    ASSERT_TRUE(waiter.WaitUntilBlocked()) << "a consumed Set released a second wait";
    EXPECT_FALSE(woke.load());
    event.Set();
    waiter.Join();
    EXPECT_TRUE(woke.load());
}

void Increment(void* argument) { ++*static_cast<std::atomic<int>*>(argument); }

TEST(ThreadRun, StartJoinAndRepeatedJoin) {
    Thread idle;
    idle.Join();  // never started: returns at once
    idle.Join();

    std::atomic<int> counter{0};
    Thread t;
    ASSERT_TRUE(t.Start(Increment, &counter));
    t.Join();
    EXPECT_EQ(counter.load(), 1);
    EXPECT_FALSE(t.running());
    t.Join();
    ASSERT_TRUE(t.Start(Increment, &counter));  // idle again after Join
    t.Join();
    EXPECT_EQ(counter.load(), 2);
}

TEST(ThreadRun, CriticalSectionIsReentrantAndExcludesOtherThreads) {
    CriticalSection section;
    // The owner enters again without waiting (a hang ends the program).
    fixtures::WithinSeconds(kBoundSeconds, [&] {
        CritGuard outer(section);
        CritGuard inner(section);
    });
    // Holding the guards in optionals lets reset leave the section one entry at a time, while the
    // test goes on in the same scope.
    std::optional<CritGuard> outer(std::in_place, section);
    std::optional<CritGuard> inner(std::in_place, section);
    std::atomic<bool> entered{false};
    fixtures::BlockingCall other([&] {
        CritGuard guard(section);
        entered = true;
    });
    ASSERT_TRUE(other.WaitUntilBlocked()) << "another thread entered a held section";
    // Leaving once still holds the section.
    inner.reset();
    ASSERT_TRUE(other.WaitUntilBlocked()) << "the section was free after one of two entries was left";
    EXPECT_FALSE(entered.load());
    outer.reset();
    other.Join();
    EXPECT_TRUE(entered.load());
}

TEST(Clock, NeverDecreases) {
    Clock clock;
    double previous = clock.Now();
    // Two equal readings pass, since the loop may run faster than the clock ticks; a step back
    // fails.
    for (int i = 0; i < 1000; ++i) {
        double now = clock.Now();
        EXPECT_GE(now, previous);
        previous = now;
    }
    EXPECT_GT(clock.secondsPerTick(), 0.0);
}

TEST(Geometry, VectorOperations) {
    auto expectNear = [](const Vector3& v, float x, float y, float z) {
        EXPECT_FLOAT_EQ(v.x, x);
        EXPECT_FLOAT_EQ(v.y, y);
        EXPECT_FLOAT_EQ(v.z, z);
    };
    expectNear(Normalize(Set(0, 0, 0), 1.0), 0, 0, 0);
    // The second argument is the wanted length. (3, 0, 4) has length 5, so length 1 gives (0.6, 0,
    // 0.8) and length 4 gives (1.2, 0, 1.6). The zero vector above has no direction and stays
    // zero.
    expectNear(Normalize(Set(3, 0, 4), 1.0), 0.6f, 0, 0.8f);
    expectNear(Normalize(Set(3, 0, 4), 4.0), 1.2f, 0, 1.6f);
    // The winding sets the sign: (1, 0, 0) x (0, 1, 0) is (0, 0, 1), and swapping the last two
    // corners turns it round.
    expectNear(TriangleNormal(Set(0, 0, 0), Set(1, 0, 0), Set(0, 1, 0)), 0, 0, 1);
    expectNear(TriangleNormal(Set(0, 0, 0), Set(0, 1, 0), Set(1, 0, 0)), 0, 0, -1);
    expectNear(Cross(Set(0, 1, 0), Set(0, 0, 1)), 1, 0, 0);
    EXPECT_DOUBLE_EQ(Length(Set(3, 0, 4)), 5.0);
    EXPECT_FLOAT_EQ(MaxComponent(Set(-1, 5, 2)), 5.0f);
    Quaternion q = QuaternionIdentity();
    EXPECT_EQ(q.w, 1.0f);
    EXPECT_EQ(q.x + q.y + q.z, 0.0f);
}

TEST(Geometry, BoxAccumulation) {
    Box empty;
    // An empty box is inside out, with its minimum at the largest float and its maximum at the
    // most negative, so the first point replaces both.
    EXPECT_EQ(empty.minimum.x, 3.4028235e38f);
    EXPECT_EQ(empty.maximum.z, -3.4028235e38f);
    Box b;
    MinInto(b.minimum, Set(1, 2, 3));
    EXPECT_EQ(b.minimum.x, 1.0f);
    EXPECT_EQ(b.minimum.z, 3.0f);
    Box points;
    Accumulate(points, Set(1, -2, 3));
    Accumulate(points, Set(-1, 4, 0));
    Box u;
    // Bounds are taken per component: (1, -2, 3) and (-1, 4, 0) give minimum (-1, -2, 0) and
    // maximum (1, 4, 3).
    Accumulate(u, points);
    Accumulate(u, Box{});  // union with the empty box changes nothing
    EXPECT_EQ(u.minimum.x, -1.0f);
    EXPECT_EQ(u.minimum.y, -2.0f);
    EXPECT_EQ(u.maximum.y, 4.0f);
    EXPECT_EQ(u.maximum.z, 3.0f);
}

}  // namespace
}  // namespace vex
