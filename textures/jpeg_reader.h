// Incremental JPEG decoding: bytes are pushed in as they arrive (Put) and
// entropy-decoded at once into the library's coefficient buffer; a separate
// step (DecodeStep) renders the newest completely received scan into the
// target image. Nothing ever waits for data: when bytes are missing the
// decoder suspends and later resumes from its last resumption point.
#pragma once

#include <cstdint>

#include "runtime/event.h"

struct jpeg_decompress_struct;

namespace vex {

class Image;
class SimpleSrcMgr;

class JpegReader {
public:
    JpegReader();
    JpegReader(const JpegReader&) = delete;
    JpegReader& operator=(const JpegReader&) = delete;
    ~JpegReader();

    // Prepares a decoder for a picture of totalBytes bytes.
    void Begin(int32_t totalBytes);
    // Takes the next bytes (at most the declared remainder) and decodes what
    // they complete. last (or null data) means no more bytes will come. A
    // decoding error marks the reader failed and passes on.
    void Put(const uint8_t* data, int32_t nBytes, bool last);
    // Renders the newest complete scan into the target, bottom row first;
    // true when a scan not rendered before was rendered. Errors mark the
    // reader failed and give false.
    bool DecodeStep();
    // No more bytes will come.
    void End();

    // Target of the decoded rows; an owned previous target is deleted.
    void SetTarget(Image* image, bool owned);
    bool HasTarget();
    // The output size and components once the first scan is complete.
    bool ImageInfo(int32_t& width, int32_t& height, int32_t& components);
    // Begun, and every byte that will come has come.
    bool InputComplete();
    // Stops the reader as after a decoding error: it takes no more data and
    // renders nothing. Used when a failure outside the reader concerns it.
    void Fail();

    bool failed();
    int32_t scansAvailable();
    int32_t scansShown();

    // For the byte source: the decoder, while it lives.
    jpeg_decompress_struct* decoder() const { return decoder_; }

private:
    void CreateDecoder(int32_t totalBytes);
    void DecodeInput();
    bool ReadHeader();
    // Refuses a picture beyond the texture size limit or larger than its
    // bytes can describe.
    void CheckPictureSize() const;
    bool StartDecompress();
    void ConsumeInput();
    void RenderScan(int32_t scan);
    void CheckTarget() const;
    void DestroyDecoder();
    void FinishDecoder();

    Image* target_ = nullptr;
    bool targetOwned_ = false;
    CriticalSection lock_;
    bool decompressing_ = false;
    int32_t scansAvailable_ = 0;
    bool failed_ = false;
    int32_t scansShown_ = 0;
    jpeg_decompress_struct* decoder_ = nullptr;
    SimpleSrcMgr* source_ = nullptr;
    bool headerRead_ = false;
    bool started_ = false;
    bool accepting_ = false;
    int32_t remaining_ = 0;
    int32_t totalBytes_ = 0;
    bool active_ = false;
};

} // namespace vex
