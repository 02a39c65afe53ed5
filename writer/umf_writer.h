// Writes a whole "umf" body: the mirror of mesh/umf_reader.h.
//
//   header chunk   version, flags, plugin table, counts, the eleven record
//                  coder headers, plugin headers, base topology, per-vertex
//                  and per-face plug data, end-of-base plug data
//   record chunks  records per chunk records each (the last one the rest),
//                  every record followed by its plug data
//   trailer chunk  the plugs' trailer data
// Each chunk is a packed length and exactly the bits its decoding consumes,
// the arithmetic coders' look-ahead included: one StreamLayout per chunk,
// rendered once every coder is finished.
//
// A body is written in two passes over the records. The planning pass
// applies them without writing (measuring the coder alphabets and the mesh
// counts) and shows every plug writer the data it will write, so that
// static codes can be fitted to the values before their headers go out;
// the second pass writes.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mesh/umf_compr_common.h"
#include "mesh/umf_record_info.h"
#include "writer/bit_writer.h"
#include "writer/stream_layout.h"
#include "writer/umf_base_mesh_writer.h"
#include "writer/umf_plugs_writer.h"
#include "writer/umf_record_writer.h"

namespace vex {

class UMFMeshBuilder;

namespace writer {

// The writer side of an attribute plug: one call per reading slot of the
// reader's plug, made at the point of the body where that slot reads.
// Vertices and faces are given by number. During the planning pass
// (planning() true) the layouts are scratch: a plug writer collects what it
// needs and writes nothing that has to be exact.
class UMFPlugWriter {
public:
    virtual ~UMFPlugWriter() = default;

    virtual void WriteHeader(StreamLayout& layout, const UMFMeshCounts& counts) {}
    virtual void WriteEndBaseMesh(StreamLayout& layout, const UMFMeshCounts& counts) {}
    // Parent is -1 for a vertex without parent.
    virtual void WriteVertex(StreamLayout& layout, int32_t parent, int32_t vertex) {}
    virtual void WriteFace(StreamLayout& layout, int32_t face) {}
    // By default the record's vertices and faces, in the order of
    // the reader's default ReadRecord.
    virtual void WriteRecord(StreamLayout& layout, UMFMeshBuilder& builder, UMFRecordInfo& info);
    virtual void WriteTrailer(StreamLayout& layout) {}

    // The planning pass is over: the next calls write for real.
    virtual void EndPlanning() { planning_ = false; }
    // Every call has been made: arithmetic coders of the plug end here.
    virtual void Finish() {}
    bool planning() const { return planning_; }

private:
    bool planning_ = true;
};

struct UMFBodyOptions {
    uint32_t version = 0;
    uint32_t flags = kUMFRingRuleFlag;
    uint32_t basePosition = 0;
    uint32_t recordsPerChunk = 64;
};

class UMFBodyWriter {
public:
    UMFBodyWriter(const UMFBaseMesh& base, std::vector<UMFRecordSpec> records, const UMFBodyOptions& options);
    UMFBodyWriter(const UMFBodyWriter&) = delete;
    UMFBodyWriter& operator=(const UMFBodyWriter&) = delete;
    ~UMFBodyWriter();

    // Lists a plug every reader must have; the plug writer is not owned.
    void AddPlug(std::string name, UMFPlugWriter* plug);
    // Lists a plug a reader may lack: each slot's data is written in the
    // shape its stored code promises (plain bits only). A null plug writes
    // no data at all.
    void AddSkippablePlug(std::string name, const PlugSkipCodes& codes, UMFPlugWriter* plug);

    // ---- for fixtures that write damaged bodies
    // Changes the counts after the planning pass derived them.
    void AdjustCounts(std::function<void(UMFMeshCounts&)> adjust) { adjustCounts_ = std::move(adjust); }
    // Adds n zero bits at the end of chunk number chunk (0 = header).
    void AddSpareBits(int32_t chunk, int32_t n);

    // Writes the body (no alignment anywhere: chunks follow bit to bit).
    void Write(BitWriter& out);

    // Known once written.
    const UMFMeshCounts& counts() const { return counts_; }
    // Bit position of every chunk's length field, relative to the body start.
    const std::vector<int64_t>& chunkStarts() const { return chunkStarts_; }

private:
    struct PlugEntry {
        std::string name;
        bool skippable;
        PlugSkipCodes codes;
        UMFPlugWriter* plug;
    };
    class RecordData;

    void Plan();
    void WriteHeaderChunk(StreamLayout& layout, UMFRecordWriter& records);
    void WriteBaseMeshData(StreamLayout& layout);
    void WriteTrailerChunk(StreamLayout& layout);
    void RenderChunk(BitWriter& out, int64_t bodyStart, int32_t chunk, StreamLayout& layout);

    // Dispatch over the entries in table order; skippable entries get their
    // data wrapped as their codes say.
    void ForEachPlug(StreamLayout& layout, uint32_t PlugSkipCodes::*code,
                     const std::function<void(UMFPlugWriter&, StreamLayout&)>& call);
    void WriteRecordAll(StreamLayout& layout, UMFMeshBuilder& builder, UMFRecordInfo& info);

    UMFBaseMesh base_;
    std::vector<UMFRecordSpec> records_;
    UMFBodyOptions options_;
    std::vector<PlugEntry> plugs_;
    UMFMeshCounts counts_;
    std::array<int32_t, kRecordCoderCount> alphabets_{};
    std::function<void(UMFMeshCounts&)> adjustCounts_;
    std::vector<int32_t> spareBits_;
    std::vector<int64_t> chunkStarts_;
};

} // namespace writer
} // namespace vex
