// Byte ring that grows on demand. One byte always stays free, so equal
// indices mean empty and a ring of capacity n holds at most n - 1 bytes.
#pragma once

#include <cstdint>

namespace vex {

class RingBuffer {
public:
    explicit RingBuffer(int32_t capacity);
    RingBuffer(const RingBuffer&) = delete;
    RingBuffer& operator=(const RingBuffer&) = delete;
    ~RingBuffer();

    // Copies up to n bytes in; with grow set the ring grows to take all of
    // them, otherwise n is cut to Free(). Returns the bytes written.
    int32_t Write(const void* source, int32_t n, bool grow);
    // Copies up to max bytes out; returns the bytes read.
    int32_t Read(void* destination, int32_t max);
    // Puts bytes back in front of the unread ones, so that they are read
    // next. When the ring cannot take them all (grow clear), the last bytes
    // of source go back, so that the caller can put back the rest later, in
    // front of them. Returns the bytes put back.
    int32_t Unread(const void* source, int32_t n, bool grow);
    // Drops every unread byte.
    void Clear() { readIndex_ = writeIndex_; }

    int32_t Available() const;
    int32_t Free() const;
    int32_t capacity() const { return capacity_; }

private:
    // Grows the storage by at least k bytes (at least doubling it).
    void Grow(int32_t k);
    // Makes room for n bytes (growing when allowed) and returns how many fit.
    int32_t Room(int32_t n, bool grow);

    uint8_t* data_;
    int32_t capacity_;
    int32_t owned_;
    int32_t readIndex_;
    int32_t writeIndex_;
};

} // namespace vex
