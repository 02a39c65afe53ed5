/*
 * Checks late-bound access to an object's properties through IDispatch, from name lookup to the
 * property method. The tests call Invoke directly where the shape of the call or the raw error
 * matters, and the DispPropertyGet and DispPropertyPut helpers where only the value or the
 * member's own error does. The sample object records the puts that reach it and can be told to
 * fail, so a test can tell a call refused on the way from one the member itself rejected. A last
 * test looks up type descriptions without any object.
 */
#include "platform/dispatch.h"

#include <gtest/gtest.h>

#include "com_test_objects.h"

namespace vex {
namespace platform {
namespace {

using testing_objects::kCountId;
using testing_objects::kFlagId;
using testing_objects::kLevelId;
using testing_objects::kNameId;
using testing_objects::Sample;

// Each test gets a new object. The single count taken in SetUp keeps it alive until TearDown gives
// it back.
class DispatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        sample_ = ComObject<Sample>::Create(nullptr);
        sample_->AddRef();
        // The cast goes by way of ISample to reach that interface's IDispatch base. It takes no
        // count of its own, so dispatch_ is valid only as long as sample_ is.
        dispatch_ = static_cast<IDispatch*>(static_cast<testing_objects::ISample*>(sample_));
    }
    void TearDown() override { sample_->Release(); }

    // Invoke's raw answer to a put with the given arguments.
    HRESULT Put(DISPID id, VARIANT* args, UINT count, DISPID* named, UINT namedCount,
                EXCEPINFO* exception = nullptr, UINT* argError = nullptr) {
        // DISPPARAMS lists both pointers before both counts, unlike the parameters of Put.
        DISPPARAMS params{args, named, count, namedCount};
        return dispatch_->Invoke(id, GUID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr, exception,
                                 argError);
    }

    Sample* sample_ = nullptr;
    IDispatch* dispatch_ = nullptr;
};

TEST_F(DispatchTest, NamesMapToIdsWithoutRegardToCase) {
    std::u16string names[] = {u"dxtURL", u"Level", u"LEVEL", u"flag", u"nothing"};
    const DISPID expected[] = {DISPID_UNKNOWN, kLevelId, kLevelId, kFlagId, DISPID_UNKNOWN};
    for (size_t i = 0; i < 5; ++i) {
        LPOLESTR name = names[i].data();
        // Starts at a value no case expects, so a lookup that left the id untouched would show,
        // also when the name is unknown.
        DISPID id = 99;
        const HRESULT hr = dispatch_->GetIDsOfNames(GUID_NULL, &name, 1, 0, &id);
        EXPECT_EQ(id, expected[i]);
        EXPECT_EQ(hr, expected[i] == DISPID_UNKNOWN ? DISP_E_UNKNOWNNAME : S_OK);
    }
    // A parameter name after the member's.
    std::u16string member = u"Level", param = u"level", wrong = u"x";
    // The first entry names the member and the next one its parameter, whose id is its position: 0
    // for the first.
    LPOLESTR two[] = {member.data(), param.data()};
    DISPID ids[2];
    EXPECT_EQ(dispatch_->GetIDsOfNames(GUID_NULL, two, 2, 0, ids), S_OK);
    EXPECT_EQ(ids[1], 0);
    two[1] = wrong.data();
    EXPECT_EQ(dispatch_->GetIDsOfNames(GUID_NULL, two, 2, 0, ids), DISP_E_UNKNOWNNAME);
    // One bad parameter name fails the whole call, but the member's id stays usable and only the
    // failing entry is DISPID_UNKNOWN.
    EXPECT_EQ(ids[0], kLevelId);
    EXPECT_EQ(ids[1], DISPID_UNKNOWN);
    EXPECT_EQ(dispatch_->GetIDsOfNames(IID_IUnknown, two, 1, 0, ids), DISP_E_UNKNOWNINTERFACE);
}

TEST_F(DispatchTest, GetAndPutCallThePropertyMethods) {
    ComVariant value;
    ASSERT_EQ(DispPropertyGet(dispatch_, kNameId, &value), S_OK);
    EXPECT_EQ(value.vt, VT_BSTR);
    EXPECT_EQ(BstrToUtf8(value.bstrVal), "start");

    EXPECT_EQ(DispPropertyPut(dispatch_, kLevelId, ComVariant::FromFloat(0.25f)), S_OK);
    EXPECT_EQ(sample_->level, 0.25f);
    // Arguments are converted to the member's type.
    EXPECT_EQ(DispPropertyPut(dispatch_, kLevelId, ComVariant::FromUtf8("2.5")), S_OK);
    // 0.25 and 2.5 have exact binary forms, so plain equality is enough here.
    EXPECT_EQ(sample_->level, 2.5f);
    EXPECT_EQ(DispPropertyPut(dispatch_, kFlagId, ComVariant::FromLong(0)), S_OK);
    EXPECT_EQ(sample_->flag, VARIANT_FALSE);
    EXPECT_EQ(DispPropertyPut(dispatch_, kNameId, ComVariant::FromString(nullptr)), S_OK);
    // A null string arrives as null and is not turned into an empty one.
    EXPECT_TRUE(sample_->nameWasNull);

    ASSERT_EQ(DispPropertyGet(dispatch_, kCountId, &value), S_OK);
    EXPECT_EQ(value.vt, VT_I4);
    EXPECT_EQ(value.lVal, 42);
    ASSERT_EQ(DispPropertyGet(dispatch_, kFlagId, &value), S_OK);
    EXPECT_EQ(value.vt, VT_BOOL);
    EXPECT_EQ(value.boolVal, VARIANT_FALSE);
}

// A put takes exactly one argument, and that argument must be named DISPID_PROPERTYPUT. The cases
// break one condition at a time.
TEST_F(DispatchTest, ACallShapedWrongIsRefused) {
    ComVariant arg = ComVariant::FromFloat(0.5f);
    DISPID named = DISPID_PROPERTYPUT;
    DISPID otherName = 0;
    EXPECT_EQ(Put(kLevelId, &arg, 1, nullptr, 0), DISP_E_PARAMNOTFOUND);
    EXPECT_EQ(Put(kLevelId, &arg, 1, &otherName, 1), DISP_E_PARAMNOTFOUND);
    // The count decides, not the pointer: an argument is there, but zero are announced.
    EXPECT_EQ(Put(kLevelId, &arg, 0, &named, 1), DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(Put(kCountId, &arg, 1, &named, 1), DISP_E_MEMBERNOTFOUND);  // read only
    EXPECT_EQ(Put(77, &arg, 1, &named, 1), DISP_E_MEMBERNOTFOUND);
    ComVariant text = ComVariant::FromUtf8("many");
    UINT argError = 9;
    EXPECT_EQ(Put(kLevelId, &text, 1, &named, 1, nullptr, &argError), DISP_E_TYPEMISMATCH);
    // Index of the argument that could not be converted; it starts at 9 to show that it is
    // written.
    EXPECT_EQ(argError, 0u);
    EXPECT_EQ(sample_->level, 1.0f);
    // The conversion comes before the member call, so a refused argument never reaches the
    // property and the level keeps its initial 1.0.
    EXPECT_TRUE(sample_->puts.empty());

    DISPPARAMS withArg{&arg, nullptr, 1, 0};
    ComVariant result;
    EXPECT_EQ(dispatch_->Invoke(kLevelId, GUID_NULL, 0, DISPATCH_PROPERTYGET, &withArg, &result,
                                nullptr, nullptr),
              DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(dispatch_->Invoke(kLevelId, IID_IUnknown, 0, DISPATCH_PROPERTYGET, nullptr, &result,
                                nullptr, nullptr),
              DISP_E_UNKNOWNINTERFACE);
    // A plain method call with no arguments reads the property, as scripts do.
    EXPECT_EQ(dispatch_->Invoke(kLevelId, GUID_NULL, 0, DISPATCH_METHOD | DISPATCH_PROPERTYGET,
                                nullptr, &result, nullptr, nullptr),
              S_OK);
    EXPECT_EQ(result.fltVal, 1.0f);
}

TEST_F(DispatchTest, AMembersFailureComesBackThroughTheException) {
    sample_->failPut = E_ACCESSDENIED;
    ComVariant arg = ComVariant::FromUtf8("x");
    DISPID named = DISPID_PROPERTYPUT;
    EXCEPINFO exception{};
    // Invoke gives only the general code and puts the member's own in scode. DispPropertyPut,
    // below, returns the member's code directly.
    EXPECT_EQ(Put(kNameId, &arg, 1, &named, 1, &exception), DISP_E_EXCEPTION);
    EXPECT_EQ(exception.scode, E_ACCESSDENIED);
    EXPECT_EQ(DispPropertyPut(dispatch_, kNameId, arg), E_ACCESSDENIED);

    sample_->failGet = E_OUTOFMEMORY;
    // Holds a number beforehand, so VT_EMPTY afterwards shows that a failed get clears the output.
    ComVariant value = ComVariant::FromLong(3);
    EXPECT_EQ(DispPropertyGet(dispatch_, kNameId, &value), E_OUTOFMEMORY);
    EXPECT_EQ(value.vt, VT_EMPTY);
}

TEST(TypeDescription, FindsMethodsByIdAndKind) {
    const TypeDesc& type = testing_objects::SampleType();
    const MethodDesc* put = FindMethod(type, kFlagId, InvokeKind::kPropertyPut);
    ASSERT_NE(put, nullptr);
    EXPECT_EQ(put->type, VT_BOOL);
    EXPECT_EQ(put, &type.methods[2]);  // vtable order kept
    // The id exists but only with a getter, so both id and kind must match.
    EXPECT_EQ(FindMethod(type, kCountId, InvokeKind::kPropertyPut), nullptr);
    TypeLibDesc lib{"Lib", GUID_NULL, 1, 0, "help", {}, {type}};
    // The result points into the library's own list, not at SampleType(), so it lives no longer
    // than lib.
    EXPECT_EQ(lib.FindType(testing_objects::ISample::kIid), &lib.types[0]);
    EXPECT_EQ(lib.FindType(IID_IDispatch), nullptr);
}

}  // namespace
}  // namespace platform
}  // namespace vex
