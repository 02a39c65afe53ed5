// Reading a streamed file on the caller's thread while its bytes arrive,
// with no parse thread. The caller writes the bytes into a pipe and tells
// the reader; the reader never reads from the pipe more than it holds, so
// it never waits.
//
// A scene's top level is small: the root tag and its version record, the
// nested tag and, for a multiplexed group, its count, mode, sub-stream
// headers and chunk size. A copy of the first bytes is scanned until all of
// that has arrived; then the headers are read for real, and from there on
// every byte of a slice goes to its sub-stream as soon as the pipe holds
// it (sub-plugs that take fed bytes decode it at once, the others are
// buffered and read at the end). The steps and their error handling are
// those of the threaded read, level by level, so both end alike: a whole
// file gives the same scene, a truncated or damaged one the same problems.
//
// A file of any other shape (a .x wrapper, another nested tag, a
// sequential group, headers that do not read) is read whole once the pipe
// has ended, as a read on the caller's thread always was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <vector>

#include "container/tag_observer.h"
#include "runtime/refobj.h"

namespace vex {

class BitStream;
class BytePipe;
class RFIFile;
class RFIHistFileReader;
class RFIGpPlug;
class RFIPlug;
class RFIRootPlug;

class RFIFedFileReader {
public:
    // The headers must have arrived within this many bytes to be read
    // ahead of the pipe's end.
    static constexpr int32_t kMaxScanBytes = 4 << 20;

    // file has its registry and signatures; stream reads pipe. The reader
    // holds all three until it ends.
    RFIFedFileReader(RFIHistFileReader& file, BitStream& stream, BytePipe& pipe);
    ~RFIFedFileReader();
    RFIFedFileReader(const RFIFedFileReader&) = delete;
    RFIFedFileReader& operator=(const RFIFedFileReader&) = delete;

    // size more bytes were written to the pipe: reads what they allow.
    void Fed(const uint8_t* bytes, size_t size);
    // The pipe has ended (or was cancelled): reads the rest.
    void Ended();

    // The file is read as it arrives (its headers have been read).
    bool stepping() const { return stage_ == Stage::kSlices || stage_ == Stage::kTail || stage_ == Stage::kEnded; }

private:
    enum class Stage { kScanning, kWhole, kSlices, kTail, kEnded };

    void Scan();
    void BeginSteps();
    void Pump();
    void PumpSlices();
    // The bytes the end of the open bodies reads past the position, in bits.
    int64_t TailBits() const;
    // Whole bytes the stream and the pipe hold behind the position.
    int32_t HeldBytes();
    bool Holds(int64_t bits);
    void Fail(std::exception_ptr failure);

    // The end of every open level, innermost first; failure, when set, is
    // what ended the steps early, raised again at the level it came from.
    void EndFile(std::exception_ptr failure);
    void EndRootBody(std::exception_ptr failure);
    void EndNested(std::exception_ptr failure);
    void EndGroupBody(std::exception_ptr failure);

    RFIFile& file_;
    BitStream& stream_;
    BytePipe& pipe_;
    Stage stage_ = Stage::kScanning;
    bool ended_ = false;
    std::vector<uint8_t> prefix_;  // the first bytes, while scanning
    size_t scanAgainAt_ = 0;       // prefix size that makes the next scan worth it
    int64_t headerBytes_ = 0;      // what the headers take, once scanned
    int64_t fedBytes_ = 0;

    // The open levels, from the outside in.
    RFIRootPlug* root_ = nullptr;  // file_.root holds it
    RFIFile* nested_ = nullptr;    // the root's
    RFIGpPlug* group_ = nullptr;   // nested_->root holds it
    int32_t rootStart_ = 0;
    int32_t groupStart_ = 0;
    std::optional<TagBodyNotice> rootNotice_, groupNotice_;
    std::exception_ptr failure_;
};

} // namespace vex
