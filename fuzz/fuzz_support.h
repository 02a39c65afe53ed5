// Shared pieces of the fuzz targets: the display side every decoded unit
// goes through, an inline read of a whole scene, slice sizes drawn from the
// input, and a mutator that keeps tag lengths consistent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vex {
class DuTransColl;
class RFTxtLoadManager;
} // namespace vex

namespace qf_fuzz {

using Bytes = std::vector<uint8_t>;

// Moves every unit through face budgets for several qualities with normals
// and bounds, as executions of the owner do. Engine errors are expected
// (damaged data); anything else escapes and is a finding.
void ShowUnits(vex::DuTransColl& units);

// Decodes every waiting picture to its end (bounded steps).
void DecodeTextures(vex::RFTxtLoadManager& textures);

// Reads a whole scene from memory on the calling thread (multiplexed
// groups start their parse threads), every factory registered, then shows
// its units and decodes its pictures.
void ReadSceneInline(const uint8_t* data, size_t size);

// Slice sizes 1 to 255 from the seed bytes, for bodies fed in pieces.
class Slicer {
public:
    Slicer(const uint8_t* seed, size_t n);
    size_t Next();

private:
    uint64_t state_;
};

// A tag of the scene format found in a file: the byte where its 32-bit
// body length sits and the body's extent in bytes.
struct TagSpan {
    size_t lengthAt;
    size_t bodyStart;
    size_t bodyEnd;  // exclusive; the body's last partial byte included
};

// Tags whose name (a known tag name written as the format writes names)
// and length fit the file.
std::vector<TagSpan> FindTags(const uint8_t* data, size_t size);

// libFuzzer's custom mutation that keeps framing: one tag body (or the
// whole input when no tag is found) is mutated by the default mutator in
// place, and the length of that tag and of every tag enclosing it moves by
// the change of size.
size_t MutateKeepingTagLengths(uint8_t* data, size_t size, size_t maxSize, unsigned int seed);

} // namespace qf_fuzz

// The default mutator of libFuzzer (absent in the replay driver, which
// never mutates).
extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);
