#include "writer/umf_record_writer.h"

#include "mesh/umf_record_apply.h"
#include "runtime/errors.h"
#include "streams/bitstream.h"
#include "writer/int_encoders.h"

namespace vex {
namespace writer {

namespace {
constexpr const char* kWhere = "UMF record writer";
} // namespace

// Answers the record algorithm's questions from a spec, encoding each value
// where the reader decodes it (or only measuring, in a dry run).
class SpecSource {
public:
    SpecSource(UMFRecordWriter& writer, StreamLayout* layout, const UMFRecordSpec& spec)
        : w_(writer), layout_(layout), spec_(spec) {}

    bool SimpleSplit() { return Symbol(kCoderSimpleSplit, spec_.simple ? 1 : 0) == 1; }
    int32_t FlipCount() { return Symbol(kCoderFlipCount, Count(spec_.flips.size())); }
    int32_t SplitVertex(int32_t n) { return Index(spec_.vertex, n); }
    int32_t SplitPosition(int32_t limit) { return Below(kCoderFanPosition, spec_.position, limit); }
    int32_t SecondEdge(int32_t limit) { return Below(kCoderSecondEdge, spec_.length, limit); }
    int32_t ListedCount() { return Symbol(kCoderListedCount, Count(spec_.listed.size())); }
    int32_t ExtraCount() { return Symbol(kCoderExtraCount, spec_.extra); }
    bool FanCut() { return Symbol(kCoderFanCut, spec_.cut ? 1 : 0) == 1; }
    int32_t ListedStep(int32_t n) {
        // Each listed number is sent as its distance from the smallest value still possible, which
        // is one past the number before it. The list {3, 4, 9} is written as 3, 0, 4. A repeated
        // number would give -1, which Index refuses in a dry run.
        int32_t value = spec_.listed[listed_] - listedBase_;
        listedBase_ = spec_.listed[listed_++] + 1;
        return Index(value, n);
    }
    int32_t VertexNumber(int32_t n) { return Index(spec_.vertex, n); }
    int32_t CutPosition(int32_t limit) { return Below(kCoderFanPosition, spec_.position, limit); }
    int32_t CutLength(int32_t limit) { return Below(kCoderCutLength, spec_.length, limit); }
    int32_t NewFaceCount() { return Symbol(kCoderNewFaceCount, Count(spec_.faces.size())); }
    int32_t VWUCount(int32_t limit) { return Below(kCoderVWUCount, spec_.vwuFaces, limit); }
    // Moves on to the next face, so CornerPosition reads entry face_ - 1. The candidate of a face
    // must therefore be asked for before its corner positions.
    int32_t Candidate(int32_t n) { return Index(spec_.faces[static_cast<size_t>(face_++)].candidate, n); }
    int32_t CornerPosition(int32_t k, int32_t limit) {
        return Below(kCoderFanPosition, spec_.faces[static_cast<size_t>(face_ - 1)].position[static_cast<size_t>(k)], limit);
    }
    int32_t FlipPosition(int32_t limit) {
        return Below(kCoderFlipPosition, spec_.flips[static_cast<size_t>(flip_++)], limit);
    }
    void PlugData(UMFMeshBuilder& builder, UMFRecordInfo& info) {
        // In a dry run nothing is written here; a caller that wants the plugs to see the record
        // has to call them itself.
        if (layout_ && w_.data_) w_.data_->WriteRecordData(*layout_, builder, info);
    }

private:
    static int32_t Count(size_t n) { return static_cast<int32_t>(n); }

    void Measure(int32_t coder, int32_t value) {
        // An alphabet must hold every value from 0 up, so its size is the largest value plus one:
        // a value of 6 raises it to 7.
        if (value + 1 > w_.measured_[static_cast<size_t>(coder)]) w_.measured_[static_cast<size_t>(coder)] = value + 1;
    }
    int32_t Symbol(int32_t coder, int32_t value) {
        Measure(coder, value);
        if (layout_) w_.coders_[coder].Encode(*layout_, value);
        return value;
    }
    int32_t Below(int32_t coder, int32_t value, int32_t limit) {
        // Checked in dry runs too, and before Measure, so a refused value neither widens the
        // alphabet nor reaches the coder.
        if (value < 0 || value >= limit) throw ErrorX(kWhere, "Value outside its limit");
        Measure(coder, value);
        if (layout_) w_.coders_[coder].EncodeBelow(*layout_, value, limit);
        return value;
    }
    int32_t Index(int32_t value, int32_t n) {
        if (layout_) WriteIndex(layout_->plain(), value, n);
        else if (value < 0 || value >= (n > 1 ? n : 1)) throw ErrorX(kWhere, "Index outside its range");
        return value;
    }

    UMFRecordWriter& w_;
    StreamLayout* layout_;
    const UMFRecordSpec& spec_;
    // Cursors into the spec's lists. They start at zero for each record because Write makes a new
    // source every time.
    size_t listed_ = 0;
    int32_t listedBase_ = 0;
    int32_t face_ = 0;
    int32_t flip_ = 0;
};

std::unique_ptr<UMFMeshBuilder> BuildBaseMesh(const UMFBaseMesh& base, int32_t faceBytes, int32_t* faceBytesOffset) {
    BitWriter topology;
    WriteBaseTopology(topology, base);
    std::vector<uint8_t> bytes = topology.bytes();
    bytes.push_back(0);  // the reader may look one byte ahead
    MemBitStream bits;
    // The length given is the number of bits written, without the spare byte. The stream is
    // attached to the local vector, which must stay unchanged until ReadBaseMesh is done.
    bits.Attach(bytes.data(), 0, static_cast<int32_t>(topology.Tell()));
    auto builder = std::make_unique<UMFMeshBuilder>();
    if (faceBytes > 0) {
        // Reserved before Prepare and before the first face is read, so that the base faces
        // already have room for the bytes.
        int32_t offset = builder->mesh()->ReserveFaceBytes(faceBytes);
        if (faceBytesOffset) *faceBytesOffset = offset;
    }
    builder->mesh()->Prepare();
    UMFMeshCounts counts;
    // Only the base sizes are filled in, as no records or plugs are read here; the other counts
    // keep their defaults.
    counts.baseVertices = static_cast<uint32_t>(base.vertexCount);
    counts.baseFaces = static_cast<uint32_t>(base.faces.size());
    builder->ReadBaseMesh(nullptr, bits, counts);
    return builder;
}

UMFRecordWriter::UMFRecordWriter(const UMFBaseMesh& base, uint32_t headerFlags)
    : builder_(BuildBaseMesh(base)), headerFlags_(headerFlags) {
    // A coder that no record uses still gets an alphabet of one symbol. The two yes/no coders get
    // both symbols whatever the records hold.
    measured_.fill(1);
    measured_[kCoderSimpleSplit] = measured_[kCoderFanCut] = 2;
}

UMFRecordWriter::~UMFRecordWriter() = default;

void UMFRecordWriter::SetAlphabets(const std::array<int32_t, kRecordCoderCount>& hi) {
    // Entries below kCoderFlipCount are ignored.
    for (int32_t c = kCoderFlipCount; c < kRecordCoderCount; ++c) coders_.SetAlphabet(c, hi[static_cast<size_t>(c)]);
}

void UMFRecordWriter::Write(StreamLayout* layout, const UMFRecordSpec& spec) {
    SpecSource source(*this, layout, spec);
    ApplyRecord(source, *builder_, nullptr, info_, (headerFlags_ & kUMFRingRuleFlag) != 0);
}

std::vector<uint8_t> WriteRecordStream(const UMFBaseMesh& base, uint32_t headerFlags,
                                       const std::vector<UMFRecordSpec>& records,
                                       const std::array<int32_t, kRecordCoderCount>& alphabets, int64_t* bitCount) {
    UMFRecordWriter writer(base, headerFlags);
    writer.SetAlphabets(alphabets);
    StreamLayout layout;
    writer.coders().WriteHeaders(layout);
    WriteBaseTopology(layout.plain(), base);
    for (const UMFRecordSpec& spec : records) writer.Write(&layout, spec);
    writer.coders().Finish();
    BitWriter out;
    layout.Render(out);
    // Read before the bytes are taken out of the writer; the spare byte added below is not part of
    // the count.
    if (bitCount) *bitCount = out.Tell();
    std::vector<uint8_t> bytes = out.TakeBytes();
    bytes.push_back(0);
    return bytes;
}

} // namespace writer
} // namespace vex
