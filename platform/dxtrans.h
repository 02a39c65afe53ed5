// The transform framework: the interfaces a host drives a transform through
// (generation ids, setup of inputs and outputs, execution, bounds, quality),
// the transform factory a host hands out through its site's service
// provider, and CDXBaseNTo1, the base class that implements the generic part
// of a transform with N inputs and one output. An object derives from it,
// sets its settings in its constructor and overrides the hooks.
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/com_base.h"

namespace vex {
namespace platform {

struct IBindHost;
struct IDirectDraw;
struct IDirect3DRM3;
struct IDirect3DRMMeshBuilder3;

// The same aliases as the object model's common types.
using DWORD = uint32_t;
using BOOL = int32_t;

// ---- Bounds ------------------------------------------------------------------
// A bounds record: four dimensions (x, y, z, time), either discrete (64-bit
// integer ranges) or continuous (float ranges). 72 bytes.
enum DXBNDTYPE : uint32_t {
    DXBT_DISCRETE = 0,
    DXBT_DISCRETE64 = 1,
    DXBT_CONTINUOUS = 2,
    DXBT_CONTINUOUS64 = 3,
    DXBT_INVALID = 4,
};
enum DXBNDID : uint32_t { DXB_X = 0, DXB_Y = 1, DXB_Z = 2, DXB_T = 3 };

struct DXDBND {
    int64_t Min;
    int64_t Max;
};
struct DXCBND {
    float Min;
    float Max;
    float SampleRate;
    float Reserved;
};
struct DXBNDS {
    DXBNDTYPE eType;
    uint32_t reserved;
    union {
        DXDBND D[4];
        DXCBND C[4];
    } u;
};
static_assert(sizeof(DXBNDS) == 72, "four dimensions of 16 bytes behind the type word");

// A placement vector (the same four dimensions); ignored by mesh transforms.
struct DXVEC {
    DXBNDTYPE eType;
    uint32_t reserved;
    union {
        int64_t D[4];
        float C[4];
    } u;
};

// ---- Flags -------------------------------------------------------------------
// Option flags of CDXBaseNTo1 (what the inputs and outputs are).
constexpr DWORD DXBOF_INPUTS_MESHBUILDER = 0x00000001;
constexpr DWORD DXBOF_OUTPUT_MESHBUILDER = 0x00000002;
// Miscellaneous flags reported by GetMiscFlags.
constexpr DWORD DXTMF_BLEND_WITH_OUTPUT = 0x00000001;
constexpr DWORD DXTMF_DITHER_OUTPUT = 0x00000002;
constexpr DWORD DXTMF_BOUNDS_SUPPORTED = 0x02000000;   // bit 25
constexpr DWORD DXTMF_PLACEMENT_SUPPORTED = 0x04000000;
constexpr DWORD DXTMF_QUALITY_SUPPORTED = 0x08000000;  // bit 27
// The flags a host may change through SetMiscFlags.
constexpr DWORD DXTMF_VALID_OPTIONS = DXTMF_BLEND_WITH_OUTPUT | DXTMF_DITHER_OUTPUT;
// GetInOutInfo flags.
constexpr DWORD DXINOUTF_OPTIONAL = 0x00000001;

// Framework status codes.
constexpr HRESULT DXTERR_UNINITIALIZED = MakeHresult(0x80040202u);

// ---- Interfaces ----------------------------------------------------------------
// The generation id moves whenever the object's result would change.
struct IDXBaseObject : IUnknown {
    static constexpr IID kIid = {0x17B59B2B, 0x9CC8, 0x11D1, {0x90, 0x53, 0x00, 0xC0, 0x4F, 0xD9, 0x18, 0x9D}};
    // Runs the generation-id refresh hook, then reports the id.
    virtual HRESULT GetGenerationId(ULONG* id) = 0;
    // Adds 1; with refreshChildren also runs the refresh hook first.
    virtual HRESULT IncrementGenerationId(BOOL refreshChildren) = 0;
    virtual HRESULT GetObjectSize(ULONG* size) = 0;
};

struct IDXTransform : IDXBaseObject {
    static constexpr IID kIid = {0x30A5FB78, 0xE11F, 0x11D1, {0x90, 0x64, 0x00, 0xC0, 0x4F, 0xD9, 0x18, 0x9D}};
    // Declares the inputs and outputs (counted); with no outputs, releases
    // everything. Inputs beyond the maximum, fewer than required or a
    // missing output give E_INVALIDARG.
    virtual HRESULT Setup(IUnknown* const* inputs, ULONG inputCount, IUnknown* const* outputs,
                          ULONG outputCount, DWORD flags) = 0;
    // Under the object's lock, the execution hook; DXTERR_UNINITIALIZED
    // before Setup gave an output.
    virtual HRESULT Execute(const GUID* requestId, const DXBNDS* clipBounds, const DXVEC* placement) = 0;
    // The output's bounds (continuous) through the output-bounds hook.
    virtual HRESULT MapBoundsIn2Out(const DXBNDS* inBounds, ULONG inBoundCount, ULONG outIndex,
                                    DXBNDS* outBounds) = 0;
    virtual HRESULT MapBoundsOut2In(ULONG outIndex, const DXBNDS* outBounds, ULONG inIndex,
                                    DXBNDS* inBounds) = 0;
    virtual HRESULT SetMiscFlags(DWORD flags) = 0;
    virtual HRESULT GetMiscFlags(DWORD* flags) = 0;
    // What input or output `index` is (flags, the object now set there).
    virtual HRESULT GetInOutInfo(BOOL isOutput, ULONG index, DWORD* flags, GUID* ids, ULONG* idCount,
                                 IUnknown** current) = 0;
    // Quality in [0, 1] (E_INVALIDARG outside); a change moves the id.
    virtual HRESULT SetQuality(float quality) = 0;
    virtual HRESULT GetQuality(float* quality) = 0;
};

// What a host's site hands out (service SID_SDXTransformFactory through the
// site's IServiceProvider): the devices transforms build with. Service ids
// SID_SDirectDraw (interface IDirectDraw) and SID_SDirect3DRM (interface
// IDirect3DRM3).
struct IDXTransformFactory : IUnknown {
    static constexpr IID kIid = {0x6A950B2B, 0xA971, 0x11D1, {0x81, 0xC8, 0x00, 0x00, 0xF8, 0x75, 0x57, 0xDB}};
    virtual HRESULT QueryService(REFGUID service, REFIID iid, void** object) = 0;
};
constexpr GUID SID_SDXTransformFactory = IDXTransformFactory::kIid;
constexpr GUID SID_SDirectDraw = {0x618F8AD4, 0x8B7A, 0x11D0, {0x8F, 0xCC, 0x00, 0xC0, 0x4F, 0xD9, 0x18, 0x9D}};
constexpr GUID SID_SDirect3DRM = {0x0EAE4B12, 0x6F36, 0x4E2C, {0x9A, 0x71, 0x3D, 0x52, 0xC4, 0x18, 0x0B, 0x6E}};

// The component category of 3D transforms (registered under a class as
// "Implemented Categories\{category}").
constexpr GUID CATID_DX3DTransform = {0xC501EDBE, 0x9E70, 0x11D1, {0x90, 0x56, 0x00, 0xC0, 0x4F, 0xD9, 0x18, 0x9D}};

// A transform that reads a URL takes the host's bind host (browsers).
struct IDXTBindHost : IUnknown {
    static constexpr IID kIid = {0xD26BCE55, 0xE9DC, 0x11D1, {0x90, 0x66, 0x00, 0xC0, 0x4F, 0xD9, 0x18, 0x9D}};
    virtual HRESULT SetBindHost(IBindHost* host) = 0;
};

// ---- The base class ------------------------------------------------------------
// Implements IDXTransform for a transform with up to maxInputs inputs and
// one output. Not an object by itself: the derived object answers
// IUnknown (and IObjectWithSite, forwarding to SetSiteBase/GetSiteBase).
class CDXBaseNTo1 : public IDXTransform {
public:
    CDXBaseNTo1(const CDXBaseNTo1&) = delete;
    CDXBaseNTo1& operator=(const CDXBaseNTo1&) = delete;

    // IDXBaseObject
    HRESULT GetGenerationId(ULONG* id) override;
    HRESULT IncrementGenerationId(BOOL refreshChildren) override;
    HRESULT GetObjectSize(ULONG* size) override;
    // IDXTransform
    HRESULT Setup(IUnknown* const* inputs, ULONG inputCount, IUnknown* const* outputs,
                  ULONG outputCount, DWORD flags) override;
    HRESULT Execute(const GUID* requestId, const DXBNDS* clipBounds, const DXVEC* placement) override;
    HRESULT MapBoundsIn2Out(const DXBNDS* inBounds, ULONG inBoundCount, ULONG outIndex,
                            DXBNDS* outBounds) override;
    HRESULT MapBoundsOut2In(ULONG outIndex, const DXBNDS* outBounds, ULONG inIndex,
                            DXBNDS* inBounds) override;
    HRESULT SetMiscFlags(DWORD flags) override;
    HRESULT GetMiscFlags(DWORD* flags) override;
    HRESULT GetInOutInfo(BOOL isOutput, ULONG index, DWORD* flags, GUID* ids, ULONG* idCount,
                         IUnknown** current) override;
    HRESULT SetQuality(float quality) override;
    HRESULT GetQuality(float* quality) override;

    // The site part of IObjectWithSite: keeps the site (counted), asks its
    // IServiceProvider for the transform factory and through that for an
    // IDirectDraw and an IDirect3DRM3 (each may stay null). A null site
    // releases all of them. S_OK.
    HRESULT SetSiteBase(IUnknown* site);
    HRESULT GetSiteBase(REFIID iid, void** object);

    // The object's lock (recursive; every framework method takes it).
    void Lock() { lock_.lock(); }
    void Unlock() { lock_.unlock(); }
    std::recursive_mutex& LockObject() { return lock_; }

    // Read by the object's hooks (under the lock).
    IUnknown* Site() const { return site_.Get(); }
    IDirectDraw* DirectDraw() const { return directDraw_.Get(); }
    IDirect3DRM3* Direct3DRM() const { return d3drm_.Get(); }
    // The output as a mesh builder (a new count) or null.
    ComPtr<IDirect3DRMMeshBuilder3> OutputMeshBuilder();

protected:
    CDXBaseNTo1();
    virtual ~CDXBaseNTo1();

    // ---- hooks
    // The work of Execute, under the lock.
    virtual HRESULT WorkProc(const GUID* requestId, const DXBNDS* clipBounds, const DXVEC* placement) = 0;
    // Called before the id is reported or compared; the base refreshes
    // nothing (it has no inputs of its own to watch).
    virtual void OnUpdateGenerationId();
    // Fills the output bounds (the record is not null); the base reports
    // an empty continuous box.
    virtual HRESULT DetermineBnds(DXBNDS& bounds);

    // ---- settings made by the derived constructor
    ULONG maxInputs = 0;
    ULONG requiredInputs = 0;
    DWORD optionFlags = 0;
    DWORD miscFlags = 0;
    float quality = 1.0f;
    // Moves on every change; starts at 1 so 0 means "never built".
    ULONG generationId = 1;

private:
    std::recursive_mutex lock_;
    ComPtr<IUnknown> site_;
    ComPtr<IDXTransformFactory> factory_;
    ComPtr<IDirectDraw> directDraw_;
    ComPtr<IDirect3DRM3> d3drm_;
    ComPtr<IUnknown> inputs_[4];
    ULONG inputCount_ = 0;
    ComPtr<IUnknown> output_;
};

}  // namespace platform
}  // namespace vex
