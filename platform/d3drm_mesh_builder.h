// The mesh builder of our Direct3D Retained Mode (IDirect3DRM3's
// CreateMeshBuilder hands out these).
#pragma once

#include "platform/d3drm.h"

namespace vex {
namespace platform {

// A new top-level mesh builder with lists of its own (one count).
HRESULT CreateTopMeshBuilder(IDirect3DRMMeshBuilder3** meshBuilder);

}  // namespace platform
}  // namespace vex
