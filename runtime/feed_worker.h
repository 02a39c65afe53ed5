// A thread that consumes byte slices in order: the producer pushes copies
// and goes on, the worker hands each slice to one step function. Used where
// a demultiplexer feeds several bodies whose decoding costs far more than
// moving their bytes, so that the bodies decode in parallel.
//
// An exception raised by the step ends the work: later slices are dropped
// and the exception is raised again, once, on the producer's thread by the
// next Push or by Finish. Pending bytes are bounded: Push waits while the
// worker is that far behind.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vex {

class FeedWorker {
public:
    using Step = std::function<void(const uint8_t* data, int32_t nBytes)>;

    // Bytes pushed but not yet consumed before Push waits.
    static constexpr size_t kMaxPendingBytes = size_t{8} << 20;

    // Starts the thread; raises std::system_error when none can be made.
    explicit FeedWorker(Step step);
    FeedWorker(const FeedWorker&) = delete;
    FeedWorker& operator=(const FeedWorker&) = delete;
    // Drops what is still pending and joins.
    ~FeedWorker();

    // Queues a copy of the bytes; raises the step's exception if it failed.
    void Push(const uint8_t* data, int32_t nBytes);
    // Waits until every pushed slice is consumed and joins; raises the
    // step's exception if it failed and Push has not raised it already.
    void Finish();

private:
    void Run();
    void Stop(bool drop);
    void RaisePending(std::unique_lock<std::mutex>& guard);

    Step step_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::vector<uint8_t>> slices_;
    size_t pendingBytes_ = 0;
    bool ending_ = false;
    bool dropping_ = false;
    std::exception_ptr error_;
    std::thread thread_;
};

} // namespace vex
