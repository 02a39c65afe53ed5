// Event: a manual-reset event created signalled, whose last Set/Reset is
// mirrored in a flag readable without waiting (a hint only). Critical
// sections are entered through scoped guards.
#pragma once

#include <atomic>

#include "platform/kernel_event.h"

namespace vex {

class Event {
public:
    Event() : signalled_(true), handle_(platform::KernelEvent::ResetMode::Manual, true) {}
    // Release/acquire on the flag: a reader that sees it set also sees
    // everything the setting thread wrote before Set.
    void Set() { signalled_.store(true, std::memory_order_release); handle_.Set(); }
    void Reset() { signalled_.store(false, std::memory_order_relaxed); handle_.Reset(); }
    void Wait() { handle_.Wait(); }
    bool signalled() const { return signalled_.load(std::memory_order_acquire); }

private:
    std::atomic<bool> signalled_;
    platform::KernelEvent handle_;
};

// Auto-reset event, initially not signalled: one Wait consumes one Set.
class AutoEvent {
public:
    AutoEvent() : handle_(platform::KernelEvent::ResetMode::Auto, false) {}
    void Set() { handle_.Set(); }
    void Reset() { handle_.Reset(); }
    void Wait() { handle_.Wait(); }

private:
    platform::KernelEvent handle_;
};

using CriticalSection = platform::CriticalSection;

// Enters a critical section for the guard's lifetime.
class CritGuard {
public:
    explicit CritGuard(CriticalSection& section) : section_(section) { section_.Enter(); }
    CritGuard(const CritGuard&) = delete;
    CritGuard& operator=(const CritGuard&) = delete;
    ~CritGuard() { section_.Leave(); }

private:
    CriticalSection& section_;
};

} // namespace vex
