#include "mesh/umf_reader.h"

#include <algorithm>

#include "display/du_trans.h"
#include "display/du_triang.h"
#include "mesh/int_decoders.h"
#include "mesh/umf_history.h"
#include "mesh/umf_mesh_builder.h"
#include "mesh/umf_records.h"
#include "runtime/errors.h"

namespace vex {

namespace {

constexpr const char* kCorruptData = "Corrupt data";
constexpr const char* kUnknownFlags = "Unknown flags are set";
constexpr const char* kDebugFile = "Cannot read debug file in release version";
// What a stream raises when its data runs out.
constexpr const char* kWhereBitStream = "BitStream";
constexpr const char* kEndOfData = "unexpected eof";

constexpr uint32_t kKnownFlags = kUMFDebugFileFlag | kUMFRingRuleFlag;

// The base mesh comes whole in the header chunk: every base face costs at
// least three bits there (its corner indices) and every vertex at least
// one, so larger base counts are refused before anything is made of them.
constexpr int64_t kMinBitsPerBaseFace = 3;
constexpr int64_t kMinBitsPerBaseVertex = 1;

// The chunk length is a packed unsigned integer: a 5-bit size n, then n - 1
// bits below an implicit leading one.
constexpr int32_t kLengthSizeBits = 5;

} // namespace

UMFComprReader::UMFComprReader() = default;

UMFComprReader::~UMFComprReader() {
    // The plugs may refer to the builder's mesh: they go first.
    plugs_.Flush();
    builder_ = nullptr;
}

void UMFComprReader::SetValue(TxtCacheAccess* value) { textureAccess_ = value; }

void UMFComprReader::ResetInput() { input_.Reset(kModeRead); }

// ---------------------------------------------------------------- chunks

void UMFComprReader::RequireChunkConsumed() const {
    if (chunk_.mode() == kModeRead && chunk_.BitsInBuffer() != 0) throw ErrorX(kCorruptData);
}

void UMFComprReader::RequireInBody(int64_t end) const {
    if (bodyEnd_ >= 0 && end > bodyEnd_) ThrowFileCorrupt();
}

void UMFComprReader::LoadChunkBlocking(BitStream& source) {
    RequireChunkConsumed();
    int32_t length = static_cast<int32_t>(source.ReadPackedUInt());
    RequireInBody(static_cast<int64_t>(source.Tell()) + length);
    source.Provide(length);
    chunk_.AttachWindow(source, length);
    source.Skip(length);
}

bool UMFComprReader::LoadChunkIncremental() {
    RequireChunkConsumed();
    input_.DropConsumed(input_.buffer.pos >> 3);
    const uint8_t* data = input_.buffer.data;
    int32_t pos = input_.buffer.pos;
    int32_t available = input_.BitsInBuffer();
    // A chunk reaching past the body's end is refused as soon as what is
    // known of it does (the blocking form refuses it once it has the
    // length), instead of waiting for bytes the body does not have.
    const int64_t start = input_.Tell();
    RequireInBody(start + kLengthSizeBits);
    if (available < kLengthSizeBits) return false;
    int32_t size = static_cast<int32_t>(PeekBits(data, pos, kLengthSizeBits));
    int32_t mantissaBits = size > 0 ? size - 1 : 0;
    RequireInBody(start + kLengthSizeBits + mantissaBits);
    if (available - kLengthSizeBits < mantissaBits) return false;
    uint32_t length = 0;
    if (size > 0) length = (1u << mantissaBits) | PeekBits(data, pos + kLengthSizeBits, mantissaBits);
    int32_t prefixBits = kLengthSizeBits + mantissaBits;
    RequireInBody(start + prefixBits + length);
    if (static_cast<uint32_t>(available - prefixBits) < length) return false;
    input_.Skip(prefixBits);
    chunk_.AttachWindow(input_, static_cast<int32_t>(length));
    input_.Skip(static_cast<int32_t>(length));
    return true;
}

// ---------------------------------------------------------------- header

void UMFComprReader::CheckFlags() const {
    if (flags & ~kKnownFlags) throw ErrorX(kUnknownFlags);
    if (flags & kUMFDebugFileFlag) throw ErrorX(kDebugFile);
}

void UMFComprReader::ReadCounts() {
    counts.Read(chunk_);
    if (counts.baseVertices > counts.maxVertices || counts.baseFaces > counts.maxFaces ||
        counts.recordsPerChunk < 1 || counts.recordCount > counts.maxVertices ||
        counts.recordCount < counts.basePosition)
        ThrowFileCorrupt();
    if (counts.recordCount != 0) builder_->CreateHistory();
}

void UMFComprReader::RequireBaseMeshInChunk() const {
    const int64_t bits = chunk_.BitsInBuffer();
    if (kMinBitsPerBaseVertex * counts.baseVertices > bits || kMinBitsPerBaseFace * counts.baseFaces > bits)
        ThrowFileCorrupt();
}

void UMFComprReader::ProcessHeader(DuTrans* output, CriticalSection& lock, bool reserveHistory) {
    // A body of unknown length backs no more than its header chunk.
    const int64_t backingBits = bodyBits_ > 0 ? bodyBits_ : chunk_.BitsInBuffer();
    version = chunk_.ReadPackedUInt();
    flags = chunk_.ReadPackedUInt();
    CheckFlags();

    CritGuard guard(lock);
    history_ = nullptr;
    builder_ = new UMFMeshBuilder();
    plugs_.ReadTable(chunk_, *builder_);
    ReadCounts();
    counts.upFrontVertices = UpFrontVerticesFor(backingBits);
    ConfigureRecordCoders();
    ReadRecordCoderHeaders(chunk_);
    plugs_.ReadHeaderAll(chunk_, *builder_, counts);
    // The plugs have reserved their bytes in the face records: the
    // container can make its pools.
    builder_->mesh()->Prepare();
    builder_->ReserveStorage(counts.maxVertices, counts.maxFaces, counts.UpFrontVertices(), counts.UpFrontFaces());
    RequireBaseMeshInChunk();
    builder_->ReadBaseMesh(&plugs_, chunk_, counts);
    plugs_.EndBaseMeshAll(chunk_, *builder_, counts);

    // Without an output (detached before the header) the builder keeps the
    // mesh and deletes it with itself.
    if (output) output->AttachTriangulation(builder_->GiveUpMesh());
    ++stepCount_;
    history_ = builder_->history();
    if (history_) {
        history_->SetBaseCounts(counts);
        if (reserveHistory) history_->Reserve(static_cast<int32_t>(std::min(counts.recordCount, counts.UpFrontVertices())));
    }
}

// ---------------------------------------------------------------- records

uint32_t UMFComprReader::RecordsMissing() const {
    return counts.recordCount - static_cast<uint32_t>(history_->RecordCount());
}

void UMFComprReader::ProcessRecordChunk(CriticalSection& lock) {
    CritGuard guard(lock);
    // The display side may have moved the level of detail since the last
    // chunk: DecodeRecord first moves the history back to its newest
    // record, where the mesh then stays.
    uint32_t n = std::min(counts.recordsPerChunk, RecordsMissing());
    for (uint32_t i = 0; i < n; ++i) {
        DecodeRecord(chunk_, *this, plugs_, *builder_, recordInfo_);
        ++stepCount_;
    }
}

// ---------------------------------------------------------------- trailer

void UMFComprReader::ProcessTrailer(CriticalSection& lock) {
    CritGuard guard(lock);
    plugs_.ReadTrailerAll(chunk_);
    builder_ = nullptr;
}

void UMFComprReader::DropBuilder(CriticalSection& lock) {
    failed_ = true;
    // Deleting the builder touches the mesh (its stale bit) that the output
    // may already show.
    CritGuard guard(lock);
    if (builder_ && builder_->ownsMesh()) history_ = nullptr;
    builder_ = nullptr;
}

// ---------------------------------------------------------------- reading

void UMFComprReader::ReadBlocking(BitStream& bits, DuTrans* output, CriticalSection& lock) {
    if (!output || bits.mode() != kModeRead) return;
    headerPending_ = trailerPending_ = false;
    try {
        LoadChunkBlocking(bits);
        ProcessHeader(output, lock, true);
        while (RecordsPending()) {
            LoadChunkBlocking(bits);
            ProcessRecordChunk(lock);
        }
        LoadChunkBlocking(bits);
        ProcessTrailer(lock);
    } catch (...) {
        DropBuilder(lock);
        throw;
    }
}

void UMFComprReader::AppendInput(const uint8_t* data, int32_t length) {
    if (length <= 0) return;
    // More than a stream can address is more than any body holds.
    if (length > (kMaxBufferBits - input_.buffer.end) / 8) {
        failed_ = true;
        ThrowFileCorrupt();
    }
    input_.AppendBytes(data, length);
}

void UMFComprReader::IncrementalSteps(DuTrans* output, CriticalSection& lock) {
    if (headerPending_) {
        if (!LoadChunkIncremental()) return;
        headerPending_ = false;
        ProcessHeader(output, lock, false);
    }
    if (!builder_) return;
    while (RecordsPending()) {
        if (!LoadChunkIncremental()) return;
        ProcessRecordChunk(lock);
    }
    if (trailerPending_) {
        if (!LoadChunkIncremental()) return;
        trailerPending_ = false;
        ProcessTrailer(lock);
    }
}

void UMFComprReader::EndIncremental(CriticalSection& lock) {
    if (failed_ || !trailerPending_) return;
    DropBuilder(lock);
    throw BitStreamX(kWhereBitStream, kEndOfData);
}

void UMFComprReader::ReadIncremental(const uint8_t* data, int32_t length, DuTrans* output, CriticalSection& lock) {
    AppendInput(data, length);
    try {
        IncrementalSteps(output, lock);
    } catch (...) {
        DropBuilder(lock);
        throw;
    }
}

} // namespace vex
