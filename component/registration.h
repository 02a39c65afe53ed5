// The module's classes and registration: the object map (transform first,
// page second), the registry scripts of both classes, and the module
// object the exported entry points serve.
#pragma once

#include <string>

#include "platform/com_module.h"
#include "platform/registry.h"

namespace vex {

// Resources of the module.
constexpr int kTransformScriptId = 101;
constexpr int kPageScriptId = 105;
constexpr int kToolboxBitmapId = 235;

const platform::RegistryScript& TransformRegistryScript();
const platform::RegistryScript& PageRegistryScript();
std::vector<platform::ObjectMapEntry> QuillframeObjectMap();

// The module object (one per loaded copy of the component).
platform::Module& QuillframeModule();
// Initialises the module with the object map; modulePath is what
// "%MODULE%" becomes.
void InitQuillframeModule(const std::string& modulePath);
void TermQuillframeModule();

}  // namespace vex
