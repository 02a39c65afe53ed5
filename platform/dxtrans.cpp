/*
 * Implements the generic half of a transform: it stores the inputs, output, flags, quality and
 * site, and leaves the real work to virtual hooks. Setup must have stored an output before Execute
 * passes control to WorkProc. SetSiteBase separately walks from the site to its service provider,
 * then to the transform factory and its devices, which hooks read through the accessors. State is
 * guarded by one recursive lock, so a hook called under it can call back into these methods on the
 * same thread. Changes to that state move generationId, which lets a caller detect a stale result
 * by comparing ids.
 */
#include "platform/dxtrans.h"

#include <cmath>
#include <mutex>

#include "platform/d3drm.h"
#include "platform/ddraw.h"
#include "platform/ole_interfaces.h"

namespace vex {
namespace platform {

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// Asks a service provider for one service as one interface; null when it
// has none.
template <class T>
ComPtr<T> QueryServiceAs(IServiceProvider* provider, REFGUID service) {
    T* raw = nullptr;
    // The null check lets SetSiteBase chain lookups without testing each step: a missing provider
    // or factory simply gives null devices.
    if (!provider || FAILED(provider->QueryService(service, T::kIid, reinterpret_cast<void**>(&raw))))
        return nullptr;
    return ComPtr<T>::Adopt(raw);
}

template <class T>
ComPtr<T> FactoryServiceAs(IDXTransformFactory* factory, REFGUID service) {
    T* raw = nullptr;
    if (!factory || FAILED(factory->QueryService(service, T::kIid, reinterpret_cast<void**>(&raw))))
        return nullptr;
    return ComPtr<T>::Adopt(raw);
}

}  // namespace

CDXBaseNTo1::CDXBaseNTo1() = default;
CDXBaseNTo1::~CDXBaseNTo1() = default;

// ---- IDXBaseObject ---------------------------------------------------------------

HRESULT CDXBaseNTo1::GetGenerationId(ULONG* id) {
    if (!id) return E_POINTER;
    Guard guard(lock_);
    // The hook runs before the id is read, so a change it notices already shows in the value
    // returned.
    OnUpdateGenerationId();
    *id = generationId;
    return S_OK;
}

HRESULT CDXBaseNTo1::IncrementGenerationId(BOOL refreshChildren) {
    Guard guard(lock_);
    if (refreshChildren) OnUpdateGenerationId();
    ++generationId;
    return S_OK;
}

HRESULT CDXBaseNTo1::GetObjectSize(ULONG* size) {
    if (!size) return E_POINTER;
    *size = 0;
    return E_NOTIMPL;
}

void CDXBaseNTo1::OnUpdateGenerationId() {}

// ---- IDXTransform -------------------------------------------------------------------

HRESULT CDXBaseNTo1::Setup(IUnknown* const* inputs, ULONG inputCount, IUnknown* const* outputs,
                           ULONG outputCount, DWORD flags) {
    Guard guard(lock_);
    if (outputCount == 0) {
        // Releases everything the transform was set up with.
        for (ComPtr<IUnknown>& input : inputs_) input.Reset();
        inputCount_ = 0;
        output_.Reset();
        ++generationId;
        return S_OK;
    }
    // Every check comes before the first assignment, so a rejected Setup leaves the previous
    // inputs, output and id as they were.
    if (outputCount != 1 || !outputs || !outputs[0]) return E_INVALIDARG;
    if (inputCount > maxInputs || inputCount < requiredInputs) return E_INVALIDARG;
    // maxInputs comes from the derived class, so the count is also held to the four slots of
    // inputs_.
    if (inputCount > sizeof inputs_ / sizeof inputs_[0] || (inputCount > 0 && !inputs)) return E_INVALIDARG;
    if (optionFlags & DXBOF_OUTPUT_MESHBUILDER) {
        IDirect3DRMMeshBuilder3* mesh = nullptr;
        if (FAILED(QueryInterfaceAs(outputs[0], &mesh))) return E_INVALIDARG;
        // The query only proves that the output is a mesh builder; its count is given back because
        // output_ keeps the plain IUnknown.
        mesh->Release();
    }
    for (ULONG i = 0; i < inputCount; ++i) inputs_[i] = ComPtr<IUnknown>(inputs[i]);
    // Empties slots left from a larger earlier Setup: going from 3 inputs to 1 clears slots 1 to
    // 3.
    for (ULONG i = inputCount; i < sizeof inputs_ / sizeof inputs_[0]; ++i) inputs_[i].Reset();
    inputCount_ = inputCount;
    output_ = ComPtr<IUnknown>(outputs[0]);
    ++generationId;
    return S_OK;
}

HRESULT CDXBaseNTo1::Execute(const GUID* requestId, const DXBNDS* clipBounds, const DXVEC* placement) {
    Guard guard(lock_);
    if (!output_) return DXTERR_UNINITIALIZED;
    return WorkProc(requestId, clipBounds, placement);
}

HRESULT CDXBaseNTo1::MapBoundsIn2Out(const DXBNDS* inBounds, ULONG inBoundCount, ULONG outIndex,
                                     DXBNDS* outBounds) {
    if (!outBounds) return E_POINTER;
    if (outIndex != 0) return E_INVALIDARG;
    Guard guard(lock_);
    HRESULT hr = DetermineBnds(*outBounds);
    // Set after the hook, so an override that fills only the ranges still returns a continuous
    // record.
    if (SUCCEEDED(hr)) outBounds->eType = DXBT_CONTINUOUS;
    return hr;
}

HRESULT CDXBaseNTo1::MapBoundsOut2In(ULONG outIndex, const DXBNDS* outBounds, ULONG inIndex,
                                     DXBNDS* inBounds) {
    // A transform without inputs has nothing to map back to.
    return E_NOTIMPL;
}

HRESULT CDXBaseNTo1::DetermineBnds(DXBNDS& bounds) {
    bounds = DXBNDS{};
    bounds.eType = DXBT_CONTINUOUS;
    return S_OK;
}

HRESULT CDXBaseNTo1::SetMiscFlags(DWORD flags) {
    Guard guard(lock_);
    // Only the option bits come from the caller; the others keep their value. With miscFlags
    // 0x02000001 and flags 0x08000002 the result is 0x02000002.
    const DWORD changed = (miscFlags & ~DXTMF_VALID_OPTIONS) | (flags & DXTMF_VALID_OPTIONS);
    if (changed != miscFlags) {
        miscFlags = changed;
        ++generationId;
    }
    return S_OK;
}

HRESULT CDXBaseNTo1::GetMiscFlags(DWORD* flags) {
    if (!flags) return E_POINTER;
    Guard guard(lock_);
    *flags = miscFlags;
    return S_OK;
}

HRESULT CDXBaseNTo1::GetInOutInfo(BOOL isOutput, ULONG index, DWORD* flags, GUID* ids, ULONG* idCount,
                                  IUnknown** current) {
    Guard guard(lock_);
    IUnknown* object = nullptr;
    if (isOutput) {
        // S_FALSE marks an index past the last slot, so a caller can count slots by asking until
        // it appears.
        if (index != 0) return S_FALSE;
        object = output_.Get();
    } else {
        if (index >= maxInputs) return S_FALSE;
        if (index < inputCount_) object = inputs_[index].Get();
    }
    // With maxInputs 2 and requiredInputs 1, input 0 reports 0 and input 1 reports
    // DXINOUTF_OPTIONAL.
    if (flags) *flags = (!isOutput && index >= requiredInputs) ? DXINOUTF_OPTIONAL : 0;
    if (idCount) {
        const bool mesh = isOutput ? (optionFlags & DXBOF_OUTPUT_MESHBUILDER) != 0
                                   : (optionFlags & DXBOF_INPUTS_MESHBUILDER) != 0;
        // idCount is the capacity of ids on entry and the number of accepted types on return, so a
        // capacity of 0 still learns the count.
        if (ids && *idCount > 0 && mesh) ids[0] = IDirect3DRMMeshBuilder3::kIid;
        *idCount = mesh ? 1 : 0;
    }
    if (current) {
        *current = object;
        // The caller receives its own count and must release it.
        if (object) object->AddRef();
    }
    return S_OK;
}

HRESULT CDXBaseNTo1::SetQuality(float value) {
    // Written as a negated range test so that NaN, which fails both comparisons, is rejected too.
    if (!(value >= 0.0f && value <= 1.0f)) return E_INVALIDARG;
    Guard guard(lock_);
    if (value != quality) {
        quality = value;
        ++generationId;
    }
    return S_OK;
}

HRESULT CDXBaseNTo1::GetQuality(float* value) {
    if (!value) return E_POINTER;
    Guard guard(lock_);
    *value = quality;
    return S_OK;
}

// ---- Site ---------------------------------------------------------------------------

HRESULT CDXBaseNTo1::SetSiteBase(IUnknown* site) {
    Guard guard(lock_);
    site_ = ComPtr<IUnknown>(site);
    // Cleared first, so a new site without a service provider cannot leave devices of the old site
    // behind.
    factory_.Reset();
    directDraw_.Reset();
    d3drm_.Reset();
    if (site) {
        ComPtr<IServiceProvider> provider;
        if (SUCCEEDED(QueryInterfaceAs(site, provider.ReleaseAndGetAddressOf()))) {
            factory_ = QueryServiceAs<IDXTransformFactory>(provider.Get(), SID_SDXTransformFactory);
            directDraw_ = FactoryServiceAs<IDirectDraw>(factory_.Get(), SID_SDirectDraw);
            d3drm_ = FactoryServiceAs<IDirect3DRM3>(factory_.Get(), SID_SDirect3DRM);
        }
    }
    ++generationId;
    return S_OK;
}

HRESULT CDXBaseNTo1::GetSiteBase(REFIID iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    Guard guard(lock_);
    if (!site_) return E_FAIL;
    return site_->QueryInterface(iid, object);
}

ComPtr<IDirect3DRMMeshBuilder3> CDXBaseNTo1::OutputMeshBuilder() {
    Guard guard(lock_);
    ComPtr<IDirect3DRMMeshBuilder3> mesh;
    if (output_) QueryInterfaceAs(output_.Get(), mesh.ReleaseAndGetAddressOf());
    return mesh;
}

}  // namespace platform
}  // namespace vex
