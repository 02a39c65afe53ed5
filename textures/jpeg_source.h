// The JPEG decoder's byte source and error manager.
//
// Resumption protocol: every byte handed to the decoder since its last
// resumption point is kept; when the decoder must suspend for want of
// data, the kept bytes go back in front of the pending ones and the
// decoder, which restarts from that point, reads them again. The library
// has no field that reports its resumption point, but it writes its buffer
// position back into the source record only at resumption points: a fill
// that finds the position changed since the previous fill knows that the
// bytes left in the buffer (bytes_in_buffer) are all that is still needed.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdint>

#include <jpeglib.h>

#include "runtime/array.h"
#include "runtime/errors.h"
#include "streams/ring_buffer.h"

namespace vex {

class JpegReader;

// Bytes given to the decoder per fill at most.
constexpr int32_t kJpegFillSize = 8192;
// Bytes the decoder may take without passing a resumption point. A
// correct stream has one at least before every marker segment (at most
// 65537 bytes) and after every MCU; a hostile run without any would make
// every later slice re-read all of it.
constexpr int32_t kMaxKeptBytes = 128 * 1024;
// Consecutive fills that may find the data ended before that is an error.
constexpr int32_t kMaxEmptyReads = 100;

// A byte source of the decoder.
class virt_src_mgr {
public:
    explicit virt_src_mgr(JpegReader* owner_) : owner(owner_) {}
    virtual ~virt_src_mgr() = default;
    // Copies up to max bytes to destination: n > 0 bytes copied, 0 when the
    // data has ended, -1 when there is no data yet.
    virtual int32_t Fill(uint8_t* destination, int32_t max) = 0;

    JpegReader* owner;
};

// The decoder's error manager: the library's standard one with the fatal
// handler replaced by a jump back to the guarded call that is running.
// An engine error raised inside a source operation travels the same way,
// so no exception ever passes through the library's frames.
struct DecoderErrors {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    bool armed = false;  // a guarded call is running
    char message[JMSG_LENGTH_MAX];
    // An engine error held across the jump.
    bool held = false;
    bool heldIsMem = false;
    ErrorX heldError;
    uint32_t heldSize = 0;

    void Hold(const ErrorX& error);
    void Hold(const MemErrorX& error);
    // Raises the error that ended a guarded call.
    [[noreturn]] void Raise() const;
};

class SimpleSrcMgr : public virt_src_mgr {
public:
    static constexpr int32_t kPendingCapacity = 256;

    explicit SimpleSrcMgr(JpegReader* owner);

    int32_t Fill(uint8_t* destination, int32_t max) override;

    DecoderErrors errors;
    RingBuffer pending;  // received bytes not yet given to the decoder
    Array<uint8_t> kept; // bytes given since the decoder's last resumption point
    bool ended = false;  // no more data will come

private:
    void DropBeforeMark();
    void ReturnKept();
};

// The library's source record of one decoder, in its permanent pool.
struct DecoderSource {
    jpeg_source_mgr pub;
    int32_t mark;         // unconsumed bytes of the buffer at the last resumption point, or -1
    SimpleSrcMgr* provider;
    JOCTET* buffer;       // kJpegFillSize bytes
    int32_t remaining;    // body bytes the decoder has not been given
    int32_t skipPending;  // bytes still to be skipped
    int32_t emptyReads;   // fills that found the data ended
    // Where the last fill left the decoder's position: a different position
    // at the next fill was written back by the decoder at a resumption point.
    const JOCTET* handedNext;
    size_t handedBytes;
};

// Sets up the source record in the decoder's permanent pool.
void InstallDecoderSource(jpeg_decompress_struct* decoder, SimpleSrcMgr* provider, int32_t totalBytes);
DecoderSource* SourceOf(jpeg_decompress_struct* decoder);

// Points the decoder at the standard error manager with the replaced fatal
// handler (and silent message output: the engine has no log).
void InstallDecoderErrors(jpeg_decompress_struct* decoder, DecoderErrors& errors);

// The library calls the reader makes, each run under a guard.
enum class LibraryCall {
    kCreate,
    kInstallSource,
    kReadHeader,
    kStartDecompress,
    kConsumeInput,
    kInputComplete,
    kStartOutput,
    kReadScanline,
    kFinishOutput,
    kFinishDecompress,
};

// Runs one library call and returns its result; a fatal library error or an
// engine error inside a source operation raises ErrorX ("JPEG lib" with the
// library's message, or the engine's own error) after the call was left.
// The decoder is then unusable and must only be destroyed.
int32_t CallLibrary(jpeg_decompress_struct* decoder, DecoderErrors& errors, LibraryCall call, int32_t argument = 0,
                    uint8_t* row = nullptr, SimpleSrcMgr* provider = nullptr);

// Formatted library messages are kept in a process-wide table that is never
// freed, so an ErrorX pointing at one stays valid however long the error is
// kept. Identical texts share an entry; when the table is full, fallback
// (the library's own static message template) is returned.
const char* InternJpegMessage(const char* text, const char* fallback);

} // namespace vex
