// Random valid refinement records, for sample meshes and measurements: each
// record's values are drawn within the limits the record algorithm asks
// for, applied to a mesh of the generator's own, and kept only if the
// reader would accept them.
#pragma once

#include <cstdint>
#include <array>
#include <memory>
#include <random>
#include <vector>

#include "writer/umf_record_writer.h"

namespace vex {
namespace writer {

struct UMFRandomRecordOptions {
    double generalShare = 0.0;  // general records among all records
    double flipShare = 0.0;     // records with flips
    double cutShare = 0.5;      // general records that cut V's fan
    double newVertexShare = 0.2;  // general records whose V is an extra vertex
    int32_t maxNewFaces = 3;
    int32_t maxExtraVertices = 2;
    int32_t maxListed = 2;
    int32_t maxFlips = 2;
    // Draws before a record is given up (the mesh then has no valid record).
    int32_t attempts = 64;
};

class UMFRandomRecords {
public:
    UMFRandomRecords(const UMFBaseMesh& base, uint32_t headerFlags, uint64_t seed,
                     const UMFRandomRecordOptions& options = UMFRandomRecordOptions());

    // Draws the next valid record and applies it to the generator's mesh.
    // Raises ErrorX when no valid record was found.
    UMFRecordSpec Next();
    // n records.
    std::vector<UMFRecordSpec> Take(int32_t n);

    // The generator's mesh, at the last record drawn.
    UMFMeshBuilder& builder() { return *builder_; }
    // The coder alphabets the records drawn so far need.
    const std::array<int32_t, kRecordCoderCount>& alphabets() const { return alphabets_; }

private:
    friend class RandomSource;

    std::unique_ptr<UMFMeshBuilder> builder_;
    std::array<int32_t, kRecordCoderCount> alphabets_;
    std::mt19937_64 rng_;
    UMFRandomRecordOptions options_;
    uint32_t headerFlags_;
};

} // namespace writer
} // namespace vex
