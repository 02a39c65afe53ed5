// Image plugs: the readers of picture bodies. A "jpeg" tag's body is a
// complete JPEG file; the plug receives it as it arrives (read from the
// stream or fed in slices) and decodes it incrementally, and the display
// side renders the newest complete scan with DecodeStep.
#pragma once

#include <cstdint>

#include "container/plug.h"
#include "textures/jpeg_reader.h"

namespace vex {

class Image;

// Allocates the buffer an image plug decodes into, once the picture's size
// is known (the texture map, which gives the buffer to its texture).
class RFIJpegSnapCreator {
public:
    // Allocates the buffer and hands it to the image plug with SetTarget.
    virtual void CreateSnap(int32_t width, int32_t height, int32_t components) = 0;

protected:
    ~RFIJpegSnapCreator() = default;
};

// Base of the image plugs.
class RFISnapPlug : public RFIPlug {
public:
    // The buffer decoded rows go to; owned targets are deleted by the plug.
    virtual void SetTarget(Image* image, bool owned) = 0;
    // Makes the target for a picture of this size.
    virtual void CreateImage(int32_t width, int32_t height, int32_t components) = 0;

    // What the texture map asks of its image, whatever its kind.
    // Renders what arrived since the last step; true when a new scan was rendered.
    virtual bool DecodeStep() = 0;
    // The picture's size and components once they are known.
    virtual bool ImageInfo(int32_t& width, int32_t& height, int32_t& components) = 0;
    // Every byte of the body has arrived (or the body failed).
    virtual bool InputComplete() = 0;

    // Allocates the buffers of the picture; null for a plug on its own.
    RFIJpegSnapCreator* creator = nullptr;  // not owned
};

class RFIJpegPlug : public RFISnapPlug {
public:
    // Bytes the body is handed over in at most when read from a stream.
    static constexpr int32_t kReadChunk = 256;

    RFIJpegPlug();

    void Read(BitStream& stream, RFIFile& file) override;
    bool BeginFeed(RFIFile& file) override;
    void Feed(const uint8_t* data, int32_t nBytes) override;
    void EndFeed() override;
    void SetTarget(Image* image, bool owned) override;
    void CreateImage(int32_t width, int32_t height, int32_t components) override;

    bool DecodeStep() override;
    bool ImageInfo(int32_t& width, int32_t& height, int32_t& components) override;
    bool InputComplete() override;

    // True when there is a target, making one once the picture's size is known.
    bool EnsureTarget();

    JpegReader reader;

private:
    int32_t BodyBytes() const { return bodyLength > 0 ? bodyLength / 8 : 0; }
    void ReadChunks(BitStream& stream, int32_t n);
};

} // namespace vex
