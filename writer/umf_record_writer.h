// Writes refinement records. The writer keeps a mesh of its own, built
// from the base mesh and refined by every record it writes with the
// reader's own record algorithm, so it knows every limit the reader will
// decode against (fan sizes, candidate counts, vertex counts).
//
// Coder alphabets go into the body's header before any record, so a body
// is written in two passes: a dry run (layout null) applies the records and
// measures the alphabets they need, then a writer with those alphabets
// writes its headers and the records for real.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "mesh/umf_compr_common.h"
#include "mesh/umf_mesh_builder.h"
#include "mesh/umf_record_info.h"
#include "writer/stream_layout.h"
#include "writer/umf_base_mesh_writer.h"
#include "writer/umf_compr_common_writer.h"

namespace vex {
namespace writer {

// One new face of a general record: the third vertex by its position among
// the record's sorted candidates, and for each corner whose vertex already
// has faces, the fan position the face is inserted after.
struct UMFNewFaceSpec {
    int32_t candidate = 0;
    std::array<int32_t, 3> position = {0, 0, 0};
};

// A record by the values the reader decodes for it.
struct UMFRecordSpec {
    bool simple = true;
    // V: simple split, a vertex number; general record, a vertex number or
    // (number of vertices before the record + k) for the k-th extra vertex.
    int32_t vertex = 0;
    // Simple split: first edge a and second-edge offset b; fan cut: where
    // the cut starts (a) and the length handed to W (b, 0 = the whole fan).
    int32_t position = 0;
    int32_t length = 0;
    // General record.
    std::vector<int32_t> listed;  // strictly increasing vertex numbers
    int32_t extra = 0;            // extra new vertices
    bool cut = false;
    int32_t vwuFaces = 0;         // the first faces oriented (V, W, U)
    std::vector<UMFNewFaceSpec> faces;
    // Both kinds: the step count of every flip around W.
    std::vector<int32_t> flips;
};

// Writes a record's attribute data, at the point where the reader's plugs
// read it (after the topology change).
class UMFRecordDataWriter {
public:
    virtual ~UMFRecordDataWriter() = default;
    virtual void WriteRecordData(StreamLayout& layout, UMFMeshBuilder& builder, UMFRecordInfo& info) = 0;
};

class UMFRecordWriter {
public:
    // headerFlags: the body's header flags (the candidate ring rule).
    UMFRecordWriter(const UMFBaseMesh& base, uint32_t headerFlags);
    UMFRecordWriter(const UMFRecordWriter&) = delete;
    UMFRecordWriter& operator=(const UMFRecordWriter&) = delete;
    ~UMFRecordWriter();

    UMFRecordEncoders& coders() { return coders_; }
    // Alphabets of coders 2 to 10.
    void SetAlphabets(const std::array<int32_t, kRecordCoderCount>& hi);
    // The alphabets the records written so far need.
    const std::array<int32_t, kRecordCoderCount>& measuredAlphabets() const { return measured_; }
    void SetDataWriter(UMFRecordDataWriter* data) { data_ = data; }

    // Writes the record's values into layout (null: a dry run) and applies
    // it to the writer's mesh. A record the reader would refuse raises the
    // reader's error; the writer's mesh stays at the previous record, and
    // layout keeps the values up to the point of failure, which is how a
    // test writes corrupt data on purpose.
    void Write(StreamLayout* layout, const UMFRecordSpec& spec);

    UMFMeshBuilder& builder() { return *builder_; }
    DuTriang& mesh() { return *builder_->mesh(); }
    // The description of the last record written.
    UMFRecordInfo& info() { return info_; }

private:
    friend class SpecSource;

    std::unique_ptr<UMFMeshBuilder> builder_;
    UMFRecordEncoders coders_;
    std::array<int32_t, kRecordCoderCount> measured_;
    UMFRecordInfo info_;
    UMFRecordDataWriter* data_ = nullptr;
    uint32_t headerFlags_;
};

// Builds the reader's mesh for a base mesh (no plug data), through the
// reader's own base mesh code. faceBytes > 0 reserves that many plug bytes
// in every face record, at the offset stored in faceBytesOffset.
std::unique_ptr<UMFMeshBuilder> BuildBaseMesh(const UMFBaseMesh& base, int32_t faceBytes = 0,
                                              int32_t* faceBytesOffset = nullptr);

// A bare record stream for tests and measurements: the eleven record coder
// headers, the base topology, then the records, without chunks or plug
// data. Returns the bytes (one spare zero byte at the end) and the number
// of bits.
std::vector<uint8_t> WriteRecordStream(const UMFBaseMesh& base, uint32_t headerFlags,
                                       const std::vector<UMFRecordSpec>& records,
                                       const std::array<int32_t, kRecordCoderCount>& alphabets, int64_t* bitCount);

} // namespace writer
} // namespace vex
