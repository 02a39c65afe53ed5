/*
 * Carries out late-bound property calls from a type description, and offers helpers for making
 * such calls. DispatchCore turns names into ids, and its Invoke picks a get or a put, checks the
 * arguments and passes a VARIANT of the right type to the bound call. A failing member is reported
 * as DISP_E_EXCEPTION with its own result in EXCEPINFO. DispPropertyGet and DispPropertyPut work
 * from the caller's side and turn that pair back into the member's HRESULT.
 */
#include "platform/dispatch.h"

#include <cctype>

namespace vex {
namespace platform {

namespace {

// Folds A to Z and leaves other characters alone, so matching does not depend on a locale.
char16_t LowerAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? c - u'A' + u'a' : c; }

// The text must be non-null and end in 0. The loop stops at that end, and the last test rejects a
// text that merely begins with the name.
bool SameNameNoCase(const std::string& name, const OLECHAR* text) {
    const std::u16string wide = Utf8ToUtf16(name);
    size_t i = 0;
    for (; i < wide.size(); ++i)
        if (!text[i] || LowerAscii(text[i]) != LowerAscii(wide[i])) return false;
    return text[i] == 0;
}

// Overwrites the whole structure, leaving the strings null, so the caller can free them without a
// check.
void FillException(EXCEPINFO* exception, HRESULT hr) {
    if (!exception) return;
    *exception = EXCEPINFO{};
    exception->scode = hr;
}

HRESULT InvokeGet(DispatchCalls& calls, DISPID id, const MethodDesc& method, DISPPARAMS* params,
                  VARIANT* result, EXCEPINFO* exception) {
    // A property get takes no arguments, not even for a call flagged as a method.
    if (params->cArgs != 0) return DISP_E_BADPARAMCOUNT;
    VARIANT value;
    VariantInit(&value);
    const HRESULT hr = calls.Call(id, InvokeKind::kPropertyGet, &value);
    if (FAILED(hr)) {
        VariantClear(&value);
        FillException(exception, hr);
        return DISP_E_EXCEPTION;
    }
    if (result) {
        // The caller's VARIANT must be initialised, because its old content is freed here. The
        // plain assignment then hands over ownership, so value must not be cleared on this path;
        // without a result it is cleared to avoid a leak.
        VariantClear(result);
        *result = value;
    } else {
        VariantClear(&value);
    }
    return S_OK;
}

HRESULT InvokePut(DispatchCalls& calls, DISPID id, const MethodDesc& method, DISPPARAMS* params,
                  EXCEPINFO* exception, UINT* argumentError) {
    if (params->cArgs != 1) return DISP_E_BADPARAMCOUNT;
    // A put must name its single argument DISPID_PROPERTYPUT; an unnamed value is refused.
    if (params->cNamedArgs != 1 || !params->rgdispidNamedArgs ||
        params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)
        return DISP_E_PARAMNOTFOUND;
    if (!params->rgvarg) return E_INVALIDARG;
    VARIANT value;
    VariantInit(&value);
    // Converts into a local copy, so the caller's argument stays as it was and the putter gets the
    // type it expects. The copy is cleared after the call, whether or not it succeeded.
    if (FAILED(VariantChangeType(&value, &params->rgvarg[0], 0, method.type))) {
        if (argumentError) *argumentError = 0;
        return DISP_E_TYPEMISMATCH;
    }
    const HRESULT hr = calls.Call(id, InvokeKind::kPropertyPut, &value);
    VariantClear(&value);
    if (FAILED(hr)) {
        FillException(exception, hr);
        return DISP_E_EXCEPTION;
    }
    return S_OK;
}

}  // namespace

const TypeDesc* TypeLibDesc::FindType(REFGUID guid) const {
    for (const TypeDesc& type : types)
        if (type.guid == guid) return &type;
    return nullptr;
}

const MethodDesc* FindMethod(const TypeDesc& type, DISPID id, InvokeKind kind) {
    for (const MethodDesc& method : type.methods)
        if (method.id == id && method.kind == kind) return &method;
    return nullptr;
}

// The get and put of a property share an id, so the first name match is enough.
DISPID FindDispId(const TypeDesc& type, const std::u16string& name) {
    for (const MethodDesc& method : type.methods)
        if (SameNameNoCase(method.name, name.c_str())) return method.id;
    return DISPID_UNKNOWN;
}

HRESULT DispatchCore::GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, DISPID* ids) const {
    if (iid != GUID_NULL) return DISP_E_UNKNOWNINTERFACE;
    if (count == 0) return S_OK;
    if (!names || !ids) return E_POINTER;
    bool allFound = true;
    // The member's name, then the names of its parameters (numbered from 0).
    ids[0] = names[0] ? FindDispId(type_, names[0]) : DISPID_UNKNOWN;
    allFound = ids[0] != DISPID_UNKNOWN;
    // Later names are looked up among the parameters of methods with the id just found. A match is
    // numbered 0, as a property method has a single parameter. An unknown name gets DISPID_UNKNOWN
    // while the rest are still filled in, and the call as a whole returns DISP_E_UNKNOWNNAME.
    for (UINT i = 1; i < count; ++i) {
        ids[i] = DISPID_UNKNOWN;
        for (const MethodDesc& method : type_.methods)
            if (method.id == ids[0] && names[i] && SameNameNoCase(method.paramName, names[i]))
                ids[i] = 0;
        allFound = allFound && ids[i] != DISPID_UNKNOWN;
    }
    return allFound ? S_OK : DISP_E_UNKNOWNNAME;
}

HRESULT DispatchCore::Invoke(DispatchCalls& calls, DISPID id, REFIID iid, WORD flags,
                             DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                             UINT* argumentError) const {
    if (iid != GUID_NULL) return DISP_E_UNKNOWNINTERFACE;
    // Null params count as no arguments: a get goes on, a put fails with DISP_E_BADPARAMCOUNT.
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    if (!params) params = &none;
    // Put wins when flags ask for both. DISPATCH_METHOD counts as a get, so flags 1, 2 or 3 read
    // the property.
    const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
    const bool get = !put && (flags & (DISPATCH_PROPERTYGET | DISPATCH_METHOD)) != 0;
    const InvokeKind kind = put ? InvokeKind::kPropertyPut : InvokeKind::kPropertyGet;
    const MethodDesc* method = FindMethod(type_, id, kind);
    // The member must be both described and bound; either one missing gives the same result.
    if ((!put && !get) || !method || !calls.Has(id, kind)) return DISP_E_MEMBERNOTFOUND;
    if (put) return InvokePut(calls, id, *method, params, exception, argumentError);
    return InvokeGet(calls, id, *method, params, result, exception);
}

namespace {

// The member's own result when Invoke reports an exception.
HRESULT Unwrap(HRESULT hr, const EXCEPINFO& exception) {
    if (hr != DISP_E_EXCEPTION) return hr;
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
    // An exception whose scode is a success code becomes E_FAIL, so that a failed call is not
    // taken for a good one.
    return FAILED(exception.scode) ? exception.scode : E_FAIL;
}

}  // namespace

HRESULT DispPropertyGet(IDispatch* object, DISPID id, VARIANT* value) {
    if (!object || !value) return E_POINTER;
    // Frees what the VARIANT held, so it must be initialised before the call.
    const HRESULT cleared = VariantClear(value);
    if (FAILED(cleared)) return cleared;
    DISPPARAMS params{nullptr, nullptr, 0, 0};
    EXCEPINFO exception{};
    const HRESULT hr = object->Invoke(id, GUID_NULL, 0, DISPATCH_PROPERTYGET, &params, value,
                                      &exception, nullptr);
    return Unwrap(hr, exception);
}

HRESULT DispPropertyPut(IDispatch* object, DISPID id, const VARIANT& value) {
    if (!object) return E_POINTER;
    // A shallow copy that shares any string with value, so it is not cleared here; the caller
    // still owns the content.
    VARIANT argument = value;  // Invoke only reads it
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{&argument, &named, 1, 1};
    EXCEPINFO exception{};
    const HRESULT hr = object->Invoke(id, GUID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr,
                                      &exception, nullptr);
    return Unwrap(hr, exception);
}

}  // namespace platform
}  // namespace vex
