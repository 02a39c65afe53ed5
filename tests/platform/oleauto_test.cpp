/*
 * Checks the automation value types: length-prefixed strings, variants with their owning wrappers,
 * and conversion between variant types. The string tests come first, because variants own such
 * strings and must copy, move and free them correctly. Ownership is made visible with an object
 * that sets a flag when its last count goes, and by comparing string pointers. Conversions run
 * mostly through one table, while separate tests cover converting in place, exact float text and
 * interface pointers.
 */
#include "platform/oleauto.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "com_test_objects.h"

namespace vex {
namespace platform {
namespace {

using testing_objects::MakeMortal;

TEST(Bstr, BlockHoldsByteLengthCharactersAndTerminator) {
    const OLECHAR text[] = {u'a', 0, u'b'};
    // The length is passed because the text contains a 0, at which a search for the terminator
    // would stop.
    BSTR s = SysAllocStringLen(text, 3);
    ASSERT_NE(s, nullptr);
    uint32_t prefix;
    // The length sits in the four bytes before the first character. It is copied out with memcpy,
    // which reads it without treating character storage as an integer object.
    std::memcpy(&prefix, reinterpret_cast<const char*>(s) - 4, 4);
    EXPECT_EQ(prefix, 6u);  // bytes, not characters
    EXPECT_EQ(SysStringLen(s), 3u);
    EXPECT_EQ(SysStringByteLen(s), 6u);
    EXPECT_EQ(s[1], 0);  // an embedded 0 is kept
    EXPECT_EQ(s[2], u'b');
    EXPECT_EQ(s[3], 0);
    SysFreeString(s);
}

TEST(Bstr, NullAndEmptyDiffer) {
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);
    BSTR empty = SysAllocString(u"");
    // An empty string is a real block with its own terminator and has to be freed, although its
    // length reads 0 just like that of null.
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(SysStringLen(empty), 0u);
    EXPECT_EQ(empty[0], 0);
    SysFreeString(empty);
    // A null source with a length asks for a block of that many characters, filled later by the
    // caller.
    BSTR zeroed = SysAllocStringLen(nullptr, 2);
    ASSERT_NE(zeroed, nullptr);
    EXPECT_EQ(zeroed[0], 0);
    EXPECT_EQ(SysStringLen(zeroed), 2u);
    SysFreeString(zeroed);
}

TEST(Bstr, HugeLengthIsRefusedNotWrapped) {
    EXPECT_EQ(SysAllocStringLen(nullptr, 0xFFFFFFFFu), nullptr);
    // At two bytes a character, 0x80000000 characters need 2^32 bytes, which is 0 in 32 bits.
    // Unchecked, that would allocate a tiny block for a huge string.
    EXPECT_EQ(SysAllocStringLen(nullptr, 0x80000000u), nullptr);
}

TEST(Bstr, Utf8RoundTripAndOwner) {
    const std::string text = "h\xC3\xA9llo \xF0\x9F\x98\x80";  // é and an astral character
    // Adopt takes over the block, so the test does not free it.
    ComBstr s = ComBstr::Adopt(SysAllocStringUtf8(text));
    // Five letters and a space make 6 units, plus 2 for the last character. The same text is 11
    // bytes in UTF-8.
    EXPECT_EQ(s.Length(), 8u);  // the astral character takes two units
    EXPECT_EQ(s.Utf8(), text);
    ComBstr copy = s;
    // Each owner has its own block, since each frees its own.
    EXPECT_NE(copy.Get(), s.Get());
    EXPECT_EQ(copy.Utf8(), text);
    EXPECT_EQ(BstrToUtf8(nullptr), "");
}

TEST(Variant, ClearReleasesWhatItOwns) {
    bool destroyed = false;
    IUnknown* object = MakeMortal(&destroyed);
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_UNKNOWN;
    v.punkVal = object;  // the variant takes the count
    EXPECT_EQ(VariantClear(&v), S_OK);
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(v.vt, VT_EMPTY);

    v.vt = 0x4003;  // VT_I4 | VT_BYREF: not known here
    EXPECT_EQ(VariantClear(&v), DISP_E_BADVARTYPE);
    // A refused clear leaves the type as it was.
    EXPECT_EQ(v.vt, 0x4003);
}

TEST(Variant, CopyIsDeepAndCounted) {
    bool destroyed = false;
    IUnknown* object = MakeMortal(&destroyed);
    {
        // FromUnknown adds a count, which is why the test's own can be released next.
        ComVariant a = ComVariant::FromUnknown(object);
        object->Release();  // a holds the only count now
        ComVariant b(a);
        EXPECT_EQ(b.punkVal, object);
        a = ComVariant::FromLong(3);
        EXPECT_FALSE(destroyed);  // b still counts it
    }
    EXPECT_TRUE(destroyed);

    ComVariant s = ComVariant::FromUtf8("abc");
    ComVariant t(s);
    EXPECT_NE(t.bstrVal, s.bstrVal);
    EXPECT_EQ(BstrToUtf8(t.bstrVal), "abc");
    // Clearing the destination before reading the source would free the very string to be copied.
    EXPECT_EQ(VariantCopy(&t, &t), S_OK);  // onto itself: unchanged
    EXPECT_EQ(BstrToUtf8(t.bstrVal), "abc");

    ComVariant nullText = ComVariant::FromString(nullptr);
    ComVariant copiedNull(nullText);
    EXPECT_EQ(copiedNull.vt, VT_BSTR);
    EXPECT_EQ(copiedNull.bstrVal, nullptr);
}

TEST(Variant, MoveLeavesSourceEmpty) {
    ComVariant a = ComVariant::FromUtf8("x");
    BSTR held = a.bstrVal;
    // The move hands the block itself over. The source must end up empty, or both variants would
    // free it.
    ComVariant b(std::move(a));
    EXPECT_EQ(a.vt, VT_EMPTY);
    EXPECT_EQ(b.bstrVal, held);
}

struct Conversion {
    const char* what;
    ComVariant source;
    VARTYPE to;
    HRESULT hr;
};

// Converts and returns the result's text form for comparison.
std::string Converted(const ComVariant& source, VARTYPE to, HRESULT* hr) {
    ComVariant out;
    *hr = VariantChangeType(&out, &source, 0, to);
    if (FAILED(*hr)) return "";
    EXPECT_EQ(out.vt, to);
    char text[64];
    switch (out.vt) {
        case VT_BSTR: return "'" + BstrToUtf8(out.bstrVal) + "'";
        // True must be exactly VARIANT_TRUE, which is -1; a stored 1 comes out as "bad bool".
        case VT_BOOL: return out.boolVal == VARIANT_TRUE ? "true" : out.boolVal == 0 ? "false" : "bad bool";
        // Nine significant digits are enough to tell any two floats apart, and seventeen do the
        // same for doubles.
        case VT_R4: std::snprintf(text, sizeof text, "%.9g", out.fltVal); return text;
        case VT_R8: std::snprintf(text, sizeof text, "%.17g", out.dblVal); return text;
        case VT_I4: return std::to_string(out.lVal);
        case VT_I2: return std::to_string(out.iVal);
        case VT_UI4: return std::to_string(out.ulVal);
        case VT_EMPTY: return "empty";
        default: return "?";
    }
}

TEST(Variant, ChangeTypeTable) {
    struct Case {
        ComVariant source;
        VARTYPE to;
        const char* expected;  // "" when it must fail with hr
        HRESULT hr;
    };
    // The failing numbers lie just outside their target: 1e39 is above the largest float, 3e9
    // above 2147483647 and 70000 above 32767. The literal 16777217.0f is 2^24 + 1, which a float
    // cannot hold, so it is already 16777216 before any conversion. Spaces around a number are
    // accepted, but other trailing text is not.
    const Case cases[] = {
        {ComVariant::FromUtf8("0.5"), VT_R4, "0.5", S_OK},
        {ComVariant::FromUtf8("  2.5 "), VT_R4, "2.5", S_OK},
        {ComVariant::FromUtf8("abc"), VT_R4, "", DISP_E_TYPEMISMATCH},
        {ComVariant::FromUtf8("1.5x"), VT_R4, "", DISP_E_TYPEMISMATCH},
        {ComVariant::FromUtf8(""), VT_I4, "", DISP_E_TYPEMISMATCH},
        {ComVariant::FromUtf8("1e39"), VT_R4, "", DISP_E_OVERFLOW},
        {ComVariant::FromUtf8("-1"), VT_BOOL, "true", S_OK},
        {ComVariant::FromUtf8("0"), VT_BOOL, "false", S_OK},
        {ComVariant::FromUtf8("True"), VT_BOOL, "true", S_OK},
        {ComVariant::FromUtf8("false"), VT_BOOL, "false", S_OK},
        {ComVariant::FromBool(true), VT_BSTR, "'-1'", S_OK},
        {ComVariant::FromBool(false), VT_I4, "0", S_OK},
        {ComVariant::FromBool(true), VT_I4, "-1", S_OK},
        {ComVariant::FromFloat(0.1f), VT_BSTR, "'0.1'", S_OK},
        {ComVariant::FromFloat(1.0f), VT_BSTR, "'1'", S_OK},
        {ComVariant::FromFloat(16777217.0f), VT_BSTR, "'16777216'", S_OK},
        {ComVariant::FromFloat(2.5f), VT_I4, "2", S_OK},  // half to even
        {ComVariant::FromFloat(3.5f), VT_I4, "4", S_OK},
        {ComVariant::FromFloat(3e9f), VT_I4, "", DISP_E_OVERFLOW},
        {ComVariant::FromFloat(std::nanf("")), VT_I4, "", DISP_E_OVERFLOW},
        {ComVariant::FromLong(-1), VT_UI4, "", DISP_E_OVERFLOW},
        {ComVariant::FromLong(70000), VT_I2, "", DISP_E_OVERFLOW},
        {ComVariant::FromLong(7), VT_BOOL, "true", S_OK},
        {ComVariant::FromLong(7), VT_R8, "7", S_OK},
        {ComVariant(), VT_R4, "0", S_OK},
        {ComVariant(), VT_BSTR, "''", S_OK},
        {ComVariant(), VT_BOOL, "false", S_OK},
        {ComVariant::FromLong(1), VT_EMPTY, "empty", S_OK},
        {ComVariant::FromLong(1), 0x4003, "", DISP_E_BADVARTYPE},
    };
    for (const Case& c : cases) {
        // Starts as a failure no row expects, so a result that was never set cannot pass.
        HRESULT hr = E_FAIL;
        const std::string got = Converted(c.source, c.to, &hr);
        SCOPED_TRACE(std::string("expected ") + c.expected);
        EXPECT_EQ(hr, c.hr);
        EXPECT_EQ(got, c.expected);
    }
}

TEST(Variant, ChangeTypeInPlaceAndFailureLeavesDestination) {
    ComVariant v = ComVariant::FromUtf8("0.25");
    // Source and destination are one variant, so the text has to be read before the result
    // replaces it.
    ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_R4), S_OK);
    EXPECT_EQ(v.vt, VT_R4);
    EXPECT_EQ(v.fltVal, 0.25f);

    ComVariant dest = ComVariant::FromLong(5);
    ComVariant bad = ComVariant::FromUtf8("nope");
    EXPECT_EQ(VariantChangeType(&dest, &bad, 0, VT_I4), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(dest.vt, VT_I4);
    // The destination changes only on success, so a caller can keep using its old value.
    EXPECT_EQ(dest.lVal, 5);
}

TEST(Variant, FloatTextRoundTripsExactly) {
    // Includes the largest float, the smallest normal one and, with -7.0e-45, a subnormal where
    // few bits are left.
    for (float f : {0.1f, 1.0f / 3.0f, 3.4028235e38f, 1.17549435e-38f, -7.0e-45f, 123456.789f}) {
        ComVariant text;
        ComVariant source = ComVariant::FromFloat(f);
        ASSERT_EQ(VariantChangeType(&text, &source, 0, VT_BSTR), S_OK);
        ComVariant back;
        ASSERT_EQ(VariantChangeType(&back, &text, 0, VT_R4), S_OK);
        EXPECT_EQ(back.fltVal, f) << BstrToUtf8(text.bstrVal);
    }
}

TEST(Variant, InterfacesConvertByQueryInterface) {
    bool destroyed = false;
    IUnknown* mortal = MakeMortal(&destroyed);
    ComVariant v = ComVariant::FromUnknown(mortal);
    mortal->Release();
    ComVariant asDispatch;
    // The object does not offer IDispatch, and the failed query is reported as a type mismatch
    // rather than as the query's own error.
    EXPECT_EQ(VariantChangeType(&asDispatch, &v, 0, VT_DISPATCH), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(VariantChangeType(&asDispatch, &v, 0, VT_BSTR), DISP_E_TYPEMISMATCH);

    IUnknown* sample = nullptr;
    ASSERT_EQ(ComObject<testing_objects::Sample>::CreateInstance(nullptr, IID_IUnknown,
                                                                  reinterpret_cast<void**>(&sample)),
              S_OK);
    ComVariant s = ComVariant::FromUnknown(sample);
    sample->Release();
    ASSERT_EQ(VariantChangeType(&asDispatch, &s, 0, VT_DISPATCH), S_OK);
    EXPECT_NE(asDispatch.pdispVal, nullptr);
}

}  // namespace
}  // namespace platform
}  // namespace vex
