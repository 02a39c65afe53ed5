#include "container/fed_file_reader.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "container/group_plug.h"
#include "container/hist_file_reader.h"
#include "container/registry.h"
#include "container/rfi_file.h"
#include "container/vers_plug.h"
#include "streams/bitstream.h"
#include "streams/byte_pipe.h"

namespace vex {

namespace {

constexpr int32_t kByteBits = 8;
constexpr int32_t kWordBits = 32;
// A scan that ran short is tried again once the prefix has doubled, and
// grown by at least this much.
constexpr size_t kMinScanGrowth = 256;
// Bodies open while slices are delivered: the root's and the group's.
constexpr int32_t kSliceDepth = 2;

int64_t RoundUpToByte(int64_t bits) { return (bits + kByteBits - 1) / kByteBits * kByteBits; }

// The scan reached the end of the bytes it has.
struct MoreBytes {};

// The first bytes of the file, read where they lie.
class PrefixStream : public BitStream {
public:
    explicit PrefixStream(std::vector<uint8_t>& bytes) : BitStream(0) {
        Attach(bytes.data(), 0, static_cast<int32_t>(bytes.size()) * kByteBits);
        // The prefix is not the file's end: strings may reach past it.
        SetLimit(kNoLimit);
    }
    void Underflow(int32_t n) override { throw MoreBytes(); }
};

enum class Shape { kShort, kOther, kSteppable };

// A tag's header, with a plug that only holds its name and length.
RefPtr<RFIPlug> ScanTag(BitStream& stream) {
    PlugRegistry namesOnly;
    return RefPtr<RFIPlug>(ReadTag(stream, &namesOnly));
}

// The plug file's registry makes for a name, for its class only.
template <class Plug>
bool MakesA(const RFIFile& file, const char* name) {
    RefPtr<RFIPlug> plug(file.registry->CreatePlug(name));
    return dynamic_cast<Plug*>(plug.get()) != nullptr;
}

bool IsSignature(const RFIFile& file, const char* name) {
    return file.signature1 && file.signature2 && (std::strcmp(name, file.signature1) == 0 || std::strcmp(name, file.signature2) == 0);
}

// The root tag and its version record, as the reader would accept them.
bool ScanRoot(BitStream& stream, const RFIFile& file) {
    RefPtr<RFIPlug> tag = ScanTag(stream);
    if (!IsSignature(file, tag->Name())) return false;
    RefPtr<RFIPlug> plug(file.registry->CreatePlug(tag->Name()));
    auto* root = dynamic_cast<RFIRootPlug*>(plug.get());
    if (!root) return false;
    int32_t version = static_cast<int32_t>(stream.ReadPackedUInt());
    uint32_t flags = stream.ReadPackedUInt();
    return version <= root->maxVersion && (flags & root->knownFlags) == flags;
}

// A multiplexed group's headers that its read accepts, up to its slices.
bool ScanGroup(BitStream& stream, const RFIFile& file) {
    RefPtr<RFIPlug> tag = ScanTag(stream);
    if (std::strcmp(tag->Name(), RFIGpPlug::kTagName) != 0 || !MakesA<RFIGpPlug>(file, tag->Name())) return false;
    const int32_t bodyStart = stream.Tell();
    int32_t count = static_cast<int32_t>(stream.ReadPackedUInt());
    int32_t mode = static_cast<int32_t>(stream.ReadBits(RFIGpPlug::kModeBits));
    if (count > tag->bodyLength / kByteBits) return false;
    if (mode != RFIGpPlug::kRoundRobin && mode != RFIGpPlug::kOneAtATime) return false;
    int64_t declared = 0;
    for (int32_t i = 0; i < count; ++i) declared += WholeBodyBytes(ScanTag(stream)->bodyLength);
    int32_t chunk = static_cast<int32_t>(stream.ReadPackedUInt());
    int64_t room = (static_cast<int64_t>(bodyStart) + tag->bodyLength - RoundUpToByte(stream.Tell())) / kByteBits;
    // A chunk size of 0 fails at the first slice with bytes.
    return declared <= room && (chunk > 0 || declared == 0);
}

// Reads the headers from a copy of the first bytes; headerBytes is what
// they take once they are all there.
Shape ScanHeaders(std::vector<uint8_t>& prefix, const RFIFile& file, int64_t& headerBytes) {
    PrefixStream stream(prefix);
    try {
        stream.NeedBits(2 * kWordBits);
        if (stream.ReadBits(kWordBits) == kXFileMagic) return Shape::kOther;
        stream.Rewind(kWordBits);
        if (!ScanRoot(stream, file) || !ScanGroup(stream, file)) return Shape::kOther;
        stream.AlignToByte();
    } catch (const MoreBytes&) {
        return Shape::kShort;
    } catch (const ErrorX&) {
        return Shape::kOther;
    }
    headerBytes = stream.Tell() / kByteBits;
    return Shape::kSteppable;
}

TagObserver* ObserverOf(const RFIFile& file) { return file.registry ? file.registry->observer : nullptr; }

// Body depth of the steps' levels while they run, as on a parse thread.
class DepthScope {
public:
    explicit DepthScope(int32_t levels) : saved_(BodyDepth()) { SetBodyDepth(saved_ + levels); }
    DepthScope(const DepthScope&) = delete;
    DepthScope& operator=(const DepthScope&) = delete;
    ~DepthScope() { SetBodyDepth(saved_); }

private:
    int32_t saved_;
};

// Ends a body's notice however its end goes.
class NoticeEnd {
public:
    explicit NoticeEnd(std::optional<TagBodyNotice>& notice) : notice_(notice) {}
    NoticeEnd(const NoticeEnd&) = delete;
    NoticeEnd& operator=(const NoticeEnd&) = delete;
    ~NoticeEnd() { notice_.reset(); }

private:
    std::optional<TagBodyNotice>& notice_;
};

// A body's error is kept in its file's list; one that ends the file passes.
template <class Step>
void Contained(RFIFile& file, Step step) {
    try {
        step();
    } catch (const RFIFileX&) {
        throw;
    } catch (const ErrorX& error) {
        file.ReportError(error);
    }
}

void RaiseIf(std::exception_ptr failure) {
    if (failure) std::rethrow_exception(failure);
}

} // namespace

RFIFedFileReader::RFIFedFileReader(RFIHistFileReader& file, BitStream& stream, BytePipe& pipe)
    : file_(file), stream_(stream), pipe_(pipe) {}

RFIFedFileReader::~RFIFedFileReader() = default;

void RFIFedFileReader::Fed(const uint8_t* bytes, size_t size) {
    fedBytes_ += static_cast<int64_t>(size);
    if (stage_ == Stage::kScanning) {
        prefix_.insert(prefix_.end(), bytes, bytes + size);
        if (prefix_.size() >= scanAgainAt_) Scan();
    }
    Pump();
}

void RFIFedFileReader::Ended() {
    if (stage_ == Stage::kEnded) return;
    ended_ = true;
    if (stage_ == Stage::kScanning) stage_ = Stage::kWhole;
    if (stage_ == Stage::kWhole) {
        stage_ = Stage::kEnded;
        prefix_ = std::vector<uint8_t>();
        file_.StartRead(stream_, false, true);
        return;
    }
    Pump();
    assert(stage_ == Stage::kEnded);
}

void RFIFedFileReader::Scan() {
    Shape shape = ScanHeaders(prefix_, file_, headerBytes_);
    if (shape == Shape::kShort) {
        scanAgainAt_ = prefix_.size() + std::max(prefix_.size(), kMinScanGrowth);
        if (prefix_.size() > static_cast<size_t>(kMaxScanBytes)) shape = Shape::kOther;
    }
    if (shape == Shape::kShort) return;
    prefix_ = std::vector<uint8_t>();
    stage_ = Stage::kWhole;
    if (shape == Shape::kSteppable) BeginSteps();
}

// RFIHistFileReader::Read, RFIFile::Read, RFIRootPlug::Read and
// RFIFile::ReadNested up to the group's slices, each level left open.
void RFIFedFileReader::BeginSteps() {
    assert(fedBytes_ >= headerBytes_);
    stage_ = Stage::kSlices;
    DepthScope depth(kSliceDepth);
    file_.BeginRead();
    try {
        file_.ReadHeader(stream_);
        root_ = dynamic_cast<RFIRootPlug*>(file_.root.get());
        assert(root_);
        rootNotice_.emplace(ObserverOf(file_), *root_);
        rootStart_ = stream_.Tell();
        root_->RFIVersPlug::Read(stream_, file_);
        nested_ = &root_->nested;
        nested_->BeginRead();
        nested_->threaded = file_.threaded;
        nested_->registry = file_.registry;
        nested_->ReadHeader(stream_);
        group_ = dynamic_cast<RFIGpPlug*>(nested_->root.get());
        assert(group_);
        groupNotice_.emplace(ObserverOf(*nested_), *group_);
        groupStart_ = stream_.Tell();
        group_->BeginFedRead(stream_, *nested_);
    } catch (...) {
        Fail(std::current_exception());
    }
}

void RFIFedFileReader::Fail(std::exception_ptr failure) {
    failure_ = failure;
    stage_ = Stage::kTail;
}

int32_t RFIFedFileReader::HeldBytes() { return stream_.BitsInBuffer() / kByteBits + pipe_.Available(); }

bool RFIFedFileReader::Holds(int64_t bits) { return static_cast<int64_t>(HeldBytes()) * kByteBits >= bits; }

void RFIFedFileReader::Pump() {
    if (stage_ == Stage::kSlices) PumpSlices();
    if (stage_ != Stage::kTail || !(ended_ || Holds(TailBits()))) return;
    stage_ = Stage::kEnded;
    std::exception_ptr failure = failure_;
    failure_ = nullptr;
    EndFile(failure);
}

// Every byte of the slices the pipe holds goes to its sub-stream at once,
// also the first part of a piece, so that decoding follows the download
// byte for byte. Once the pipe has ended, a piece it cannot complete fails
// as a read from it would, with the stream at the piece's start.
void RFIFedFileReader::PumpSlices() {
    DepthScope depth(kSliceDepth);
    try {
        for (int32_t piece = group_->NextFedPiece(); piece >= 0; piece = group_->NextFedPiece()) {
            if (!ended_ && !Holds(static_cast<int64_t>(piece) * kByteBits)) {
                group_->DeliverFedPiece(stream_, HeldBytes());
                return;
            }
            group_->DeliverFedPiece(stream_, piece);
        }
        stage_ = Stage::kTail;
    } catch (...) {
        Fail(std::current_exception());
    }
}

int64_t RFIFedFileReader::TailBits() const {
    int64_t end = stream_.Tell();
    if (rootNotice_ && root_->bodyLength >= 0) end = std::max(end, static_cast<int64_t>(rootStart_) + root_->bodyLength);
    if (groupNotice_ && group_->bodyLength >= 0)
        end = std::max(end, static_cast<int64_t>(groupStart_) + group_->bodyLength);
    return RoundUpToByte(end) - stream_.Tell();
}

// The end of RFIHistFileReader::Read and RFIFile::Read.
void RFIFedFileReader::EndFile(std::exception_ptr failure) {
    DepthScope depth(kSliceDepth);
    try {
        file_.NotifyAfter([&] {
            if (rootNotice_) EndRootBody(failure);
            else RaiseIf(failure);
        });
    } catch (const ErrorX& error) {
        file_.EndWithError(error);
    }
}

// The end of ReadBody for the root.
void RFIFedFileReader::EndRootBody(std::exception_ptr failure) {
    NoticeEnd notice(rootNotice_);
    Contained(file_, [&] {
        if (nested_) EndNested(failure);
        else RaiseIf(failure);
    });
    EndBody(stream_, *root_, rootStart_);
}

// The end of RFIFile::Read for the nested level and of ReadNested.
void RFIFedFileReader::EndNested(std::exception_ptr failure) {
    try {
        nested_->NotifyAfter([&] {
            if (groupNotice_) EndGroupBody(failure);
            else RaiseIf(failure);
        });
    } catch (...) {
        file_.Absorb(*nested_);
        throw;
    }
    file_.Absorb(*nested_);
}

// The end of RFIGpPlug::Read and of ReadBody for the group.
void RFIFedFileReader::EndGroupBody(std::exception_ptr failure) {
    NoticeEnd notice(groupNotice_);
    Contained(*nested_, [&] { group_->EndFedRead(*nested_, failure); });
    EndBody(stream_, *group_, groupStart_);
}

} // namespace vex
