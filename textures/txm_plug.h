// Texture maps: the plug of the "txm" tag. A texture map describes one
// texture of the scene and carries its picture as a nested image tag. It
// fills the numbered texture in the cache and, once the image knows its
// picture's size, gives the texture a pixel buffer for the image to decode
// into.
//
// Body layout (bit reader order):
//   attribute bits   six single bits a1..a6, stored in the texture's
//                    mapBit1 .. mapBit5 and keepsMaterialColors
//   number           packed unsigned integer: the texture's number (meshes
//                    name texture n with n + 1)
//   attribute value  packed unsigned integer, the texture's mapValue
//   name             string, byte aligned
//   image            a nested tag (header and body), a "jpeg" in this system
#pragma once

#include <cstdint>

#include "container/plug_factory.h"
#include "runtime/array.h"
#include "runtime/event.h"
#include "runtime/refobj.h"
#include "streams/bitstream.h"
#include "textures/jpeg_plug.h"
#include "textures/vtxt_plug.h"

namespace vex {

class TxtCacheAccess;
class TxtInfo;

// Number of attribute bits at the start of a texture map's body.
constexpr int32_t kTxmAttributeBits = 6;
// For each attribute bit in stream order, the texture attribute it sets
// (k for attrk).
constexpr int32_t kTxmBitAttributes[kTxmAttributeBits] = {2, 3, 1, 5, 6, 4};

// The fields of a texture map in front of its image tag.
struct TxmFields {
    uint32_t bits[kTxmAttributeBits] = {};  // in stream order
    int32_t number = 0;
    int32_t mapValue = 0;
    Array<char> name;  // with its terminating zero
};

// Collects the bytes fed to a texture map until its header can be parsed.
// Running out of bytes records how far the parse needed to look, so that
// slices too short to get there are only appended, and a long header is not
// parsed again for every slice.
class TxmFedHeader : public MemBitStream {
public:
    void Underflow(int32_t n) override;
    // Back to the start for a new parse attempt.
    void Restart();
    // Enough bytes have come for the last attempt's need.
    bool ReachesNeed() const { return buffer.end >= needed; }
    // Drops the buffer once the header has been handed on.
    void ReleaseBuffer() { buffer.Attach(nullptr, 0); }

    bool ranOut = false;  // the last attempt stopped for want of bytes
    int64_t needed = 0;   // buffer bits the last attempt asked for
};

class RFITxmPlug : public RFIVtxtPlug, public RFIJpegSnapCreator {
public:
    static constexpr const char* kTagName = "txm";
    static constexpr const char* kWhere = "rftxm";
    // Initial size of the fed header's buffer (bytes); it grows as needed.
    static constexpr int32_t kHeaderBytes = 10;

    RFITxmPlug();
    // Releases the image before the texture whose buffer it targets.
    ~RFITxmPlug() override;

    void Read(BitStream& stream, RFIFile& file) override;
    bool BeginFeed(RFIFile& file) override;
    void Feed(const uint8_t* data, int32_t nBytes) override;
    void EndFeed() override;

    TxtInfo* Texture() override;
    void SetTextureAccess(TxtCacheAccess* accessor) override;
    bool DecodeStep() override;
    bool ImageInfo(int32_t& width, int32_t& height, int32_t& components) override;
    // The image's bytes have all arrived; also true for a described map
    // that gave up on its image (it will never get one).
    bool IsComplete() override;

    // Gives the texture a buffer for the picture and makes it the image's target.
    void CreateSnap(int32_t width, int32_t height, int32_t components) override;

    RefPtr<RFISnapPlug> image;
    RefPtr<TxtInfo> texture;
    TxtCacheAccess* textures = nullptr;  // not owned, may be null
    RFIFile* file = nullptr;             // given to BeginFeed
    TxmFedHeader header;
    bool headerPending = true;

private:
    RefPtr<TxtInfo> GetTexture(int32_t n);
    void Describe(const TxmFields& fields);
    void SetImage(RFIPlug* plug, int32_t headerBits);
    void GiveUpImage();
    bool ParseFedHeader(TxmFields& fields, RefPtr<RFIPlug>& plug);
    void StartFedImage(const TxmFields& fields, RFIPlug* plug);
    void ReadImage(BitStream& stream, RFIFile& file);
    bool Superseded() const;

    // Guards image, texture, snap_ and noImage_: the parse thread sets them
    // while the display side decodes.
    mutable CriticalSection stateLock_;
    // The buffer CreateSnap gave the image; a later map of the same number
    // replaces the texture's buffer, and this map then stops decoding.
    const Image* snap_ = nullptr;
    bool noImage_ = false;  // described, but the image failed before it was set
};

// Makes texture maps that reach the cache through the streamed file's accessor.
class RFITxmPlugFactory : public RFIPlugFactory {
public:
    explicit RFITxmPlugFactory(TxtCacheAccess* accessor_) : accessor(accessor_) {}
    RFIPlug* Create() override;

    TxtCacheAccess* accessor;  // not owned, may be null
};

} // namespace vex
