// Automation strings and variants. A BSTR points at UTF-16 text preceded by
// its length in bytes (a 32-bit word) and followed by a 0 character; null is
// a valid BSTR and means the empty string. A VARIANT holds one value tagged
// by its type: only the types the object properties use are offered.
#pragma once

#include <cstddef>
#include <string>

#include "platform/com_base.h"
#include "platform/win_types.h"

namespace vex {
namespace platform {

struct IDispatch;

// ---- Strings --------------------------------------------------------------
using BSTR = OLECHAR*;

// A new string copied from 0-terminated text; null text gives null.
// Null also on allocation failure.
BSTR SysAllocString(LPCOLESTR text);
// A new string of `length` characters copied from text (or left zeroed when
// text is null); a 0 follows them. Null on allocation failure.
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
// Frees a string made by the functions above; null is ignored.
void SysFreeString(BSTR text);
// Characters in the string (its stored length, which may include 0s); 0 for null.
UINT SysStringLen(BSTR text);
UINT SysStringByteLen(BSTR text);

// Conveniences for hosts and tests: conversion from and to UTF-8.
BSTR SysAllocStringUtf8(const std::string& text);
std::string BstrToUtf8(BSTR text);  // null gives ""

// Owns one BSTR; frees it when destroyed.
class ComBstr {
public:
    ComBstr() = default;
    explicit ComBstr(LPCOLESTR text) : text_(SysAllocString(text)) {}
    explicit ComBstr(const std::u16string& text)
        : text_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
    ComBstr(const ComBstr& o) : text_(o.text_ ? SysAllocStringLen(o.text_, o.Length()) : nullptr) {}
    ComBstr(ComBstr&& o) noexcept : text_(o.Detach()) {}
    ~ComBstr() { SysFreeString(text_); }
    ComBstr& operator=(ComBstr o) noexcept {
        std::swap(text_, o.text_);
        return *this;
    }
    // Takes over a string the caller owns.
    static ComBstr Adopt(BSTR text) {
        ComBstr result;
        result.text_ = text;
        return result;
    }
    BSTR Get() const { return text_; }
    // Frees what is held and returns the slot for an out parameter.
    BSTR* ReleaseAndGetAddressOf() {
        SysFreeString(text_);
        text_ = nullptr;
        return &text_;
    }
    BSTR Detach() {
        BSTR t = text_;
        text_ = nullptr;
        return t;
    }
    UINT Length() const { return SysStringLen(text_); }
    std::string Utf8() const { return BstrToUtf8(text_); }

private:
    BSTR text_ = nullptr;
};

// ---- Variants ---------------------------------------------------------------
using VARTYPE = uint16_t;
using VARIANT_BOOL = int16_t;
constexpr VARIANT_BOOL VARIANT_TRUE = static_cast<VARIANT_BOOL>(0xFFFF);
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

enum VarEnum : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_UI4 = 19,
    VT_INT = 22,
    VT_UINT = 23,
    VT_VOID = 24,
    VT_HRESULT = 25,
};

// Failures of conversion and of dispatch, with their usual values.
constexpr HRESULT DISP_E_UNKNOWNINTERFACE = MakeHresult(0x80020001u);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = MakeHresult(0x80020003u);
constexpr HRESULT DISP_E_PARAMNOTFOUND = MakeHresult(0x80020004u);
constexpr HRESULT DISP_E_TYPEMISMATCH = MakeHresult(0x80020005u);
constexpr HRESULT DISP_E_UNKNOWNNAME = MakeHresult(0x80020006u);
constexpr HRESULT DISP_E_NONAMEDARGS = MakeHresult(0x80020007u);
constexpr HRESULT DISP_E_BADVARTYPE = MakeHresult(0x80020008u);
constexpr HRESULT DISP_E_EXCEPTION = MakeHresult(0x80020009u);
constexpr HRESULT DISP_E_OVERFLOW = MakeHresult(0x8002000Au);
constexpr HRESULT DISP_E_BADINDEX = MakeHresult(0x8002000Bu);
constexpr HRESULT DISP_E_BADPARAMCOUNT = MakeHresult(0x8002000Eu);

struct VARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        LONG lVal;        // VT_I4
        SHORT iVal;       // VT_I2
        float fltVal;     // VT_R4
        double dblVal;    // VT_R8
        VARIANT_BOOL boolVal;  // VT_BOOL
        HRESULT scode;    // VT_ERROR
        DWORD ulVal;      // VT_UI4
        INT intVal;       // VT_INT
        UINT uintVal;     // VT_UINT
        BSTR bstrVal;     // VT_BSTR, owned
        IUnknown* punkVal;     // VT_UNKNOWN, one count held
        IDispatch* pdispVal;   // VT_DISPATCH, one count held
    };
};
using VARIANTARG = VARIANT;

// Sets vt to VT_EMPTY (the value is not touched).
void VariantInit(VARIANT* v);
// Frees what v owns (string, interface count) and leaves it VT_EMPTY.
// DISP_E_BADVARTYPE for a type this layer does not know (v is left as it was).
HRESULT VariantClear(VARIANT* v);
// dest becomes a deep copy of src (strings copied, interfaces counted);
// dest is cleared first. dest == src is allowed.
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src);
// dest becomes src converted to `type`. Numbers convert among themselves
// (DISP_E_OVERFLOW when out of range), to and from strings (decimal text;
// DISP_E_TYPEMISMATCH for text that is not a number) and to booleans
// (nonzero is VARIANT_TRUE); booleans become -1 or 0; VT_EMPTY becomes 0, "" or
// VARIANT_FALSE; an interface answers IDispatch or IUnknown by QueryInterface.
// dest == src is allowed. flags are ignored.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT flags, VARTYPE type);

// Owns one VARIANT; clears it when destroyed.
class ComVariant : public VARIANT {
public:
    ComVariant() {
        VariantInit(this);
        lVal = 0;
        dblVal = 0;
    }
    ComVariant(const ComVariant& o) : ComVariant() { VariantCopy(this, &o); }
    ComVariant(ComVariant&& o) noexcept : VARIANT(o) { o.vt = VT_EMPTY; }
    ComVariant& operator=(const ComVariant& o) {
        VariantCopy(this, &o);
        return *this;
    }
    ComVariant& operator=(ComVariant&& o) noexcept {
        if (this != &o) {
            VariantClear(this);
            static_cast<VARIANT&>(*this) = o;
            o.vt = VT_EMPTY;
        }
        return *this;
    }
    ~ComVariant() { VariantClear(this); }

    static ComVariant FromBool(bool value);
    static ComVariant FromFloat(float value);
    static ComVariant FromLong(LONG value);
    static ComVariant FromString(LPCOLESTR text);  // copies; null text gives a null BSTR
    static ComVariant FromUtf8(const std::string& text);
    static ComVariant FromUnknown(IUnknown* object);  // counts it
};

}  // namespace platform
}  // namespace vex
