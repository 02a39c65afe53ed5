/*
 * Compresses a picture to JPEG in memory, or emits only the coding tables, and returns the bytes
 * in a vector. CompressJpeg and CompressJpegTables both go through CompressInto, which sets up the
 * library and picks the path by whether pixels is null; TakeOutput then copies the bytes out of
 * the library's buffer. A fatal library error leaves through JumpBack, lands at the setjmp in
 * CompressInto and ends as an empty vector.
 */
#include "writer/jpeg_writer.h"

#include <cstdlib>

#include "writer/jpeg_errors.h"

namespace vex {
namespace writer {

namespace {

// The library requires that error_exit does not return. The message is formatted before the jump
// because the frame jumped to destroys info.
void JumpBack(j_common_ptr info) {
    auto* errors = static_cast<JpegJumpErrors*>(info->client_data);
    (*info->err->format_message)(info, errors->message);
    longjmp(errors->jump, 1);
}

void Silent(j_common_ptr) {}

J_COLOR_SPACE SpaceOf(JpegKind kind) {
    switch (kind) {
    case JpegKind::kGrey: return JCS_GRAYSCALE;
    case JpegKind::kColour: return JCS_RGB;
    case JpegKind::kCmyk: return JCS_CMYK;
    }
    return JCS_UNKNOWN;
}

constexpr int kPaddingMarker = JPEG_APP0 + 15;
constexpr int32_t kTablesPictureSize = 8;

void WritePadding(jpeg_compress_struct* info, int32_t bytes) {
    jpeg_write_m_header(info, kPaddingMarker, static_cast<unsigned int>(bytes));
    // The header has announced the length, so exactly that many bytes must follow. The mask keeps
    // each below 0x80: byte 130 is written as 2.
    for (int32_t i = 0; i < bytes; ++i) jpeg_write_m_byte(info, i & 0x7F);
}

void WritePicture(jpeg_compress_struct* info, const JpegSpec& spec, const uint8_t* pixels) {
    jpeg_set_quality(info, spec.quality, TRUE);
    if (spec.progressive) jpeg_simple_progression(info);
    info->restart_interval = static_cast<unsigned int>(spec.restartInterval);
    // The library takes extra markers only between this call and the first scanline, so the
    // padding has to come next.
    jpeg_start_compress(info, TRUE);
    if (spec.appPadding > 0) WritePadding(info, spec.appPadding);
    const size_t rowBytes = static_cast<size_t>(spec.width) * static_cast<size_t>(info->input_components);
    while (info->next_scanline < info->image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels + info->next_scanline * rowBytes);
        jpeg_write_scanlines(info, &row, 1);
    }
    jpeg_finish_compress(info);
}

// Writes a whole picture, or only the tables when pixels is null; false on
// a library error. Kept free of objects with destructors, as the error
// jumps back into this frame.
bool CompressInto(const JpegSpec& spec, const uint8_t* pixels, unsigned char** out, unsigned long* outSize) {
    jpeg_compress_struct info;
    JpegJumpErrors errors;
    InstallJpegJumpErrors(reinterpret_cast<j_common_ptr>(&info), errors);
    if (setjmp(errors.jump) != 0) {
        jpeg_destroy_compress(&info);
        return false;
    }
    // Clears info but keeps err and client_data, so the handlers installed above stay in force. It
    // can fail itself, hence the setjmp before it.
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, out, outSize);
    info.image_width = static_cast<JDIMENSION>(spec.width);
    info.image_height = static_cast<JDIMENSION>(spec.height);
    info.input_components = ComponentsOf(spec.kind);
    info.in_color_space = SpaceOf(spec.kind);
    jpeg_set_defaults(&info);
    // The tables path skips WritePicture, so it carries the tables of jpeg_set_defaults and
    // spec.quality has no effect on it.
    if (pixels) WritePicture(&info, spec, pixels);
    else jpeg_write_tables(&info);
    jpeg_destroy_compress(&info);
    return true;
}

// Copies the library's output and frees it.
std::vector<uint8_t> TakeOutput(bool ok, unsigned char* out, unsigned long outSize) {
    std::vector<uint8_t> result;
    if (ok) result.assign(out, out + outSize);
    std::free(out);
    return result;
}

} // namespace

void InstallJpegJumpErrors(j_common_ptr info, JpegJumpErrors& errors) {
    // jpeg_std_error fills in every hook, so the two replacements must come after it.
    info->err = jpeg_std_error(&errors.pub);
    errors.pub.error_exit = JumpBack;
    errors.pub.output_message = Silent;
    info->client_data = &errors;
}

int32_t ComponentsOf(JpegKind kind) {
    switch (kind) {
    case JpegKind::kGrey: return 1;
    case JpegKind::kColour: return 3;
    case JpegKind::kCmyk: return 4;
    }
    return 0;
}

std::vector<uint8_t> CompressJpeg(const JpegSpec& spec, const std::vector<uint8_t>& pixels) {
    // A 16 by 16 colour picture needs 768 bytes. A negative size wraps to a large unsigned number
    // here, which does no harm as the next test refuses it by sign.
    const size_t needed = static_cast<size_t>(spec.width) * static_cast<size_t>(spec.height) *
                          static_cast<size_t>(ComponentsOf(spec.kind));
    if (spec.width <= 0 || spec.height <= 0 || pixels.size() < needed) return {};
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    bool ok = CompressInto(spec, pixels.data(), &out, &outSize);
    return TakeOutput(ok, out, outSize);
}

std::vector<uint8_t> CompressJpegTables() {
    JpegSpec tables;
    tables.width = tables.height = kTablesPictureSize;
    tables.kind = JpegKind::kGrey;
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    bool ok = CompressInto(tables, nullptr, &out, &outSize);
    return TakeOutput(ok, out, outSize);
}

} // namespace writer
} // namespace vex
