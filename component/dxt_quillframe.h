// CDXTQuillframe: the transform a host creates. No inputs, one output mesh
// builder; three properties (URL, quality, autoscale) kept in a property
// bag; setting the URL downloads the scene into a pipe that a streamed file
// decodes on its parse thread, and every execution fills the output with
// the units decoded so far.
#pragma once

#include <cstdint>
#include <string>

#include "component/my_txt_cache.h"
#include "component/quillframe_dxt.h"
#include "component/unit_output.h"
#include "display/du_trans.h"
#include "display/du_trans_coll.h"
#include "platform/com_object.h"
#include "platform/dispatch.h"
#include "platform/dxtrans.h"
#include "platform/ole_interfaces.h"
#include "platform/oleauto.h"
#include "platform/url_moniker.h"
#include "runtime/array.h"
#include "runtime/geometry.h"
#include "runtime/refobj.h"

namespace vex {

class BytePipe;
class DownloadCallback;
class PipeBitStream;
class RFIHistFile;

class CDXTQuillframe : public platform::ComObjectRoot,
                       public platform::CDXBaseNTo1,
                       public platform::DispatchImpl<IDXTQuillframe>,
                       public platform::IDXTBindHost,
                       public platform::IObjectSafety,
                       public platform::IPersistPropertyBag,
                       public platform::IPersistStorage,
                       public platform::ISpecifyPropertyPages,
                       public platform::IObjectWithSite,
                       public IDXTQuillframeStatus,
                       public RFIDuTransFactory {
public:
    // Framework settings.
    static constexpr platform::DWORD kOptionFlags = platform::DXBOF_OUTPUT_MESHBUILDER;  // 2
    static constexpr platform::DWORD kMiscFlags =
        platform::DXTMF_BOUNDS_SUPPORTED | platform::DXTMF_QUALITY_SUPPORTED;  // 0x0A000000
    // The pipe's first capacity; it grows with the data.
    static constexpr int32_t kPipeCapacity = 1024;
    // Bind flags: asynchronous, asynchronous storage, newest version, no
    // write to the cache.
    static constexpr platform::DWORD kBindFlags = platform::BINDF_ASYNCHRONOUS | platform::BINDF_ASYNCSTORAGE |
                                                  platform::BINDF_GETNEWESTVERSION |
                                                  platform::BINDF_NOWRITECACHE;  // 0x33

    CDXTQuillframe();
    ~CDXTQuillframe() override;

    void* GetInterface(const platform::IID& iid) override;

    // IDXTQuillframe
    platform::HRESULT get_DXTurl(platform::BSTR* url) override;
    platform::HRESULT put_DXTurl(platform::BSTR url) override;
    platform::HRESULT put_DXTAutoScale(platform::VARIANT_BOOL flag) override;
    platform::HRESULT get_DXTAutoScale(platform::VARIANT_BOOL* flag) override;
    platform::HRESULT put_DXTquality(float quality) override;
    platform::HRESULT get_DXTquality(float* quality) override;

    // IDXTBindHost
    platform::HRESULT SetBindHost(platform::IBindHost* host) override;

    // IObjectSafety
    platform::HRESULT GetInterfaceSafetyOptions(const platform::IID& iid, platform::DWORD* supported,
                                                platform::DWORD* enabled) override;
    platform::HRESULT SetInterfaceSafetyOptions(const platform::IID& iid, platform::DWORD mask,
                                                platform::DWORD enabled) override;

    // IPersist (both persistence interfaces)
    platform::HRESULT GetClassID(platform::CLSID* classId) override;
    // IPersistPropertyBag
    platform::HRESULT InitNew() override;
    platform::HRESULT Load(platform::IPropertyBag* bag, platform::IErrorLog* errorLog) override;
    platform::HRESULT Save(platform::IPropertyBag* bag, platform::BOOL clearDirty,
                           platform::BOOL saveAllProperties) override;
    // IPersistStorage: not offered beyond the class id.
    platform::HRESULT IsDirty() override;
    platform::HRESULT InitNew(platform::IStorage* storage) override;
    platform::HRESULT Load(platform::IStorage* storage) override;
    platform::HRESULT Save(platform::IStorage* storage, platform::BOOL sameAsLoad) override;
    platform::HRESULT SaveCompleted(platform::IStorage* storage) override;
    platform::HRESULT HandsOffStorage() override;

    // ISpecifyPropertyPages
    platform::HRESULT GetPages(platform::CAUUID* pages) override;

    // IObjectWithSite
    platform::HRESULT SetSite(platform::IUnknown* site) override;
    platform::HRESULT GetSite(const platform::IID& iid, void** site) override;

    // IDXTQuillframeStatus
    platform::HRESULT GetStatus(QuillframeStatus* status) override;
    platform::HRESULT PumpNotifications(int32_t timeoutMs, uint32_t* delivered) override;

    // RFIDuTransFactory: units that keep their output materials.
    DuTrans* Create() override;

    // ---- download (driven by DownloadCallback on the notifying thread)
    platform::HRESULT StartDownload(platform::IBindHost* host);
    void StopDownload();
    // bytes null and count 0: the end of the data.
    void OnData(DownloadCallback* callback, const uint8_t* bytes, uint32_t count);
    void OnDownloadStopped(DownloadCallback* callback, platform::HRESULT result);
    void OnDownloadProgress(DownloadCallback* callback, uint64_t received, uint64_t expected);

    // ---- execution
    // The framework's Execute (with its request, bounds and placement)
    // stays callable beside the execution's own work below.
    using CDXBaseNTo1::Execute;
    // The rebuild of the output (the execution hook's work).
    void Execute();
    // Collects the units for this execution; true when a frame of the
    // streamed file is open and must be ended.
    bool UpdateScene(Array<DuTrans*>& pending);

    // ---- state (guarded by the object's lock)
    platform::BSTR url = nullptr;
    bool autoScale = true;
    platform::ComPtr<platform::IBindHost> bindHost;
    bool downloadPending = false;
    bool dirty = false;
    bool busy = false;
    platform::ComPtr<DownloadCallback> download;
    OwnPtr<RFIHistFile> streamedFile;
    OwnPtr<BytePipe> pipe;
    OwnPtr<PipeBitStream> pipeBits;
    OwnPtr<MyTxtCache> textureCache;
    Array<DuTrans*> pendingUnits;
    DuTransColl units;
    int64_t baseFaceTotal = 0;
    int64_t maxFaceTotal = 0;
    bool headerSeen = false;
    bool selfLitTextures = false;
    bool boundsKnown = false;
    Box sceneBounds;
    UnitOutput output;
    // The generation id of the last build (0: never built).
    platform::ULONG builtGenerationId = 0;

    // Framework state the tests read.
    platform::ULONG GenerationIdNow() const { return generationId; }
    float Quality() const { return quality; }

protected:
    // CDXBaseNTo1 hooks.
    platform::HRESULT WorkProc(const platform::GUID* requestId, const platform::DXBNDS* clipBounds,
                               const platform::DXVEC* placement) override;
    void OnUpdateGenerationId() override;
    platform::HRESULT DetermineBnds(platform::DXBNDS& bounds) override;

private:
    struct SafetyEntry {
        const platform::IID* iid;
        platform::DWORD enabled;
    };
    SafetyEntry* FindSafety(const platform::IID& iid);
    void Changed();
    bool ReadHasEnded() const;
    void ExamineVersionRecord();
    void SetLevelOfDetail();
    void KeepReaderErrors();
    void BuildOutput(platform::IDirect3DRMMeshBuilder3* mesh);
    bool StartParse();
    platform::HRESULT Bind(DownloadCallback* callback, platform::IBindHost* host);
    bool InBrowser();

    SafetyEntry safety_[4];
    // For hosts: what the download and the reader did.
    QuillframeDownload downloadState_ = QuillframeDownload::Idle;
    platform::HRESULT downloadResult_ = platform::S_OK;
    uint64_t bytesReceived_ = 0;
    uint64_t bytesExpected_ = 0;
    uint32_t builtUnits_ = 0;
    uint32_t builtFaces_ = 0;
    uint32_t errorCount_ = 0;
    std::string firstError_;
};

// The transform's class: creatable, aggregatable.
platform::HRESULT CreateDXTQuillframe(platform::IUnknown* outer, const platform::IID& iid, void** object);

}  // namespace vex
