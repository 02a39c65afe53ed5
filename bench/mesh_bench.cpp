// Refinement records and the mesh history on an octahedron grown by N
// random simple splits, written as a record stream: N = 500,000 gives a
// little over 1,000,000 faces, 37,500 about 75,000 faces (a typical model),
// 2,000 a mesh that stays in cache. BM_DecodeRecords decodes and applies
// every record from the stream; BM_HistorySweep moves the finished mesh to
// the base mesh and back. Both report bytes_per_face, the heap the decoded
// mesh holds at full detail (container, corner table, history), measured as
// the growth of the heap in use while decoding.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <map>
#include <memory>
#include <vector>

#include "bench_sizes.h"

#include "mesh/umf_compr_common.h"
#include "mesh/umf_history.h"
#include "mesh/umf_mesh_builder.h"
#include "mesh/umf_plugs.h"
#include "mesh/umf_records.h"
#include "writer/umf_random_records.h"
#include "writer/umf_record_writer.h"

namespace {

using quillframe_bench::kSeed;

struct RecordStream {
    int32_t records = 0;
    vex::writer::UMFBaseMesh base;
    std::vector<uint8_t> bytes;
    int64_t bits = 0;
    int32_t maxVertices = 0;
    int32_t maxFaces = 0;
};

RecordStream MakeStream(int32_t n) {
        RecordStream s;
        s.records = n;
        s.base = vex::writer::Octahedron();
        vex::writer::UMFRandomRecords random(s.base, vex::kUMFRingRuleFlag, kSeed);
        std::vector<vex::writer::UMFRecordSpec> records = random.Take(n);
        s.maxVertices = random.builder().vertexCount();
        s.maxFaces = random.builder().faceCount();
        s.bytes = vex::writer::WriteRecordStream(s.base, vex::kUMFRingRuleFlag, records, random.alphabets(), &s.bits);
        return s;
}

const RecordStream& Stream(int32_t n) {
    static std::map<int32_t, std::unique_ptr<RecordStream>> streams;
    return quillframe_bench::Cached(streams, n, [n] { return MakeStream(n); });
}

size_t HeapInUse() {
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// The reader's steps for a body without plugs: record coder headers, base
// mesh with storage reserved from the counts, history, then the records.
class Decoder {
public:
    explicit Decoder(const RecordStream& s) {
        bits_.Attach(const_cast<uint8_t*>(s.bytes.data()), 0, static_cast<int32_t>(s.bits));
        common_.flags = vex::kUMFRingRuleFlag;
        common_.counts.maxVertices = static_cast<uint32_t>(s.maxVertices);
        common_.counts.maxFaces = static_cast<uint32_t>(s.maxFaces);
        common_.counts.baseVertices = static_cast<uint32_t>(s.base.vertexCount);
        common_.counts.baseFaces = static_cast<uint32_t>(s.base.faces.size());
        common_.counts.recordCount = static_cast<uint32_t>(s.records);
        records_ = s.records;
        builder_ = std::make_unique<vex::UMFMeshBuilder>();
        builder_->CreateHistory();
        common_.ReadRecordCoderHeaders(bits_);
        builder_->mesh()->Prepare();
        builder_->ReserveStorage(common_.counts.maxVertices, common_.counts.maxFaces, common_.counts.maxVertices,
                                 common_.counts.maxFaces);
        builder_->ReadBaseMesh(&plugs_, bits_, common_.counts);
        builder_->history()->SetBaseCounts(common_.counts);
        builder_->history()->Reserve(s.records);
    }

    void DecodeAll() {
        for (int32_t i = 0; i < records_; ++i) vex::DecodeRecord(bits_, common_, plugs_, *builder_, info_);
    }

    vex::UMFMeshBuilder& builder() { return *builder_; }
    vex::UMFHistory& history() { return *builder_->history(); }

private:
    vex::MemBitStream bits_;
    vex::UMFComprCommon common_;
    vex::UMFIPlugs plugs_;
    std::unique_ptr<vex::UMFMeshBuilder> builder_;
    vex::UMFRecordInfo info_;
    int32_t records_ = 0;
};

void ReportMemory(benchmark::State& state, const RecordStream& s, size_t heapBytes, vex::UMFMeshBuilder& b) {
    double faces = static_cast<double>(b.faceCount());
    state.counters["faces"] = faces;
    state.counters["bytes_per_face"] = static_cast<double>(heapBytes) / faces;
    state.counters["stream_bytes_per_face"] = static_cast<double>(s.bits) / 8.0 / faces;
}

void BM_DecodeRecords(benchmark::State& state) {
    const RecordStream& s = Stream(static_cast<int32_t>(state.range(0)));
    size_t heap = 0;
    int64_t faces = 0;
    for (auto _ : state) {
        state.PauseTiming();
        size_t before = HeapInUse();
        auto decoder = std::make_unique<Decoder>(s);
        state.ResumeTiming();
        decoder->DecodeAll();
        state.PauseTiming();
        heap = HeapInUse() - before;
        faces = decoder->builder().faceCount();
        ReportMemory(state, s, heap, decoder->builder());
        decoder.reset();
        state.ResumeTiming();
    }
    benchmark::DoNotOptimize(faces);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * s.records);
}
BENCHMARK(BM_DecodeRecords)->Apply(quillframe_bench::RecordSizes)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_HistorySweep(benchmark::State& state) {
    const RecordStream& s = Stream(static_cast<int32_t>(state.range(0)));
    size_t before = HeapInUse();
    Decoder decoder(s);
    decoder.DecodeAll();
    size_t heap = HeapInUse() - before;
    vex::UMFHistory& h = decoder.history();
    for (auto _ : state) {
        h.SetPosition(0);
        h.SetPosition(h.RecordCount());
    }
    ReportMemory(state, s, heap, decoder.builder());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 2 * h.RecordCount());
}
BENCHMARK(BM_HistorySweep)->Apply(quillframe_bench::RecordSizes)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
