/*
 * Generates refinement records by letting the record algorithm itself ask for random values. Next
 * hands ApplyRecord a RandomSource, which answers each question with a draw inside the given limit
 * and notes it in a spec. A draw that ends in ErrorX is dropped and tried again; a successful one
 * stays applied to the builder, so the next record builds on it. Along the way the source tracks
 * how large each coder's alphabet must be.
 */
#include "writer/umf_random_records.h"

#include "mesh/umf_record_apply.h"
#include "runtime/errors.h"

namespace vex {
namespace writer {

// Draws every value the record algorithm asks for within its limit and
// records it in a spec.
class RandomSource {
public:
    // Starts from the owner's alphabets; they grow only for kept records.
    RandomSource(UMFRandomRecords& owner, UMFRecordSpec& spec)
        : o_(owner), spec_(spec), alphabets_(owner.alphabets_) {}

    const std::array<int32_t, kRecordCoderCount>& alphabets() const { return alphabets_; }

    bool SimpleSplit() {
        // With generalShare at 0 each record is a simple split.
        spec_.simple = !Chance(o_.options_.generalShare);
        return spec_.simple;
    }
    int32_t FlipCount() {
        // A record with flips has at least one, whatever maxFlips says, so flips are turned off
        // through flipShare. The list is sized here for FlipPosition to fill.
        int32_t n = Chance(o_.options_.flipShare) ? 1 + Below(o_.options_.maxFlips) : 0;
        spec_.flips.assign(static_cast<size_t>(n), 0);
        return Measured(kCoderFlipCount, n);
    }
    // Vertex numbers do not go through Measured, so they raise no coder's alphabet.
    int32_t SplitVertex(int32_t n) { return spec_.vertex = Below(n); }
    int32_t SplitPosition(int32_t limit) { return Measured(kCoderFanPosition, spec_.position = Below(limit)); }
    int32_t SecondEdge(int32_t limit) { return Measured(kCoderSecondEdge, spec_.length = Below(limit)); }
    int32_t ListedCount() {
        spec_.listed.assign(static_cast<size_t>(Below(o_.options_.maxListed + 1)), 0);
        return Measured(kCoderListedCount, static_cast<int32_t>(spec_.listed.size()));
    }
    int32_t ExtraCount() {
        spec_.extra = Chance(o_.options_.newVertexShare) ? 1 + Below(o_.options_.maxExtraVertices) : 0;
        return Measured(kCoderExtraCount, spec_.extra);
    }
    bool FanCut() {
        spec_.cut = Chance(o_.options_.cutShare);
        return spec_.cut;
    }
    int32_t ListedStep(int32_t n) {
        // Small steps leave room for the vertices still to list.
        int32_t step = Below(n < 4 ? n : 4);
        // base_ is the lowest number still free, which makes the list strictly ascending: steps 2,
        // 0 and 1 give vertices 2, 3 and 5. ListedCount must have sized the list first.
        spec_.listed[listed_] = base_ + step;
        base_ += step + 1;
        ++listed_;
        return step;
    }
    int32_t VertexNumber(int32_t n) {
        // An extra vertex as V when there are extra vertices.
        int32_t extra = spec_.extra;
        // The extra vertices hold the highest numbers: with n = 12 and 2 extra, the draw is 10 or
        // 11. This relies on ExtraCount having been asked before.
        spec_.vertex = extra > 0 ? n - extra + Below(extra) : Below(n);
        return spec_.vertex;
    }
    int32_t CutPosition(int32_t limit) { return Measured(kCoderFanPosition, spec_.position = Below(limit)); }
    int32_t CutLength(int32_t limit) { return Measured(kCoderCutLength, spec_.length = Below(limit)); }
    int32_t NewFaceCount() {
        spec_.faces.assign(static_cast<size_t>(Below(o_.options_.maxNewFaces + 1)), UMFNewFaceSpec());
        return Measured(kCoderNewFaceCount, static_cast<int32_t>(spec_.faces.size()));
    }
    int32_t VWUCount(int32_t limit) { return Measured(kCoderVWUCount, spec_.vwuFaces = Below(limit)); }
    // Moves on to the next new face, so CornerPosition reaches the current one at face_ - 1.
    // Candidate must therefore come before the corners of its face.
    int32_t Candidate(int32_t n) { return spec_.faces[face_++].candidate = Below(n); }
    int32_t CornerPosition(int32_t k, int32_t limit) {
        return Measured(kCoderFanPosition, spec_.faces[face_ - 1].position[static_cast<size_t>(k)] = Below(limit));
    }
    int32_t FlipPosition(int32_t limit) {
        // Flips near the start of W's fan, like a writer's local repairs.
        return Measured(kCoderFlipPosition, spec_.flips[flip_++] = Below(limit < 3 ? limit : 3));
    }
    void PlugData(UMFMeshBuilder&, UMFRecordInfo&) {}

private:
    // Raises the alphabet of a coder to hold value.
    int32_t Measured(int32_t coder, int32_t value) {
        // Alphabets start at 0 and exclude their upper end, so value 4 needs size 5.
        if (value + 1 > alphabets_[static_cast<size_t>(coder)]) alphabets_[static_cast<size_t>(coder)] = value + 1;
        return value;
    }
    // A share of 0 answers without using the generator, so a switched-off option does not shift
    // the later draws.
    bool Chance(double p) { return p > 0 && std::uniform_real_distribution<double>(0, 1)(o_.rng_) < p; }
    int32_t Below(int32_t n) {
        // A single choice needs no draw. For larger n the result also depends on the standard
        // library, which is free in how it implements distributions; equal seeds give equal
        // records only with the same one.
        if (n <= 1) return 0;
        return static_cast<int32_t>(std::uniform_int_distribution<int32_t>(0, n - 1)(o_.rng_));
    }

    UMFRandomRecords& o_;
    UMFRecordSpec& spec_;
    std::array<int32_t, kRecordCoderCount> alphabets_;
    size_t listed_ = 0;
    int32_t base_ = 0;
    size_t face_ = 0;
    size_t flip_ = 0;
};

UMFRandomRecords::UMFRandomRecords(const UMFBaseMesh& base, uint32_t headerFlags, uint64_t seed,
                                   const UMFRandomRecordOptions& options)
    : builder_(BuildBaseMesh(base)), rng_(seed), options_(options), headerFlags_(headerFlags) {
    alphabets_.fill(1);
    // Matches the starting alphabets in UMFRecordEncoders: two values for the binary coders, one
    // for the rest.
    alphabets_[kCoderSimpleSplit] = alphabets_[kCoderFanCut] = 2;
}

UMFRecordSpec UMFRandomRecords::Next() {
    UMFRecordInfo info;
    for (int32_t attempt = 0; attempt < options_.attempts; ++attempt) {
        // Spec and source are new for each attempt, so nothing from a refused draw is carried
        // over. The generator runs on, which makes the next attempt differ.
        UMFRecordSpec spec;
        RandomSource source(*this, spec);
        try {
            // The ring rule comes from the header flags, so they must be those of the mesh the
            // records are meant for.
            ApplyRecord(source, *builder_, nullptr, info, (headerFlags_ & kUMFRingRuleFlag) != 0);
        } catch (const ErrorX&) {
            continue;  // the reader would refuse it: the mesh is back where it was
        }
        // Taken over only after success; otherwise values from refused records would enlarge the
        // alphabets.
        alphabets_ = source.alphabets();
        return spec;
    }
    throw ErrorX("UMF random records", "No valid record found");
}

std::vector<UMFRecordSpec> UMFRandomRecords::Take(int32_t n) {
    std::vector<UMFRecordSpec> specs;
    specs.reserve(static_cast<size_t>(n));
    // Each record is drawn on the mesh the previous ones left, so the specs have to be used in
    // this order.
    for (int32_t i = 0; i < n; ++i) specs.push_back(Next());
    return specs;
}

} // namespace writer
} // namespace vex
