/*
 * Encodes face and vertex colours in two passes over the same elements. While planning, Take only
 * records each coder's lowest and highest value; EndPlanning turns these into alphabets, and the
 * writing pass then emits the coder headers and encodes the values. Both passes must therefore
 * produce the same values, or one could fall outside its alphabet.
 */
#include "writer/color_writer.h"

#include <algorithm>

#include "runtime/errors.h"

namespace vex {
namespace writer {

namespace {

constexpr const char* kWhere = "UMFColorWriter";

uint32_t ColorOf(const std::vector<uint32_t>& colors, int32_t n) {
    if (n < 0 || static_cast<size_t>(n) >= colors.size()) throw ErrorX(kWhere, "no colour for this number");
    return colors[static_cast<size_t>(n)];
}

// The channel as the readers add and subtract it.
int32_t Channel(uint32_t word, int32_t c) { return static_cast<int32_t>(ColorChannel(word, c)); }

} // namespace

// ---------------------------------------------------------------- fitted coders

template <int32_t N>
void FittedArithEncoders<N>::Take(bool planning, StreamLayout& layout, int32_t c, int32_t value) {
    size_t i = static_cast<size_t>(c);
    if (!planning) {
        encoders_[i].Encode(layout, value);
        return;
    }
    // The first value replaces the initial 0, so a range of 100 to 120 is not stretched down to 0.
    lo_[i] = seen_[i] ? std::min(lo_[i], value) : value;
    hi_[i] = seen_[i] ? std::max(hi_[i], value) : value;
    seen_[i] = true;
}

template <int32_t N>
void FittedArithEncoders<N>::Fit() {
    for (size_t i = 0; i < static_cast<size_t>(N); ++i) {
        // The recorded maximum is inclusive and the alphabet's end is not: values -3, 0 and 5 give
        // -3 to 6.
        if (seen_[i]) encoders_[i].SetAlphabet(lo_[i], hi_[i] + 1);
        else encoders_[i].SetAlphabet(0, 1);
    }
}

template class FittedArithEncoders<kColorChannels>;
template class FittedArithEncoders<UMFVertColorWriter::kCoders>;

// ---------------------------------------------------------------- faces

void UMFFaceColorWriter::WriteHeader(StreamLayout& layout, const UMFMeshCounts&) {
    if (!planning()) coders_.WriteHeaders(layout);
}

// Red 200, green 180 and blue 210 are coded as 200, 20 and -10; green comes back as red minus the
// second value.
void UMFFaceColorWriter::WriteFace(StreamLayout& layout, int32_t face) {
    uint32_t word = ColorOf(colors_, face);
    int32_t red = Channel(word, 0);
    coders_.Take(planning(), layout, 0, red);
    coders_.Take(planning(), layout, 1, red - Channel(word, 1));
    coders_.Take(planning(), layout, 2, red - Channel(word, 2));
}

void UMFFaceColorWriter::EndPlanning() {
    UMFPlugWriter::EndPlanning();
    coders_.Fit();
}

// ---------------------------------------------------------------- vertices

void UMFVertColorWriter::WriteHeader(StreamLayout& layout, const UMFMeshCounts&) {
    if (!planning()) coders_.WriteHeaders(layout);
}

void UMFVertColorWriter::WriteVertex(StreamLayout& layout, int32_t parent, int32_t vertex) {
    uint32_t word = ColorOf(colors_, vertex);
    if (parent >= 0) {
        uint32_t from = ColorOf(colors_, parent);
        for (int32_t c = 0; c < kColorChannels; ++c) coders_.Take(planning(), layout, c, Channel(word, c) - Channel(from, c));
        return;
    }
    // A negative parent means there is nothing to subtract from. Separate coders take these
    // values, so that their range does not widen the alphabets of the differences.
    for (int32_t c = 0; c < kColorChannels; ++c) coders_.Take(planning(), layout, kFirstAbsolute + c, Channel(word, c));
}

void UMFVertColorWriter::EndPlanning() {
    UMFPlugWriter::EndPlanning();
    coders_.Fit();
}

} // namespace writer
} // namespace vex
