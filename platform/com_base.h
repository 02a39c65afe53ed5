// The core of our component object model: status codes with their usual
// numeric values, 128-bit interface and class identifiers, the counted base
// interface every object answers, and a smart pointer that holds one count.
// Everything else of the object model (strings, variants, dispatch,
// persistence, class factories) builds on this header.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

namespace vex {
namespace platform {

// ---- Status codes ---------------------------------------------------------
// Negative values are failures; S_FALSE is a success that says "no".
using HRESULT = int32_t;
using ULONG = uint32_t;

constexpr HRESULT MakeHresult(uint32_t bits) { return static_cast<HRESULT>(bits); }

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = MakeHresult(0x80004001u);
constexpr HRESULT E_NOINTERFACE = MakeHresult(0x80004002u);
constexpr HRESULT E_POINTER = MakeHresult(0x80004003u);
constexpr HRESULT E_ABORT = MakeHresult(0x80004004u);
constexpr HRESULT E_FAIL = MakeHresult(0x80004005u);
constexpr HRESULT E_UNEXPECTED = MakeHresult(0x8000FFFFu);
constexpr HRESULT E_ACCESSDENIED = MakeHresult(0x80070005u);
constexpr HRESULT E_OUTOFMEMORY = MakeHresult(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = MakeHresult(0x80070057u);
constexpr HRESULT CLASS_E_NOAGGREGATION = MakeHresult(0x80040110u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeHresult(0x80040111u);

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

// ---- Wide text ----------------------------------------------------------------
// The object model's strings are UTF-16, as stored files and hosts expect.
using OLECHAR = char16_t;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;

// UTF-8 <-> UTF-16; malformed input becomes U+FFFD rather than failing.
std::u16string Utf8ToUtf16(const std::string& text);
std::string Utf16ToUtf8(const std::u16string& text);
inline std::string Utf16ToUtf8(LPCOLESTR text) {
    return text ? Utf16ToUtf8(std::u16string(text)) : std::string();
}

// ---- Identifiers ------------------------------------------------------------
struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using REFGUID = const GUID&;

constexpr bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i]) return false;
    return true;
}
constexpr bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }

constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case, as registries write it.
inline std::string GuidToString(const GUID& g) {
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1],
                  g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

// Parses the form GuidToString writes (either case); false on anything else.
inline bool GuidFromString(const std::string& text, GUID* out) {
    unsigned d1, d2, d3, b[8];
    char close = 0;
    if (text.size() != 38) return false;
    int n = std::sscanf(text.c_str(), "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x%c", &d1, &d2, &d3, &b[0],
                        &b[1], &b[2], &b[3], &b[4], &b[5], &b[6], &b[7], &close);
    if (n != 12 || close != '}') return false;
    out->Data1 = d1;
    out->Data2 = static_cast<uint16_t>(d2);
    out->Data3 = static_cast<uint16_t>(d3);
    for (int i = 0; i < 8; ++i) out->Data4[i] = static_cast<uint8_t>(b[i]);
    return true;
}

// ---- The counted base interface ---------------------------------------------
// Every interface is an abstract struct deriving from IUnknown that names its
// identifier as `static constexpr IID kIid`.
struct IUnknown {
    static constexpr IID kIid = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    virtual ~IUnknown() = default;
};
constexpr IID IID_IUnknown = IUnknown::kIid;

// Typed QueryInterface: `QueryInterfaceAs<IFoo>(obj, &foo)`.
template <class T>
HRESULT QueryInterfaceAs(IUnknown* object, T** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!object) return E_POINTER;
    return object->QueryInterface(T::kIid, reinterpret_cast<void**>(out));
}

// Holds one count on an interface; null is allowed everywhere.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    explicit ComPtr(T* p) : p_(p) {
        if (p_) p_->AddRef();
    }
    ComPtr(const ComPtr& o) : ComPtr(o.p_) {}
    ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    ~ComPtr() { Reset(); }
    ComPtr& operator=(const ComPtr& o) {
        ComPtr copy(o);
        Swap(copy);
        return *this;
    }
    ComPtr& operator=(ComPtr&& o) noexcept {
        ComPtr moved(std::move(o));
        Swap(moved);
        return *this;
    }

    // Takes over a count the caller already holds (an out parameter's).
    static ComPtr Adopt(T* p) {
        ComPtr result;
        result.p_ = p;
        return result;
    }
    void Reset() {
        if (T* p = std::exchange(p_, nullptr)) p->Release();
    }
    // Releases what is held and returns the slot for an out parameter.
    T** ReleaseAndGetAddressOf() {
        Reset();
        return &p_;
    }
    // Hands the count to the caller (for an out parameter).
    T* Detach() { return std::exchange(p_, nullptr); }
    void Swap(ComPtr& o) noexcept { std::swap(p_, o.p_); }

    T* Get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

    template <class U>
    HRESULT As(ComPtr<U>* out) const {
        return QueryInterfaceAs<U>(p_, out->ReleaseAndGetAddressOf());
    }

private:
    T* p_ = nullptr;
};

// Reference count shared by the objects this layer implements: starts at the
// given value, deletes through the object's virtual destructor at zero.
class RefCount {
public:
    explicit RefCount(ULONG initial = 0) : count_(initial) {}
    ULONG Add() { return ++count_; }
    // True when the count reached zero and the owner must delete itself.
    bool Drop(ULONG* remaining) {
        *remaining = --count_;
        return *remaining == 0;
    }
    ULONG Value() const { return count_.load(); }

private:
    std::atomic<ULONG> count_;
};

}  // namespace platform
}  // namespace vex
