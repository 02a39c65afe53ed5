// The site a host gives the transform (IObjectWithSite::SetSite): its
// IServiceProvider answers SID_SDXTransformFactory with a transform factory
// that hands out the host's IDirectDraw (SID_SDirectDraw) and IDirect3DRM3
// (SID_SDirect3DRM), the devices the transform builds textures and
// materials with.
#pragma once

#include "platform/com_base.h"
#include "platform/d3drm.h"
#include "platform/ddraw.h"

namespace quillframe {

// A new site (one count, as IUnknown) over the two devices (counted).
vex::platform::HRESULT CreateHostSite(vex::platform::IDirectDraw* directDraw, vex::platform::IDirect3DRM3* d3drm,
                                      vex::platform::IUnknown** site);

}  // namespace quillframe
