#include "streams/byte_pipe.h"

namespace vex {

BytePipe::BytePipe(int32_t capacity) : ring_(capacity), ended_(false), fill_(true) {}

int32_t BytePipe::Write(const void* source, int32_t n, bool grow) {
    CritGuard guard(lock_);
    int32_t accepted = 0;
    if (!ended_) {
        try {
            accepted = ring_.Write(source, n, grow);
        } catch (...) {
            // A failed growth still wakes the reader before the error passes on.
            dataEvent_.Set();
            throw;
        }
    }
    dataEvent_.Set();
    return accepted;
}

int32_t BytePipe::Read(void* destination, int32_t max) {
    CritGuard guard(lock_);
    // The event is reset under the lock and every state change signals it
    // under the lock, so a change between Leave and Wait is not missed.
    while (!ended_) {
        int32_t wanted = fill_ ? max : 1;
        if (ring_.Available() >= wanted) break;
        dataEvent_.Reset();
        lock_.Leave();
        dataEvent_.Wait();
        lock_.Enter();
    }
    return ring_.Read(destination, max);
}

void BytePipe::SetEnd() {
    CritGuard guard(lock_);
    ended_ = true;
    dataEvent_.Set();
}

void BytePipe::Cancel() {
    CritGuard guard(lock_);
    ended_ = true;
    ring_.Clear();
    dataEvent_.Set();
}

void BytePipe::SetFill(bool fill) {
    CritGuard guard(lock_);
    fill_ = fill;
    if (!fill) dataEvent_.Set();
}

bool BytePipe::ended() {
    CritGuard guard(lock_);
    return ended_;
}

int32_t BytePipe::Available() {
    CritGuard guard(lock_);
    return ring_.Available();
}

} // namespace vex
