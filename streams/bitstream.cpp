#include "streams/bitstream.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "runtime/memory.h"

namespace vex {

namespace {

constexpr int32_t kByteBits = 8;
// Every constructed stream buffer holds at least this many data bytes, plus
// one spare byte.
constexpr int32_t kMinStreamBytes = 8;
constexpr int32_t kSpareBytes = 1;
// Strings this long or longer are read byte by byte instead of in one copy.
constexpr int32_t kLongStringBytes = 1024;

const char kWhereBitStream[] = "BitStream";

int64_t BytesForBits(int64_t bits) { return (bits + kByteBits - 1) / kByteBits; }

// Bits of a whole-byte buffer of the given size, refusing sizes a 32-bit
// position cannot address.
int32_t CapacityForBytes(int64_t bytes) {
    if (bytes > kMaxBufferBits / kByteBits)
        throw MemErrorX("BitBuffer", "buffer too large", bytes > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bytes));
    return static_cast<int32_t>(bytes * kByteBits);
}

uint32_t LowMask(int32_t n) { return n >= 32 ? 0xFFFFFFFFu : ((1u << n) - 1u); }

// The source bits of a chunked transfer start here: pointer to the first
// byte and the bit within it.
struct BitCursor {
    const uint8_t* bytes;
    int32_t bit;
};

// Chunk size for Skip and Get: at most capacity - 8 bits, so that a chunk
// fits even when up to 7 bits of the current byte stay in front of it. A
// tiny borrowed window still moves at least a byte per step.
int32_t ChunkBits(int32_t remaining, int32_t capacity) {
    int32_t room = std::max(capacity - kByteBits, kByteBits);
    return std::min(remaining, room);
}

} // namespace

// ---- Raw buffer operations ----

uint32_t PeekBits(const uint8_t* buffer, int32_t bitPos, int32_t n) {
    assert(n >= 0 && n <= kMaxFieldBits);
    if (n == 0) return 0;
    const uint8_t* p = buffer + (bitPos >> 3);
    int32_t s = bitPos & 7;
    if (n <= kByteBits - s) return (static_cast<uint32_t>(p[0]) >> s) & LowMask(n);
    uint32_t value = static_cast<uint32_t>(p[0]) >> s;
    int32_t have = kByteBits - s;
    ++p;
    while (n - have >= kByteBits) {
        value |= static_cast<uint32_t>(*p++) << have;
        have += kByteBits;
    }
    if (have < n) value |= (static_cast<uint32_t>(*p) & LowMask(n - have)) << have;
    return value;
}

void PokeBits(uint8_t* buffer, int32_t bitPos, uint32_t value, int32_t n) {
    assert(n >= 0 && n <= kMaxFieldBits);
    uint8_t* p = buffer + (bitPos >> 3);
    int32_t s = bitPos & 7;
    int32_t done = 0;
    while (done < n) {
        int32_t take = std::min(kByteBits - s, n - done);
        uint32_t mask = LowMask(take) << s;
        uint32_t part = ((value >> done) << s) & mask;
        *p = static_cast<uint8_t>((*p & ~mask) | part);
        done += take;
        s = 0;
        ++p;
    }
}

void CopyBits(const uint8_t* source, int32_t sourceBit, uint8_t* destination, int32_t destinationBit, int32_t n) {
    if (n <= 0) return;
    source += sourceBit >> 3;
    destination += destinationBit >> 3;
    int32_t ss = sourceBit & 7;
    int32_t ds = destinationBit & 7;
    if (ss == ds) {
        // Same shift: head bits, whole bytes with memcpy, tail bits.
        int32_t done = 0;
        if (ds != 0) {
            int32_t head = std::min(kByteBits - ds, n);
            PokeBits(destination, ds, PeekBits(source, ss, head), head);
            done = head;
            ++source;
            ++destination;
        }
        int32_t wholeBytes = (n - done) >> 3;
        if (wholeBytes > 0) std::memcpy(destination, source, static_cast<size_t>(wholeBytes));
        done += wholeBytes * kByteBits;
        int32_t tail = n - done;
        if (tail > 0) PokeBits(destination + wholeBytes, 0, PeekBits(source + wholeBytes, 0, tail), tail);
        return;
    }
    // Different shifts: move up to 24 bits per step, so that the destination
    // pieces stay within one 32-bit poke.
    constexpr int32_t kStepBits = 24;
    int64_t sb = ss;
    int64_t db = ds;
    int32_t remaining = n;
    while (remaining > 0) {
        int32_t take = std::min(remaining, kStepBits);
        uint32_t v = PeekBits(source, static_cast<int32_t>(sb), take);
        PokeBits(destination, static_cast<int32_t>(db), v, take);
        // Rebase the pointers so that the bit offsets stay small.
        sb += take;
        db += take;
        source += sb >> 3;
        destination += db >> 3;
        sb &= 7;
        db &= 7;
        remaining -= take;
    }
}

int32_t SignificantBits(uint32_t v) { return v == 0 ? 0 : 32 - __builtin_clz(v); }

// ---- BitBuffer ----

BitBuffer::BitBuffer(int32_t bits) {
    assert(bits >= 0);
    int64_t bytes = BytesForBits(std::max(bits, 0));
    int32_t capacityBits = CapacityForBytes(bytes);
    if (bytes > 0) {
        data = static_cast<uint8_t*>(Alloc(static_cast<size_t>(bytes)));
        // Zeroed so that word loads past the valid data never see garbage.
        std::memset(data, 0, static_cast<size_t>(bytes));
    }
    capacity = capacityBits;
    owned = true;
}

BitBuffer::~BitBuffer() {
    if (owned) Free(data);
}

void BitBuffer::Attach(uint8_t* memory, int32_t bits) {
    if (owned) Free(data);
    data = memory;
    pos = 0;
    owned = false;
    capacity = end = bits;
}

void BitBuffer::Grow(int32_t bits) {
    if (!owned && data != nullptr) throw ErrorX(nullptr, "reallocation of read-only memory");
    int64_t bytes = BytesForBits(std::max(bits, 0));
    int32_t newCapacity = CapacityForBytes(bytes);
    int64_t oldBytes = owned ? capacity / kByteBits : 0;
    uint8_t* grown = static_cast<uint8_t*>(Realloc(owned ? data : nullptr, static_cast<size_t>(bytes)));
    if (bytes > oldBytes) std::memset(grown + oldBytes, 0, static_cast<size_t>(bytes - oldBytes));
    data = grown;
    owned = true;
    capacity = newCapacity;
    if (end > capacity) end = capacity;
}

void BitBuffer::EnsureRoom(int32_t n) {
    if (n <= capacity - pos) return;
    int64_t wanted = std::max<int64_t>(2 * static_cast<int64_t>(capacity), static_cast<int64_t>(pos) + n);
    if (wanted > kMaxBufferBits) {
        // Doubling may exceed the addressable size while the request does not.
        wanted = std::max<int64_t>(kMaxBufferBits, static_cast<int64_t>(pos) + n);
    }
    if (wanted > kMaxBufferBits)
        throw MemErrorX("BitBuffer", "buffer too large", static_cast<uint32_t>(std::min<int64_t>(BytesForBits(wanted), UINT32_MAX)));
    Grow(static_cast<int32_t>(wanted));
}

// ---- BitStream ----

namespace {
// Room for max(n, 8) bytes plus the spare byte.
int32_t StreamBufferBits(int32_t sizeBytes) {
    return CapacityForBytes(static_cast<int64_t>(std::max(sizeBytes, kMinStreamBytes)) + kSpareBytes);
}
} // namespace

BitStream::BitStream(int32_t sizeBytes)
    : buffer(StreamBufferBits(sizeBytes)), mode_(kModeInitial), base(0), limit_(kNoLimit) {}

BitStream::~BitStream() = default;

void BitStream::RaiseBadFieldWidth() { throw BitStreamX(kWhereBitStream, "ReadBits: Invalid parameter"); }

void BitStream::Overflow(int32_t n) { buffer.EnsureRoom(n); }

void BitStream::Underflow(int32_t n) { throw BitStreamX(kWhereBitStream, "unexpected eof"); }

void BitStream::Flush() {}

void BitStream::Reset(int32_t mode) {
    if (mode != kModeRead && mode != kModeWrite && mode != kModeInitial)
        throw BitStreamX(kWhereBitStream, "Reset: Invalid mode");
    base = 0;
    // What lies before pos becomes the valid data; a position that fill bits
    // moved past the buffer's end cannot count as data.
    int32_t written = std::min(buffer.pos, buffer.capacity);
    switch (mode) {
    case kModeRead:
        if (mode_ == kModeInitial) {
            limit_ = kNoLimit;
            buffer.end = written;
        } else if (mode_ == kModeWrite) {
            limit_ = buffer.end = written;
        }
        buffer.pos = 0;
        break;
    case kModeWrite:
        buffer.end = limit_ = buffer.pos = 0;
        break;
    case kModeInitial:
        if (mode_ == kModeWrite) limit_ = buffer.end = written;
        buffer.pos = 0;
        break;
    }
    mode_ = mode;
}

void BitStream::ReadString(Array<char>& out, bool align) {
    int64_t length = ReadPackedUInt();
    if (align && Tell() % kByteBits != 0) Skip(kByteBits - Tell() % kByteBits);
    if (length < 0 || length > (static_cast<int64_t>(limit_) - Tell()) / kByteBits)
        throw ErrorX("ReadString", "invalid string length");
    int32_t n = static_cast<int32_t>(length);
    if (n < kLongStringBytes) {
        out.SetCount(n + 1);
        Get(out.data(), 0, n * kByteBits);
        out[n] = '\0';
        if (std::memchr(out.data(), 0, static_cast<size_t>(n)) != nullptr)
            throw ErrorX("ReadString", "NULL in the middle of string");
        return;
    }
    out.SetCount(0);
    for (int32_t i = 0; i < n; ++i) {
        uint8_t c = ReadByte();
        if (c == 0) throw ErrorX("ReadString", "NULL in the middle of string");
        out.Append(static_cast<char>(c));
    }
    out.Append('\0');
}

void BitStream::Skip(int32_t n) {
    if (n < 0) throw BitStreamX(kWhereBitStream, "Skip: Invalid parameter");
    int32_t remaining = n;
    while (remaining > 0) {
        int32_t chunk = ChunkBits(remaining, buffer.capacity);
        if (mode_ == kModeRead) NeedBits(chunk);
        else NeedRoom(chunk);
        buffer.pos += chunk;
        remaining -= chunk;
    }
}

void BitStream::AlignToByte() {
    int32_t k = (kByteBits - (buffer.pos & 7)) & 7;
    if (k == 0) return;
    if (mode_ == kModeWrite) {
        buffer.EnsureRoom(k);
        PokeBits(buffer.data, buffer.pos, 0, k);
    }
    buffer.pos += k;
}

void BitStream::Get(void* destination, int32_t destinationBitOffset, int32_t n) {
    if (n < 0 || destinationBitOffset < 0) throw BitStreamX(kWhereBitStream, "Get: Invalid parameter");
    uint8_t* out = static_cast<uint8_t*>(destination) + (destinationBitOffset >> 3);
    int32_t outBit = destinationBitOffset & 7;
    int32_t remaining = n;
    while (remaining > 0) {
        int32_t chunk = ChunkBits(remaining, buffer.capacity);
        NeedBits(chunk);
        CopyBits(buffer.data, buffer.pos, out, outBit, chunk);
        buffer.pos += chunk;
        outBit += chunk;
        out += outBit >> 3;
        outBit &= 7;
        remaining -= chunk;
    }
}

void BitStream::Provide(int32_t n) {
    if (n < 0) throw BitStreamX(kWhereBitStream, "Provide: Invalid parameter");
    if (buffer.owned && mode_ == kModeRead) {
        ProvideGrowing(n);
        return;
    }
    if (buffer.owned) {
        GrowToHold(n);
    } else {
        int32_t room = mode_ == kModeRead ? buffer.end - buffer.pos : buffer.capacity - buffer.pos;
        if (n > room) throw BitStreamX(kWhereBitStream, "Provide: buffer too small");
    }
    if (mode_ == kModeRead) NeedBits(n);
    else NeedRoom(n);
}

// The buffer grows with the data that arrives, at most doubling before
// each request for more, instead of to the full size at once: a length
// read from damaged data costs no memory that the data does not back. Each
// request asks the source for what the buffer holds as it stands (a pipe
// stream drops the consumed bytes first); a stream without a source
// raises at the first.
void BitStream::ProvideGrowing(int32_t n) {
    const int64_t target = RoomFor(n);
    while (n > buffer.end - buffer.pos) {
        if (buffer.capacity < target) {
            int64_t doubled = std::max<int64_t>(2 * static_cast<int64_t>(buffer.capacity), kMinStreamBytes * kByteBits);
            buffer.Grow(static_cast<int32_t>(std::min(target, doubled)));
        }
        // Room for the request even when up to two bytes of the buffer
        // stay in front of the data; the last request is the whole one.
        int32_t request = buffer.capacity < target ? std::min(n, buffer.capacity - 2 * kByteBits) : n;
        Underflow(std::max(request, 0));
    }
}

int64_t BitStream::RoomFor(int32_t n) const {
    int64_t bytes = BytesForBits(n) + kSpareBytes;
    int64_t bits = std::max<int64_t>(std::max<int64_t>(bytes, kMinStreamBytes) * kByteBits, buffer.pos);
    if (bits > kMaxBufferBits)
        throw MemErrorX("BitBuffer", "buffer too large", static_cast<uint32_t>(std::min<int64_t>(bytes, UINT32_MAX)));
    return bits;
}

void BitStream::GrowToHold(int32_t n) {
    if (BytesForBits(n) + kSpareBytes > buffer.capacity / kByteBits) buffer.Grow(static_cast<int32_t>(RoomFor(n)));
}

BitStream::BitPointer BitStream::TakePointer(int32_t n) {
    if (n < 0) throw BitStreamX(kWhereBitStream, "TakePointer: Invalid parameter");
    GrowToHold(n);
    if (mode_ == kModeRead) NeedBits(n);
    else NeedRoom(n);
    BitPointer result{buffer.data + (buffer.pos >> 3), buffer.pos & 7};
    buffer.pos += n;
    return result;
}

void BitStream::DropConsumed(int32_t nBytes) {
    if (nBytes < 0 || nBytes > (buffer.pos >> 3)) throw BitStreamX(kWhereBitStream, "DropConsumed: Invalid parameter");
    if (nBytes == 0) return;
    int32_t dropped = nBytes * kByteBits;
    // Keep Tell() representable for every position the buffer can hold.
    if (static_cast<int64_t>(base) + dropped + buffer.capacity + kByteBits > kNoLimit)
        throw BitStreamX(kWhereBitStream, "stream too long");
    int32_t validBytes = static_cast<int32_t>(BytesForBits(std::max(buffer.end, 0)));
    int32_t keep = validBytes - nBytes;
    if (keep > 0) std::memmove(buffer.data, buffer.data + nBytes, static_cast<size_t>(keep));
    buffer.pos -= dropped;
    buffer.end = std::max(buffer.end - dropped, 0);
    base += dropped;
}

void BitStream::AppendBytes(const void* source, int32_t nBytes) {
    if (nBytes < 0 || nBytes > (kMaxBufferBits - buffer.end) / kByteBits)
        throw BitStreamX(kWhereBitStream, "AppendBytes: Invalid parameter");
    if (nBytes == 0) return;
    int32_t bits = nBytes * kByteBits;
    if (bits > buffer.capacity - buffer.end) {
        // Room the caller did not make: grow an owned buffer rather than
        // write past it (a borrowed one raises).
        int64_t wanted = std::max<int64_t>(2 * static_cast<int64_t>(buffer.capacity), static_cast<int64_t>(buffer.end) + bits);
        buffer.Grow(static_cast<int32_t>(std::min<int64_t>(wanted, kMaxBufferBits)));
    }
    if ((buffer.end & 7) == 0)
        std::memcpy(buffer.data + (buffer.end >> 3), source, static_cast<size_t>(nBytes));
    else
        CopyBits(static_cast<const uint8_t*>(source), 0, buffer.data, buffer.end, bits);
    buffer.end += bits;
}

void BitStream::Attach(uint8_t* data, int32_t startBit, int32_t endBit) {
    if (startBit < 0 || endBit < startBit) throw BitStreamX(kWhereBitStream, "Attach: Invalid parameter");
    buffer.Attach(data, endBit);
    Reset(kModeRead);
    buffer.end = limit_ = endBit;
    buffer.pos = startBit;
}

void BitStream::AttachWindow(BitStream& source, int32_t n) {
    if (n < 0) throw BitStreamX(kWhereBitStream, "AttachWindow: Invalid parameter");
    // The window may only cover bits that lie in the source's buffer.
    source.NeedBits(n);
    Attach(source.buffer.data, source.buffer.pos, source.buffer.pos + n);
}

void BitStream::Rewind(int32_t n) {
    if (n < 0 || n > buffer.pos) throw BitStreamX(kWhereBitStream, "Rewind: Invalid parameter");
    buffer.pos -= n;
}

} // namespace vex
