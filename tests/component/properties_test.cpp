// The transform's properties, generation ids, bounds, persistence, object
// safety and the interfaces it answers.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "component/quillframe_dxt.h"
#include "component/type_library.h"
#include "component_fixture.h"
#include "platform/dispatch.h"
#include "platform/persist.h"

namespace vex {
namespace {

using namespace platform;
using component_test::HostOptions;
using component_test::TransformHost;

// Exercises the transform through its COM interfaces: property getters and setters, the generation
// id that tells callers something changed, bounds, saving to and loading from a property bag,
// safety options and interface lookup. Most tests build a TransformHost with all options off,
// change one property and read it back, often comparing the id before and after. Some set public
// fields such as dirty, busy or sceneBounds directly to reach a state without running a scene. The
// last test makes the transform part of an outer object instead of using a host.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

std::string UrlOf(IDXTQuillframe& t) {
    // The getter hands over a string that the caller must free; ComBstr does so when the function
    // returns, after Utf8 has made a copy.
    ComBstr url;
    EXPECT_EQ(t.get_DXTurl(url.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_NE(url.Get(), nullptr);  // an empty string, never null
    return url.Utf8();
}

TEST(TransformProperties, ANewObjectHasTheDefaults) {
    TransformHost host(HostOptions{false, false, false});
    IDXTQuillframe& t = host.t();
    // Starts at the opposite of the expected default, so a getter that writes nothing is caught.
    // The quality below starts at 0 for the same purpose.
    VARIANT_BOOL autoScale = 0;
    EXPECT_EQ(t.get_DXTAutoScale(&autoScale), S_OK);
    EXPECT_EQ(autoScale, VARIANT_TRUE);
    float quality = 0;
    EXPECT_EQ(t.get_DXTquality(&quality), S_OK);
    EXPECT_EQ(quality, 1.0f);
    EXPECT_EQ(UrlOf(t), "");
    DWORD misc = 0;
    EXPECT_EQ(host.t().GetMiscFlags(&misc), S_OK);
    EXPECT_EQ(misc, 0x0A000000u);
    EXPECT_EQ(t.get_DXTquality(nullptr), E_POINTER);
}

TEST(TransformProperties, AutoScaleIsOnOnlyForVariantTrueAndMovesTheIdOnChange) {
    TransformHost host(HostOptions{false, false, false});
    struct Case {
        VARIANT_BOOL put;
        VARIANT_BOOL expect;
        bool moves;
    };
    // The rows run on one object and build on each other, starting from the default, on. Putting 1
    // turns it off and moves the id, the second row puts off again and moves nothing, and the last
    // row turns it off from on with another nonzero value. Reordering the rows changes the
    // expected moves.
    const Case cases[] = {
        {1, VARIANT_FALSE, true},             // 1 is not VARIANT_TRUE
        {VARIANT_FALSE, VARIANT_FALSE, false},
        {VARIANT_TRUE, VARIANT_TRUE, true},
        {VARIANT_TRUE, VARIANT_TRUE, false},
        {static_cast<VARIANT_BOOL>(0x7FFF), VARIANT_FALSE, true},
    };
    for (const Case& c : cases) {
        const ULONG before = host.t().GenerationIdNow();
        EXPECT_EQ(host.t().put_DXTAutoScale(c.put), S_OK);
        VARIANT_BOOL now = 0;
        host.t().get_DXTAutoScale(&now);
        EXPECT_EQ(now, c.expect) << c.put;
        // Exactly one step for a change and none otherwise, so a setter that bumped the id twice
        // would fail too.
        EXPECT_EQ(host.t().GenerationIdNow() - before, c.moves ? 1u : 0u) << c.put;
    }
}

TEST(TransformProperties, QualityIsStoredWithoutRangeCheckAndNaNChangesNothing) {
    TransformHost host(HostOptions{false, false, false});
    CDXTQuillframe& t = host.t();
    const ULONG start = t.GenerationIdNow();
    EXPECT_EQ(t.put_DXTquality(0.25f), S_OK);
    EXPECT_EQ(t.put_DXTquality(0.25f), S_OK);
    EXPECT_EQ(t.GenerationIdNow(), start + 1);  // the same value twice moves the id once
    for (float q : {2.5f, -1.0f}) {
        EXPECT_EQ(t.put_DXTquality(q), S_OK);
        float back = 0;
        t.get_DXTquality(&back);
        EXPECT_EQ(back, q);
    }
    // The loop above left the quality at -1. NaN compares unequal to everything, itself included,
    // so a plain "differs from the old value" test would store it and move the id; the checks
    // below require neither to happen.
    const ULONG beforeNaN = t.GenerationIdNow();
    EXPECT_EQ(t.put_DXTquality(kNaN), S_OK);
    float back = 0;
    t.get_DXTquality(&back);
    EXPECT_EQ(back, -1.0f);
    EXPECT_EQ(t.GenerationIdNow(), beforeNaN);
    // The framework's own quality setter keeps its range.
    EXPECT_EQ(t.SetQuality(1.5f), E_INVALIDARG);
    EXPECT_EQ(t.SetQuality(0.5f), S_OK);
    t.get_DXTquality(&back);
    EXPECT_EQ(back, 0.5f);
}

TEST(TransformProperties, TheRefreshMovesTheIdWhileDirtyAndNotWhileBusy) {
    TransformHost host(HostOptions{false, false, false});
    CDXTQuillframe& t = host.t();
    ULONG a = 0, b = 0;
    t.GetGenerationId(&a);
    t.GetGenerationId(&b);
    EXPECT_EQ(a, b);  // clean: reading does not move it
    t.dirty = true;
    t.GetGenerationId(&a);
    t.GetGenerationId(&b);
    // While the object is dirty each call moves the id by one, so two reads in a row differ by
    // exactly one.
    EXPECT_EQ(b, a + 1);
    // dirty is still set here, so this shows that busy wins over it and holds the id still.
    t.busy = true;
    t.GetGenerationId(&a);
    t.GetGenerationId(&b);
    EXPECT_EQ(a, b);
    // Both flags are put back before the host goes out of scope and the transform is torn down.
    t.busy = false;
    t.dirty = false;
}

DXBNDS BoundsOf(CDXTQuillframe& t) {
    DXBNDS b;
    // Filled with a pattern first, so a field that MapBoundsIn2Out leaves unwritten does not pass
    // as a zero. The call gets no input bounds, which means the result comes from the object's own
    // state.
    std::memset(&b, 0x55, sizeof b);
    EXPECT_EQ(t.MapBoundsIn2Out(nullptr, 0, 0, &b), S_OK);
    EXPECT_EQ(b.eType, DXBT_CONTINUOUS);
    return b;
}

TEST(TransformProperties, BoundsAreTheCubeWithAutoScaleAndTheSceneBoxWithout) {
    TransformHost host(HostOptions{false, false, false});
    CDXTQuillframe& t = host.t();
    DXBNDS b = BoundsOf(t);
    for (int d = 0; d < 3; ++d) {
        EXPECT_EQ(b.u.C[d].Min, -1.0f);
        EXPECT_EQ(b.u.C[d].Max, 1.0f);
    }
    // The time axis has its own range, 0 to 1, apart from the three space axes checked in the
    // loop.
    EXPECT_EQ(b.u.C[DXB_T].Min, 0.0f);
    EXPECT_EQ(b.u.C[DXB_T].Max, 1.0f);
    t.put_DXTAutoScale(VARIANT_FALSE);
    b = BoundsOf(t);
    for (int d = 0; d < 3; ++d) {
        EXPECT_EQ(b.u.C[d].Min, 0.0f);  // no geometry yet: all zeros
        EXPECT_EQ(b.u.C[d].Max, 0.0f);
    }
    // Set by hand in place of loading a scene. With auto-scale off the box is reported as it is: x
    // from -10, y up to 5, z up to 2.
    t.sceneBounds = Box{Vector3{-10, 0, 0}, Vector3{10, 5, 2}};
    b = BoundsOf(t);
    EXPECT_EQ(b.u.C[DXB_X].Min, -10.0f);
    EXPECT_EQ(b.u.C[DXB_Y].Max, 5.0f);
    EXPECT_EQ(b.u.C[DXB_Z].Max, 2.0f);
    EXPECT_EQ(t.MapBoundsIn2Out(nullptr, 0, 0, nullptr), E_POINTER);
}

// ---- Persistence

std::vector<std::string> KeysOf(MemoryPropertyBag& bag) {
    std::vector<std::string> keys;
    // Keeps the order in which the bag lists its keys, which the caller's comparison depends on.
    for (const std::u16string& k : bag.Keys()) keys.push_back(Utf16ToUtf8(k));
    return keys;
}

TEST(TransformPersistence, SavingWritesExactlyTheThreeProperties) {
    TransformHost host(HostOptions{false, false, false});
    CDXTQuillframe& t = host.t();
    t.put_DXTquality(0.75f);
    t.put_DXTAutoScale(VARIANT_FALSE);
    ComBstr url(u"http://127.0.0.1:1/scene.vex");
    t.put_DXTurl(url.Get());  // no site: the download waits
    ComPtr<MemoryPropertyBag> bag = MemoryPropertyBag::Make();
    EXPECT_EQ(t.Save(bag.Get(), 1, 1), S_OK);
    // Compares the whole list, so an additional key, a missing one or another order fails.
    EXPECT_EQ(KeysOf(*bag.Get()), (std::vector<std::string>{"DXTurl", "DXTAutoScale", "DXTquality"}));
    const VARIANT* saved = bag->Find(u"DXTurl");
    // Find returns null for an absent key, so the first lookup is asserted before it is
    // dereferenced.
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->vt, VT_BSTR);
    EXPECT_EQ(BstrToUtf8(saved->bstrVal), "http://127.0.0.1:1/scene.vex");
    saved = bag->Find(u"DXTAutoScale");
    EXPECT_EQ(saved->vt, VT_BOOL);
    EXPECT_EQ(saved->boolVal, VARIANT_FALSE);
    saved = bag->Find(u"DXTquality");
    EXPECT_EQ(saved->vt, VT_R4);
    EXPECT_EQ(saved->fltVal, 0.75f);
}

TEST(TransformPersistence, LoadingChangesOnlyThePropertiesTheBagHas) {
    TransformHost host(HostOptions{false, false, false});
    CDXTQuillframe& t = host.t();
    ComPtr<MemoryPropertyBag> bag = MemoryPropertyBag::Make();
    ComVariant quality;
    quality.vt = VT_R4;
    quality.fltVal = 0.125f;
    bag->Write(u"DXTquality", &quality);
    // The second argument is an error log, which is optional. Properties that the bag lacks must
    // not count as a failure: the result is S_OK although two of the three are missing.
    EXPECT_EQ(t.Load(bag.Get(), nullptr), S_OK);
    float q = 0;
    t.get_DXTquality(&q);
    EXPECT_EQ(q, 0.125f);
    VARIANT_BOOL autoScale = 0;
    t.get_DXTAutoScale(&autoScale);
    // Still the default, as the bag had no such key; the load must not reset or clear what it does
    // not find.
    EXPECT_EQ(autoScale, VARIANT_TRUE);
    EXPECT_EQ(UrlOf(t), "");
    EXPECT_FALSE(t.downloadPending);  // no URL was loaded

    // A bag whose value has another type is converted to the property's.
    ComPtr<MemoryPropertyBag> texts = MemoryPropertyBag::Make();
    ComVariant url = ComVariant::FromString(u"file:///nowhere.vex");
    texts->Write(u"DXTurl", &url);
    EXPECT_EQ(t.Load(texts.Get(), nullptr), S_OK);
    EXPECT_EQ(UrlOf(t), "file:///nowhere.vex");
    EXPECT_TRUE(t.downloadPending);  // loading the URL sets it: without a site it waits
}

TEST(TransformPersistence, StoragePersistenceIsRefused) {
    TransformHost host(HostOptions{false, false, false});
    // Save, Load and InitNew exist in more than one persistence interface of the transform.
    // Calling through this reference selects the storage versions.
    IPersistStorage& storage = host.t();
    CLSID id = GUID_NULL;
    // The class id is still answered, because it belongs to the common base IPersist and needs no
    // storage.
    EXPECT_EQ(storage.GetClassID(&id), S_OK);
    EXPECT_EQ(id, CLSID_DXTQuillframe);
    EXPECT_EQ(storage.Save(nullptr, 1), E_FAIL);
    EXPECT_EQ(storage.Load(nullptr), E_FAIL);
    EXPECT_EQ(storage.InitNew(nullptr), E_FAIL);
    EXPECT_EQ(storage.IsDirty(), E_FAIL);
    // These two notifications succeed although the object never keeps a storage: there is nothing
    // to reopen or let go of.
    EXPECT_EQ(storage.SaveCompleted(nullptr), S_OK);
    EXPECT_EQ(storage.HandsOffStorage(), S_OK);
}

// ---- Safety, pages, interfaces

TEST(TransformSafety, ListedInterfacesAreSafeForUntrustedCallersOnceEnabled) {
    TransformHost host(HostOptions{false, false, false});
    IObjectSafety& safety = host.t();
    // Both start at 9, a value the getter must overwrite, so an untouched output shows up.
    DWORD supported = 9, enabled = 9;
    for (const IID& iid : {IID_IDispatch, IID_IPersistPropertyBag, IID_IPersistStorage, IID_IPersistStream}) {
        EXPECT_EQ(safety.GetInterfaceSafetyOptions(iid, &supported, &enabled), S_OK);
        EXPECT_EQ(supported, 1u);
        EXPECT_EQ(enabled, 0u);
    }
    EXPECT_EQ(safety.SetInterfaceSafetyOptions(IID_IDispatch, 3, 1), S_OK);
    safety.GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled);
    // Mask 3 AND value 1 gives 1, which is the supported bit, so the option reads back as enabled.
    EXPECT_EQ(enabled, 1u);
    // mask AND enabled: a bit outside the mask is not enabled.
    EXPECT_EQ(safety.SetInterfaceSafetyOptions(IID_IPersistPropertyBag, 2, 3), S_OK);
    safety.GetInterfaceSafetyOptions(IID_IPersistPropertyBag, &supported, &enabled);
    // Mask 2 AND value 3 leaves 2, and the supported value is 1, so nothing is enabled.
    EXPECT_EQ(enabled, 0u);

    EXPECT_EQ(safety.GetInterfaceSafetyOptions(IID_IObjectWithSite, &supported, &enabled), E_NOINTERFACE);
    // Was 1 after the previous call, so the getter clears its outputs even when it refuses the
    // interface.
    EXPECT_EQ(supported, 0u);
    EXPECT_EQ(enabled, 0u);
    EXPECT_EQ(safety.SetInterfaceSafetyOptions(IID_IObjectWithSite, 1, 1), E_NOINTERFACE);
    EXPECT_EQ(safety.GetInterfaceSafetyOptions(IID_IDispatch, nullptr, &enabled), E_POINTER);
    EXPECT_EQ(safety.GetInterfaceSafetyOptions(IID_IDispatch, &supported, nullptr), E_POINTER);
}

TEST(TransformInterfaces, OnePagePropertiesByDispatchIdAndAggregation) {
    TransformHost host(HostOptions{false, false, false});
    CAUUID pages{};
    EXPECT_EQ(host.t().GetPages(&pages), S_OK);
    ASSERT_EQ(pages.cElems, 1u);
    EXPECT_EQ(pages.pElems[0], CLSID_DXTQuillframeProp);
    // The array was allocated by GetPages for the caller and must be freed here.
    CoTaskMemFree(pages.pElems);

    // IDispatch is reached through IDXTQuillframe, so the property ids below are those of that
    // interface.
    IDispatch* dispatch = static_cast<IDXTQuillframe*>(&host.t());
    ComVariant value;
    value.vt = VT_R4;
    value.fltVal = 0.5f;
    EXPECT_EQ(DispPropertyPut(dispatch, DISPID_DXTquality, value), S_OK);
    ComVariant got;
    EXPECT_EQ(DispPropertyGet(dispatch, DISPID_DXTquality, &got), S_OK);
    EXPECT_EQ(got.vt, VT_R4);
    EXPECT_EQ(got.fltVal, 0.5f);
    // The method takes non-const names though it only reads them here. The lower-case spelling
    // shows that names are matched without regard to case.
    LPOLESTR name = const_cast<LPOLESTR>(u"dxtautoscale");
    DISPID id = 0;
    EXPECT_EQ(dispatch->GetIDsOfNames(GUID_NULL, &name, 1, 0, &id), S_OK);
    EXPECT_EQ(id, DISPID_DXTAutoScale);

    // Every interface of the table is reachable, and all give one identity.
    ComPtr<IUnknown> identity;
    ASSERT_EQ(host.t().QueryInterface(IID_IUnknown, reinterpret_cast<void**>(identity.ReleaseAndGetAddressOf())), S_OK);
    for (const IID& iid : {IDXTQuillframe::kIid, IID_IDispatch, IDXTBindHost::kIid, IID_IObjectSafety,
                           IID_IPersistPropertyBag, IID_IPersist, IID_IPersistStorage, IID_ISpecifyPropertyPages,
                           IDXTransform::kIid, IDXBaseObject::kIid, IID_IObjectWithSite, IDXTQuillframeStatus::kIid}) {
        // A pointer to another interface may be held as IUnknown, because each COM interface
        // starts with the three IUnknown methods.
        ComPtr<IUnknown> itf;
        ASSERT_EQ(host.t().QueryInterface(iid, reinterpret_cast<void**>(itf.ReleaseAndGetAddressOf())), S_OK)
            << GuidToString(iid);
        ComPtr<IUnknown> back;
        itf->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(back.ReleaseAndGetAddressOf()));
        // COM identity rule: asking for IUnknown through different interfaces of one object must
        // give the same pointer value.
        EXPECT_EQ(back.Get(), identity.Get());
    }
    ComPtr<IUnknown> none;
    EXPECT_EQ(host.t().QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(none.ReleaseAndGetAddressOf())),
              E_NOINTERFACE);
}

// An outer object that keeps the transform's inner unknown.
class Outer : public ComObjectRoot, public IPersist {
public:
    // Looks in the outer object's own table first and then asks the inner unknown, so where both
    // offer an interface, as with IPersist, the outer one hides the inner one. Null means that
    // neither has it.
    void* GetInterface(REFIID iid) override {
        if (void* own = FindInterface<InterfaceEntry<IPersist>>(this, iid)) return own;
        void* inner = nullptr;
        if (innerUnknown && SUCCEEDED(innerUnknown->QueryInterface(iid, &inner))) {
            static_cast<IUnknown*>(inner)->Release();  // the inner object counts through us
            return inner;
        }
        return nullptr;
    }
    HRESULT GetClassID(CLSID* id) override {
        *id = GUID_NULL;
        return S_OK;
    }
    void FinalRelease() override { innerUnknown.Reset(); }
    // The transform's own unknown, not one of its ordinary interfaces. Those forward
    // QueryInterface to the outer object, so asking them from GetInterface would lead straight
    // back here.
    ComPtr<IUnknown> innerUnknown;
};

TEST(TransformInterfaces, AnAggregatedTransformAnswersThroughItsOuterObject) {
    ComPtr<ComObject<Outer>> outer(ComObject<Outer>::Create(nullptr));
    IUnknown* inner = nullptr;
    ASSERT_EQ(CreateDXTQuillframe(static_cast<IPersist*>(outer.Get()), IID_IUnknown, reinterpret_cast<void**>(&inner)),
              S_OK);
    // Adopt takes over the reference that the creation returned without adding another; an
    // additional one would keep the transform alive after the outer object is gone.
    outer->innerUnknown = ComPtr<IUnknown>::Adopt(inner);
    ComPtr<IDXTQuillframe> props;
    // The outer table lists just IPersist, so this answer has to come from the inner transform.
    ASSERT_EQ(outer->QueryInterface(IDXTQuillframe::kIid, reinterpret_cast<void**>(props.ReleaseAndGetAddressOf())),
              S_OK);
    ComPtr<IPersist> back;
    // The transform implements IPersist too, but its interface must pass the question to the outer
    // object, which answers with its own.
    EXPECT_EQ(props->QueryInterface(IID_IPersist, reinterpret_cast<void**>(back.ReleaseAndGetAddressOf())), S_OK);
    EXPECT_EQ(back.Get(), static_cast<IPersist*>(outer.Get()));  // the outer object's own
    void* refused = nullptr;
    // An aggregated object may be created for IUnknown only, since the outer object needs the
    // inner unknown; any other interface id is refused.
    EXPECT_EQ(CreateDXTQuillframe(static_cast<IPersist*>(outer.Get()), IDXTQuillframe::kIid, &refused),
              CLASS_E_NOAGGREGATION);
}

}  // namespace
}  // namespace vex
