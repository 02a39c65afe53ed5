// Bit-level reading over a byte buffer. Stream bit k is bit (k mod 8) of
// byte (k div 8); fields are assembled least significant bit first.
// Positions and sizes are counted in bits. In write mode a stream only
// collects bytes that callers copy in through TakePointer, in a buffer that
// grows with them; fields are written by the writer layer's BitWriter.
#pragma once

#include <cstdint>
#include <cstring>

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

// Widest field ReadBits moves at once.
constexpr int32_t kMaxFieldBits = 32;

// Largest buffer a stream can address: bit positions are signed 32-bit and
// capacities whole bytes.
constexpr int32_t kMaxBufferBits = 0x7FFFFFF8;

class BitBuffer {
public:
    explicit BitBuffer(int32_t bits);
    BitBuffer(const BitBuffer&) = delete;
    BitBuffer& operator=(const BitBuffer&) = delete;
    ~BitBuffer();

    // Borrows foreign memory of the given size in bits (frees owned memory first).
    void Attach(uint8_t* memory, int32_t bits);
    // Reallocates to n bits; raises on borrowed memory.
    void Grow(int32_t bits);
    // Makes room for n bits at pos, at least doubling the capacity.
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

    virtual void Overflow(int32_t n);
    virtual void Underflow(int32_t n);
    virtual void Reset(int32_t mode);
    virtual void Flush();

    // Reading (mode 10); Skip, AlignToByte and TakePointer also serve
    // write mode (11).
    // Written as n > end - pos so that a huge n cannot overflow the sum.
    void NeedBits(int32_t n) {
        if (n > buffer.end - buffer.pos) Underflow(n);
    }
    inline uint32_t ReadBits(int32_t n);
    inline uint8_t ReadByte();
    inline float ReadFloat();
    inline uint32_t ReadPackedUInt();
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
    // Bits between the position and the end of the valid data.
    int32_t BitsInBuffer() const { return buffer.end - buffer.pos; }
    // Moves the position back by n bits that are still in the buffer.
    void Rewind(int32_t n);

    int32_t mode() const { return mode_; }
    int32_t limit() const { return limit_; }
    void SetLimit(int32_t limit) { limit_ = limit; }
    int32_t basePosition() const { return base; }

    BitBuffer buffer;

protected:
    // Room for n more bits behind the position in write mode.
    void NeedRoom(int32_t n) {
        if (n > buffer.capacity - buffer.pos) Overflow(n);
    }
    // The n-bit field at bit p of the buffer; the bits must lie below end.
    inline uint32_t FieldAt(int32_t p, int32_t n) const;
    [[noreturn]] static void RaiseBadFieldWidth();
    // Provide in read mode on an owned buffer.
    void ProvideGrowing(int32_t n);
    // The buffer size in bits that holds n more bits behind the position
    // with the spare bytes; raises when a 32-bit position cannot reach it.
    int64_t RoomFor(int32_t n) const;
    // Grows the buffer (owned or not: a borrowed one raises) to RoomFor(n)
    // when it is too small for that.
    void GrowToHold(int32_t n);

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

// Raw buffer operations; callers guarantee the bytes exist. Each touches
// only the bytes that hold bits of the field.
uint32_t PeekBits(const uint8_t* buffer, int32_t bitPos, int32_t n);
void PokeBits(uint8_t* buffer, int32_t bitPos, uint32_t value, int32_t n);
void CopyBits(const uint8_t* source, int32_t sourceBit, uint8_t* destination, int32_t destinationBit, int32_t n);

// Number of significant bits of v (0 for 0): the packed code's size field.
int32_t SignificantBits(uint32_t v);

// ---- Inline read path ----

namespace bitstream_detail {
constexpr int32_t kWordBytes = 8;

// Little-endian 64-bit load from unaligned memory.
inline uint64_t LoadLE64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}
} // namespace bitstream_detail

inline uint32_t BitStream::FieldAt(int32_t p, int32_t n) const {
    using namespace bitstream_detail;
    int32_t byte = p >> 3;
    // Fast path: one word load when eight whole bytes exist from there on
    // (a field of up to 32 bits at any shift fits in 39 bits).
    if (byte + kWordBytes <= (buffer.capacity >> 3)) {
        uint64_t word = LoadLE64(buffer.data + byte) >> (p & 7);
        return static_cast<uint32_t>(word & ((uint64_t{1} << n) - 1u));
    }
    return PeekBits(buffer.data, p, n);
}

inline uint32_t BitStream::ReadBits(int32_t n) {
    if (static_cast<uint32_t>(n) > static_cast<uint32_t>(kMaxFieldBits)) RaiseBadFieldWidth();
    if (n == 0) return 0;
    NeedBits(n);
    uint32_t value = FieldAt(buffer.pos, n);
    buffer.pos += n;
    return value;
}

inline uint8_t BitStream::ReadByte() {
    NeedBits(8);
    uint32_t value = FieldAt(buffer.pos, 8);
    buffer.pos += 8;
    return static_cast<uint8_t>(value);
}

inline float BitStream::ReadFloat() {
    uint32_t bits = ReadBits(32);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

inline uint32_t BitStream::ReadPackedUInt() {
    constexpr int32_t kSizeBits = 5;
    NeedBits(kSizeBits);
    int32_t k = static_cast<int32_t>(FieldAt(buffer.pos, kSizeBits));
    buffer.pos += kSizeBits;
    if (k == 0) return 0;
    return (1u << (k - 1)) | ReadBits(k - 1);
}

} // namespace vex
