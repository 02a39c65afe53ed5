/*
 * Checks the object template's reference counting, interface identity, aggregation and clean-up
 * after a failed creation. Small classes supply a GetInterface and sometimes a FinalConstruct, and
 * CreateInstance builds them and asks them for the first interface. The tests see an object's
 * death from outside, either by the module lock count returning to its starting value or by a bool
 * that the destructor sets through a pointer given at creation. Such a bool must outlive the
 * object, so it is declared before the object is made.
 */
#include "platform/com_object.h"

#include <gtest/gtest.h>

#include "com_test_objects.h"
#include "platform/ole_interfaces.h"

namespace vex {
namespace platform {
namespace {

using testing_objects::ISample;
using testing_objects::Sample;

// An outer object that aggregates a Sample: it answers IObjectSafety itself
// and hands ISample/IDispatch questions to the inner object's unknown.
class Outer : public ComObjectRoot, public IObjectSafety {
public:
    explicit Outer(bool* destroyed) : destroyed_(destroyed) {}
    ~Outer() override { *destroyed_ = true; }

    HRESULT FinalConstruct() override {
        // The inner Sample gets this object's controlling unknown as its outer, and IID_IUnknown
        // is the one interface such a creation may ask for. What lands in inner_ is the inner
        // object's own unknown, whose Release counts the inner object and not this one.
        return ComObject<Sample>::CreateInstance(GetControllingUnknown(), IID_IUnknown,
                                                 reinterpret_cast<void**>(&inner_));
    }
    void FinalRelease() override {
        // Gives back the one count CreateInstance handed over. inner_ is null until FinalConstruct
        // fills it, hence the check.
        if (inner_) inner_->Release();
    }
    void* GetInterface(REFIID iid) override {
        if (void* own = FindInterface<InterfaceEntry<IObjectSafety>>(this, iid)) return own;
        if (iid == ISample::kIid || iid == IID_IDispatch) {
            // The inner object counts the outer one for what it hands out;
            // GetInterface must return an uncounted pointer.
            void* p = nullptr;
            // Asking through inner_ reaches the inner object's own lookup. The same question put
            // to an ISample pointer would come back to the outer object, and so to this method
            // again.
            if (FAILED(inner_->QueryInterface(iid, &p))) return nullptr;
            // This lowers the outer object's count, which the query above has just raised, so the
            // two cancel out.
            static_cast<IUnknown*>(p)->Release();
            return p;
        }
        // IUnknown needs no case here: queries for it succeed in the tests below although this
        // method answers null for it.
        return nullptr;
    }
    HRESULT GetInterfaceSafetyOptions(REFIID, DWORD*, DWORD*) override { return E_NOTIMPL; }
    HRESULT SetInterfaceSafetyOptions(REFIID, DWORD, DWORD) override { return E_NOTIMPL; }

    IUnknown* inner_ = nullptr;

private:
    bool* destroyed_;
};

TEST(ComObject, CountsAndIdentity) {
    // Counts are compared with this starting value, so locks already held elsewhere in the process
    // don't matter.
    const LONG locksBefore = ModuleLockCount();
    ISample* sample = nullptr;
    ASSERT_EQ(ComObject<Sample>::CreateInstance(nullptr, ISample::kIid,
                                                reinterpret_cast<void**>(&sample)),
              S_OK);
    EXPECT_EQ(ModuleLockCount(), locksBefore + 1);  // a living object keeps the module
    IUnknown* unknown1 = nullptr;
    IUnknown* unknown2 = nullptr;
    IDispatch* dispatch = nullptr;
    ASSERT_EQ(QueryInterfaceAs(sample, &dispatch), S_OK);
    ASSERT_EQ(QueryInterfaceAs(sample, &unknown1), S_OK);
    ASSERT_EQ(QueryInterfaceAs(dispatch, &unknown2), S_OK);
    EXPECT_EQ(unknown1, unknown2);  // one identity, whatever it is asked through
    // ISample derives from IDispatch alone, so both pointers hold the same address.
    EXPECT_EQ(static_cast<void*>(dispatch), static_cast<void*>(sample));
    // The pointer starts non-null to show that a refused query writes null and does not just leave
    // it alone.
    IObjectSafety* safety = reinterpret_cast<IObjectSafety*>(1);
    EXPECT_EQ(QueryInterfaceAs(sample, &safety), E_NOINTERFACE);
    EXPECT_EQ(safety, nullptr);
    EXPECT_EQ(sample->QueryInterface(ISample::kIid, nullptr), E_POINTER);

    unknown1->Release();
    unknown2->Release();
    dispatch->Release();
    // Creation and three queries took four counts and three were released, so one is left: AddRef
    // gives 2, then the releases give 1 and 0. The last one deletes the object, and sample must
    // not be used after it.
    EXPECT_EQ(sample->AddRef(), 2u);
    EXPECT_EQ(sample->Release(), 1u);
    EXPECT_EQ(sample->Release(), 0u);
    EXPECT_EQ(ModuleLockCount(), locksBefore);
}

TEST(ComObject, RefusedInterfaceDeletesTheNewObject) {
    const LONG locksBefore = ModuleLockCount();
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(ComObject<Sample>::CreateInstance(nullptr, IObjectSafety::kIid, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    // An object left behind by the refused query would still hold its module lock, so an unchanged
    // count shows that it was deleted.
    EXPECT_EQ(ModuleLockCount(), locksBefore);
}

TEST(ComObject, AggregatedObjectDelegatesToItsOuterObject) {
    bool destroyed = false;
    IUnknown* outer = nullptr;
    // Arguments after the output pointer go on to the constructor of the created class.
    ASSERT_EQ(ComObject<Outer>::CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&outer),
                                               &destroyed),
              S_OK);
    ISample* sample = nullptr;
    ASSERT_EQ(QueryInterfaceAs(outer, &sample), S_OK);
    // The inner interface answers for the whole: the outer's interfaces and identity.
    IObjectSafety* safety = nullptr;
    // Sample has no IObjectSafety of its own, so this success can only come from the outer object.
    ASSERT_EQ(QueryInterfaceAs(sample, &safety), S_OK);
    IUnknown* identity = nullptr;
    ASSERT_EQ(QueryInterfaceAs(sample, &identity), S_OK);
    EXPECT_EQ(identity, outer);
    identity->Release();
    safety->Release();
    // The outer object had four counts, from outer, sample, safety and identity. Three are now
    // gone, and the one taken for sample is left.
    outer->Release();
    // The inner interface's count keeps the outer object alive.
    EXPECT_FALSE(destroyed);
    ComVariant name;
    // Reads through the inner object after the test's own outer pointer is released, which shows
    // that the inner Sample still works too.
    EXPECT_EQ(DispPropertyGet(static_cast<IDispatch*>(sample), testing_objects::kNameId, &name), S_OK);
    sample->Release();
    EXPECT_TRUE(destroyed);
}

TEST(ComObject, AggregationAsksForTheInnerUnknownOnly) {
    bool destroyed = false;
    IUnknown* outer = testing_objects::MakeMortal(&destroyed);
    void* out = reinterpret_cast<void*>(1);
    // With an outer object, creation must ask for IUnknown. Any other interface would count on the
    // outer object, leaving the creator no way to hold the inner one itself.
    EXPECT_EQ(ComObject<Sample>::CreateInstance(outer, ISample::kIid, &out), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(out, nullptr);
    // This creator refuses an outer object even when IUnknown is asked for.
    EXPECT_EQ(CreateComInstanceNoAggregation<Sample>(outer, IID_IUnknown, &out),
              CLASS_E_NOAGGREGATION);
    outer->Release();
    // One Release is enough to delete the outer object, so neither refused creation kept a count
    // on it.
    EXPECT_TRUE(destroyed);
}

class FailsToConstruct : public ComObjectRoot, public IUnknown {
public:
    explicit FailsToConstruct(bool* destroyed) : destroyed_(destroyed) {}
    ~FailsToConstruct() override { *destroyed_ = true; }
    HRESULT FinalConstruct() override {
        // Counting and releasing itself here must not delete the object early.
        GetControllingUnknown()->AddRef();
        GetControllingUnknown()->Release();
        // CreateInstance passes this code on to its caller unchanged.
        return E_OUTOFMEMORY;
    }
    void* GetInterface(REFIID) override { return nullptr; }

private:
    bool* destroyed_;
};

TEST(ComObject, FailedConstructionDeletesOnce) {
    bool destroyed = false;
    void* out = nullptr;
    EXPECT_EQ(ComObject<FailsToConstruct>::CreateInstance(nullptr, IID_IUnknown, &out, &destroyed),
              E_OUTOFMEMORY);
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(out, nullptr);
}

TEST(TaskMemory, StringCopy) {
    // The copy belongs to the caller, who must free it with CoTaskMemFree.
    LPOLESTR copy = CoTaskMemStrDup(u"abc");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::u16string(copy), u"abc");
    CoTaskMemFree(copy);
    EXPECT_EQ(CoTaskMemStrDup(nullptr), nullptr);
}

}  // namespace
}  // namespace platform
}  // namespace vex
