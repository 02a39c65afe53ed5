// The attribute plug factories every compressed mesh of a streamed file
// gets, in registration order: coordinates, quality curve, face colours,
// texture coordinates, multiple materials, crease normals, per-object
// settings. Factories of attributes this build does not read yet are left
// out: a body listing such a plugin must mark it skippable.
#include "attributes/coord_plug.h"
#include "attributes/crease_norm_plug.h"
#include "scene/hist_file.h"

namespace vex {

void AddAttributeFactories(RFIMeshFileBase& file) {
    file.AddAttributeFactory(new UMFCoordFactory());
    file.AddAttributeFactory(new UMFCreaseNormFactory());
}

} // namespace vex
