#include "writer/umf_writer.h"

#include <algorithm>
#include <cassert>

#include "mesh/umf_mesh_builder.h"
#include "runtime/errors.h"
#include "writer/umf_compr_common_writer.h"

namespace vex {
namespace writer {

namespace {
// Negative because 0 is a valid vertex number.
constexpr int32_t kNoParent = -1;
} // namespace

// ---------------------------------------------------------------- plug writer

// Mirrors UMFIPlug::ReadRecord: a new V is read without parent at its place
// among the extra vertices, the others descend from V; then W, then the
// record's faces.
void UMFPlugWriter::WriteRecord(StreamLayout& layout, UMFMeshBuilder&, UMFRecordInfo& info) {
    int32_t v = info.V->index;
    const Array<DuVertex*>& extra = info.extraVertices;
    int32_t i = 0;
    if (info.vIsNew) {
        // Relies on the extra vertices being in increasing order. With a new V of 12 and extras
        // 10, 11 and 13, the vertices 10, 11 and 12 are written without parent, then 13 as a child
        // of 12. If V is not new, i stays 0 and all extras descend from V.
        for (; i < extra.count() && extra[i]->index < v; ++i) WriteVertex(layout, kNoParent, extra[i]->index);
        WriteVertex(layout, kNoParent, v);
    }
    for (; i < extra.count(); ++i) WriteVertex(layout, v, extra[i]->index);
    WriteVertex(layout, v, info.W->index);
    for (DuFace* f : info.newFaces) WriteFace(layout, f->index);
}

// ---------------------------------------------------------------- body writer

// Hands each record's plug data to the body writer, inside the record
// writer, at the point where the reader's plugs read it.
class UMFBodyWriter::RecordData : public UMFRecordDataWriter {
public:
    explicit RecordData(UMFBodyWriter& body) : body_(body) {}
    void WriteRecordData(StreamLayout& layout, UMFMeshBuilder& builder, UMFRecordInfo& info) override {
        body_.WriteRecordAll(layout, builder, info);
    }

private:
    UMFBodyWriter& body_;
};

UMFBodyWriter::UMFBodyWriter(const UMFBaseMesh& base, std::vector<UMFRecordSpec> records, const UMFBodyOptions& options)
    : base_(base), records_(std::move(records)), options_(options) {
    // Write divides by this number to place each record in its chunk.
    assert(options_.recordsPerChunk >= 1);
}

UMFBodyWriter::~UMFBodyWriter() = default;

void UMFBodyWriter::AddPlug(std::string name, UMFPlugWriter* plug) {
    assert(plug);
    // Only the pointer is kept; the caller owns the plug and must keep it alive until Write has
    // returned.
    plugs_.push_back(PlugEntry{std::move(name), false, PlugSkipCodes{}, plug});
}

void UMFBodyWriter::AddSkippablePlug(std::string name, const PlugSkipCodes& codes, UMFPlugWriter* plug) {
    // Unlike in AddPlug, plug may be null here. The entry is still listed in the table, and its
    // data is rendered from an empty layout.
    plugs_.push_back(PlugEntry{std::move(name), true, codes, plug});
}

void UMFBodyWriter::AddSpareBits(int32_t chunk, int32_t n) {
    assert(chunk >= 0 && n >= 0);
    // Chunk 0 is the header, the record chunks follow and the trailer comes last. Repeated calls
    // for one chunk add up.
    if (spareBits_.size() <= static_cast<size_t>(chunk)) spareBits_.resize(static_cast<size_t>(chunk) + 1, 0);
    spareBits_[static_cast<size_t>(chunk)] += n;
}

// ---- dispatch

void UMFBodyWriter::ForEachPlug(StreamLayout& layout, uint32_t PlugSkipCodes::*code,
                                const std::function<void(UMFPlugWriter&, StreamLayout&)>& call) {
    // The member pointer code picks which of an entry's skip codes applies to the part being
    // written, such as its header or its record data.
    for (PlugEntry& e : plugs_) {
        if (!e.skippable) {
            call(*e.plug, layout);
            continue;
        }
        // The reader may pass over this data: it is written in the shape its
        // code promises, which needs its exact bits now.
        StreamLayout data;
        if (e.plug) call(*e.plug, data);
        BitWriter bits;
        data.Render(bits);
        // Data under this code is appended as the plug wrote it; for the other codes
        // WriteSkippableData gets the code along with the bits.
        if (e.codes.*code == StoredSkip::kPackedValue) {
            layout.plain().Append(bits);
            continue;
        }
        WriteSkippableData(layout.plain(), e.codes.*code, bits);
    }
}

void UMFBodyWriter::WriteRecordAll(StreamLayout& layout, UMFMeshBuilder& builder, UMFRecordInfo& info) {
    ForEachPlug(layout, &PlugSkipCodes::record,
                [&](UMFPlugWriter& p, StreamLayout& l) { p.WriteRecord(l, builder, info); });
}

// ---- planning

void UMFBodyWriter::Plan() {
    // Starting from fresh counts means nothing from an earlier Write carries over.
    counts_ = UMFMeshCounts();
    counts_.baseVertices = static_cast<uint32_t>(base_.vertexCount);
    counts_.baseFaces = static_cast<uint32_t>(base_.faces.size());
    counts_.maxVertices = counts_.baseVertices;
    counts_.maxFaces = counts_.baseFaces;

    // The plugs see their data in body order; the maximum counts are not
    // known before the records have been applied.
    StreamLayout scratch;
    ForEachPlug(scratch, &PlugSkipCodes::header, [&](UMFPlugWriter& p, StreamLayout& l) { p.WriteHeader(l, counts_); });
    WriteBaseMeshData(scratch);
    ForEachPlug(scratch, &PlugSkipCodes::endBase,
                [&](UMFPlugWriter& p, StreamLayout& l) { p.WriteEndBaseMesh(l, counts_); });

    UMFRecordWriter dry(base_, options_.flags);
    for (const UMFRecordSpec& spec : records_) {
        dry.Write(nullptr, spec);
        // Thrown away after each record, since planning needs only what the plugs learn from the
        // calls. The dry writer has no data writer set, so the plugs are called here, and before
        // the next Write replaces the info.
        StreamLayout recordScratch;
        WriteRecordAll(recordScratch, dry.builder(), dry.info());
    }
    ForEachPlug(scratch, &PlugSkipCodes::trailer, [&](UMFPlugWriter& p, StreamLayout& l) { p.WriteTrailer(l); });
    // Called once the plugs have been shown everything, trailer included, and before any real
    // output is asked of them.
    for (PlugEntry& e : plugs_)
        if (e.plug) e.plug->EndPlanning();

    alphabets_ = dry.measuredAlphabets();
    // The dry writer's mesh now stands at full detail, so its sizes are the maximums.
    counts_.maxVertices = static_cast<uint32_t>(dry.builder().vertexCount());
    counts_.maxFaces = static_cast<uint32_t>(dry.builder().faceCount());
    counts_.recordCount = static_cast<uint32_t>(records_.size());
    counts_.basePosition = options_.basePosition;
    counts_.recordsPerChunk = options_.recordsPerChunk;
    // Runs last so that its changes replace the planned values and reach both the header and the
    // plugs.
    if (adjustCounts_) adjustCounts_(counts_);
}

// ---- chunks

void UMFBodyWriter::WriteBaseMeshData(StreamLayout& layout) {
    // All vertices come before the first face, and for each vertex every plug writes its part
    // before the next vertex begins.
    for (int32_t v = 0; v < base_.vertexCount; ++v)
        ForEachPlug(layout, &PlugSkipCodes::vertex, [&](UMFPlugWriter& p, StreamLayout& l) { p.WriteVertex(l, kNoParent, v); });
    int32_t faces = static_cast<int32_t>(base_.faces.size());
    for (int32_t f = 0; f < faces; ++f)
        ForEachPlug(layout, &PlugSkipCodes::face, [&](UMFPlugWriter& p, StreamLayout& l) { p.WriteFace(l, f); });
}

void UMFBodyWriter::WriteHeaderChunk(StreamLayout& layout, UMFRecordWriter& records) {
    BitWriter& plain = layout.plain();
    plain.WritePackedUInt(options_.version);
    plain.WritePackedUInt(options_.flags);
    PluginTableWriter table;
    for (const PlugEntry& e : plugs_) {
        if (e.skippable) table.AddSkippable(e.name, e.codes);
        else table.Add(e.name);
    }
    table.Write(plain);
    WriteMeshCounts(plain, counts_);
    // The coder headers go in ahead of the plug headers, the base topology ahead of the base mesh
    // data. The counts written above come from Plan, which must have run first.
    records.coders().WriteHeaders(layout);
    ForEachPlug(layout, &PlugSkipCodes::header, [&](UMFPlugWriter& p, StreamLayout& l) { p.WriteHeader(l, counts_); });
    WriteBaseTopology(layout.plain(), base_);
    WriteBaseMeshData(layout);
    ForEachPlug(layout, &PlugSkipCodes::endBase,
                [&](UMFPlugWriter& p, StreamLayout& l) { p.WriteEndBaseMesh(l, counts_); });
}

void UMFBodyWriter::WriteTrailerChunk(StreamLayout& layout) {
    ForEachPlug(layout, &PlugSkipCodes::trailer, [&](UMFPlugWriter& p, StreamLayout& l) { p.WriteTrailer(l); });
}

void UMFBodyWriter::RenderChunk(BitWriter& out, int64_t bodyStart, int32_t chunk, StreamLayout& layout) {
    if (static_cast<size_t>(chunk) < spareBits_.size()) {
        // At most 32 bits are written per call, so 70 spare bits go out as 32, 32 and 6. They are
        // added before the length is taken and so count as part of the chunk.
        for (int32_t n = spareBits_[static_cast<size_t>(chunk)]; n > 0; n -= 32) layout.plain().WriteBits(0, std::min(n, 32));
    }
    // Noted before the length is written, so it points at the length field, counted from the start
    // of the body.
    chunkStarts_.push_back(out.Tell() - bodyStart);
    int64_t bits = layout.BitCount();
    if (bits > INT32_MAX) throw ErrorX("UMFBodyWriter", "chunk too long");
    out.WritePackedUInt(static_cast<uint32_t>(bits));
    layout.Render(out);
}

void UMFBodyWriter::Write(BitWriter& out) {
    Plan();
    chunkStarts_.clear();

    // A second writer is needed because the dry one's mesh is already refined; this one starts
    // again from the base mesh.
    UMFRecordWriter records(base_, options_.flags);
    records.SetAlphabets(alphabets_);
    RecordData data(*this);
    // From here on each record written also calls the plugs, from inside ApplyRecord. The data
    // object must outlive the last of those writes.
    records.SetDataWriter(&data);

    StreamLayout header;
    WriteHeaderChunk(header, records);

    // Chunking follows the records actually written, whatever counts a
    // fixture put in the header.
    uint32_t perChunk = options_.recordsPerChunk;
    // Without records this is 0 and the body is just a header and a trailer.
    size_t chunkCount = (records_.size() + perChunk - 1) / perChunk;
    std::vector<std::unique_ptr<StreamLayout>> recordChunks;
    for (size_t c = 0; c < chunkCount; ++c) recordChunks.push_back(std::make_unique<StreamLayout>());
    // With 4 records per chunk, record 9 goes to layout 2. One writer serves all chunks, so the
    // mesh and the coders carry on from one to the next.
    for (size_t i = 0; i < records_.size(); ++i) records.Write(recordChunks[i / perChunk].get(), records_[i]);

    StreamLayout trailer;
    WriteTrailerChunk(trailer);

    // The coders are shared by the header and all record chunks, so they can be finished only
    // after the last record, and no chunk is rendered before that.
    records.coders().Finish();
    for (PlugEntry& e : plugs_)
        if (e.plug) e.plug->Finish();

    // The output may already hold other data, so chunk starts are measured from here.
    int64_t bodyStart = out.Tell();
    int32_t chunk = 0;
    RenderChunk(out, bodyStart, chunk++, header);
    for (auto& layout : recordChunks) RenderChunk(out, bodyStart, chunk++, *layout);
    RenderChunk(out, bodyStart, chunk++, trailer);
}

} // namespace writer
} // namespace vex
