// Property persistence through IDispatch: a property map names each persisted
// property's bag key and dispatch id; saving reads each property through
// IDispatch and writes it to the bag, loading reads each key present as the
// property's current type and writes it back through IDispatch. Also a
// property bag kept in memory, for hosts and tests.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/com_object.h"
#include "platform/dispatch.h"
#include "platform/ole_interfaces.h"
#include "platform/oleauto.h"

namespace vex {
namespace platform {

struct PropertyMapEntry {
    std::u16string key;  // the bag key, e.g. u"DXTurl"
    DISPID id;
    CLSID page;           // the property page that edits it
    IID dispatchIid;      // the interface it is reached through (IDispatch)
};

// For each entry in order: read through IDispatch (a failure ends with
// E_FAIL), write to the bag under its key (a failure ends with the bag's
// result).
HRESULT SavePropertyMap(IDispatch* object, IPropertyBag* bag,
                        const std::vector<PropertyMapEntry>& map);
// For each entry in order: the current value gives the type (a failing read
// ends with E_FAIL); the bag's value is read as that type (a key the bag does
// not give is skipped) and written through IDispatch (a failure ends with
// E_FAIL).
HRESULT LoadPropertyMap(IDispatch* object, IPropertyBag* bag, IErrorLog* errorLog,
                        const std::vector<PropertyMapEntry>& map);

// A bag of named variants in insertion order. Read converts to the asked
// type (VariantChangeType); a missing name gives E_INVALIDARG.
class MemoryPropertyBag : public ComObjectRoot, public IPropertyBag {
public:
    void* GetInterface(REFIID iid) override;
    HRESULT Read(LPCOLESTR name, VARIANT* value, IErrorLog* errorLog) override;
    HRESULT Write(LPCOLESTR name, VARIANT* value) override;

    // Keys in the order first written.
    std::vector<std::u16string> Keys() const;
    // The stored value, or null.
    const VARIANT* Find(const std::u16string& key) const;

    // A new bag, counted once.
    static ComPtr<MemoryPropertyBag> Make();

private:
    std::vector<std::pair<std::u16string, ComVariant>> entries_;
};

}  // namespace platform
}  // namespace vex
