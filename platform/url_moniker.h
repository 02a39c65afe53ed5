// URL monikers: asynchronous downloads of http, https and file URLs (and
// plain file paths) into a stream, with their progress reported to a bind
// status callback.
//
// Threads. A binding runs its transfer on a worker thread of its own (libcurl
// for http and https, plain reads for files). The worker never calls the
// callback: every notification is posted to the notification queue of the
// thread that started the binding (platform/notification_queue.h) and is
// delivered when that thread pumps it (PumpNotifications). The callback,
// the binding and the stream are therefore used from one thread only, as an
// apartment-threaded host expects.
//
// Order of notifications of one asynchronous binding:
//   GetBindInfo, GetPriority      (inside BindToStorage, on the calling thread)
//   OnStartBinding(0, binding)    (first notification pumped)
//   OnProgress / OnDataAvailable  (zero or more; data sizes are cumulative)
//   OnStopBinding(result, text)   (exactly once, last)
// The first OnDataAvailable carries BSCF_FIRSTDATANOTIFICATION and the stream
// in a TYMED_ISTREAM medium; later ones BSCF_INTERMEDIATEDATANOTIFICATION; the
// last one of a successful transfer BSCF_LASTDATANOTIFICATION (a transfer of
// no bytes still gets one, with size 0; it may repeat the size of the one
// before it, when the end was seen after the last bytes had been announced).
// Data notifications are coalesced: while one waits in the queue, further
// bytes only raise the size it reports when it is delivered, so an unpumped
// queue holds at most three notifications per binding. A failed transfer gets
// no last-data notification; its OnStopBinding carries the failure code and a
// short English text. HTTP redirects are followed to http and https only.
//
// The stream. Read gives what has arrived (S_OK), E_PENDING when nothing has
// yet, S_FALSE once everything was read after the transfer ended (also after
// a failure: the failure goes to OnStopBinding). Write is STG_E_ACCESSDENIED.
// Seek only reports the position (a move of 0 from the current position);
// Stat reports the bytes received so far as cbSize, with no name.
//
// Memory. Bytes wait in the stream until read and are dropped once read, so
// a reader that keeps up holds little; one that never reads holds at most the
// whole resource.
//
// Abort. IBinding::Abort stops the worker (it joins before Abort returns),
// drops every notification still queued for the binding and delivers
// OnStopBinding(E_ABORT) at once, inside Abort, unless OnStopBinding was
// already delivered. After Abort the callback hears nothing more of it. A
// thread that ends with bindings still running aborts them that way.
//
// Synchronous binding. Without BINDF_ASYNCHRONOUS in GetBindInfo's flags (or
// with no callback registered at all), BindToStorage runs the whole transfer
// before it returns, calls the callback (if any) directly in the order above,
// and hands back the stream holding every byte; URLOpenBlockingStream is the
// short form.
#pragma once

#include <cstdint>

#include "platform/com_base.h"
#include "platform/com_stream.h"
#include "platform/win_types.h"

namespace vex {
namespace platform {

struct IBinding;
struct IBindCtx;
struct IBindStatusCallback;
struct IMoniker;

// ---- Status codes ---------------------------------------------------------
// A bind that continues asynchronously (BindToStorage's success result).
constexpr HRESULT MK_S_ASYNCHRONOUS = MakeHresult(0x000401E8u);
constexpr HRESULT MK_E_SYNTAX = MakeHresult(0x800401E4u);
constexpr HRESULT MK_E_NOOBJECT = MakeHresult(0x800401E5u);
// A binding used from a thread other than the one that started it.
constexpr HRESULT RPC_E_WRONG_THREAD = MakeHresult(0x8001010Eu);

constexpr HRESULT INET_E_INVALID_URL = MakeHresult(0x800C0002u);
constexpr HRESULT INET_E_NO_SESSION = MakeHresult(0x800C0003u);
constexpr HRESULT INET_E_CANNOT_CONNECT = MakeHresult(0x800C0004u);
// The server (or a local file) was not found.
constexpr HRESULT INET_E_RESOURCE_NOT_FOUND = MakeHresult(0x800C0005u);
// The server answered that the object does not exist (HTTP 404, 410).
constexpr HRESULT INET_E_OBJECT_NOT_FOUND = MakeHresult(0x800C0006u);
constexpr HRESULT INET_E_DATA_NOT_AVAILABLE = MakeHresult(0x800C0007u);
// The transfer failed after it began: other HTTP errors, a body cut short,
// a read error.
constexpr HRESULT INET_E_DOWNLOAD_FAILURE = MakeHresult(0x800C0008u);
constexpr HRESULT INET_E_CONNECTION_TIMEOUT = MakeHresult(0x800C000Bu);
constexpr HRESULT INET_E_INVALID_REQUEST = MakeHresult(0x800C000Cu);
constexpr HRESULT INET_E_UNKNOWN_PROTOCOL = MakeHresult(0x800C000Du);
constexpr HRESULT INET_E_SECURITY_PROBLEM = MakeHresult(0x800C000Eu);
constexpr HRESULT INET_E_REDIRECT_FAILED = MakeHresult(0x800C0014u);

// ---- Formats and media --------------------------------------------------------
using CLIPFORMAT = WORD;

enum TYMED : DWORD {
    TYMED_NULL = 0,
    TYMED_HGLOBAL = 1,
    TYMED_FILE = 2,
    TYMED_ISTREAM = 4,
    TYMED_ISTORAGE = 8,
};

// The data's format; this layer reports cfFormat 0 (unknown), DVASPECT_CONTENT,
// lindex -1 and TYMED_ISTREAM.
constexpr DWORD DVASPECT_CONTENT = 1;
struct FORMATETC {
    CLIPFORMAT cfFormat;
    void* ptd;
    DWORD dwAspect;
    LONG lindex;
    DWORD tymed;
};

// A storage medium. With TYMED_ISTREAM, `pstm` is the stream; the receiver
// does not own it and AddRefs it to keep it (pUnkForRelease stays null).
struct STGMEDIUM {
    DWORD tymed;
    union {
        IStream* pstm;
        void* hGlobal;
        LPOLESTR lpszFileName;
    };
    IUnknown* pUnkForRelease;
};

// ---- Binding ------------------------------------------------------------------
// Bind flags a callback returns from GetBindInfo.
constexpr DWORD BINDF_ASYNCHRONOUS = 0x00000001;
constexpr DWORD BINDF_ASYNCSTORAGE = 0x00000002;
constexpr DWORD BINDF_NOPROGRESSIVERENDERING = 0x00000004;
constexpr DWORD BINDF_OFFLINEOPERATION = 0x00000008;
constexpr DWORD BINDF_GETNEWESTVERSION = 0x00000010;
constexpr DWORD BINDF_NOWRITECACHE = 0x00000020;
constexpr DWORD BINDF_NEEDFILE = 0x00000040;
constexpr DWORD BINDF_PULLDATA = 0x00000080;
constexpr DWORD BINDF_IGNORESECURITYPROBLEM = 0x00000100;
constexpr DWORD BINDF_RESYNCHRONIZE = 0x00000200;
constexpr DWORD BINDF_NO_UI = 0x00000800;
constexpr DWORD BINDF_SILENTOPERATION = 0x00001000;

enum BINDVERB : DWORD { BINDVERB_GET = 0, BINDVERB_POST = 1, BINDVERB_PUT = 2, BINDVERB_CUSTOM = 3 };

// What a callback says about the request. Only GET is performed; a callback
// that asks for another verb gets INET_E_INVALID_REQUEST from BindToStorage.
// cbSize must be set by the caller of GetBindInfo (the moniker does).
struct BINDINFO {
    ULONG cbSize;
    LPOLESTR szExtraInfo;
    STGMEDIUM stgmedData;
    DWORD grfBindInfoF;
    DWORD dwBindVerb;
    LPOLESTR szCustomVerb;
    DWORD cbstgmedData;
    DWORD dwOptions;
    DWORD dwOptionsFlags;
    DWORD dwCodePage;
    void* securityAttributes;
    IID iid;
    IUnknown* pUnk;
    DWORD dwReserved;
};

// OnDataAvailable flags.
constexpr DWORD BSCF_FIRSTDATANOTIFICATION = 0x00000001;
constexpr DWORD BSCF_INTERMEDIATEDATANOTIFICATION = 0x00000002;
constexpr DWORD BSCF_LASTDATANOTIFICATION = 0x00000004;

// OnProgress status codes this layer reports (progress = bytes so far,
// progressMax = the announced length, or 0 when unknown).
enum BINDSTATUS : ULONG {
    BINDSTATUS_FINDINGRESOURCE = 1,
    BINDSTATUS_CONNECTING = 2,
    BINDSTATUS_REDIRECTING = 3,
    BINDSTATUS_BEGINDOWNLOADDATA = 4,
    BINDSTATUS_DOWNLOADINGDATA = 5,
    BINDSTATUS_ENDDOWNLOADDATA = 6,
};

// Reported by a binding to its host.
struct IBindStatusCallback : IUnknown {
    static constexpr IID kIid = {0x79EAC9C1, 0xBAF9, 0x11CE, {0x8C, 0x82, 0x00, 0xAA, 0x00, 0x4B, 0xA9, 0x0B}};
    virtual HRESULT OnStartBinding(DWORD reserved, IBinding* binding) = 0;
    virtual HRESULT GetPriority(LONG* priority) = 0;
    virtual HRESULT OnLowResource(DWORD reserved) = 0;
    virtual HRESULT OnProgress(ULONG progress, ULONG progressMax, ULONG statusCode, LPCOLESTR statusText) = 0;
    // `error` is a short description of a failure (null on success); valid
    // during the call only.
    virtual HRESULT OnStopBinding(HRESULT result, LPCOLESTR error) = 0;
    virtual HRESULT GetBindInfo(DWORD* bindFlags, BINDINFO* info) = 0;
    // `size` is the number of bytes received so far (cumulative, 32 bits:
    // resources of 4 GiB or more are refused).
    virtual HRESULT OnDataAvailable(DWORD flags, DWORD size, FORMATETC* format, STGMEDIUM* medium) = 0;
    virtual HRESULT OnObjectAvailable(REFIID iid, IUnknown* object) = 0;
};
constexpr IID IID_IBindStatusCallback = IBindStatusCallback::kIid;

// A running bind operation, handed to OnStartBinding.
struct IBinding : IUnknown {
    static constexpr IID kIid = {0x79EAC9C0, 0xBAF9, 0x11CE, {0x8C, 0x82, 0x00, 0xAA, 0x00, 0x4B, 0xA9, 0x0B}};
    // Stops the transfer (see the header comment). S_OK; S_FALSE when the
    // binding had already ended (OnStopBinding delivered); RPC_E_WRONG_THREAD
    // from any thread but the one that started the binding.
    virtual HRESULT Abort() = 0;
    virtual HRESULT Suspend() = 0;  // E_NOTIMPL
    virtual HRESULT Resume() = 0;   // E_NOTIMPL
    virtual HRESULT SetPriority(LONG priority) = 0;
    virtual HRESULT GetPriority(LONG* priority) = 0;
    // The result the binding ended with (E_PENDING while it runs). Any of the
    // pointers may be null; `clsidProtocol` becomes GUID_NULL, `resultText`
    // null (the text goes to OnStopBinding), `reserved` 0.
    virtual HRESULT GetBindResult(CLSID* clsidProtocol, DWORD* result, LPOLESTR* resultText, DWORD* reserved) = 0;
};
constexpr IID IID_IBinding = IBinding::kIid;

// Bind context: named object parameters (the bind status callback is kept
// under the name "_BSCB_Holder_").
struct IBindCtx : IUnknown {
    static constexpr IID kIid = {0x0000000E, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    virtual HRESULT RegisterObjectParam(LPCOLESTR key, IUnknown* object) = 0;
    // MK_E_NOOBJECT (and null) when nothing is registered under `key`.
    virtual HRESULT GetObjectParam(LPCOLESTR key, IUnknown** object) = 0;
    // S_FALSE when nothing was registered under `key`.
    virtual HRESULT RevokeObjectParam(LPCOLESTR key) = 0;
    virtual HRESULT ReleaseBoundObjects() = 0;
};
constexpr IID IID_IBindCtx = IBindCtx::kIid;

// A name of a resource that can be bound to its data.
struct IMoniker : IUnknown {
    static constexpr IID kIid = {0x0000000F, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    // Only IID_IStream is offered (else E_NOINTERFACE). The callback comes
    // from `bindContext` ("_BSCB_Holder_"); `left` must be null. Asynchronous:
    // MK_S_ASYNCHRONOUS with *object null, the data follows through the
    // callback. Synchronous (see the header comment): S_OK with the stream.
    // Failures found before the transfer starts (unsupported scheme, bad URL,
    // missing local file, a verb other than GET) are returned here and
    // nothing is posted to the callback.
    virtual HRESULT BindToStorage(IBindCtx* bindContext, IMoniker* left, REFIID iid, void** object) = 0;
};
constexpr IID IID_IMoniker = IMoniker::kIid;

// A host's own way of naming and binding resources (a browser resolves names
// against its page). MonikerBindToStorage with a null bind context makes one
// and registers the callback in it.
struct IBindHost : IUnknown {
    static constexpr IID kIid = {0xFC4801A1, 0x2BA9, 0x11CF, {0xA2, 0x29, 0x00, 0xAA, 0x00, 0x3D, 0x73, 0x52}};
    virtual HRESULT CreateMoniker(LPOLESTR name, IBindCtx* bindContext, IMoniker** moniker, DWORD reserved) = 0;
    virtual HRESULT MonikerBindToStorage(IMoniker* moniker, IBindCtx* bindContext, IBindStatusCallback* callback,
                                         REFIID iid, void** object) = 0;
    virtual HRESULT MonikerBindToObject(IMoniker* moniker, IBindCtx* bindContext, IBindStatusCallback* callback,
                                        REFIID iid, void** object) = 0;  // E_NOTIMPL
};
constexpr IID IID_IBindHost = IBindHost::kIid;

// ---- Functions ------------------------------------------------------------------
// A new, empty bind context (`reserved` must be 0).
HRESULT CreateBindCtx(DWORD reserved, IBindCtx** bindContext);

// Registers `callback` in `bindContext`; the one registered before (if any) is
// handed back in `previous` (counted) when that is not null. `reserved` is 0.
HRESULT RegisterBindStatusCallback(IBindCtx* bindContext, IBindStatusCallback* callback,
                                   IBindStatusCallback** previous, DWORD reserved);
HRESULT RevokeBindStatusCallback(IBindCtx* bindContext, IBindStatusCallback* callback);

// A moniker for `url`: "http://", "https://" or "file://" URLs (schemes in
// any case) or a plain file path (absolute or relative to the working
// directory). `context` is ignored. E_INVALIDARG for null pointers;
// INET_E_INVALID_URL for an empty or malformed URL; INET_E_UNKNOWN_PROTOCOL
// for any other scheme.
HRESULT CreateURLMoniker(IMoniker* context, LPCOLESTR url, IMoniker** moniker);

// Downloads `url` completely and hands back a stream over its bytes. The
// callback (optional) hears the notifications on the calling thread before the
// call returns. Failures are returned (and reported to the callback).
HRESULT URLOpenBlockingStream(IUnknown* caller, LPCOLESTR url, IStream** stream, DWORD reserved,
                              IBindStatusCallback* callback);

// A bind host without a page: CreateMoniker is CreateURLMoniker, and
// MonikerBindToStorage binds the moniker (making a bind context when none is
// given). What a host hands to a component that asks for one.
HRESULT CreateDefaultBindHost(IBindHost** host);

}  // namespace platform
}  // namespace vex
