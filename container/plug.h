// Plugs: the readers of tag bodies. A tag's name selects a plug through the
// plug registry; the plug reads the tag's body from a bit stream, or takes
// it as raw bytes pushed by a demultiplexer (the feeding slots).
#pragma once

#include <cstdint>

#include "runtime/array.h"
#include "runtime/refobj.h"

namespace vex {

class BitStream;
class RFIFile;

// Root of the plug tree: the tag name, held with its terminating zero.
class RFPlug {
public:
    RFPlug() = default;
    RFPlug(const RFPlug&) = delete;
    RFPlug& operator=(const RFPlug&) = delete;
    virtual ~RFPlug() = default;

    // Makes name hold text and its terminating zero: borrowed when copy is
    // clear (static default names), an owned copy otherwise.
    void SetName(const char* text, bool copy);
    const char* Name() const { return name.count() > 0 ? name.data() : ""; }

    Array<char> name;
};

// A reference-counted plug with the length of its tag's body.
class RFIPlug : public RFPlug, public refobj {
public:
    // Body length of a plug that was not sized by the tag reader.
    static constexpr int32_t kUnknownLength = -1;

    RFIPlug() = default;

    // Reads the body. The base reads nothing, so the tag reader
    // passes over the whole body.
    virtual void Read(BitStream& stream, RFIFile& file);
    // Asks whether the plug takes its body as raw bytes.
    virtual bool BeginFeed(RFIFile& file);
    // The next bytes of the body.
    virtual void Feed(const uint8_t* data, int32_t nBytes);
    // The body is complete.
    virtual void EndFeed();

    // Deletes the whole plug through its primary base.
    void Destroy() override { delete this; }

    // Gives the plug its tag: an owned copy of the name and the body length.
    void SetTag(const char* text, int32_t length);

    int32_t bodyLength = 0;  // in bits; negative = unknown
};

// Whole bytes that hold a body of the given length in bits (none for an
// empty or unknown length).
inline int32_t WholeBodyBytes(int32_t bodyBits) {
    constexpr int64_t kByteBits = 8;
    if (bodyBits <= 0) return 0;
    return static_cast<int32_t>((static_cast<int64_t>(bodyBits) + kByteBits - 1) / kByteBits);
}

// Reads any tag nobody registered by passing over its body.
class RFISkipPlug : public RFIPlug {
public:
    RFISkipPlug();
    void Read(BitStream& stream, RFIFile& file) override;
};

} // namespace vex
