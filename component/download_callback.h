// The transform's bind status callback: keeps the binding (to abort it),
// reads the data stream as the moniker announces bytes, and hands every
// piece to the transform's data handler on the thread that delivers the
// notifications.
#pragma once

#include <cstdint>

#include "platform/com_object.h"
#include "platform/url_moniker.h"

namespace vex {

class CDXTQuillframe;

class DownloadCallback : public platform::ComObjectRoot, public platform::IBindStatusCallback {
public:
    using DataHandler = void (CDXTQuillframe::*)(DownloadCallback* callback, const uint8_t* bytes, uint32_t count);

    void* GetInterface(const platform::IID& iid) override;

    platform::HRESULT OnStartBinding(platform::DWORD reserved, platform::IBinding* binding) override;
    platform::HRESULT GetPriority(platform::LONG* priority) override;
    platform::HRESULT OnLowResource(platform::DWORD reserved) override;
    platform::HRESULT OnProgress(platform::ULONG progress, platform::ULONG progressMax, platform::ULONG statusCode,
                                 platform::LPCOLESTR statusText) override;
    platform::HRESULT OnStopBinding(platform::HRESULT result, platform::LPCOLESTR error) override;
    platform::HRESULT GetBindInfo(platform::DWORD* flags, platform::BINDINFO* info) override;
    platform::HRESULT OnDataAvailable(platform::DWORD flags, platform::DWORD size, platform::FORMATETC* format,
                                      platform::STGMEDIUM* medium) override;
    platform::HRESULT OnObjectAvailable(const platform::IID& iid, platform::IUnknown* object) override;

    // The transform lets go of this download: nothing reaches it any more,
    // and a binding that starts late is aborted at once.
    void Detach();

    platform::ComPtr<platform::IMoniker> moniker;
    platform::ComPtr<platform::IBindCtx> bindContext;
    platform::ComPtr<platform::IBinding> binding;
    platform::ComPtr<platform::IStream> stream;
    CDXTQuillframe* target = nullptr;  // not counted: the transform holds this callback
    DataHandler dataHandler = nullptr;
    uint32_t totalRead = 0;
    uint32_t availableToRead = 0;  // reset when a download starts, never read
    bool detached = false;
};

}  // namespace vex
