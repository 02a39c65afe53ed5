// What the compressed mesh reader shares with the code it drives: the
// header's mesh counts, the header flags, and the eleven arithmetic coders
// of the refinement records.
#pragma once

#include <cstdint>

#include "mesh/int_decoders.h"
#include "streams/bitstream.h"

namespace vex {

// The counts record of a compressed mesh header, in stream order.
struct UMFMeshCounts {
    uint32_t maxVertices = 0;     // bound on the full mesh's vertex count
    uint32_t maxFaces = 0;        // bound on its face count
    uint32_t baseVertices = 0;
    uint32_t baseFaces = 0;
    uint32_t recordCount = 0;     // refinement records in the body; 0 = no history
    uint32_t basePosition = 0;    // records that belong to the coarsest level offered
    uint32_t recordsPerChunk = 0;

    // Not in the header: how many vertices the body's size can back, set
    // by the reader before the plugs read their headers. Up-front room
    // (vertex arrays, face records, history) is sized by it rather than by
    // the claimed maxima, which a few hostile bytes can set to 2^31; what
    // the data really brings grows the arrays as it arrives.
    uint32_t upFrontVertices = 0;

    uint32_t UpFrontVertices() const { return maxVertices < upFrontVertices ? maxVertices : upFrontVertices; }
    // A closed mesh has about two faces per vertex.
    uint32_t UpFrontFaces() const {
        uint64_t faces = 2 * static_cast<uint64_t>(upFrontVertices);
        return maxFaces < faces ? maxFaces : static_cast<uint32_t>(faces);
    }

    // Seven packed integers.
    void Read(BitStream& bits);
};

// Vertices a body of `bodyBits` bits backs up front: one per
// kBodyBytesPerUpFrontVertex bytes (a vertex costs a real body several
// bytes with its faces and attributes), at most kMaxUpFrontVertices.
uint32_t UpFrontVerticesFor(int64_t bodyBits);

// Header flags.
constexpr uint32_t kUMFDebugFileFlag = 0x1;
// New-face candidates come from each fan face's two other corners (instead
// of the face's corners 1 and 2).
constexpr uint32_t kUMFRingRuleFlag = 0x2;

// The record coders, by number.
enum UMFRecordCoder : int32_t {
    kCoderSimpleSplit = 0,   // {0, 1}: 1 = simple split
    kCoderFanCut = 1,        // {0, 1}: general record cuts V's fan
    kCoderFlipCount = 2,
    kCoderNewFaceCount = 3,
    kCoderListedCount = 4,
    kCoderExtraCount = 5,
    kCoderSecondEdge = 6,    // simple split: offset of the second edge
    kCoderCutLength = 7,     // fan cut: length of the part handed to W
    kCoderFanPosition = 8,   // a position in a vertex fan; not adaptive
    kCoderVWUCount = 9,      // new faces with orientation (V, W, U)
    kCoderFlipPosition = 10,
    kRecordCoderCount = 11,
};

class UMFComprCommon {
public:
    UMFComprCommon() { ConfigureRecordCoders(); }
    UMFComprCommon(const UMFComprCommon&) = delete;
    UMFComprCommon& operator=(const UMFComprCommon&) = delete;

    // Bounds and adaptivity of the record coders before their headers:
    // coders 0 and 1 are fixed to {0, 1}; 2 to 10 have lo fixed at 0 and
    // read their count; coder 8 keeps a uniform model.
    void ConfigureRecordCoders();
    // The eleven coder headers, in coder order.
    void ReadRecordCoderHeaders(BitStream& bits);

    bool ringRule() const { return (flags & kUMFRingRuleFlag) != 0; }

    uint32_t version = 0;
    uint32_t flags = 0;
    UMFMeshCounts counts;
    ArithIntDecoder recordCoders[kRecordCoderCount];
};

} // namespace vex
