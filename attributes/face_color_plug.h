// The face-colour plug ("fc"): one packed colour per face, kept in a word
// the plug reserves in every face record (at the unit's faceColorOffset).
//
// Header: three adaptive arithmetic decoder headers c0, c1, c2. Per face
// x, y, z from c0, c1, c2: the stream carries red, red - green and
// red - blue, so the word is x OR (x - y) * 256 OR (x - z) * 65536.
#pragma once

#include <cstdint>

#include "attributes/common_plug.h"
#include "mesh/int_decoders.h"
#include "mesh/vert_color_plug.h"

namespace vex {

class UMFIFaceColorPlug : public UMFICommonPlug {
public:
    static constexpr const char* kDescription = "Face Color Plugin";
    // Bytes the plug reserves in every face record.
    static constexpr int32_t kFaceColorBytes = 4;

    UMFIFaceColorPlug() = default;
    ~UMFIFaceColorPlug() override;

    void ReadHeader(BitStream& bits, UMFMeshBuilder& builder, const UMFMeshCounts& counts) override;
    void ReadFace(BitStream& bits, UMFMeshBuilder& builder, DuFace* face) override;
    const char* Description() const override { return kDescription; }

    // The word of red x, red - green y and red - blue z.
    static uint32_t ColorWord(int32_t x, int32_t y, int32_t z) {
        uint32_t red = static_cast<uint32_t>(x);
        return PackChannels(red, red - static_cast<uint32_t>(y), red - static_cast<uint32_t>(z));
    }

private:
    ArithIntDecoder c_[kColorChannels];
};

// Installs a face-colour plug as "fc" in every body.
class UMFFaceColorFactory : public UMFPlugFactory {
public:
    void Install(RFIUMFPlug& umfPlug, DuTrans* outputUnit) override;
};

} // namespace vex
