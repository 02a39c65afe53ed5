// What a host needs to use the Quillframe transform module
// (libquillframe-dxt.so): the class ids, the transform's property
// interface, the status interface hosts poll while a scene downloads, and
// the types and names of the functions the module exports.
//
// A host dlopens the module, takes DllGetClassObject, asks it for the
// IClassFactory of CLSID_DXTQuillframe, creates the transform, gives it a
// site (IObjectWithSite) whose IServiceProvider answers
// SID_SDXTransformFactory, calls IDXTransform::Setup with no inputs and an
// IDirect3DRMMeshBuilder3 as the one output, sets the properties, then
// pumps the URL moniker notifications and executes while the generation id
// moves, until GetStatus reports the scene complete.
#pragma once

#include <cstdint>

#include "platform/com_base.h"
#include "platform/com_module.h"
#include "platform/dxtrans.h"
#include "platform/dispatch.h"

namespace vex {

// ---- Class, interface and library ids --------------------------------------
constexpr platform::CLSID CLSID_DXTQuillframe = {
    0x5C0E3B11, 0x7A42, 0x4D8E, {0x9B, 0x61, 0x2F, 0x4A, 0x8C, 0x13, 0xD7, 0x01}};
constexpr platform::CLSID CLSID_DXTQuillframeProp = {
    0x5C0E3B12, 0x7A42, 0x4D8E, {0x9B, 0x61, 0x2F, 0x4A, 0x8C, 0x13, 0xD7, 0x01}};
constexpr platform::GUID LIBID_DXTQuillframeLib = {
    0x5C0E3B10, 0x7A42, 0x4D8E, {0x9B, 0x61, 0x2F, 0x4A, 0x8C, 0x13, 0xD7, 0x01}};

// Dispatch ids of the three properties.
constexpr int32_t DISPID_DXTurl = 11;
constexpr int32_t DISPID_DXTAutoScale = 12;
constexpr int32_t DISPID_DXTquality = 13;

// The transform's properties (a dual interface: also reachable by dispatch
// id through IDispatch).
struct IDXTQuillframe : platform::IDispatch {
    static constexpr platform::IID kIid = {
        0x5C0E3B13, 0x7A42, 0x4D8E, {0x9B, 0x61, 0x2F, 0x4A, 0x8C, 0x13, 0xD7, 0x01}};
    // A new copy of the URL (an empty string when none is set).
    virtual platform::HRESULT get_DXTurl(platform::BSTR* url) = 0;
    // Stores the URL and starts (or defers, until a bind host) its download;
    // returns the start's result.
    virtual platform::HRESULT put_DXTurl(platform::BSTR url) = 0;
    // Only VARIANT_TRUE (0xFFFF) switches autoscale on.
    virtual platform::HRESULT put_DXTAutoScale(platform::VARIANT_BOOL flag) = 0;
    virtual platform::HRESULT get_DXTAutoScale(platform::VARIANT_BOOL* flag) = 0;
    // No range check; the face budget it gives is clamped.
    virtual platform::HRESULT put_DXTquality(float quality) = 0;
    virtual platform::HRESULT get_DXTquality(float* quality) = 0;
};
constexpr platform::IID IID_IDXTQuillframe = IDXTQuillframe::kIid;

// ---- Status for hosts ---------------------------------------------------------
enum class QuillframeDownload : uint32_t {
    Idle = 0,            // no URL, or the last download was stopped
    WaitingForHost = 1,  // URL set, waiting for a site or a bind host
    Binding = 2,         // the moniker is bound, no data yet
    Streaming = 3,       // data arrives
    Ended = 4,           // the moniker delivered its last notification
};

struct QuillframeStatus {
    QuillframeDownload download;
    // The result OnStopBinding reported (S_OK while running or when none).
    platform::HRESULT downloadResult;
    uint64_t bytesReceived;
    // From the moniker's progress; 0 when the size is unknown.
    uint64_t bytesExpected;
    // The read of the file has ended and no texture waits: what is shown
    // now is the whole scene (at the quality's level of detail).
    platform::BOOL sceneComplete;
    // Units and faces in the last built output.
    uint32_t units;
    uint32_t faces;
    // Errors the reader recorded (the file is not a scene, it is truncated,
    // a body is damaged); the first one's text, UTF-8, cut to fit.
    uint32_t errorCount;
    char firstError[256];
    // No decoding is under way: the file's read has ended (or no file is
    // being read). The next execution shows every mesh as the read left
    // it, so a host that only wants the finished scene need not wait
    // before executing again.
    platform::BOOL readEnded;
};

struct IDXTQuillframeStatus : platform::IUnknown {
    static constexpr platform::IID kIid = {
        0x5C0E3B14, 0x7A42, 0x4D8E, {0x9B, 0x61, 0x2F, 0x4A, 0x8C, 0x13, 0xD7, 0x01}};
    // E_POINTER for a null pointer, else S_OK.
    virtual platform::HRESULT GetStatus(QuillframeStatus* status) = 0;
    // Delivers the download notifications queued for the calling thread
    // (waiting up to timeoutMs for the first; 0 does not wait). A host that
    // loads the module must pump through here: the module has its own copy
    // of the platform layer, so its queues are not the host's. delivered
    // may be null.
    virtual platform::HRESULT PumpNotifications(int32_t timeoutMs, uint32_t* delivered) = 0;
};

// ---- The module's exports ------------------------------------------------------
using platform::DllCanUnloadNowFn;
using platform::DllGetClassObjectFn;
using platform::DllRegisterServerFn;
using platform::DllUnregisterServerFn;
constexpr const char* kDllGetClassObjectName = "DllGetClassObject";
constexpr const char* kDllCanUnloadNowName = "DllCanUnloadNow";
constexpr const char* kDllRegisterServerName = "DllRegisterServer";
constexpr const char* kDllUnregisterServerName = "DllUnregisterServer";
constexpr const char* kModuleFileName = "libquillframe-dxt.so";

// Registration writes to the registry file named by this environment
// variable when it is set, else to the registry layer's default file.
constexpr const char* kRegistryPathVariable = "QUILLFRAME_REGISTRY";

}  // namespace vex
