#include "attributes/face_color_plug.h"

#include <cassert>

#include "display/du_trans.h"
#include "display/du_triang.h"
#include "mesh/umf_mesh_builder.h"

namespace vex {

UMFIFaceColorPlug::~UMFIFaceColorPlug() = default;

void UMFIFaceColorPlug::ReadHeader(BitStream& bits, UMFMeshBuilder& builder, const UMFMeshCounts&) {
    // Headers come before the container makes its face pool.
    object->faceColorOffset = builder.mesh()->ReserveFaceBytes(kFaceColorBytes);
    for (ArithIntDecoder& c : c_) c.ReadHeader(bits);
}

void UMFIFaceColorPlug::ReadFace(BitStream& bits, UMFMeshBuilder& builder, DuFace* face) {
    assert(object->faceColorOffset > 0);
    int32_t x = c_[0].Decode(bits);
    int32_t y = c_[1].Decode(bits);
    int32_t z = c_[2].Decode(bits);
    // Through the editor, so that a record taken back takes the word back too.
    builder.editor().SetWord(builder.mesh()->FaceWords(face, object->faceColorOffset), ColorWord(x, y, z));
}

void UMFFaceColorFactory::Install(RFIUMFPlug& umfPlug, DuTrans* outputUnit) {
    InstallCommonPlug<UMFIFaceColorPlug>(umfPlug, outputUnit, kPlugNameFaceColor);
}

} // namespace vex
