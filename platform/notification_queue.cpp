#include "platform/notification_queue.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace vex {
namespace platform {

struct NotificationQueue::State {
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<Task> tasks;
};

NotificationQueue::NotificationQueue() : state_(new State) {}

NotificationQueue::~NotificationQueue() = default;

namespace {

// Keeps the thread's queue; at thread end the tasks still queued are dropped
// on this thread, so whatever they hold is released where it was made.
struct ThreadQueueHolder {
    std::shared_ptr<NotificationQueue> queue = std::make_shared<NotificationQueue>();
    ~ThreadQueueHolder() { queue->Clear(); }
};

}  // namespace

std::shared_ptr<NotificationQueue> NotificationQueue::ForCurrentThread() {
    thread_local ThreadQueueHolder holder;
    return holder.queue;
}

void NotificationQueue::Post(Task task) {
    {
        std::lock_guard<std::mutex> guard(state_->mutex);
        state_->tasks.push_back(std::move(task));
    }
    state_->arrived.notify_all();
}

size_t NotificationQueue::Pump(int timeoutMs) {
    size_t due;
    {
        std::unique_lock<std::mutex> lock(state_->mutex);
        auto hasTasks = [this] { return !state_->tasks.empty(); };
        if (timeoutMs < 0) state_->arrived.wait(lock, hasTasks);
        else if (timeoutMs > 0) state_->arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), hasTasks);
        due = state_->tasks.size();
    }
    // One task at a time, run outside the lock: a task may post (that waits
    // for the next pump) or pump again itself, and the order stays that of
    // posting either way.
    size_t run = 0;
    for (; run < due; ++run) {
        Task task;
        {
            std::lock_guard<std::mutex> guard(state_->mutex);
            if (state_->tasks.empty()) break;
            task = std::move(state_->tasks.front());
            state_->tasks.pop_front();
        }
        task();
    }
    return run;
}

size_t NotificationQueue::PendingCount() const {
    std::lock_guard<std::mutex> guard(state_->mutex);
    return state_->tasks.size();
}

void NotificationQueue::Clear() {
    std::deque<Task> dropped;
    {
        std::lock_guard<std::mutex> guard(state_->mutex);
        dropped.swap(state_->tasks);
    }
}

size_t PumpNotifications(int timeoutMs) { return NotificationQueue::ForCurrentThread()->Pump(timeoutMs); }

}  // namespace platform
}  // namespace vex
