/*
 * Builds the two small COM objects through which a transform reaches its host's devices.
 * CreateHostSite wraps the device pointers in a factory and the factory in a site; a caller asks
 * the site for the factory service, then the factory for a device service. Both QueryService
 * methods clear the out pointer before looking at the service, and pass a match on to
 * QueryInterface of the held object, which decides about the interface id.
 */
#include "host_site.h"

#include "platform/com_object.h"
#include "platform/dxtrans.h"
#include "platform/ole_interfaces.h"

namespace quillframe {

namespace {

using namespace vex::platform;

class TransformFactory : public ComObjectRoot, public IDXTransformFactory {
public:
    TransformFactory(IDirectDraw* directDraw, IDirect3DRM3* d3drm) : directDraw_(directDraw), d3drm_(d3drm) {}

    void* GetInterface(REFIID iid) override { return FindInterface<InterfaceEntry<IDXTransformFactory>>(this, iid); }

    HRESULT QueryService(REFGUID service, REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        // A device given as null counts as an unknown service: the caller gets E_NOINTERFACE and a
        // null object.
        if (service == SID_SDirectDraw && directDraw_) return directDraw_->QueryInterface(iid, object);
        if (service == SID_SDirect3DRM && d3drm_) return d3drm_->QueryInterface(iid, object);
        return E_NOINTERFACE;
    }

private:
    ComPtr<IDirectDraw> directDraw_;
    ComPtr<IDirect3DRM3> d3drm_;
};

class HostSite : public ComObjectRoot, public IServiceProvider {
public:
    explicit HostSite(IDXTransformFactory* factory) : factory_(factory) {}

    void* GetInterface(REFIID iid) override { return FindInterface<InterfaceEntry<IServiceProvider>>(this, iid); }

    // Only the transform factory: no browser (so the download starts at once).
    HRESULT QueryService(REFGUID service, REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (service == SID_SDXTransformFactory) return factory_->QueryInterface(iid, object);
        return E_NOINTERFACE;
    }

private:
    ComPtr<IDXTransformFactory> factory_;
};

}  // namespace

HRESULT CreateHostSite(IDirectDraw* directDraw, IDirect3DRM3* d3drm, IUnknown** site) {
    if (!site) return E_POINTER;
    *site = nullptr;
    auto* factory = ComObject<TransformFactory, false>::Create(nullptr, directDraw, d3drm);
    if (!factory) return E_OUTOFMEMORY;
    // Holds the factory while the site is created, so that it still has an owner if that creation
    // fails.
    ComPtr<IDXTransformFactory> heldFactory(factory);
    return ComObject<HostSite, false>::CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(site),
                                                      heldFactory.Get());
}

}  // namespace quillframe
