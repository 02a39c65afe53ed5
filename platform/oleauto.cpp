/*
 * Builds length-prefixed UTF-16 strings and tagged values, and converts values from one type to
 * another. SysAllocStringLen allocates the strings for the other string makers, and SysFreeString
 * steps back over the prefix to free the block. VariantChangeType has Convert fill a temporary,
 * going by the two types to a copy, to text, to an interface or through a double to a number. A
 * result's tag is set once nothing more can fail, so a failure leaves the temporary VT_EMPTY.
 * Variants must be initialised before being cleared or used as a destination, because the old tag
 * decides what gets released.
 */
#include "platform/oleauto.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/dispatch.h"

namespace vex {
namespace platform {

namespace {

// A string's block: the byte length (32 bits), the characters, a 0 character.
constexpr size_t kPrefixBytes = sizeof(uint32_t);
// The byte count must fit the 32-bit prefix and the size of the whole block must not wrap:
// (4294967295 - 4 - 2) / 2 / 2 = 1073741822 characters, or 2147483644 bytes of text.
constexpr UINT kMaxBstrChars = (UINT32_MAX - kPrefixBytes - sizeof(OLECHAR)) / sizeof(OLECHAR) / 2;

uint32_t* PrefixOf(BSTR text) {
    return reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(text) - kPrefixBytes);
}

}  // namespace

// ---- Strings ------------------------------------------------------------------

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
    if (length > kMaxBstrChars) return nullptr;
    const size_t bytes = static_cast<size_t>(length) * sizeof(OLECHAR);
    void* block = std::malloc(kPrefixBytes + bytes + sizeof(OLECHAR));
    if (!block) return nullptr;
    *static_cast<uint32_t*>(block) = static_cast<uint32_t>(bytes);
    BSTR result = reinterpret_cast<BSTR>(static_cast<char*>(block) + kPrefixBytes);
    if (text)
        std::memcpy(result, text, bytes);
    else
        std::memset(result, 0, bytes);
    // The terminator lies outside the stored length: 3 characters store a length of 6 in a 12-byte
    // block.
    result[length] = 0;
    return result;
}

BSTR SysAllocString(LPCOLESTR text) {
    if (!text) return nullptr;
    size_t length = 0;
    while (text[length]) ++length;
    if (length > kMaxBstrChars) return nullptr;
    return SysAllocStringLen(text, static_cast<UINT>(length));
}

void SysFreeString(BSTR text) {
    if (text) std::free(PrefixOf(text));
}

UINT SysStringByteLen(BSTR text) { return text ? *PrefixOf(text) : 0; }

UINT SysStringLen(BSTR text) { return SysStringByteLen(text) / sizeof(OLECHAR); }

// Empty text gives a non-null string of length 0, so a null result means failure, which ToString
// relies on.
BSTR SysAllocStringUtf8(const std::string& text) {
    const std::u16string wide = Utf8ToUtf16(text);
    if (wide.size() > kMaxBstrChars) return nullptr;
    return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

std::string BstrToUtf8(BSTR text) {
    if (!text) return std::string();
    return Utf16ToUtf8(std::u16string(text, SysStringLen(text)));
}

// ---- Variants -------------------------------------------------------------------

namespace {

// The largest float is 2^128 - 2^104 and one step further would be 2^128. Their midpoint, 2^128 -
// 2^103, rounds to even and so to infinity; a double holds it exactly.
const double kFloatOverflow = std::ldexp(1.0, 128) - std::ldexp(1.0, 103);

bool IsNumeric(VARTYPE vt) {
    switch (vt) {
        case VT_I2:
        case VT_I4:
        case VT_R4:
        case VT_R8:
        case VT_UI4:
        case VT_INT:
        case VT_UINT:
        case VT_BOOL:
            return true;
        default:
            return false;
    }
}

// VT_VARIANT, VT_VOID and VT_HRESULT are in the enum but not accepted here, so VariantClear and
// Convert refuse them with DISP_E_BADVARTYPE.
bool IsKnown(VARTYPE vt) {
    return IsNumeric(vt) || vt == VT_EMPTY || vt == VT_NULL || vt == VT_BSTR || vt == VT_ERROR ||
           vt == VT_UNKNOWN || vt == VT_DISPATCH;
}

// A double holds any 32-bit integer exactly, so passing numbers through it loses nothing. A
// nonzero boolVal reads as -1.
double NumberOf(const VARIANT& v) {
    switch (v.vt) {
        case VT_I2: return v.iVal;
        case VT_I4: return v.lVal;
        case VT_R4: return v.fltVal;
        case VT_R8: return v.dblVal;
        case VT_UI4: return v.ulVal;
        case VT_INT: return v.intVal;
        case VT_UINT: return v.uintVal;
        case VT_BOOL: return v.boolVal ? -1.0 : 0.0;
        default: return 0.0;
    }
}

// Rounds half to even, as conversions to integers do.
HRESULT ToInteger(double d, double lo, double hi, long long* out) {
    // NaN would pass the range check below, as both comparisons are false for it.
    if (std::isnan(d)) return DISP_E_OVERFLOW;
    // Rounding comes before the range check: for VT_I2, 32767.4 becomes 32767 and fits, while
    // 32767.5 becomes 32768 and overflows.
    const double r = std::nearbyint(d);
    if (r < lo || r > hi) return DISP_E_OVERFLOW;
    *out = static_cast<long long>(r);
    return S_OK;
}

// The tag is set on success alone, so after an overflow out keeps its old vt. VT_INT and VT_UINT
// share the 32-bit union slots of VT_I4 and VT_UI4.
HRESULT NumberToVariant(double d, VARTYPE type, VARIANT* out) {
    long long n = 0;
    HRESULT hr = S_OK;
    switch (type) {
        case VT_R8:
            out->dblVal = d;
            break;
        case VT_R4:
            // Out of range when rounding to a float would give an infinity:
            // from half a step above the largest float on.
            if (std::isfinite(d) && std::fabs(d) >= kFloatOverflow) return DISP_E_OVERFLOW;
            out->fltVal = static_cast<float>(d);
            break;
        case VT_BOOL:
            out->boolVal = d != 0.0 ? VARIANT_TRUE : VARIANT_FALSE;
            break;
        case VT_I2:
            hr = ToInteger(d, SHRT_MIN, SHRT_MAX, &n);
            out->iVal = static_cast<SHORT>(n);
            break;
        case VT_I4:
        case VT_INT:
            hr = ToInteger(d, INT32_MIN, INT32_MAX, &n);
            out->lVal = static_cast<LONG>(n);
            break;
        case VT_UI4:
        case VT_UINT:
            hr = ToInteger(d, 0, UINT32_MAX, &n);
            out->ulVal = static_cast<DWORD>(n);
            break;
        default:
            return DISP_E_BADVARTYPE;
    }
    if (SUCCEEDED(hr)) out->vt = type;
    return hr;
}

// Decimal text of a number: integers as such, floats in the shortest form
// that reads back to the same value.
std::string NumberText(const VARIANT& v) {
    char text[40];
    if (v.vt == VT_R4 || v.vt == VT_R8) {
        const double d = NumberOf(v);
        // Adds digits until the text reads back equal; 17 suffice for a finite double. A VT_R4 is
        // compared as a float, so 0.1f prints as 0.1 and not as its widened value. The double 0.1
        // + 0.2 fails at 15 and 16 digits and prints as 0.30000000000000004.
        for (int digits = v.vt == VT_R4 ? 6 : 15; digits <= 17; ++digits) {
            std::snprintf(text, sizeof text, "%.*g", digits, d);
            const double back = std::strtod(text, nullptr);
            if (v.vt == VT_R4 ? static_cast<float>(back) == v.fltVal : back == d) break;
        }
        return text;
    }
    std::snprintf(text, sizeof text, "%.0f", NumberOf(v));
    return text;
}

// b must be in lower case, as only a is folded.
bool EqualsNoCase(const std::string& a, const char* b) {
    const size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
    return true;
}

// Reads a whole decimal number (surrounding blanks allowed); booleans also
// read "true" and "false".
HRESULT ParseNumber(BSTR text, VARTYPE type, double* out) {
    std::string s = BstrToUtf8(text);
    const size_t first = s.find_first_not_of(" \t\r\n");
    const size_t last = s.find_last_not_of(" \t\r\n");
    s = first == std::string::npos ? std::string() : s.substr(first, last - first + 1);
    if (type == VT_BOOL && (EqualsNoCase(s, "true") || EqualsNoCase(s, "false"))) {
        *out = EqualsNoCase(s, "true") ? -1.0 : 0.0;
        return S_OK;
    }
    // Without the empty test strtod would stop at the start of the text, which is also its end,
    // and blank text would count as 0.
    if (s.empty() || s.find('\0') != std::string::npos) return DISP_E_TYPEMISMATCH;
    char* end = nullptr;
    errno = 0;
    const double d = std::strtod(s.c_str(), &end);
    if (end != s.c_str() + s.size()) return DISP_E_TYPEMISMATCH;
    // ERANGE can also report underflow, so the infinity test lets a tiny value such as 1e-400
    // through while 1e400 overflows.
    if (errno == ERANGE && std::isinf(d)) return DISP_E_OVERFLOW;
    *out = d;
    return S_OK;
}

HRESULT ToString(const VARIANT& src, VARIANT* out) {
    std::string text;
    if (src.vt == VT_BOOL)
        text = src.boolVal ? "-1" : "0";
    else if (IsNumeric(src.vt))
        text = NumberText(src);
    else if (src.vt != VT_EMPTY)
        return DISP_E_TYPEMISMATCH;
    out->bstrVal = SysAllocStringUtf8(text);
    if (!out->bstrVal) return E_OUTOFMEMORY;
    out->vt = VT_BSTR;
    return S_OK;
}

HRESULT ToInterface(const VARIANT& src, VARTYPE type, VARIANT* out) {
    IUnknown* object = nullptr;
    if (src.vt == VT_UNKNOWN)
        object = src.punkVal;
    else if (src.vt == VT_DISPATCH)
        object = src.pdispVal;
    else if (src.vt != VT_EMPTY)
        return DISP_E_TYPEMISMATCH;
    void* converted = nullptr;
    if (object) {
        // The count that QueryInterface adds passes to out, so no AddRef follows. A null object
        // skips the query and converts to a null pointer.
        const HRESULT hr =
            object->QueryInterface(type == VT_DISPATCH ? IID_IDispatch : IID_IUnknown, &converted);
        if (FAILED(hr)) return DISP_E_TYPEMISMATCH;
    }
    out->vt = type;
    if (type == VT_DISPATCH)
        out->pdispVal = static_cast<IDispatch*>(converted);
    else
        out->punkVal = static_cast<IUnknown*>(converted);
    return S_OK;
}

// Fills *out (VT_EMPTY on entry) with src converted to type.
HRESULT Convert(const VARIANT& src, VARTYPE type, VARIANT* out) {
    if (!IsKnown(type) || !IsKnown(src.vt)) return DISP_E_BADVARTYPE;
    // Comes before the refusals below, so VT_NULL to VT_NULL and VT_ERROR to VT_ERROR still
    // succeed as copies.
    if (src.vt == type) return VariantCopy(out, &src);
    if (src.vt == VT_NULL || src.vt == VT_ERROR || type == VT_NULL || type == VT_ERROR)
        return DISP_E_TYPEMISMATCH;
    if (type == VT_EMPTY) return S_OK;
    if (type == VT_BSTR) return ToString(src, out);
    if (type == VT_UNKNOWN || type == VT_DISPATCH) return ToInterface(src, type, out);
    // A numeric or boolean target.
    double d = 0.0;
    if (src.vt == VT_BSTR) {
        const HRESULT hr = ParseNumber(src.bstrVal, type, &d);
        if (FAILED(hr)) return hr;
    } else if (IsNumeric(src.vt)) {
        d = NumberOf(src);
    } else if (src.vt != VT_EMPTY) {
        // Interfaces end here; a VT_EMPTY source passes with d still 0.
        return DISP_E_TYPEMISMATCH;
    }
    return NumberToVariant(d, type, out);
}

}  // namespace

void VariantInit(VARIANT* v) {
    if (v) v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* v) {
    if (!v) return E_INVALIDARG;
    if (!IsKnown(v->vt)) return DISP_E_BADVARTYPE;
    if (v->vt == VT_BSTR) {
        SysFreeString(v->bstrVal);
    } else if (v->vt == VT_UNKNOWN) {
        if (v->punkVal) v->punkVal->Release();
    } else if (v->vt == VT_DISPATCH) {
        if (v->pdispVal) v->pdispVal->Release();
    }
    v->vt = VT_EMPTY;
    return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
    if (!dest || !src) return E_INVALIDARG;
    // Clearing dest below would free the value about to be copied.
    if (dest == src) return S_OK;
    // Tested before dest is cleared, so an unknown source type leaves dest as it was. A failed
    // string allocation further down leaves dest VT_EMPTY instead.
    if (!IsKnown(src->vt)) return DISP_E_BADVARTYPE;
    const HRESULT cleared = VariantClear(dest);
    if (FAILED(cleared)) return cleared;
    VARIANT copy = *src;
    if (src->vt == VT_BSTR && src->bstrVal) {
        copy.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
        if (!copy.bstrVal) return E_OUTOFMEMORY;
    } else if (src->vt == VT_UNKNOWN && src->punkVal) {
        src->punkVal->AddRef();
    } else if (src->vt == VT_DISPATCH && src->pdispVal) {
        src->pdispVal->AddRef();
    }
    *dest = copy;
    return S_OK;
}

HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT, VARTYPE type) {
    if (!dest || !src) return E_INVALIDARG;
    VARIANT converted;
    VariantInit(&converted);
    // Converting into a temporary lets dest and src be the same variant, and a failed conversion
    // leaves dest untouched.
    const HRESULT hr = Convert(*src, type, &converted);
    if (FAILED(hr)) {
        VariantClear(&converted);
        return hr;
    }
    const HRESULT cleared = VariantClear(dest);
    if (FAILED(cleared)) {
        VariantClear(&converted);
        return cleared;
    }
    *dest = converted;
    return S_OK;
}

// ---- ComVariant -------------------------------------------------------------------

ComVariant ComVariant::FromBool(bool value) {
    ComVariant v;
    v.vt = VT_BOOL;
    v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}

ComVariant ComVariant::FromFloat(float value) {
    ComVariant v;
    v.vt = VT_R4;
    v.fltVal = value;
    return v;
}

ComVariant ComVariant::FromLong(LONG value) {
    ComVariant v;
    v.vt = VT_I4;
    v.lVal = value;
    return v;
}

ComVariant ComVariant::FromString(LPCOLESTR text) {
    ComVariant v;
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(text);
    return v;
}

ComVariant ComVariant::FromUtf8(const std::string& text) {
    ComVariant v;
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocStringUtf8(text);
    return v;
}

ComVariant ComVariant::FromUnknown(IUnknown* object) {
    ComVariant v;
    v.vt = VT_UNKNOWN;
    v.punkVal = object;
    // The destructor gives this count back; a move empties its source, so returning v does not
    // release the object twice.
    if (object) object->AddRef();
    return v;
}

}  // namespace platform
}  // namespace vex
