#include "textures/jpeg_source.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "textures/jpeg_reader.h"

namespace vex {

namespace {

// ---- Fatal errors ----------------------------------------------------------

// The error manager is reached through client_data, which the library
// keeps untouched across jpeg_CreateDecompress.
DecoderErrors& ErrorsOf(j_common_ptr decoder) { return *static_cast<DecoderErrors*>(decoder->client_data); }

// Leaves the library: back to the guarded call that is running. The frames
// skipped are the library's and the source operations', which hold no
// object with a destructor at the jump.
[[noreturn]] void JumpOut(j_common_ptr decoder) {
    DecoderErrors& errors = ErrorsOf(decoder);
    // Every library call is guarded; a jump without a target cannot be taken.
    if (!errors.armed) std::abort();
    longjmp(errors.jump, 1);
}

void FatalError(j_common_ptr decoder) {
    DecoderErrors& errors = ErrorsOf(decoder);
    (*decoder->err->format_message)(decoder, errors.message);
    errors.held = false;
    JumpOut(decoder);
}

// The standard manager prints warnings to stderr; the engine has no log.
void SilentOutput(j_common_ptr) {}

// ---- Source operations -------------------------------------------------------

DecoderSource* Source(j_decompress_ptr decoder) { return reinterpret_cast<DecoderSource*>(decoder->src); }

void InitSource(j_decompress_ptr decoder) {
    DecoderSource* s = Source(decoder);
    s->mark = -1;
    s->emptyReads = 0;
    s->skipPending = 0;
}

// A position different from where the last fill left it was written back by
// the decoder at a resumption point: what is left of the buffer is all the
// decoder still needs of the kept bytes.
void NoteResumptionPoint(DecoderSource* s) {
    if (s->pub.next_input_byte == s->handedNext && s->pub.bytes_in_buffer == s->handedBytes) return;
    assert(s->pub.next_input_byte >= s->buffer &&
           s->pub.next_input_byte + s->pub.bytes_in_buffer == s->handedNext + s->handedBytes);
    s->mark = static_cast<int32_t>(s->pub.bytes_in_buffer);
}

void RememberHanded(DecoderSource* s) {
    s->handedNext = s->pub.next_input_byte;
    s->handedBytes = s->pub.bytes_in_buffer;
}

// Passes over up to skipPending bytes of the buffer; the bytes left are the
// decoder's new resumption point.
void SkipBuffered(DecoderSource* s) {
    const int32_t k = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(s->skipPending), s->pub.bytes_in_buffer));
    s->pub.next_input_byte += k;
    s->pub.bytes_in_buffer -= static_cast<size_t>(k);
    s->skipPending -= k;
    s->mark = static_cast<int32_t>(s->pub.bytes_in_buffer);
}

// Asks the provider for bytes; an engine error is held for the jump.
bool ProviderFill(DecoderSource* s, int32_t max, int32_t* n) {
    try {
        *n = s->provider->Fill(s->buffer, max);
        return true;
    } catch (const MemErrorX& error) {
        s->provider->errors.Hold(error);
    } catch (const ErrorX& error) {
        s->provider->errors.Hold(error);
    }
    return false;
}

boolean FillInput(j_decompress_ptr decoder) {
    DecoderSource* s = Source(decoder);
    NoteResumptionPoint(s);
    for (;;) {
        if (s->emptyReads >= kMaxEmptyReads) {
            s->provider->errors.Hold(ErrorX("Unknown", "Tried to read from broken pipe ZILLION times"));
            JumpOut(reinterpret_cast<j_common_ptr>(decoder));
        }
        s->pub.bytes_in_buffer = 0;
        s->pub.next_input_byte = s->buffer;
        RememberHanded(s);
        int32_t n = 0;
        if (!ProviderFill(s, std::min(s->remaining, kJpegFillSize), &n)) JumpOut(reinterpret_cast<j_common_ptr>(decoder));
        if (n < 0) return FALSE;
        if (n == 0) {
            s->emptyReads += 1;
            return FALSE;
        }
        s->remaining -= n;
        s->pub.bytes_in_buffer = static_cast<size_t>(n);
        if (s->skipPending > 0) SkipBuffered(s);
        RememberHanded(s);
        if (s->pub.bytes_in_buffer > 0) return TRUE;
    }
}

void SkipInput(j_decompress_ptr decoder, long count) {
    if (count <= 0) return;
    DecoderSource* s = Source(decoder);
    // A marker length is at most 65535, so the sum stays far from overflow.
    s->skipPending += static_cast<int32_t>(std::min<long>(count, INT32_MAX - s->skipPending));
    SkipBuffered(s);
}

void TermSource(j_decompress_ptr) {}

// ---- Message table -----------------------------------------------------------

constexpr int32_t kMessageSlots = 64;

struct MessageTable {
    std::mutex lock;
    int32_t used = 0;
    char texts[kMessageSlots][JMSG_LENGTH_MAX];
};

MessageTable& Messages() {
    static MessageTable table;
    return table;
}

const char* TemplateOf(const jpeg_error_mgr& err) {
    const int code = err.msg_code;
    if (err.jpeg_message_table != nullptr && code > 0 && code <= err.last_jpeg_message)
        return err.jpeg_message_table[code];
    return "JPEG library error";
}

} // namespace

// ---- DecoderErrors -------------------------------------------------------------

void DecoderErrors::Hold(const ErrorX& error) {
    held = true;
    heldIsMem = false;
    heldError = error;
}

void DecoderErrors::Hold(const MemErrorX& error) {
    held = true;
    heldIsMem = true;
    heldError = error;
    heldSize = error.size();
}

void DecoderErrors::Raise() const {
    if (held && heldIsMem) throw MemErrorX(heldError.where(), heldError.what(), heldSize);
    if (held) throw heldError;
    throw ErrorX("JPEG lib", InternJpegMessage(message, TemplateOf(pub)));
}

// ---- SimpleSrcMgr ----------------------------------------------------------------

SimpleSrcMgr::SimpleSrcMgr(JpegReader* owner_) : virt_src_mgr(owner_), pending(kPendingCapacity) {
    std::memset(&errors.pub, 0, sizeof(errors.pub));
    errors.message[0] = '\0';
}

void SimpleSrcMgr::DropBeforeMark() {
    DecoderSource* s = SourceOf(owner->decoder());
    if (s->mark == -1) return;
    const int32_t keep = std::min(s->mark, kept.count());
    assert(keep == s->mark);
    if (keep > 0) std::memmove(kept.data(), kept.data() + kept.count() - keep, static_cast<size_t>(keep));
    kept.SetCount(keep);
    s->mark = -1;
}

void SimpleSrcMgr::ReturnKept() {
    DecoderSource* s = SourceOf(owner->decoder());
    s->mark = -1;
    pending.Unread(kept.data(), kept.count(), true);
    // The decoder will be given these bytes again.
    s->remaining += kept.count();
    kept.SetCount(0);
}

int32_t SimpleSrcMgr::Fill(uint8_t* destination, int32_t max) {
    DropBeforeMark();
    const int32_t n = pending.Read(destination, max);
    if (n > 0) {
        const int32_t before = kept.count();
        if (before + n > kMaxKeptBytes) throw ErrorX("Unknown", "JPEG: no resumption point in 128 KiB of data");
        kept.Reserve(before + n);
        kept.SetCount(before + n);
        std::memcpy(kept.data() + before, destination, static_cast<size_t>(n));
        return n;
    }
    if (ended) return 0;
    ReturnKept();
    return -1;
}

// ---- Set-up and guarded calls --------------------------------------------------

DecoderSource* SourceOf(jpeg_decompress_struct* decoder) {
    assert(decoder != nullptr && decoder->src != nullptr);
    return reinterpret_cast<DecoderSource*>(decoder->src);
}

void InstallDecoderSource(jpeg_decompress_struct* decoder, SimpleSrcMgr* provider, int32_t totalBytes) {
    j_common_ptr common = reinterpret_cast<j_common_ptr>(decoder);
    auto* s = static_cast<DecoderSource*>((*decoder->mem->alloc_small)(common, JPOOL_PERMANENT, sizeof(DecoderSource)));
    s->buffer = static_cast<JOCTET*>((*decoder->mem->alloc_small)(common, JPOOL_PERMANENT, kJpegFillSize));
    s->pub.next_input_byte = nullptr;
    s->pub.bytes_in_buffer = 0;
    s->pub.init_source = InitSource;
    s->pub.fill_input_buffer = FillInput;
    s->pub.skip_input_data = SkipInput;
    s->pub.resync_to_restart = jpeg_resync_to_restart;
    s->pub.term_source = TermSource;
    s->mark = -1;
    s->provider = provider;
    s->remaining = totalBytes;
    s->skipPending = 0;
    s->emptyReads = 0;
    s->handedNext = nullptr;
    s->handedBytes = 0;
    decoder->src = &s->pub;
}

void InstallDecoderErrors(jpeg_decompress_struct* decoder, DecoderErrors& errors) {
    decoder->err = jpeg_std_error(&errors.pub);
    decoder->client_data = &errors;
    errors.pub.error_exit = FatalError;
    errors.pub.output_message = SilentOutput;
}

int32_t CallLibrary(jpeg_decompress_struct* decoder, DecoderErrors& errors, LibraryCall call, int32_t argument,
                    uint8_t* row, SimpleSrcMgr* provider) {
    assert(!errors.armed);
    // Nothing in this frame has a destructor, so the jump back skips none.
    if (setjmp(errors.jump) != 0) {
        errors.armed = false;
        errors.Raise();
    }
    errors.armed = true;
    int32_t result = 0;
    switch (call) {
    case LibraryCall::kCreate:
        jpeg_CreateDecompress(decoder, JPEG_LIB_VERSION, sizeof(jpeg_decompress_struct));
        break;
    case LibraryCall::kInstallSource:
        InstallDecoderSource(decoder, provider, argument);
        break;
    case LibraryCall::kReadHeader:
        result = jpeg_read_header(decoder, FALSE);
        break;
    case LibraryCall::kStartDecompress:
        result = jpeg_start_decompress(decoder);
        break;
    case LibraryCall::kConsumeInput:
        result = jpeg_consume_input(decoder);
        break;
    case LibraryCall::kInputComplete:
        result = jpeg_input_complete(decoder);
        break;
    case LibraryCall::kStartOutput:
        result = jpeg_start_output(decoder, argument);
        break;
    case LibraryCall::kReadScanline: {
        JSAMPROW rows[1] = {row};
        result = static_cast<int32_t>(jpeg_read_scanlines(decoder, rows, 1));
        break;
    }
    case LibraryCall::kFinishOutput:
        result = jpeg_finish_output(decoder);
        break;
    case LibraryCall::kFinishDecompress:
        result = jpeg_finish_decompress(decoder);
        break;
    }
    errors.armed = false;
    return result;
}

const char* InternJpegMessage(const char* text, const char* fallback) {
    MessageTable& table = Messages();
    std::lock_guard<std::mutex> guard(table.lock);
    for (int32_t i = 0; i < table.used; ++i)
        if (std::strcmp(table.texts[i], text) == 0) return table.texts[i];
    if (table.used == kMessageSlots) return fallback;
    char* slot = table.texts[table.used++];
    std::strncpy(slot, text, JMSG_LENGTH_MAX - 1);
    slot[JMSG_LENGTH_MAX - 1] = '\0';
    return slot;
}

} // namespace vex
