// Joinable thread running one procedure with one argument, and a
// monotonic high-resolution clock.
#pragma once

#include <cstdint>
#include <memory>
#include <thread>

namespace vex {

using ThreadProc = void (*)(void* argument);

class Thread {
public:
    Thread() = default;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    // A thread still running when its Thread object goes away runs on detached.
    ~Thread();

    // Starts procedure(argument) on a new thread; false when none could be made.
    bool Start(ThreadProc procedure, void* argument);
    // Waits for the thread to end; returns at once when none is attached.
    void Join();
    bool running() const { return handle_ != nullptr; }

private:
    std::unique_ptr<std::thread> handle_;
};

// The calling thread's identifier.
uint64_t CurrentThreadId();

class Clock {
public:
    Clock();
    // Seconds since an arbitrary origin; never decreases.
    double Now() const;
    double secondsPerTick() const { return secondsPerTick_; }

private:
    double secondsPerTick_;
};

} // namespace vex
