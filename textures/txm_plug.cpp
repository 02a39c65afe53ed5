#include "textures/txm_plug.h"

#include <algorithm>
#include <cassert>
#include <new>

#include "container/rfi_file.h"
#include "runtime/errors.h"
#include "textures/image.h"
#include "textures/txt_cache.h"
#include "textures/txt_info.h"

namespace vex {

namespace {

constexpr int32_t kBitsPerByte = 8;
// A tag header ends with its 32-bit body length after the name.
constexpr int32_t kTagLengthBits = 32;

// what() of an error slot that nothing was stored in.
const char kNotRaised[] = "";

// The texture attributes in the texture's order (mapBit3 first).
uint32_t TxtInfo::*const kAttributeFields[kTxmAttributeBits] = {
    &TxtInfo::mapBit3, &TxtInfo::mapBit1, &TxtInfo::mapBit2, &TxtInfo::keepsMaterialColors, &TxtInfo::mapBit4, &TxtInfo::mapBit5,
};

// Holds an accessor's lock, when there is an accessor.
class AccessGuard {
public:
    explicit AccessGuard(TxtCacheAccess* access) : access_(access) {
        if (access_) access_->Lock();
    }
    AccessGuard(const AccessGuard&) = delete;
    AccessGuard& operator=(const AccessGuard&) = delete;
    ~AccessGuard() {
        if (access_) access_->Unlock();
    }

private:
    TxtCacheAccess* access_;
};

// Narrows a stream's string limit to the end of a body while the body's
// header is read, so that a string longer than the body is refused rather
// than taken from the tags that follow.
class LimitGuard {
public:
    LimitGuard(BitStream& stream, int64_t end) : stream_(stream), saved_(stream.limit()) {
        if (end < saved_) stream_.SetLimit(static_cast<int32_t>(end));
    }
    LimitGuard(const LimitGuard&) = delete;
    LimitGuard& operator=(const LimitGuard&) = delete;
    ~LimitGuard() { stream_.SetLimit(saved_); }

private:
    BitStream& stream_;
    int32_t saved_;
};

// Asks the stream for every bit of the aligned string at its position and
// trailingBits more, then moves back: a fed header then waits for the
// whole string at once instead of being parsed again for each byte of it.
// Lengths the limit refuses are left for ReadString to report.
void RequireString(BitStream& stream, int32_t trailingBits) {
    const int32_t start = stream.buffer.pos;
    const int64_t length = stream.ReadPackedUInt();
    stream.AlignToByte();
    const int64_t bits = kBitsPerByte * length + trailingBits;
    if (bits <= static_cast<int64_t>(stream.limit()) - stream.Tell()) stream.NeedBits(static_cast<int32_t>(bits));
    stream.Rewind(stream.buffer.pos - start);
}

// Fields 1 to 4 of the body.
void ReadFields(BitStream& stream, TxmFields& fields, bool fed) {
    for (uint32_t& bit : fields.bits) bit = stream.ReadBits(1);
    // Packed values stay below 2^31.
    fields.number = static_cast<int32_t>(stream.ReadPackedUInt());
    fields.mapValue = static_cast<int32_t>(stream.ReadPackedUInt());
    if (fed) RequireString(stream, 0);
    stream.ReadString(fields.name, true);
}

} // namespace

// ---- Fed header ----

void TxmFedHeader::Underflow(int32_t n) {
    ranOut = true;
    needed = static_cast<int64_t>(buffer.pos) + n;
    BitStream::Underflow(n);
}

void TxmFedHeader::Restart() {
    Rewind(buffer.pos);
    ranOut = false;
}

// ---- Texture map ----

RFITxmPlug::RFITxmPlug() { SetName(kTagName, false); }

RFITxmPlug::~RFITxmPlug() {
    image = nullptr;
    texture = nullptr;
}

TxtInfo* RFITxmPlug::Texture() {
    CritGuard guard(stateLock_);
    return texture.get();
}

void RFITxmPlug::SetTextureAccess(TxtCacheAccess* accessor) { textures = accessor; }

RefPtr<TxtInfo> RFITxmPlug::GetTexture(int32_t n) {
    if (textures == nullptr) {
        auto* txt = new TxtInfo();
        txt->index = n;
        return RefPtr<TxtInfo>(txt);
    }
    TxtInfo* txt = textures->Get(n);
    if (txt == nullptr) throw ErrorX(kWhere, "bad texture number");
    return RefPtr<TxtInfo>(txt);
}

// The texture is found and described under the accessor's lock, which the
// display side holds while it reads textures; nothing is read from the
// stream meanwhile, so a parse thread waiting for data never holds it.
void RFITxmPlug::Describe(const TxmFields& fields) {
    AccessGuard access(textures);
    RefPtr<TxtInfo> txt = GetTexture(fields.number);
    for (int32_t i = 0; i < kTxmAttributeBits; ++i) txt.get()->*kAttributeFields[kTxmBitAttributes[i] - 1] = fields.bits[i];
    txt->mapValue = fields.mapValue;
    txt->SetName(fields.name.data());
    CritGuard guard(stateLock_);
    texture = std::move(txt);
}

// The nested plug becomes the image if it is an image plug whose body lies
// inside this body (headerBits of which precede it).
void RFITxmPlug::SetImage(RFIPlug* plug, int32_t headerBits) {
    auto* snap = dynamic_cast<RFISnapPlug*>(plug);
    if (snap == nullptr) {
        GiveUpImage();
        throw ErrorX(kWhere, "bad image type");
    }
    if (bodyLength >= 0 && snap->bodyLength > static_cast<int64_t>(bodyLength) - headerBits) {
        GiveUpImage();
        throw ErrorX(kWhere, "image runs past the texture map");
    }
    snap->creator = this;
    CritGuard guard(stateLock_);
    image = snap;
}

void RFITxmPlug::GiveUpImage() {
    CritGuard guard(stateLock_);
    noImage_ = true;
}

void RFITxmPlug::Read(BitStream& stream, RFIFile& file) {
    const int32_t start = stream.Tell();
    LimitGuard limit(stream, bodyLength >= 0 ? static_cast<int64_t>(start) + bodyLength : kNoLimit);
    TxmFields fields;
    ReadFields(stream, fields, false);
    Describe(fields);
    RefPtr<RFIPlug> plug;
    try {
        plug = ReadTag(stream, file.registry);
    } catch (...) {
        GiveUpImage();
        throw;
    }
    SetImage(plug.get(), stream.Tell() - start);
    ReadImage(stream, file);
}

// The image's errors are contained at its body, so that the stream is
// moved past it, and raised again for this map's tag.
void RFITxmPlug::ReadImage(BitStream& stream, RFIFile& file) {
    ErrorX contained(nullptr, kNotRaised);
    ReadBody(stream, *image, file, &contained);
    if (contained.what() != kNotRaised) throw contained;
}

bool RFITxmPlug::BeginFeed(RFIFile& file_) {
    file = &file_;
    header.Reset(kModeRead);
    header.buffer.end = 0;
    header.needed = 0;
    header.ranOut = false;
    header.SetLimit(bodyLength >= 0 ? bodyLength : kNoLimit);
    headerPending = true;
    return true;
}

void RFITxmPlug::Feed(const uint8_t* data, int32_t nBytes) {
    if (!headerPending) {
        // Only the parse thread that feeds sets image, so it reads it unlocked.
        if (image) image->Feed(data, nBytes);
        return;
    }
    if (data == nullptr || nBytes <= 0) return;
    header.AppendBytes(data, nBytes);
    TxmFields fields;
    RefPtr<RFIPlug> plug;
    if (!ParseFedHeader(fields, plug)) return;
    StartFedImage(fields, plug.get());
}

// Parses the collected bytes from the start; false when they do not hold
// the whole header yet.
bool RFITxmPlug::ParseFedHeader(TxmFields& fields, RefPtr<RFIPlug>& plug) {
    if (!header.ReachesNeed()) return false;
    header.Restart();
    try {
        ReadFields(header, fields, true);
        RequireString(header, kTagLengthBits);
        plug = ReadTag(header, file != nullptr ? file->registry : nullptr);
    } catch (const BitStreamX&) {
        if (!header.ranOut) throw;
        header.Restart();
        return false;
    }
    return true;
}

// The header is complete: describe the texture, then hand the image every
// byte collected after the header in one Feed.
void RFITxmPlug::StartFedImage(const TxmFields& fields, RFIPlug* plug) {
    headerPending = false;
    Describe(fields);
    const int32_t headerBits = header.buffer.pos;
    SetImage(plug, headerBits);
    // A tag header ends on a byte boundary, and so does this one.
    assert(headerBits % kBitsPerByte == 0);
    assert(file != nullptr);  // a plug was made through its registry
    image->BeginFeed(*file);
    const int32_t rest = (header.buffer.end - headerBits) / kBitsPerByte;
    if (rest > 0) image->Feed(header.buffer.data + headerBits / kBitsPerByte, rest);
    header.ReleaseBuffer();
}

void RFITxmPlug::EndFeed() {
    if (image) image->EndFeed();
    header.ReleaseBuffer();
}

bool RFITxmPlug::Superseded() const {
    return snap_ != nullptr && texture->pixels != snap_;
}

bool RFITxmPlug::DecodeStep() {
    AccessGuard access(textures);
    RefPtr<RFISnapPlug> img;
    RefPtr<TxtInfo> txt;
    {
        CritGuard guard(stateLock_);
        if (!image) return false;
        if (Superseded()) {
            // A later map of the same number gave the texture a new buffer
            // and deleted the one this image decodes into.
            image->SetTarget(nullptr, false);
            return false;
        }
        img = image;
        txt = texture;
    }
    if (!img->DecodeStep()) return false;
    if (txt->cache != nullptr) txt->Changed();
    return true;
}

bool RFITxmPlug::ImageInfo(int32_t& width, int32_t& height, int32_t& components) {
    RefPtr<RFISnapPlug> img;
    {
        CritGuard guard(stateLock_);
        img = image;
    }
    return img && img->ImageInfo(width, height, components);
}

bool RFITxmPlug::IsComplete() {
    RefPtr<RFISnapPlug> img;
    {
        CritGuard guard(stateLock_);
        if (!image) return noImage_;
        img = image;
    }
    return img->InputComplete();
}

void RFITxmPlug::CreateSnap(int32_t width, int32_t height, int32_t components) {
    AccessGuard access(textures);
    CritGuard guard(stateLock_);
    if (!texture) throw ErrorX(kWhere, "bad image type");
    Image* pixels = texture->AllocateImage(width, height, components);
    if (!image) throw ErrorX(kWhere, "bad image type");
    snap_ = pixels;
    image->SetTarget(pixels, false);
}

RFIPlug* RFITxmPlugFactory::Create() {
    auto* plug = new (std::nothrow) RFITxmPlug();
    if (plug != nullptr) plug->SetTextureAccess(accessor);
    return plug;
}

} // namespace vex
