// Writers of the colour plugs, the mirrors of attributes/face_color_plug.h
// ("fc") and mesh/vert_color_plug.h ("vc"). Each channel goes through an
// adaptive arithmetic encoder whose alphabet is fitted, during the planning
// pass, to exactly the values it will encode.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "mesh/vert_color_plug.h"
#include "writer/int_encoders.h"
#include "writer/umf_writer.h"

namespace vex {
namespace writer {

// Arithmetic encoders whose alphabets span the values seen while planning
// (one value, 0, when none was seen).
template <int32_t N>
class FittedArithEncoders {
public:
    // Planning: remembers value for coder c; writing: encodes it.
    void Take(bool planning, StreamLayout& layout, int32_t c, int32_t value);
    // Fits the alphabets to the values seen.
    void Fit();
    void WriteHeaders(StreamLayout& layout) {
        for (ArithIntEncoder& e : encoders_) e.WriteHeader(layout);
    }
    void Finish() {
        for (ArithIntEncoder& e : encoders_) e.Finish();
    }
    const ArithIntEncoder& encoder(int32_t c) const { return encoders_[static_cast<size_t>(c)]; }

private:
    std::array<ArithIntEncoder, N> encoders_;
    std::array<int32_t, N> lo_{};
    std::array<int32_t, N> hi_{};  // inclusive while planning
    std::array<bool, N> seen_{};
};

// "fc": per face red, red - green, red - blue through c0, c1, c2.
class UMFFaceColorWriter : public UMFPlugWriter {
public:
    // The packed colour of every face of the full mesh, by face number.
    explicit UMFFaceColorWriter(std::vector<uint32_t> colors) : colors_(std::move(colors)) {}

    void WriteHeader(StreamLayout& layout, const UMFMeshCounts& counts) override;
    void WriteFace(StreamLayout& layout, int32_t face) override;
    void EndPlanning() override;
    void Finish() override { coders_.Finish(); }

    const ArithIntEncoder& coder(int32_t c) const { return coders_.encoder(c); }

private:
    FittedArithEncoders<kColorChannels> coders_;
    std::vector<uint32_t> colors_;
};

// "vc": per vertex the channels' differences from the parent (d0..d2) or,
// without parent, the channels themselves (a0..a2).
class UMFVertColorWriter : public UMFPlugWriter {
public:
    static constexpr int32_t kCoders = 2 * kColorChannels;
    static constexpr int32_t kFirstAbsolute = kColorChannels;

    // The packed colour of every vertex of the full mesh, by vertex number.
    explicit UMFVertColorWriter(std::vector<uint32_t> colors) : colors_(std::move(colors)) {}

    void WriteHeader(StreamLayout& layout, const UMFMeshCounts& counts) override;
    void WriteVertex(StreamLayout& layout, int32_t parent, int32_t vertex) override;
    void EndPlanning() override;
    void Finish() override { coders_.Finish(); }

    const ArithIntEncoder& coder(int32_t c) const { return coders_.encoder(c); }

private:
    FittedArithEncoders<kCoders> coders_;
    std::vector<uint32_t> colors_;
};

} // namespace writer
} // namespace vex
