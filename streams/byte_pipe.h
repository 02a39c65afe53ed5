// A growing byte ring between one writer thread and one reader thread. The
// reader sleeps on an auto-reset event until the data it wants, or the end
// of the data, has arrived; the writer never waits.
#pragma once

#include <cstdint>

#include "runtime/event.h"
#include "streams/ring_buffer.h"

namespace vex {

class BytePipe {
public:
    explicit BytePipe(int32_t capacity);
    BytePipe(const BytePipe&) = delete;
    BytePipe& operator=(const BytePipe&) = delete;
    ~BytePipe() = default;

    // Accepts bytes unless the pipe has ended (then 0); wakes the reader.
    int32_t Write(const void* source, int32_t n, bool grow);
    // Blocks until max bytes (fill set) or one byte (fill clear) can be read,
    // or the pipe has ended; returns the bytes read, 0 at the end.
    int32_t Read(void* destination, int32_t max);
    // The writer has delivered everything.
    void SetEnd();
    // Ends the pipe and drops every unread byte; a waiting reader wakes up.
    void Cancel();
    void SetFill(bool fill);

    // Snapshots for the owner; they may be stale as soon as they return.
    bool ended();
    int32_t Available();

private:
    RingBuffer ring_;
    AutoEvent dataEvent_;
    CriticalSection lock_;
    bool ended_;
    bool fill_;
};

} // namespace vex
