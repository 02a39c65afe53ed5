// The reader of a "umf" body: one compressed progressive mesh, decoded into
// a triangle container with its refinement history while the body arrives.
//
// Body: chunks packed bit to bit, each a packed length L and L payload bits,
// read through a window over exactly those bits:
//   header chunk   version, flags, plugin table, counts, the eleven record
//                  coder headers, plugin headers, base mesh, end-of-base data
//   record chunks  min(records per chunk, records still missing) records each
//   trailer chunk  the plugs' trailer data
// A chunk must be consumed to its last bit: loading the next chunk while the
// window still has bits raises "Corrupt data".
//
// The body is read either in one blocking pass from the file's stream or fed
// in pieces (ReadIncremental), which waits, consuming nothing, until a whole
// chunk is present. Header processing, each record chunk and the trailer run
// under the plug's lock; waiting for data happens outside it.
#pragma once

#include <cstdint>

#include "mesh/umf_compr_common.h"
#include "mesh/umf_plugs.h"
#include "mesh/umf_record_info.h"
#include "runtime/event.h"
#include "runtime/refobj.h"
#include "streams/bitstream.h"

namespace vex {

class DuTrans;
class TxtCacheAccess;
class UMFHistory;
class UMFMeshBuilder;

class UMFComprReader : public UMFComprCommon {
public:
    UMFComprReader();
    // The texture cache accessor; the reader only keeps it.
    virtual void SetValue(TxtCacheAccess* value);
    virtual ~UMFComprReader();
    // Reads the whole body from bits, the file's stream. Does
    // nothing without an output or when bits is not in read mode.
    virtual void ReadBlocking(BitStream& bits, DuTrans* output, CriticalSection& lock);
    // The absolute stream position where the body ends (negative: unknown);
    // fed, the position in the body's bytes. A chunk that would reach past
    // it is corrupt; without the bound a pipe stream would first buffer and
    // wait for all of a bogus length, and a fed body could use fill bits.
    void SetBodyEnd(int64_t position) { bodyEnd_ = position; }
    // The body's length in bits (0 or less: unknown), which bounds what
    // its header may reserve.
    void SetBodyBits(int64_t bits) { bodyBits_ = bits; }

    // Appends the next bytes of the body and decodes every chunk that is
    // now complete. Bytes after the trailer (or after an error) are kept
    // but not decoded.
    void ReadIncremental(const uint8_t* data, int32_t length, DuTrans* output, CriticalSection& lock);
    // Puts the input stream in read mode, empty: the start of feeding.
    void ResetInput();
    // The fed body is complete: a body that stops before its trailer (and
    // has not failed already) raises "unexpected eof", as a blocking read
    // running out of data does.
    void EndIncremental(CriticalSection& lock);

    UMFIPlugs& plugs() { return plugs_; }
    TxtCacheAccess* textureAccess() const { return textureAccess_; }
    // Grows by one after the header and after every record.
    int32_t stepCount() const { return stepCount_; }
    // The history of the mesh being read (it lives on in the output's
    // triangulation), or null when the body has no records.
    UMFHistory* history() const { return history_; }
    UMFMeshBuilder* builder() const { return builder_.get(); }
    bool headerPending() const { return headerPending_; }
    // An error ended the body.
    bool failed() const { return failed_; }

private:
    // Chunk loading: false (incremental form only) when the chunk is not
    // complete yet; nothing is consumed then.
    void LoadChunkBlocking(BitStream& source);
    bool LoadChunkIncremental();
    // "Corrupt data" while the previous window still has bits.
    void RequireChunkConsumed() const;
    // "File is corrupt" when a chunk would reach past the body's end.
    void RequireInBody(int64_t end) const;

    void CheckFlags() const;
    void ReadCounts();
    // "File is corrupt" when the base counts need more bits than the header chunk has left.
    void RequireBaseMeshInChunk() const;
    void ProcessHeader(DuTrans* output, CriticalSection& lock, bool reserveHistory);
    // The records of the chunk just loaded, under the lock.
    void ProcessRecordChunk(CriticalSection& lock);
    void ProcessTrailer(CriticalSection& lock);
    // Records of the body not decoded yet.
    uint32_t RecordsMissing() const;
    bool RecordsPending() const { return history_ && RecordsMissing() > 0; }
    void AppendInput(const uint8_t* data, int32_t length);
    void IncrementalSteps(DuTrans* output, CriticalSection& lock);
    // After an error: the builder (and a mesh the output did not take yet)
    // is deleted and forgotten.
    void DropBuilder(CriticalSection& lock);

    OwnPtr<UMFMeshBuilder> builder_;
    MemBitStream chunk_;
    UMFIPlugs plugs_;
    TxtCacheAccess* textureAccess_ = nullptr;
    int32_t stepCount_ = 0;
    UMFRecordInfo recordInfo_;
    MemBitStream input_;
    UMFHistory* history_ = nullptr;
    bool headerPending_ = true;
    bool trailerPending_ = true;
    bool failed_ = false;
    int64_t bodyEnd_ = -1;
    int64_t bodyBits_ = 0;
};

} // namespace vex
