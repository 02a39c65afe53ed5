// The object-model interfaces of persistence, property pages, safety, sites,
// services and class objects, with their usual identifiers and values.
#pragma once

#include "platform/com_base.h"
#include "platform/com_stream.h"
#include "platform/dispatch.h"
#include "platform/oleauto.h"
#include "platform/win_types.h"

namespace vex {
namespace platform {

// ---- Task memory ------------------------------------------------------------
// Memory handed across interfaces (page lists, page texts) is allocated here
// and freed by the receiver with CoTaskMemFree.
void* CoTaskMemAlloc(size_t bytes);
void CoTaskMemFree(void* memory);
// A 0-terminated copy of text in task memory, or null on failure.
LPOLESTR CoTaskMemStrDup(LPCOLESTR text);

// ---- Persistence --------------------------------------------------------------
struct IErrorLog : IUnknown {
    static constexpr IID kIid = {0x3127CA40, 0x446E, 0x11CE, {0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51}};
    virtual HRESULT AddError(LPCOLESTR propertyName, EXCEPINFO* error) = 0;
};

// Named values. Read: *value's vt asks for a type (VT_EMPTY: the stored one);
// a missing name gives E_INVALIDARG.
struct IPropertyBag : IUnknown {
    static constexpr IID kIid = {0x55272A00, 0x42CB, 0x11CE, {0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51}};
    virtual HRESULT Read(LPCOLESTR name, VARIANT* value, IErrorLog* errorLog) = 0;
    virtual HRESULT Write(LPCOLESTR name, VARIANT* value) = 0;
};

struct IPersist : IUnknown {
    static constexpr IID kIid = {0x0000010C, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    virtual HRESULT GetClassID(CLSID* classId) = 0;
};

struct IPersistPropertyBag : IPersist {
    static constexpr IID kIid = {0x37D84F60, 0x42CB, 0x11CE, {0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51}};
    virtual HRESULT InitNew() = 0;
    virtual HRESULT Load(IPropertyBag* bag, IErrorLog* errorLog) = 0;
    virtual HRESULT Save(IPropertyBag* bag, BOOL clearDirty, BOOL saveAllProperties) = 0;
};

// Only named: nothing here reads or writes structured storage.
struct IStorage : IUnknown {
    static constexpr IID kIid = {0x0000000B, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
};

struct IPersistStorage : IPersist {
    static constexpr IID kIid = {0x0000010A, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    virtual HRESULT IsDirty() = 0;
    virtual HRESULT InitNew(IStorage* storage) = 0;
    virtual HRESULT Load(IStorage* storage) = 0;
    virtual HRESULT Save(IStorage* storage, BOOL sameAsLoad) = 0;
    virtual HRESULT SaveCompleted(IStorage* storage) = 0;
    virtual HRESULT HandsOffStorage() = 0;
};

// Stream persistence is only named (safety tables list it); the stream
// interface itself belongs to the moniker layer.
constexpr IID IID_IPersistStream = {0x00000109, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// ---- Property pages -------------------------------------------------------------
// A counted array of GUIDs in task memory; the receiver frees pElems.
struct CAUUID {
    ULONG cElems;
    GUID* pElems;
};

struct ISpecifyPropertyPages : IUnknown {
    static constexpr IID kIid = {0xB196B28B, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
    virtual HRESULT GetPages(CAUUID* pages) = 0;
};

// What a page tells its site.
constexpr DWORD PROPPAGESTATUS_DIRTY = 0x1;
constexpr DWORD PROPPAGESTATUS_VALIDATE = 0x2;
constexpr DWORD PROPPAGESTATUS_CLEAN = 0x4;

struct MSG;  // keyboard messages are never translated here
struct Window;
using HWND = Window*;  // a window of the dialog model (platform/dialog.h)

// Texts in task memory, freed by the receiver.
struct PROPPAGEINFO {
    ULONG cb;
    LPOLESTR pszTitle;
    SIZE size;
    LPOLESTR pszDocString;
    LPOLESTR pszHelpFile;
    DWORD dwHelpContext;
};

struct IPropertyPageSite : IUnknown {
    static constexpr IID kIid = {0xB196B28C, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
    virtual HRESULT OnStatusChange(DWORD flags) = 0;
    virtual HRESULT GetLocaleID(LCID* locale) = 0;
    virtual HRESULT GetPageContainer(IUnknown** container) = 0;
    virtual HRESULT TranslateAccelerator(MSG* message) = 0;
};

struct IPropertyPage : IUnknown {
    static constexpr IID kIid = {0xB196B28D, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
    virtual HRESULT SetPageSite(IPropertyPageSite* site) = 0;
    virtual HRESULT Activate(HWND parent, const RECT* rect, BOOL modal) = 0;
    virtual HRESULT Deactivate() = 0;
    virtual HRESULT GetPageInfo(PROPPAGEINFO* info) = 0;
    virtual HRESULT SetObjects(ULONG count, IUnknown** objects) = 0;
    virtual HRESULT Show(UINT command) = 0;
    virtual HRESULT Move(const RECT* rect) = 0;
    virtual HRESULT IsPageDirty() = 0;
    virtual HRESULT Apply() = 0;
    virtual HRESULT Help(LPCOLESTR helpDirectory) = 0;
    virtual HRESULT TranslateAccelerator(MSG* message) = 0;
};

// ---- Safety, sites and services ---------------------------------------------------
constexpr DWORD INTERFACESAFE_FOR_UNTRUSTED_CALLER = 0x1;
constexpr DWORD INTERFACESAFE_FOR_UNTRUSTED_DATA = 0x2;
constexpr DWORD INTERFACE_USES_DISPEX = 0x4;
constexpr DWORD INTERFACE_USES_SECURITY_MANAGER = 0x8;

struct IObjectSafety : IUnknown {
    static constexpr IID kIid = {0xCB5BDC81, 0x93C1, 0x11CF, {0x8F, 0x20, 0x00, 0x80, 0x5F, 0x2C, 0xD0, 0x64}};
    virtual HRESULT GetInterfaceSafetyOptions(REFIID iid, DWORD* supported, DWORD* enabled) = 0;
    virtual HRESULT SetInterfaceSafetyOptions(REFIID iid, DWORD mask, DWORD enabled) = 0;
};

struct IObjectWithSite : IUnknown {
    static constexpr IID kIid = {0xFC4801A3, 0x2BA9, 0x11CF, {0xA2, 0x29, 0x00, 0xAA, 0x00, 0x3D, 0x73, 0x52}};
    virtual HRESULT SetSite(IUnknown* site) = 0;
    // E_FAIL when no site is set.
    virtual HRESULT GetSite(REFIID iid, void** site) = 0;
};

struct IServiceProvider : IUnknown {
    static constexpr IID kIid = {0x6D5140C1, 0x7436, 0x11CE, {0x80, 0x34, 0x00, 0xAA, 0x00, 0x60, 0x09, 0xFA}};
    // E_NOINTERFACE when the service or the interface is not offered.
    virtual HRESULT QueryService(REFGUID service, REFIID iid, void** object) = 0;
};

// The browser's application object, only ever asked for to learn that the
// host is a browser (which then supplies a bind host).
struct IWebBrowserApp : IDispatch {
    static constexpr IID kIid = {0x0002DF05, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
};
constexpr GUID SID_SWebBrowserApp = IWebBrowserApp::kIid;

// ---- Class objects --------------------------------------------------------------
struct IClassFactory : IUnknown {
    static constexpr IID kIid = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    // With an outer object only IUnknown may be asked for (else CLASS_E_NOAGGREGATION
    // or E_INVALIDARG); a class that cannot be aggregated gives CLASS_E_NOAGGREGATION.
    virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) = 0;
    virtual HRESULT LockServer(BOOL lock) = 0;
};

constexpr IID IID_IErrorLog = IErrorLog::kIid;
constexpr IID IID_IPropertyBag = IPropertyBag::kIid;
constexpr IID IID_IPersist = IPersist::kIid;
constexpr IID IID_IPersistPropertyBag = IPersistPropertyBag::kIid;
constexpr IID IID_IStorage = IStorage::kIid;
constexpr IID IID_IPersistStorage = IPersistStorage::kIid;
constexpr IID IID_ISpecifyPropertyPages = ISpecifyPropertyPages::kIid;
constexpr IID IID_IPropertyPageSite = IPropertyPageSite::kIid;
constexpr IID IID_IPropertyPage = IPropertyPage::kIid;
constexpr IID IID_IObjectSafety = IObjectSafety::kIid;
constexpr IID IID_IObjectWithSite = IObjectWithSite::kIid;
constexpr IID IID_IServiceProvider = IServiceProvider::kIid;
constexpr IID IID_IWebBrowserApp = IWebBrowserApp::kIid;
constexpr IID IID_IClassFactory = IClassFactory::kIid;

}  // namespace platform
}  // namespace vex
