/*
 * Runs a plain procedure on a std::thread and converts steady clock ticks to seconds. Start passes
 * the procedure and argument through a heap record that the new thread takes over and frees.
 */
#include "runtime/thread.h"

#include <chrono>
#include <functional>
#include <system_error>

namespace vex {

namespace {
struct StartRecord {
    ThreadProc procedure;
    void* argument;
};

void Trampoline(StartRecord* record) {
    std::unique_ptr<StartRecord> owned(record);
    owned->procedure(owned->argument);
}

using SteadyTicks = std::chrono::steady_clock;
} // namespace

Thread::~Thread() {
    // Destroying a std::thread that is still joinable would terminate the process.
    if (handle_ && handle_->joinable()) handle_->detach();
}

bool Thread::Start(ThreadProc procedure, void* argument) {
    auto* record = new StartRecord{procedure, argument};
    try {
        handle_ = std::make_unique<std::thread>(Trampoline, record);
    } catch (const std::system_error&) {
        // The thread never began, so Trampoline did not take the record and it is still owned
        // here.
        delete record;
        handle_.reset();
        return false;
    } catch (const std::bad_alloc&) {
        delete record;
        handle_.reset();
        return false;
    }
    return true;
}

void Thread::Join() {
    if (!handle_) return;
    if (handle_->joinable()) handle_->join();
    handle_.reset();
}

uint64_t CurrentThreadId() {
    return static_cast<uint64_t>(std::hash<std::thread::id>{}(std::this_thread::get_id()));
}

Clock::Clock()
    : secondsPerTick_(static_cast<double>(SteadyTicks::period::num) / static_cast<double>(SteadyTicks::period::den)) {}

double Clock::Now() const {
    return static_cast<double>(SteadyTicks::now().time_since_epoch().count()) * secondsPerTick_;
}

} // namespace vex
