#include "component/dxt_quillframe.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "component/download_callback.h"
#include "component/type_library.h"
#include "platform/d3drm.h"
#include "platform/notification_queue.h"
#include "platform/persist.h"
#include "scene/hist_file.h"
#include "streams/byte_pipe.h"
#include "streams/pipe_bitstream.h"

namespace vex {

using namespace platform;

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// The interfaces whose safety options the object keeps.
const IID kSafeInterfaces[] = {IID_IDispatch, IID_IPersistPropertyBag, IID_IPersistStorage, IID_IPersistStream};

// Compares by stored length, not up to a terminator, so embedded zeros count. A null BSTR has
// length 0 and equals an empty one.
bool SameText(BSTR a, BSTR b) {
    const UINT n = SysStringLen(a);
    return n == SysStringLen(b) && std::equal(a, a + n, b);
}

}  // namespace

// output is given the raw cache pointer, so textureCache must stay declared before output in the
// class.
CDXTQuillframe::CDXTQuillframe()
    : DispatchImpl<IDXTQuillframe>(QuillframeInterfaceType(), QuillframeDispBindings()),
      textureCache(new MyTxtCache),
      output(textureCache.get()) {
    maxInputs = 0;
    requiredInputs = 0;
    optionFlags = kOptionFlags;
    miscFlags = kMiscFlags;
    quality = 1.0f;
    textureCache->newPowerOfTwo = true;
    textureCache->newSquare = false;
    sceneBounds.minimum = Vector3{0.0f, 0.0f, 0.0f};
    sceneBounds.maximum = Vector3{0.0f, 0.0f, 0.0f};
    // safety_ and kSafeInterfaces must have the same length, as one index walks both. Each entry
    // starts with no option enabled.
    for (size_t i = 0; i < sizeof safety_ / sizeof safety_[0]; ++i) safety_[i] = {&kSafeInterfaces[i], 0};
}

CDXTQuillframe::~CDXTQuillframe() {
    Guard guard(LockObject());
    // Comes first because it joins the parse thread and detaches the callback, which holds an
    // uncounted pointer to this object.
    StopDownload();
    bindHost.Reset();
    units.Clear(true);
    SysFreeString(url);
    url = nullptr;
    // The streamed file refers to the texture cache: it goes first.
    streamedFile = nullptr;
    pipeBits = nullptr;
    pipe = nullptr;
}

void* CDXTQuillframe::GetInterface(REFIID iid) {
    return FindInterface<InterfaceEntry<IDXTQuillframe>, InterfaceEntry<IDispatch, IDXTQuillframe>,
                         InterfaceEntry<IDXTBindHost>, InterfaceEntry<IObjectSafety>,
                         InterfaceEntry<IPersistPropertyBag>, InterfaceEntry<IPersist, IPersistPropertyBag>,
                         InterfaceEntry<IPersistStorage>, InterfaceEntry<ISpecifyPropertyPages>,
                         InterfaceEntry<IDXTransform>, InterfaceEntry<IDXBaseObject>,
                         InterfaceEntry<IObjectWithSite>, InterfaceEntry<IDXTQuillframeStatus>>(this, iid);
}

// The streamed file borrows this object as its display unit factory, so the units it creates
// through it are of this cached kind.
DuTrans* CDXTQuillframe::Create() { return new CachedTrans; }

// Marks the output as out of date. Code that alters the scene or a setting must call this, or the
// last build still counts as current.
void CDXTQuillframe::Changed() {
    ++generationId;
    dirty = true;
}

// ---- Properties ----------------------------------------------------------------------

HRESULT CDXTQuillframe::get_DXTurl(BSTR* out) {
    Guard guard(LockObject());
    if (!out) return E_POINTER;
    *out = url ? SysAllocStringLen(url, SysStringLen(url)) : SysAllocString(u"");
    // Null can only mean a failed allocation here, since an unset URL is returned as an empty
    // string.
    return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT CDXTQuillframe::put_DXTurl(BSTR newUrl) {
    Guard guard(LockObject());
    downloadPending = false;
    // Setting the current text again returns before StartDownload, so a running download and its
    // scene are kept.
    if (url && newUrl && SameText(url, newUrl)) return S_OK;
    SysFreeString(url);
    // The object keeps its own copy, which is freed by the next change or by the destructor.
    url = newUrl ? SysAllocStringLen(newUrl, SysStringLen(newUrl)) : nullptr;
    if (newUrl && !url) return E_OUTOFMEMORY;
    if (bindHost) return StartDownload(bindHost.Get());
    if (Site()) {
        // A browser site is expected to supply a bind host, so the download waits for SetBindHost.
        // Any other site starts now through a plain URL moniker.
        if (InBrowser()) {
            downloadPending = true;
            downloadState_ = QuillframeDownload::WaitingForHost;
            return S_OK;
        }
        return StartDownload(nullptr);
    }
    downloadPending = true;
    downloadState_ = QuillframeDownload::WaitingForHost;
    return S_OK;
}

// Asks the site for the web browser service. Only its presence matters, so the interface is
// released at once. The caller has already checked that a site is set.
bool CDXTQuillframe::InBrowser() {
    ComPtr<IServiceProvider> provider;
    if (FAILED(QueryInterfaceAs(Site(), provider.ReleaseAndGetAddressOf())) || !provider) return false;
    IWebBrowserApp* browser = nullptr;
    if (FAILED(provider->QueryService(SID_SWebBrowserApp, IID_IWebBrowserApp, reinterpret_cast<void**>(&browser))) ||
        !browser)
        return false;
    browser->Release();
    return true;
}

HRESULT CDXTQuillframe::put_DXTAutoScale(VARIANT_BOOL flag) {
    Guard guard(LockObject());
    // Only VARIANT_TRUE, which is -1, switches this on; a caller passing 1 switches it off.
    const bool on = flag == VARIANT_TRUE;
    if (on != autoScale) {
        autoScale = on;
        Changed();
    }
    return S_OK;
}

HRESULT CDXTQuillframe::get_DXTAutoScale(VARIANT_BOOL* flag) {
    Guard guard(LockObject());
    if (!flag) return E_POINTER;
    *flag = autoScale ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT CDXTQuillframe::put_DXTquality(float value) {
    Guard guard(LockObject());
    // A comparison with NaN counts as equal: NaN never changes the quality.
    const bool unordered = value != value || quality != quality;
    // Setting the same value again does not move the generation id, so it causes no rebuild.
    if (!unordered && value != quality) {
        quality = value;
        Changed();
    }
    return S_OK;
}

HRESULT CDXTQuillframe::get_DXTquality(float* value) {
    Guard guard(LockObject());
    if (!value) return E_POINTER;
    *value = quality;
    return S_OK;
}

// ---- Bind host and site ------------------------------------------------------------------

HRESULT CDXTQuillframe::SetBindHost(IBindHost* host) {
    Guard guard(LockObject());
    // The host is kept even when nothing is pending, so that the next put_DXTurl can start at
    // once.
    bindHost = ComPtr<IBindHost>(host);
    if (!downloadPending) return S_OK;
    downloadPending = false;
    // A null host is accepted too: a pending download then starts through a plain URL moniker.
    return StartDownload(host);
}

HRESULT CDXTQuillframe::SetSite(IUnknown* site) {
    Guard guard(LockObject());
    const HRESULT hr = SetSiteBase(site);
    if (FAILED(hr)) return hr;
    // A site that yields no DirectDraw leaves the cache with the interfaces it had.
    if (DirectDraw()) textureCache->SetInterfaces(DirectDraw(), Direct3DRM());
    return S_OK;
}

HRESULT CDXTQuillframe::GetSite(REFIID iid, void** site) { return GetSiteBase(iid, site); }

// ---- Object safety -------------------------------------------------------------------------

CDXTQuillframe::SafetyEntry* CDXTQuillframe::FindSafety(REFIID iid) {
    for (SafetyEntry& entry : safety_)
        if (*entry.iid == iid) return &entry;
    return nullptr;
}

HRESULT CDXTQuillframe::GetInterfaceSafetyOptions(REFIID iid, DWORD* supported, DWORD* enabled) {
    if (!supported || !enabled) return E_POINTER;
    Guard guard(LockObject());
    const SafetyEntry* entry = FindSafety(iid);
    // Both outputs are cleared for an interface outside the fixed list, so the caller never reads
    // stale values.
    if (!entry) {
        *supported = *enabled = 0;
        return E_NOINTERFACE;
    }
    *supported = INTERFACESAFE_FOR_UNTRUSTED_CALLER;
    *enabled = entry->enabled & INTERFACESAFE_FOR_UNTRUSTED_CALLER;
    return S_OK;
}

HRESULT CDXTQuillframe::SetInterfaceSafetyOptions(REFIID iid, DWORD mask, DWORD enabled) {
    Guard guard(LockObject());
    SafetyEntry* entry = FindSafety(iid);
    if (!entry) return E_NOINTERFACE;
    entry->enabled = mask & enabled;
    return S_OK;
}

// ---- Persistence ----------------------------------------------------------------------------

HRESULT CDXTQuillframe::GetClassID(CLSID* classId) {
    if (!classId) return E_POINTER;
    *classId = CLSID_DXTQuillframe;
    return S_OK;
}

HRESULT CDXTQuillframe::InitNew() { return S_OK; }

HRESULT CDXTQuillframe::Load(IPropertyBag* bag, IErrorLog* errorLog) {
    if (!bag) return E_POINTER;
    // The values are applied through the object's own IDispatch, so loading a URL runs put_DXTurl
    // and may start a download.
    return LoadPropertyMap(static_cast<IDispatch*>(this), bag, errorLog, QuillframePropertyMap());
}

HRESULT CDXTQuillframe::Save(IPropertyBag* bag, BOOL, BOOL) {
    if (!bag) return E_POINTER;
    return SavePropertyMap(static_cast<IDispatch*>(this), bag, QuillframePropertyMap());
}

// Storage persistence would need stream persistence, which the object does
// not offer.
HRESULT CDXTQuillframe::IsDirty() { return E_FAIL; }
HRESULT CDXTQuillframe::InitNew(IStorage*) { return E_FAIL; }
HRESULT CDXTQuillframe::Load(IStorage*) { return E_FAIL; }
HRESULT CDXTQuillframe::Save(IStorage*, BOOL) { return E_FAIL; }
HRESULT CDXTQuillframe::SaveCompleted(IStorage*) { return S_OK; }
HRESULT CDXTQuillframe::HandsOffStorage() { return S_OK; }

HRESULT CDXTQuillframe::GetPages(CAUUID* pages) {
    if (!pages) return E_POINTER;
    // The count stays 0 until the array is filled, so a failed allocation leaves an empty list.
    // The caller frees the array with CoTaskMemFree.
    pages->cElems = 0;
    pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
    if (!pages->pElems) return E_OUTOFMEMORY;
    pages->pElems[0] = CLSID_DXTQuillframeProp;
    pages->cElems = 1;
    return S_OK;
}

// ---- Framework hooks ---------------------------------------------------------------------------

void CDXTQuillframe::OnUpdateGenerationId() {
    CDXBaseNTo1::OnUpdateGenerationId();
    // While dirty is set, each update moves the id once more, unless busy is set.
    if (dirty && !busy) ++generationId;
}

// Reports the space the output fills. With autoscale on, each axis is -1 to 1 whatever the scene's
// size; with it off, a scene spanning -5 to 20 in x reports just that. Until bounds are known, the
// constructor's zeros are reported.
HRESULT CDXTQuillframe::DetermineBnds(DXBNDS& bounds) {
    Guard guard(LockObject());
    bounds = DXBNDS{};
    bounds.eType = DXBT_CONTINUOUS;
    const float lo[3] = {sceneBounds.minimum.x, sceneBounds.minimum.y, sceneBounds.minimum.z};
    const float hi[3] = {sceneBounds.maximum.x, sceneBounds.maximum.y, sceneBounds.maximum.z};
    for (int d = 0; d < 3; ++d) {
        bounds.u.C[d].Min = autoScale ? -1.0f : lo[d];
        bounds.u.C[d].Max = autoScale ? 1.0f : hi[d];
    }
    bounds.u.C[DXB_T].Min = 0.0f;
    bounds.u.C[DXB_T].Max = 1.0f;
    return S_OK;
}

// The request, clip bounds and placement are ignored: each call rebuilds the output through the
// Execute overload without arguments.
HRESULT CDXTQuillframe::WorkProc(const GUID*, const DXBNDS*, const DXVEC*) {
    Execute();
    return S_OK;
}

// ---- Status for hosts ---------------------------------------------------------------------------

HRESULT CDXTQuillframe::GetStatus(QuillframeStatus* status) {
    if (!status) return E_POINTER;
    Guard guard(LockObject());
    std::memset(status, 0, sizeof *status);
    status->download = downloadState_;
    status->downloadResult = downloadResult_;
    status->bytesReceived = bytesReceived_;
    status->bytesExpected = bytesExpected_;
    const bool ended = downloadState_ == QuillframeDownload::Ended || downloadState_ == QuillframeDownload::Idle;
    status->sceneComplete = ended && !streamedFile && !pipe && builtGenerationId == generationId;
    status->readEnded = !streamedFile || ReadHasEnded();
    status->units = builtUnits_;
    status->faces = builtFaces_;
    status->errorCount = errorCount_;
    std::strncpy(status->firstError, firstError_.c_str(), sizeof status->firstError - 1);
    return S_OK;
}

HRESULT CDXTQuillframe::PumpNotifications(int32_t timeoutMs, uint32_t* delivered) {
    // The platform:: qualifier is needed because this method hides the function of the same name.
    // The lock is not held, so a wait of up to timeoutMs does not block other threads' calls; the
    // download handlers take it themselves.
    const size_t n = platform::PumpNotifications(timeoutMs);
    if (delivered) *delivered = static_cast<uint32_t>(n);
    return S_OK;
}

HRESULT CreateDXTQuillframe(IUnknown* outer, REFIID iid, void** object) {
    return CreateComInstance<CDXTQuillframe>(outer, iid, object);
}

}  // namespace vex
