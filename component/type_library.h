// The module's type library: the transform class, its dual property
// interface and the property page class, with names, dispatch ids, types
// and help strings. The dispatch implementation, property persistence and
// type-library registration all read this one description.
#pragma once

#include <vector>

#include "component/quillframe_dxt.h"
#include "platform/dispatch.h"
#include "platform/persist.h"

namespace vex {

const platform::TypeLibDesc& QuillframeTypeLib();
// The IDXTQuillframe entry of the library.
const platform::TypeDesc& QuillframeInterfaceType();
// The calls behind each property method of IDXTQuillframe.
const std::vector<platform::DispBinding<IDXTQuillframe>>& QuillframeDispBindings();
// The persisted properties, in bag order: DXTurl, DXTAutoScale, DXTquality.
const std::vector<platform::PropertyMapEntry>& QuillframePropertyMap();

}  // namespace vex
