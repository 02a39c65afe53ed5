/*
 * Keeps bytes in a circular store, with a read and a write index that each wrap to 0 at the
 * capacity. Write and Unread first ask Room, which cuts the request or has Grow enlarge the
 * storage, then copy in at most two pieces: up to the storage end, and on from its start. Read
 * copies out the same way. Nothing here locks, so threads that share a ring must take turns, as
 * BytePipe ensures with its own lock.
 */
#include "streams/ring_buffer.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "runtime/errors.h"
#include "runtime/memory.h"

namespace vex {

namespace {
constexpr int64_t kMaxCapacity = INT32_MAX;
} // namespace

RingBuffer::RingBuffer(int32_t capacity)
    : data_(nullptr), capacity_(std::max(capacity, 0)), owned_(1), readIndex_(0), writeIndex_(0) {
    if (capacity_ > 0) data_ = static_cast<uint8_t*>(Alloc(static_cast<size_t>(capacity_)));
}

RingBuffer::~RingBuffer() {
    // The qualified name is needed because the member Free() hides the memory function inside the
    // class.
    if (owned_) vex::Free(data_);
}

int32_t RingBuffer::Available() const {
    if (readIndex_ <= writeIndex_) return writeIndex_ - readIndex_;
    return capacity_ - readIndex_ + writeIndex_;
}

// A ring of capacity 0 would give -1 here, hence the clamp.
int32_t RingBuffer::Free() const { return std::max(capacity_ - Available() - 1, 0); }

void RingBuffer::Grow(int32_t k) {
    assert(k > 0);
    // Computed in 64 bits so that doubling cannot overflow. Capacity 8 grows to 16 for k = 3, and
    // to 28 for k = 20.
    int64_t newCapacity = static_cast<int64_t>(capacity_) + std::max(k, capacity_);
    // Near the limit, doubling gives way to the largest size allowed; if even capacity_ + k
    // exceeds that, the next check raises.
    if (newCapacity > kMaxCapacity) newCapacity = std::max<int64_t>(kMaxCapacity, capacity_ + static_cast<int64_t>(k));
    if (newCapacity > kMaxCapacity) throw MemErrorX("unknown", "realloc failed", UINT32_MAX);
    // Realloc raises before anything changes, so a failed growth keeps the
    // old storage and its contents.
    uint8_t* grown = static_cast<uint8_t*>(Realloc(data_, static_cast<size_t>(newCapacity)));
    int32_t added = static_cast<int32_t>(newCapacity) - capacity_;
    // With capacity 8, read index 6 and write index 2, growing to 16 moves bytes 6 and 7 to 14 and
    // 15, and reading goes on at 14.
    if (readIndex_ > writeIndex_) {
        // The wrapped part moves to the end of the enlarged storage.
        int32_t tail = capacity_ - readIndex_;
        std::memmove(grown + readIndex_ + added, grown + readIndex_, static_cast<size_t>(tail));
        readIndex_ += added;
    }
    data_ = grown;
    capacity_ = static_cast<int32_t>(newCapacity);
}

int32_t RingBuffer::Room(int32_t n, bool grow) {
    if (n <= 0) return 0;
    int32_t free = Free();
    if (free >= n) return n;
    if (!grow) return free;
    // An empty ring of capacity 0 has Free() 0 but needs one spare byte too.
    int32_t missing = n - (capacity_ - Available() - 1);
    Grow(missing);
    return n;
}

int32_t RingBuffer::Write(const void* source, int32_t n, bool grow) {
    n = Room(n, grow);
    if (n == 0) return 0;
    const uint8_t* in = static_cast<const uint8_t*>(source);
    int32_t first = std::min(n, capacity_ - writeIndex_);
    std::memcpy(data_ + writeIndex_, in, static_cast<size_t>(first));
    if (n > first) std::memcpy(data_, in + first, static_cast<size_t>(n - first));
    // Room returned at least 1, so the capacity is at least 2 and the modulo has a valid divisor.
    writeIndex_ = (writeIndex_ + n) % capacity_;
    return n;
}

int32_t RingBuffer::Read(void* destination, int32_t max) {
    int32_t n = std::min(max, Available());
    if (n <= 0) return 0;
    uint8_t* out = static_cast<uint8_t*>(destination);
    int32_t first = std::min(n, capacity_ - readIndex_);
    std::memcpy(out, data_ + readIndex_, static_cast<size_t>(first));
    if (n > first) std::memcpy(out + first, data_, static_cast<size_t>(n - first));
    readIndex_ = (readIndex_ + n) % capacity_;
    return n;
}

int32_t RingBuffer::Unread(const void* source, int32_t n, bool grow) {
    int32_t fit = Room(n, grow);
    if (fit == 0) return 0;
    // Skips the head of source when only part fits: with n = 5 and fit = 3, bytes 2 to 4 go back.
    const uint8_t* in = static_cast<const uint8_t*>(source) + (n - fit);
    // The bytes end just before readIndex: [start, readIndex), wrapping.
    int32_t start = (readIndex_ - fit + capacity_) % capacity_;
    int32_t first = std::min(fit, capacity_ - start);
    std::memcpy(data_ + start, in, static_cast<size_t>(first));
    if (fit > first) std::memcpy(data_, in + first, static_cast<size_t>(fit - first));
    readIndex_ = start;
    return fit;
}

} // namespace vex
