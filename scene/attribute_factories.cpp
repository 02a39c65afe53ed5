// The attribute plug factories every compressed mesh of a streamed file
// gets, in registration order: coordinates, quality curve (which installs
// nothing, so a body listing one must mark it skippable), face colours,
// texture coordinates, multiple materials, crease normals, per-object
// settings. The vertex-colour plug is part of every mesh plug.
#include "attributes/coord_plug.h"
#include "attributes/crease_norm_plug.h"
#include "attributes/crease_txt_plug.h"
#include "attributes/face_color_plug.h"
#include "attributes/per_object_plugs.h"
#include "attributes/txt_plug.h"
#include "scene/hist_file.h"

namespace vex {

void AddAttributeFactories(RFIMeshFileBase& file) {
    file.AddAttributeFactory(new UMFCoordFactory());
    file.AddAttributeFactory(new UMFQualCurveFactory());
    file.AddAttributeFactory(new UMFFaceColorFactory());
    file.AddAttributeFactory(new UMFTxtFactory());
    file.AddAttributeFactory(new UMFCreaseTxtFactory());
    file.AddAttributeFactory(new UMFCreaseNormFactory());
    file.AddAttributeFactory(new UMFPerObjectFactory());
}

} // namespace vex
