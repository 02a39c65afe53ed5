// Bit-level reading and writing over a byte buffer. Stream bit k is bit
// (k mod 8) of byte (k div 8); fields are assembled least significant bit
// first. Positions and sizes are counted in bits.
#pragma once

#include <cstdint>

#include "runtime/array.h"
#include "runtime/errors.h"

namespace vex {

// Stream modes.
enum BitStreamMode : int32_t {
    kModeRead = 10,
    kModeWrite = 11,
    kModeInitial = 12,
};

// No limit on how far a string may extend.
constexpr int32_t kNoLimit = 0x7FFFFFFF;

class BitBuffer {
public:
    explicit BitBuffer(int32_t bits);
    BitBuffer(const BitBuffer&) = delete;
    BitBuffer& operator=(const BitBuffer&) = delete;
    ~BitBuffer();

    // Borrows foreign memory of the given size in bits (frees owned memory first).
    void Attach(uint8_t* memory, int32_t bits);
    // Grows to n bits; raises on borrowed memory.
    void Grow(int32_t bits);
    void EnsureRoom(int32_t n);

    uint8_t* data = nullptr;
    int32_t pos = 0;
    int32_t capacity = 0;
    int32_t end = 0;
    bool owned = false;
};

class BitStream {
public:
    explicit BitStream(int32_t sizeBytes);
    BitStream(const BitStream&) = delete;
    BitStream& operator=(const BitStream&) = delete;
    virtual ~BitStream();

    // Virtual slots, in order.
    virtual void Overflow(int32_t n);
    virtual void Underflow(int32_t n);
    virtual void Reset(int32_t mode);
    virtual void Flush();

    // Reading (mode 10).
    void NeedBits(int32_t n) {
        if (buffer.pos + n > buffer.end) Underflow(n);
    }
    uint32_t ReadBits(int32_t n);
    uint8_t ReadByte();
    float ReadFloat();
    uint32_t ReadPackedUInt();
    void ReadString(Array<char>& out, bool align);
    void Skip(int32_t n);
    void AlignToByte();
    void Get(void* destination, int32_t destinationBitOffset, int32_t n);
    void Provide(int32_t n);
    struct BitPointer {
        uint8_t* bytes;
        int32_t bitOffset;  // 0 to 7
    };
    BitPointer TakePointer(int32_t n);
    int32_t Tell() const { return base + buffer.pos; }
    void DropConsumed(int32_t nBytes);
    void AppendBytes(const void* source, int32_t nBytes);
    void Attach(uint8_t* data, int32_t startBit, int32_t endBit);
    void AttachWindow(BitStream& source, int32_t n);

    // Writing (mode 11).
    void NeedRoom(int32_t n) {
        if (buffer.pos + n > buffer.capacity) Overflow(n);
    }
    void WriteBits(uint32_t value, int32_t n);
    void WritePackedUInt(uint32_t value);
    void WriteString(const char* text, int32_t length, bool align);
    void Put(const void* source, int32_t sourceBitOffset, int32_t n);

    int32_t mode() const { return mode_; }
    int32_t limit() const { return limit_; }
    void SetLimit(int32_t limit) { limit_ = limit; }
    int32_t basePosition() const { return base; }

    BitBuffer buffer;

protected:
    int32_t mode_;
    int32_t base;
    int32_t limit_;
};

// Memory stream: a 1024-byte scratch buffer, or a window over another buffer.
class MemBitStream : public BitStream {
public:
    static constexpr int32_t kDefaultSize = 1023;
    MemBitStream() : BitStream(kDefaultSize) {}
};

// Raw buffer operations; callers guarantee the bytes exist, including the
// one spare byte behind the last data byte.
uint32_t PeekBits(const uint8_t* buffer, int32_t bitPos, int32_t n);
uint32_t Peek32(const uint8_t* buffer, int32_t bitPos);
uint32_t Peek8(const uint8_t* buffer, int32_t bitPos);
uint32_t Peek5(const uint8_t* buffer, int32_t bitPos);
uint32_t Peek4(const uint8_t* buffer, int32_t bitPos);
void PokeBits(uint8_t* buffer, int32_t bitPos, uint32_t value, int32_t n);
void CopyBits(const uint8_t* source, int32_t sourceBit, uint8_t* destination, int32_t destinationBit, int32_t n);

// Number of significant bits of v (0 for 0): the packed code's size field.
int32_t SignificantBits(uint32_t v);

} // namespace vex
