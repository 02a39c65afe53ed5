// Notifications that worker threads post to the thread that owns an object,
// delivered when that thread pumps its queue (the role a window's message
// queue plays for asynchronous downloads). Every thread has one queue, made
// when first used; a binding posts to the queue of the thread that started it.
//
// A host that starts downloads pumps regularly on the same thread:
//   while (!done) { PumpNotifications(50); ...execute, draw... }
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace vex {
namespace platform {

class NotificationQueue {
public:
    using Task = std::function<void()>;

    NotificationQueue();
    ~NotificationQueue();
    NotificationQueue(const NotificationQueue&) = delete;
    NotificationQueue& operator=(const NotificationQueue&) = delete;

    // The calling thread's queue (shared: posters keep it alive). When the
    // thread ends, the tasks still queued are dropped without running.
    static std::shared_ptr<NotificationQueue> ForCurrentThread();

    // Any thread: appends a task and wakes a pumping thread.
    void Post(Task task);

    // Owning thread: waits up to `timeoutMs` (0: no wait, negative: until
    // something arrives) for a task, then runs every task queued by then, in
    // order. Returns the number run. Tasks posted while running wait for the
    // next pump, so one pump always ends.
    size_t Pump(int timeoutMs);

    size_t PendingCount() const;

    // Drops every queued task without running it.
    void Clear();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Pumps the calling thread's queue (NotificationQueue::Pump).
size_t PumpNotifications(int timeoutMs);

// Bindings started on the calling thread that have not delivered their
// OnStopBinding yet (also counts synchronous ones while they run).
size_t ActiveBindingCount();

// Bytes received and announced (0 when unknown) summed over the calling
// thread's active bindings: enough for a host to show download progress.
struct BindingProgress {
    uint64_t received = 0;
    uint64_t expected = 0;
    size_t bindings = 0;
};
BindingProgress CurrentBindingProgress();

}  // namespace platform
}  // namespace vex
