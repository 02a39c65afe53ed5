/*
 * Copies properties between an object and a bag of named values, one map entry at a time. Saving
 * reads a property and writes it to the bag; loading asks the bag for the type the property has
 * now and puts the answer back. MemoryPropertyBag keeps its own copies and converts them on
 * reading, so a value written as text can load into a number.
 */
#include "platform/persist.h"

namespace vex {
namespace platform {

HRESULT SavePropertyMap(IDispatch* object, IPropertyBag* bag,
                        const std::vector<PropertyMapEntry>& map) {
    if (!object || !bag) return E_POINTER;
    for (const PropertyMapEntry& entry : map) {
        ComVariant value;
        if (FAILED(DispPropertyGet(object, entry.id, &value))) return E_FAIL;
        const HRESULT hr = bag->Write(entry.key.c_str(), &value);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

HRESULT LoadPropertyMap(IDispatch* object, IPropertyBag* bag, IErrorLog* errorLog,
                        const std::vector<PropertyMapEntry>& map) {
    if (!object || !bag) return E_POINTER;
    for (const PropertyMapEntry& entry : map) {
        ComVariant current;
        if (FAILED(DispPropertyGet(object, entry.id, &current))) return E_FAIL;
        ComVariant stored;
        // The constructor zeroed the value, so if Read fails and leaves this vt in place, the
        // destructor finds a null string or interface to clear.
        stored.vt = current.vt;  // asks the bag for the property's type
        // With MemoryPropertyBag, a value that cannot be converted is skipped like a missing key.
        if (FAILED(bag->Read(entry.key.c_str(), &stored, errorLog))) continue;
        if (FAILED(DispPropertyPut(object, entry.id, stored))) return E_FAIL;
    }
    return S_OK;
}

void* MemoryPropertyBag::GetInterface(REFIID iid) {
    return FindInterface<InterfaceEntry<IPropertyBag>>(this, iid);
}

HRESULT MemoryPropertyBag::Read(LPCOLESTR name, VARIANT* value, IErrorLog*) {
    if (!name || !value) return E_POINTER;
    const VARIANT* stored = Find(name);
    if (!stored) return E_INVALIDARG;
    if (value->vt == VT_EMPTY) return VariantCopy(value, stored);
    const VARTYPE wanted = value->vt;
    value->vt = VT_EMPTY;  // the caller's type request owns nothing
    // A stored string "2.5" asked for as VT_I4 gives 2.
    return VariantChangeType(value, stored, 0, wanted);
}

HRESULT MemoryPropertyBag::Write(LPCOLESTR name, VARIANT* value) {
    if (!name || !value) return E_POINTER;
    ComVariant copy;
    // Copied before the search, so a failed copy leaves the old entry intact.
    const HRESULT hr = VariantCopy(&copy, value);
    if (FAILED(hr)) return hr;
    for (auto& entry : entries_)
        if (entry.first == name) {
            entry.second = std::move(copy);
            return S_OK;
        }
    entries_.emplace_back(name, std::move(copy));
    return S_OK;
}

std::vector<std::u16string> MemoryPropertyBag::Keys() const {
    std::vector<std::u16string> keys;
    for (const auto& entry : entries_) keys.push_back(entry.first);
    return keys;
}

// The pointer leads into entries_, and a Write that adds a key may move the entries.
const VARIANT* MemoryPropertyBag::Find(const std::u16string& key) const {
    for (const auto& entry : entries_)
        if (entry.first == key) return &entry.second;
    return nullptr;
}

ComPtr<MemoryPropertyBag> MemoryPropertyBag::Make() {
    return ComPtr<MemoryPropertyBag>(ComObject<MemoryPropertyBag>::Create(nullptr));
}

}  // namespace platform
}  // namespace vex
