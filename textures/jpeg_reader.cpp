#include "textures/jpeg_reader.h"

#include <algorithm>
#include <cassert>

#include "runtime/errors.h"
#include "textures/image.h"
#include "textures/jpeg_source.h"

namespace vex {

namespace {
// Working memory one decoder may take. The coefficients of every scan are
// buffered (2 bytes per sample): a picture at the texture size limit in
// full-resolution colour needs 96 MiB of them.
constexpr long kDecoderMemoryLimit = 128L << 20;

// Every 8 × 8 block of a picture costs its data at least one bit (the
// shortest Huffman code of its DC difference), so a picture has at most
// 512 pixels per byte. A header claiming more is refused before the
// decoder reserves its coefficients.
constexpr int64_t kMaxPixelsPerByte = 512;

constexpr int32_t kGrey = 1;
constexpr int32_t kColour = 3;
} // namespace

JpegReader::JpegReader() = default;

JpegReader::~JpegReader() {
    End();
    FinishDecoder();
    delete source_;
    if (targetOwned_) delete target_;
}

// ---- Input ---------------------------------------------------------------------

void JpegReader::Begin(int32_t totalBytes) {
    CritGuard guard(lock_);
    assert(!active_);
    if (active_) return;  // a body is given only once
    active_ = true;
    totalBytes = std::max(totalBytes, 0);
    try {
        CreateDecoder(totalBytes);
    } catch (const ErrorX&) {
        Fail();
        throw;
    }
    remaining_ = totalBytes_ = totalBytes;
    accepting_ = true;
}

void JpegReader::CreateDecoder(int32_t totalBytes) {
    source_ = new SimpleSrcMgr(this);
    decoder_ = new jpeg_decompress_struct();
    InstallDecoderErrors(decoder_, source_->errors);
    CallLibrary(decoder_, source_->errors, LibraryCall::kCreate);
    decoder_->mem->max_memory_to_use = kDecoderMemoryLimit;
    CallLibrary(decoder_, source_->errors, LibraryCall::kInstallSource, totalBytes, nullptr, source_);
}

void JpegReader::Put(const uint8_t* data, int32_t nBytes, bool last) {
    CritGuard guard(lock_);
    if (!accepting_) return;
    const int32_t m = data != nullptr ? std::clamp(nBytes, 0, remaining_) : 0;
    remaining_ -= m;
    if (remaining_ == 0 || data == nullptr) last = true;
    try {
        if (m > 0) source_->pending.Write(data, m, true);
        if (last) source_->ended = true;
        DecodeInput();
    } catch (const ErrorX&) {
        Fail();
        throw;
    }
    if (last) accepting_ = false;
}

void JpegReader::DecodeInput() {
    if (!headerRead_ && !ReadHeader()) return;
    if (!started_ && !StartDecompress()) return;
    ConsumeInput();
}

bool JpegReader::ReadHeader() {
    const int32_t result = CallLibrary(decoder_, source_->errors, LibraryCall::kReadHeader);
    if (result == JPEG_SUSPENDED) return false;
    if (result != JPEG_HEADER_OK) throw ErrorX("Unknown", "JPEG: header is bad");
    CheckPictureSize();
    decoder_->buffered_image = TRUE;
    headerRead_ = true;
    return true;
}

void JpegReader::CheckPictureSize() const {
    const int64_t width = decoder_->image_width;
    const int64_t height = decoder_->image_height;
    if (width > kMaxTextureSide || height > kMaxTextureSide)
        throw ErrorX("Unknown", "JPEG: picture larger than the texture size limit");
    if (totalBytes_ > 0 && width * height > kMaxPixelsPerByte * totalBytes_)
        throw ErrorX("Unknown", "JPEG: picture larger than its data can describe");
}

bool JpegReader::StartDecompress() {
    if (!CallLibrary(decoder_, source_->errors, LibraryCall::kStartDecompress)) return false;
    decompressing_ = true;
    if (decoder_->output_components != kGrey && decoder_->output_components != kColour)
        throw ErrorX("Unknown", "JPEG: can read only images with 1 or 3 components");
    started_ = true;
    return true;
}

// Entropy-decodes whatever the received bytes complete, noting each scan
// whose data is complete: a scan is complete when the next one starts, the
// last one at the end-of-image marker.
void JpegReader::ConsumeInput() {
    while (!CallLibrary(decoder_, source_->errors, LibraryCall::kInputComplete)) {
        const int32_t result = CallLibrary(decoder_, source_->errors, LibraryCall::kConsumeInput);
        if (result == JPEG_SUSPENDED) break;
        if (result == JPEG_REACHED_SOS) scansAvailable_ = decoder_->input_scan_number - 1;
        else if (result == JPEG_REACHED_EOI) scansAvailable_ = decoder_->input_scan_number;
    }
}

void JpegReader::End() {
    CritGuard guard(lock_);
    if (!active_) return;
    if (source_ != nullptr) source_->ended = true;
    accepting_ = false;
}

// ---- Output ----------------------------------------------------------------------

bool JpegReader::DecodeStep() {
    CritGuard guard(lock_);
    const int32_t scan = scansAvailable_;
    if (failed_ || scan <= scansShown_ || target_ == nullptr) return false;
    try {
        RenderScan(scan);
    } catch (const ErrorX&) {
        Fail();
        return false;
    }
    scansShown_ = scan;
    return true;
}

// One output pass over the given scan, straight into the target: scanline 0
// of the picture becomes row height - 1.
void JpegReader::RenderScan(int32_t scan) {
    CheckTarget();
    if (!CallLibrary(decoder_, source_->errors, LibraryCall::kStartOutput, scan))
        throw ErrorX("Unknown", "jpeg_start_output suspended");
    const int32_t height = static_cast<int32_t>(decoder_->output_height);
    while (static_cast<int32_t>(decoder_->output_scanline) < height) {
        uint8_t* row = target_->Row(height - 1 - static_cast<int32_t>(decoder_->output_scanline));
        if (CallLibrary(decoder_, source_->errors, LibraryCall::kReadScanline, 0, row) == 0) break;
    }
    if (!CallLibrary(decoder_, source_->errors, LibraryCall::kFinishOutput))
        throw ErrorX("Unknown", "jpeg_finish_output suspended");
}

// The rows are written without further checks, so the target must hold the
// whole picture with the decoder's pixel size.
void JpegReader::CheckTarget() const {
    if (target_->bytesPerPixel != decoder_->output_components ||
        target_->width < static_cast<int32_t>(decoder_->output_width) ||
        target_->height < static_cast<int32_t>(decoder_->output_height))
        throw ErrorX("Unknown", "JPEG: target image does not fit the picture");
}

// ---- Target and state ---------------------------------------------------------------

void JpegReader::SetTarget(Image* image, bool owned) {
    CritGuard guard(lock_);
    if (targetOwned_ && target_ != image) delete target_;
    target_ = image;
    targetOwned_ = owned && image != nullptr;
}

bool JpegReader::HasTarget() {
    CritGuard guard(lock_);
    return target_ != nullptr;
}

bool JpegReader::ImageInfo(int32_t& width, int32_t& height, int32_t& components) {
    CritGuard guard(lock_);
    if (failed_ || scansAvailable_ < 1) return false;
    width = static_cast<int32_t>(decoder_->output_width);
    height = static_cast<int32_t>(decoder_->output_height);
    components = decoder_->output_components;
    return true;
}

bool JpegReader::InputComplete() {
    CritGuard guard(lock_);
    return active_ && !accepting_;
}

bool JpegReader::failed() {
    CritGuard guard(lock_);
    return failed_;
}

int32_t JpegReader::scansAvailable() {
    CritGuard guard(lock_);
    return scansAvailable_;
}

int32_t JpegReader::scansShown() {
    CritGuard guard(lock_);
    return scansShown_;
}

// ---- Failure and teardown --------------------------------------------------------------

// A failed reader takes no data, renders nothing and never calls the
// decoder again; its decoder is destroyed at once, which releases every
// pool of the library whatever state the failure left it in.
void JpegReader::Fail() {
    CritGuard guard(lock_);
    failed_ = true;
    accepting_ = false;
    if (source_ != nullptr) source_->ended = true;
    DestroyDecoder();
}

void JpegReader::DestroyDecoder() {
    if (decoder_ == nullptr) return;
    jpeg_destroy(reinterpret_cast<j_common_ptr>(decoder_));
    delete decoder_;
    decoder_ = nullptr;
}

// Finishes a healthy decoder before it is destroyed. Only a picture whose
// input is complete is finished: otherwise finishing would read on.
void JpegReader::FinishDecoder() {
    if (decoder_ != nullptr && !failed_ && decompressing_) {
        try {
            if (CallLibrary(decoder_, source_->errors, LibraryCall::kInputComplete))
                CallLibrary(decoder_, source_->errors, LibraryCall::kFinishDecompress);
        } catch (const ErrorX&) {
            // The decoder is destroyed below in any case.
        }
    }
    DestroyDecoder();
}

} // namespace vex
