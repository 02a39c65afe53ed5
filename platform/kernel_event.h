// Kernel-style synchronisation objects built on the C++ standard library:
// an event that is either manual-reset or auto-reset, and a re-entrant
// critical section. Waiting has no time limit, as the engine never needs one.
#pragma once

#include <condition_variable>
#include <mutex>

namespace vex {
namespace platform {

class KernelEvent {
public:
    enum class ResetMode { Manual, Auto };

    KernelEvent(ResetMode mode, bool initiallySignalled)
        : autoReset_(mode == ResetMode::Auto), signalled_(initiallySignalled) {}
    KernelEvent(const KernelEvent&) = delete;
    KernelEvent& operator=(const KernelEvent&) = delete;

    void Set() {
        std::lock_guard<std::mutex> guard(mutex_);
        signalled_ = true;
        if (autoReset_) changed_.notify_one();
        else changed_.notify_all();
    }
    void Reset() {
        std::lock_guard<std::mutex> guard(mutex_);
        signalled_ = false;
    }
    // Blocks until signalled; an auto-reset event is reset by the wake-up.
    void Wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return signalled_; });
        if (autoReset_) signalled_ = false;
    }
    bool IsSignalled() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return signalled_;
    }

private:
    const bool autoReset_;
    bool signalled_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
};

// Re-entrant for the owning thread, like a Win32 critical section.
class CriticalSection {
public:
    CriticalSection() = default;
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;
    void Enter() { mutex_.lock(); }
    void Leave() { mutex_.unlock(); }
    bool TryEnter() { return mutex_.try_lock(); }

private:
    std::recursive_mutex mutex_;
};

} // namespace platform
} // namespace vex
