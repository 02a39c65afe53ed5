// Small objects for the object-model tests: a dual interface with a string, a
// boolean, a float and a long property, and an object that reports its death.
#pragma once

#include <string>
#include <vector>

#include "platform/com_object.h"
#include "platform/dispatch.h"
#include "platform/oleauto.h"

namespace vex {
namespace platform {
namespace testing_objects {

// The methods can be called directly or by number through IDispatch. The declaration order fixes
// the vtable layout, while the tables below bind by member pointer and don't depend on it.
struct ISample : IDispatch {
    static constexpr IID kIid = {0x6B1F0C2A, 0x1D3E, 0x4A55, {0x9E, 0x01, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}};
    virtual HRESULT get_Name(BSTR* out) = 0;
    virtual HRESULT put_Name(BSTR in) = 0;
    virtual HRESULT put_Flag(VARIANT_BOOL in) = 0;
    virtual HRESULT get_Flag(VARIANT_BOOL* out) = 0;
    virtual HRESULT put_Level(float in) = 0;
    virtual HRESULT get_Level(float* out) = 0;
    virtual HRESULT get_Count(LONG* out) = 0;  // read only
};

// The get and put of one property share its number and are told apart by InvokeKind.
constexpr DISPID kNameId = 11, kFlagId = 12, kLevelId = 13, kCountId = 14;

// Built on the first call and then shared for the life of the process. Each entry needs a binding
// with the same number and kind in SampleBindings, and its VT type must fit the method's
// parameter: VT_BOOL for VARIANT_BOOL, VT_R4 for float, VT_I4 for LONG.
inline const TypeDesc& SampleType() {
    static const TypeDesc type{
        TypeKind::kDualInterface, "ISample", ISample::kIid, "ISample Interface", GUID_NULL,
        IDispatch::kIid,
        {
            {kNameId, InvokeKind::kPropertyGet, "Name", VT_BSTR, "pName", "property Name"},
            {kNameId, InvokeKind::kPropertyPut, "Name", VT_BSTR, "pName", "property Name"},
            {kFlagId, InvokeKind::kPropertyPut, "Flag", VT_BOOL, "flag", "property Flag"},
            {kFlagId, InvokeKind::kPropertyGet, "Flag", VT_BOOL, "flag", "property Flag"},
            {kLevelId, InvokeKind::kPropertyPut, "Level", VT_R4, "level", "property Level"},
            {kLevelId, InvokeKind::kPropertyGet, "Level", VT_R4, "level", "property Level"},
            {kCountId, InvokeKind::kPropertyGet, "Count", VT_I4, "count", "property Count"},
        }};
    return type;
}

// Leads from number and kind to the ISample method that does the work. Count has a get entry only,
// which is what makes it read only for callers that go through IDispatch.
inline const std::vector<DispBinding<ISample>>& SampleBindings() {
    static const std::vector<DispBinding<ISample>> bindings = {
        {kNameId, InvokeKind::kPropertyGet, &DispGet<&ISample::get_Name>},
        {kNameId, InvokeKind::kPropertyPut, &DispPut<&ISample::put_Name>},
        {kFlagId, InvokeKind::kPropertyPut, &DispPut<&ISample::put_Flag>},
        {kFlagId, InvokeKind::kPropertyGet, &DispGet<&ISample::get_Flag>},
        {kLevelId, InvokeKind::kPropertyPut, &DispPut<&ISample::put_Level>},
        {kLevelId, InvokeKind::kPropertyGet, &DispGet<&ISample::get_Level>},
        {kCountId, InvokeKind::kPropertyGet, &DispGet<&ISample::get_Count>},
    };
    return bindings;
}

// The properties, with a failure to inject per property and a record of puts.
class Sample : public ComObjectRoot, public DispatchImpl<ISample> {
public:
    Sample() : DispatchImpl<ISample>(SampleType(), SampleBindings()) {}
    void* GetInterface(REFIID iid) override {
        // The second entry reaches IDispatch by way of the ISample base, so both interfaces come
        // from the same base object.
        return FindInterface<InterfaceEntry<ISample>, InterfaceEntry<IDispatch, ISample>>(this, iid);
    }
    HRESULT get_Name(BSTR* out) override {
        // An injected failure leaves *out unwritten, so callers must not read or free it then. On
        // success they own a new BSTR, made with an explicit length so that embedded nulls
        // survive.
        if (FAILED(failGet)) return failGet;
        *out = SysAllocStringLen(name.data(), static_cast<UINT>(name.size()));
        return S_OK;
    }
    HRESULT put_Name(BSTR in) override {
        // Recorded before the failure check, so a failed put still shows in puts while name stays
        // as it was.
        puts.push_back("Name");
        if (FAILED(failPut)) return failPut;
        // A null BSTR counts as an empty string. The name alone can't tell the two apart, so
        // nameWasNull keeps the difference.
        name = in ? std::u16string(in, SysStringLen(in)) : std::u16string();
        nameWasNull = in == nullptr;
        return S_OK;
    }
    HRESULT put_Flag(VARIANT_BOOL in) override {
        puts.push_back("Flag");
        // Stored exactly as received, so a test can tell VARIANT_TRUE, which is -1, from a plain
        // 1.
        flag = in;
        return S_OK;
    }
    HRESULT get_Flag(VARIANT_BOOL* out) override {
        *out = flag;
        return S_OK;
    }
    HRESULT put_Level(float in) override {
        puts.push_back("Level");
        level = in;
        return S_OK;
    }
    HRESULT get_Level(float* out) override {
        *out = level;
        return S_OK;
    }
    HRESULT get_Count(LONG* out) override {
        *out = 42;
        return S_OK;
    }

    std::u16string name = u"start";
    bool nameWasNull = false;
    VARIANT_BOOL flag = VARIANT_TRUE;
    float level = 1.0f;
    // Only codes for which FAILED is true have an effect. S_FALSE, for example, is a success code,
    // so the getter would carry on and return S_OK.
    HRESULT failGet = S_OK;  // get_Name's result when failing
    HRESULT failPut = S_OK;  // put_Name's result when failing
    // One entry per put call, in call order.
    std::vector<std::string> puts;
};

// An object that answers only IUnknown and sets *destroyed when it dies.
class Mortal : public ComObjectRoot, public IUnknown {
public:
    // The bool is written at destruction, so it must live at least as long as the object.
    explicit Mortal(bool* destroyed) : destroyed_(destroyed) {}
    ~Mortal() override { *destroyed_ = true; }
    void* GetInterface(REFIID) override { return nullptr; }

private:
    bool* destroyed_;
};

// A new Mortal with one count.
inline IUnknown* MakeMortal(bool* destroyed) {
    // Create returns the object without a count. The AddRef gives the caller the first one, and
    // the matching Release deletes the object.
    IUnknown* object = ComObject<Mortal>::Create(nullptr, destroyed);
    object->AddRef();
    return object;
}

}  // namespace testing_objects
}  // namespace platform
}  // namespace vex
