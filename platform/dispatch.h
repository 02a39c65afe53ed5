// Late-bound calls by dispatch id. A type-library description names each
// interface's members with their dispatch ids, types and help strings; it is
// shared by the dispatch implementation (names -> ids, argument types), by
// property persistence and by type-library registration. DispatchImpl<Itf>
// answers IDispatch for a dual interface by calling the interface's own
// property methods through a binding table.
#pragma once

#include <string>
#include <type_traits>
#include <vector>

#include "platform/com_base.h"
#include "platform/oleauto.h"
#include "platform/win_types.h"

namespace vex {
namespace platform {

using DISPID = LONG;
using LCID = DWORD;

constexpr DISPID DISPID_UNKNOWN = -1;
constexpr DISPID DISPID_PROPERTYPUT = -3;

// Invoke flags.
constexpr WORD DISPATCH_METHOD = 1;
constexpr WORD DISPATCH_PROPERTYGET = 2;
constexpr WORD DISPATCH_PROPERTYPUT = 4;
constexpr WORD DISPATCH_PROPERTYPUTREF = 8;

struct DISPPARAMS {
    VARIANTARG* rgvarg;  // arguments in reverse order
    DISPID* rgdispidNamedArgs;
    UINT cArgs;
    UINT cNamedArgs;
};

// Filled by Invoke when a member fails (DISP_E_EXCEPTION): scode is the
// member's own result. Strings are owned by the caller afterwards.
struct EXCEPINFO {
    WORD wCode;
    WORD wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    DWORD dwHelpContext;
    void* pvReserved;
    HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
    HRESULT scode;
};

struct ITypeInfo;  // not offered: GetTypeInfoCount reports 0

struct IDispatch : IUnknown {
    static constexpr IID kIid = {0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
    virtual HRESULT GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) = 0;
    virtual HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale,
                                  DISPID* ids) = 0;
    virtual HRESULT Invoke(DISPID id, REFIID iid, LCID locale, WORD flags, DISPPARAMS* params,
                           VARIANT* result, EXCEPINFO* exception, UINT* argumentError) = 0;
};
constexpr IID IID_IDispatch = IDispatch::kIid;

// ---- Type-library description ---------------------------------------------
enum class InvokeKind { kPropertyGet, kPropertyPut };

// One method of an interface, in vtable order. A property is a get and a put
// with the same dispatch id.
struct MethodDesc {
    DISPID id;
    InvokeKind kind;
    std::string name;       // the property's name, e.g. "DXTurl"
    VARTYPE type;           // the property's value type (VT_BSTR, VT_BOOL, VT_R4, VT_I4)
    std::string paramName;  // the parameter's name
    std::string help;
};

enum class TypeKind { kCoClass, kDualInterface };

struct TypeDesc {
    TypeKind kind;
    std::string name;
    GUID guid;
    std::string help;
    IID defaultInterface = GUID_NULL;  // co-class: its default interface
    IID baseInterface = GUID_NULL;     // interface: the interface it derives from
    std::vector<MethodDesc> methods;   // interface: in vtable order after the base's
};

struct TypeLibDesc {
    std::string name;
    GUID libid;
    WORD majorVersion;
    WORD minorVersion;
    std::string help;
    std::vector<std::string> imports;  // e.g. "stdole2.tlb"
    std::vector<TypeDesc> types;       // in library order

    const TypeDesc* FindType(REFGUID guid) const;
};

// The first method with this id and kind, or null.
const MethodDesc* FindMethod(const TypeDesc& type, DISPID id, InvokeKind kind);
// The dispatch id of a member name (compared without regard to ASCII case),
// DISPID_UNKNOWN when there is none.
DISPID FindDispId(const TypeDesc& type, const std::u16string& name);

// ---- Binding a description to an interface's methods -------------------------
// How a value type sits in a VARIANT.
template <class T>
struct VariantSlot;
template <>
struct VariantSlot<BSTR> {
    static constexpr VARTYPE kType = VT_BSTR;
    static BSTR& Of(VARIANT& v) { return v.bstrVal; }
};
template <>
struct VariantSlot<VARIANT_BOOL> {
    static constexpr VARTYPE kType = VT_BOOL;
    static VARIANT_BOOL& Of(VARIANT& v) { return v.boolVal; }
};
template <>
struct VariantSlot<float> {
    static constexpr VARTYPE kType = VT_R4;
    static float& Of(VARIANT& v) { return v.fltVal; }
};
template <>
struct VariantSlot<LONG> {
    static constexpr VARTYPE kType = VT_I4;
    static LONG& Of(VARIANT& v) { return v.lVal; }
};

// Calls one property method: a getter fills *value (initialised VT_EMPTY) with
// a value the caller then owns; a putter receives *value already converted to
// the member's type.
template <class Itf>
struct DispBinding {
    DISPID id;
    InvokeKind kind;
    HRESULT (*call)(Itf* self, VARIANT* value);
};

namespace detail {
template <class M>
struct MethodTraits;
template <class C, class A>
struct MethodTraits<HRESULT (C::*)(A)> {
    using Class = C;
    using Arg = A;
};
}  // namespace detail

// DispGet<&IFoo::get_Bar>: a binding call for `HRESULT get_Bar(T* out)`.
template <auto Method>
HRESULT DispGet(typename detail::MethodTraits<decltype(Method)>::Class* self, VARIANT* value) {
    using Out = std::remove_pointer_t<typename detail::MethodTraits<decltype(Method)>::Arg>;
    Out out{};
    const HRESULT hr = (self->*Method)(&out);
    if (SUCCEEDED(hr)) {
        value->vt = VariantSlot<Out>::kType;
        VariantSlot<Out>::Of(*value) = out;
    }
    return hr;
}

// DispPut<&IFoo::put_Bar>: a binding call for `HRESULT put_Bar(T in)`.
template <auto Method>
HRESULT DispPut(typename detail::MethodTraits<decltype(Method)>::Class* self, VARIANT* value) {
    using In = typename detail::MethodTraits<decltype(Method)>::Arg;
    if (value->vt != VariantSlot<In>::kType) return DISP_E_TYPEMISMATCH;
    return (self->*Method)(VariantSlot<In>::Of(*value));
}

// The calls bound to one object, as Invoke needs them.
class DispatchCalls {
public:
    virtual bool Has(DISPID id, InvokeKind kind) const = 0;
    virtual HRESULT Call(DISPID id, InvokeKind kind, VARIANT* value) = 0;

protected:
    ~DispatchCalls() = default;
};

// Invoke and GetIDsOfNames for one described interface, independent of its
// C++ type; DispatchImpl supplies the calls.
class DispatchCore {
public:
    explicit DispatchCore(const TypeDesc& type) : type_(type) {}

    HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, DISPID* ids) const;
    HRESULT Invoke(DispatchCalls& calls, DISPID id, REFIID iid, WORD flags, DISPPARAMS* params,
                   VARIANT* result, EXCEPINFO* exception, UINT* argumentError) const;
    const TypeDesc& Type() const { return type_; }

private:
    const TypeDesc& type_;
};

// Implements IDispatch for the dual interface Itf (which derives from
// IDispatch) from its description and a binding table; both must outlive the
// object (normally static tables).
template <class Itf>
class DispatchImpl : public Itf {
public:
    DispatchImpl(const TypeDesc& type, const std::vector<DispBinding<Itf>>& bindings)
        : core_(type), bindings_(bindings) {}

    HRESULT GetTypeInfoCount(UINT* count) override {
        if (!count) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
        if (info) *info = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID,
                          DISPID* ids) override {
        return core_.GetIDsOfNames(iid, names, count, ids);
    }
    HRESULT Invoke(DISPID id, REFIID iid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* exception, UINT* argumentError) override {
        Calls calls(static_cast<Itf*>(this), bindings_);
        return core_.Invoke(calls, id, iid, flags, params, result, exception, argumentError);
    }
    const TypeDesc& DispatchType() const { return core_.Type(); }

private:
    class Calls final : public DispatchCalls {
    public:
        Calls(Itf* self, const std::vector<DispBinding<Itf>>& bindings)
            : self_(self), bindings_(bindings) {}
        bool Has(DISPID id, InvokeKind kind) const override { return Find(id, kind) != nullptr; }
        HRESULT Call(DISPID id, InvokeKind kind, VARIANT* value) override {
            const DispBinding<Itf>* b = Find(id, kind);
            return b ? b->call(self_, value) : DISP_E_MEMBERNOTFOUND;
        }

    private:
        const DispBinding<Itf>* Find(DISPID id, InvokeKind kind) const {
            for (const DispBinding<Itf>& b : bindings_)
                if (b.id == id && b.kind == kind) return &b;
            return nullptr;
        }
        Itf* self_;
        const std::vector<DispBinding<Itf>>& bindings_;
    };

    DispatchCore core_;
    const std::vector<DispBinding<Itf>>& bindings_;
};

// ---- Calling through IDispatch ---------------------------------------------------
// Reads a property: *value (cleared first) receives it. A member's own failure
// comes back as its HRESULT (not DISP_E_EXCEPTION).
HRESULT DispPropertyGet(IDispatch* object, DISPID id, VARIANT* value);
// Writes a property with the named argument DISPID_PROPERTYPUT, as Invoke expects.
HRESULT DispPropertyPut(IDispatch* object, DISPID id, const VARIANT& value);

}  // namespace platform
}  // namespace vex
