#include "runtime/feed_worker.h"

#include <cassert>
#include <utility>

namespace vex {

FeedWorker::FeedWorker(Step step) : step_(std::move(step)) { thread_ = std::thread([this] { Run(); }); }

FeedWorker::~FeedWorker() { Stop(true); }

void FeedWorker::Push(const uint8_t* data, int32_t nBytes) {
    assert(nBytes >= 0);
    std::unique_lock<std::mutex> guard(mutex_);
    assert(!ending_);
    changed_.wait(guard, [this] { return pendingBytes_ < kMaxPendingBytes || error_ || dropping_; });
    RaisePending(guard);
    if (dropping_ || nBytes <= 0) return;
    slices_.emplace_back(data, data + nBytes);
    pendingBytes_ += static_cast<size_t>(nBytes);
    changed_.notify_all();
}

void FeedWorker::Finish() {
    Stop(false);
    std::unique_lock<std::mutex> guard(mutex_);
    RaisePending(guard);
}

void FeedWorker::RaisePending(std::unique_lock<std::mutex>& guard) {
    assert(guard.owns_lock());
    (void)guard;
    if (!error_) return;
    std::exception_ptr error = std::move(error_);
    error_ = nullptr;
    // Everything after a failure is dropped, as a failed read drops the
    // rest of its body.
    dropping_ = true;
    std::rethrow_exception(error);
}

void FeedWorker::Stop(bool drop) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        ending_ = true;
        if (drop) dropping_ = true;
        changed_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
}

void FeedWorker::Run() {
    std::unique_lock<std::mutex> guard(mutex_);
    for (;;) {
        changed_.wait(guard, [this] { return !slices_.empty() || ending_; });
        if (slices_.empty() || dropping_) return;
        std::vector<uint8_t> slice = std::move(slices_.front());
        slices_.pop_front();
        guard.unlock();
        std::exception_ptr error;
        try {
            step_(slice.data(), static_cast<int32_t>(slice.size()));
        } catch (...) {
            error = std::current_exception();
        }
        guard.lock();
        pendingBytes_ -= slice.size();
        changed_.notify_all();
        if (error) {
            error_ = error;
            slices_.clear();
            pendingBytes_ = 0;
            return;
        }
    }
}

} // namespace vex
