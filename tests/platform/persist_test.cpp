/*
 * Checks saving an object's properties to a property bag and loading them back, both steered by a
 * map of key names and property ids. Saving reads each property through IDispatch and writes it
 * under its key; loading asks the bag for each key and puts what it finds. The sample object
 * records its puts and can be told to fail, which shows where a load stopped. The last test covers
 * the in-memory bag alone.
 */
#include "platform/persist.h"

#include <gtest/gtest.h>

#include "com_test_objects.h"

namespace vex {
namespace platform {
namespace {

using testing_objects::kFlagId;
using testing_objects::kLevelId;
using testing_objects::kNameId;
using testing_objects::Sample;

// The order matters: keys are saved in it, and a load that fails leaves the later entries
// untouched.
const std::vector<PropertyMapEntry>& Map() {
    static const std::vector<PropertyMapEntry> map = {
        {u"Name", kNameId, GUID_NULL, IID_IDispatch},
        {u"Flag", kFlagId, GUID_NULL, IID_IDispatch},
        {u"Level", kLevelId, GUID_NULL, IID_IDispatch},
    };
    return map;
}

class PersistTest : public ::testing::Test {
protected:
    void SetUp() override {
        sample_ = ComObject<Sample>::Create(nullptr);
        sample_->AddRef();
        bag_ = MemoryPropertyBag::Make();
    }
    void TearDown() override { sample_->Release(); }
    // Borrowed pointer: no count is added, so callers must not release it.
    IDispatch* Dispatch() { return static_cast<testing_objects::ISample*>(sample_); }

    Sample* sample_ = nullptr;
    ComPtr<MemoryPropertyBag> bag_;
};

TEST_F(PersistTest, SaveWritesEveryKeyInMapOrder) {
    sample_->level = 0.5f;
    ASSERT_EQ(SavePropertyMap(Dispatch(), bag_.Get(), Map()), S_OK);
    EXPECT_EQ(bag_->Keys(), (std::vector<std::u16string>{u"Name", u"Flag", u"Level"}));
    EXPECT_EQ(bag_->Find(u"Name")->vt, VT_BSTR);
    EXPECT_EQ(BstrToUtf8(bag_->Find(u"Name")->bstrVal), "start");
    EXPECT_EQ(bag_->Find(u"Flag")->boolVal, VARIANT_TRUE);
    EXPECT_EQ(bag_->Find(u"Level")->vt, VT_R4);
    EXPECT_EQ(bag_->Find(u"Level")->fltVal, 0.5f);

    sample_->failGet = E_ACCESSDENIED;
    // The getter's own error is not passed on; the caller sees only E_FAIL.
    EXPECT_EQ(SavePropertyMap(Dispatch(), bag_.Get(), Map()), E_FAIL);
}

TEST_F(PersistTest, LoadPutsOnlyTheKeysPresentAsTheirPropertysType) {
    ComVariant level = ComVariant::FromUtf8("0.75");  // text, as a page's parameters come
    bag_->Write(u"Level", &level);
    ASSERT_EQ(LoadPropertyMap(Dispatch(), bag_.Get(), nullptr, Map()), S_OK);
    // Name and Flag are not in the bag, so they are not put at all and keep their values.
    EXPECT_EQ(sample_->puts, std::vector<std::string>{"Level"});
    EXPECT_EQ(sample_->level, 0.75f);
    EXPECT_EQ(sample_->name, u"start");
}

TEST_F(PersistTest, LoadFailuresEndWithEFail) {
    ComVariant name = ComVariant::FromUtf8("new");
    ComVariant level = ComVariant::FromFloat(0.25f);
    bag_->Write(u"Name", &name);
    bag_->Write(u"Level", &level);
    sample_->failPut = E_ACCESSDENIED;
    EXPECT_EQ(LoadPropertyMap(Dispatch(), bag_.Get(), nullptr, Map()), E_FAIL);
    // Name comes before Level in the map, so its refused put ends the load before 0.25 is reached.
    EXPECT_EQ(sample_->level, 1.0f);  // stopped at the first failure

    sample_->failPut = S_OK;
    sample_->failGet = E_OUTOFMEMORY;  // the current value cannot be read
    // Puts would succeed now, but loading also reads the property, so a failing getter is enough
    // to end it.
    EXPECT_EQ(LoadPropertyMap(Dispatch(), bag_.Get(), nullptr, Map()), E_FAIL);

    // A value the property's type cannot take is treated as absent.
    sample_->failGet = S_OK;
    ComVariant bad = ComVariant::FromUtf8("loud");
    bag_->Write(u"Flag", &bad);
    sample_->puts.clear();
    EXPECT_EQ(LoadPropertyMap(Dispatch(), bag_.Get(), nullptr, Map()), S_OK);
    // Name and Level are still in the bag from above. Only Flag is skipped, and the load goes on
    // past it.
    EXPECT_EQ(sample_->puts, (std::vector<std::string>{"Name", "Level"}));
}

TEST_F(PersistTest, MemoryBagReadsAsAskedAndRefusesMissingKeys) {
    ComVariant stored = ComVariant::FromFloat(2.5f);
    ASSERT_EQ(bag_->Write(u"Q", &stored), S_OK);
    ComVariant out;
    // The type on entry tells Read what to convert to: the stored float 2.5 comes back as text. An
    // empty variant, as below, gets the stored type.
    out.vt = VT_BSTR;  // a type request, owning nothing
    ASSERT_EQ(bag_->Read(u"Q", &out, nullptr), S_OK);
    EXPECT_EQ(BstrToUtf8(out.bstrVal), "2.5");
    ComVariant any;
    ASSERT_EQ(bag_->Read(u"Q", &any, nullptr), S_OK);
    EXPECT_EQ(any.vt, VT_R4);
    EXPECT_EQ(bag_->Read(u"Missing", &any, nullptr), E_INVALIDARG);
    EXPECT_EQ(bag_->Read(nullptr, &any, nullptr), E_POINTER);

    ComVariant replaced = ComVariant::FromLong(1);
    bag_->Write(u"Q", &replaced);
    // Writing an existing key replaces its value and type without adding a second entry.
    EXPECT_EQ(bag_->Keys().size(), 1u);
    EXPECT_EQ(bag_->Find(u"Q")->vt, VT_I4);
}

}  // namespace
}  // namespace platform
}  // namespace vex
