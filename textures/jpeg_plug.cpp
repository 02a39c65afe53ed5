#include "textures/jpeg_plug.h"

#include <algorithm>
#include <cassert>

#include "runtime/errors.h"
#include "streams/bitstream.h"
#include "textures/image.h"

namespace vex {

RFIJpegPlug::RFIJpegPlug() { SetName("jpeg", false); }

// The body starts on a byte boundary; its bytes go to the reader straight
// from the stream's buffer, a chunk at a time.
void RFIJpegPlug::Read(BitStream& stream, RFIFile& file) {
    const int32_t n = BodyBytes();
    reader.Begin(n);
    try {
        ReadChunks(stream, n);
    } catch (const ErrorX&) {
        // No more of this body will come, whatever stopped the read.
        reader.End();
        throw;
    }
    reader.End();
}

void RFIJpegPlug::ReadChunks(BitStream& stream, int32_t n) {
    assert(stream.buffer.pos % 8 == 0);
    while (n > 0) {
        stream.Provide(8 * std::min(n, kReadChunk));
        const int32_t buffered = (stream.buffer.end - stream.buffer.pos) / 8;
        const int32_t k = std::min(n, buffered);
        reader.Put(stream.buffer.data + stream.buffer.pos / 8, k, k == n);
        stream.Skip(8 * k);
        n -= k;
    }
}

bool RFIJpegPlug::BeginFeed(RFIFile& file) {
    reader.Begin(BodyBytes());
    return true;
}

void RFIJpegPlug::Feed(const uint8_t* data, int32_t nBytes) { reader.Put(data, nBytes, false); }

void RFIJpegPlug::EndFeed() { reader.End(); }

void RFIJpegPlug::SetTarget(Image* image, bool owned) { reader.SetTarget(image, owned); }

void RFIJpegPlug::CreateImage(int32_t width, int32_t height, int32_t components) {
    if (creator != nullptr) {
        creator->CreateSnap(width, height, components);
        return;
    }
    SetTarget(new Image(width, height, 0, components), true);
}

bool RFIJpegPlug::EnsureTarget() {
    if (reader.HasTarget()) return true;
    int32_t width = 0, height = 0, components = 0;
    if (!reader.ImageInfo(width, height, components)) return false;
    CreateImage(width, height, components);
    return true;
}

// Runs on the display side, which must not see decoding errors: a target
// that cannot be made costs this picture only.
bool RFIJpegPlug::DecodeStep() {
    try {
        if (!EnsureTarget()) return false;
    } catch (const ErrorX&) {
        reader.Fail();
        return false;
    }
    return reader.DecodeStep();
}

bool RFIJpegPlug::ImageInfo(int32_t& width, int32_t& height, int32_t& components) {
    return reader.ImageInfo(width, height, components);
}

bool RFIJpegPlug::InputComplete() { return reader.InputComplete(); }

} // namespace vex
