// The property page: filling the dialog from a transform, dirty
// notifications to the page site, and applying the fields back.
#include <gtest/gtest.h>

#include "component/prop_page.h"
#include "component_fixture.h"
#include "platform/dialog.h"

namespace vex {
namespace {

using namespace platform;
using component_test::HostOptions;
using component_test::TransformHost;

// Drives the property page against a live transform and a site that records the status flags it
// receives. The fixture connects the page to the site and the transform, Open creates the dialog
// and fills it, and the tests then edit controls and call Apply, which carries the fields back
// into the transform. The list of recorded flags shows how often the page reported itself dirty.
// Site and objects have to be set before the dialog opens, since filling it reads the transform
// and already notifies the site.
class CountingSite : public ComObjectRoot, public IPropertyPageSite {
public:
    void* GetInterface(REFIID iid) override { return FindInterface<InterfaceEntry<IPropertyPageSite>>(this, iid); }
    HRESULT OnStatusChange(DWORD flags) override {
        statuses.push_back(flags);
        return S_OK;
    }
    HRESULT GetLocaleID(LCID* locale) override {
        if (locale) *locale = 0;
        return S_OK;
    }
    // The output is nulled even though the call fails, so a caller that ignores the result holds
    // no stray pointer.
    HRESULT GetPageContainer(IUnknown** container) override {
        if (container) *container = nullptr;
        return E_NOTIMPL;
    }
    // S_FALSE tells the page that the site did not handle the key.
    HRESULT TranslateAccelerator(MSG*) override { return S_FALSE; }
    // Flags in the order of arrival. The tests compare the whole vector, so a second notification
    // fails them as much as a wrong flag.
    std::vector<DWORD> statuses;
};

class PropPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        ComObject<CDXTQuillframeProp>* made = ComObject<CDXTQuillframeProp>::Create(nullptr);
        page = ComPtr<ComObject<CDXTQuillframeProp>>(made);
        site = ComPtr<ComObject<CountingSite>>(ComObject<CountingSite>::Create(nullptr));
        ASSERT_EQ(page->SetPageSite(site.Get()), S_OK);
        // The transform inherits IUnknown through several interfaces, so a direct conversion would
        // be ambiguous; going through IDXTQuillframe picks one.
        IUnknown* object = static_cast<IDXTQuillframe*>(&host.t());
        ASSERT_EQ(page->SetObjects(1, &object), S_OK);
    }
    // Closes the dialog before taking the transform away, and runs also after tests that never
    // called Open. SetObjects with a count of zero makes the page let go of its object.
    void TearDown() override {
        page->Deactivate();
        page->SetObjects(0, nullptr);
    }
    void Open() {
        RECT rect{0, 0, 300, 100};
        ASSERT_EQ(page->Activate(nullptr, &rect, 0), S_OK);
        dialog = page->Window();
        ASSERT_NE(dialog, nullptr);
    }
    std::string Text(int id) {
        char buffer[2048];
        GetDlgItemText(dialog, id, buffer, sizeof buffer);
        return buffer;
    }

    // Declared before the page, so it is destroyed after it and the transform outlives whatever
    // the page still holds.
    TransformHost host{HostOptions{false, false, false}};
    ComPtr<ComObject<CDXTQuillframeProp>> page;
    ComPtr<ComObject<CountingSite>> site;
    HWND dialog = nullptr;
};

TEST_F(PropPageTest, TheDialogHasTheFiveControlsInTabOrder) {
    const DialogTemplate& d = CDXTQuillframeProp::Dialog();
    EXPECT_EQ(d.resourceId, 106);
    EXPECT_EQ(d.cx, 227);
    EXPECT_EQ(d.cy, 73);
    EXPECT_EQ(d.fontName, "MS Sans Serif");
    EXPECT_EQ(d.pointSize, 8);
    // Fatal on a mismatch, because the checks that follow index into the vector.
    ASSERT_EQ(d.controls.size(), 5u);
    EXPECT_EQ(d.controls[0].id, 201);
    EXPECT_EQ(d.controls[1].text, "URL:");
    EXPECT_EQ(d.controls[2].id, 202);
    EXPECT_EQ(d.controls[2].kind, ControlKind::kAutoCheckBox);
    EXPECT_EQ(d.controls[2].text, "AutoScale model to [ -1 ..1 ] cube");
    EXPECT_EQ(d.controls[3].id, 203);
    EXPECT_EQ(d.controls[4].text, "Mesh Quality (0.0 .. 1.0)");
    PROPPAGEINFO info{};
    // The caller states the structure size before the call, as is usual for such COM structures.
    info.cb = sizeof info;
    ASSERT_EQ(page->GetPageInfo(&info), S_OK);
    EXPECT_EQ(Utf16ToUtf8(info.pszTitle), "&Quillframe Transform");
    EXPECT_EQ(Utf16ToUtf8(info.pszDocString), "Properties for Quillframe Transform");
    EXPECT_EQ(Utf16ToUtf8(info.pszHelpFile), "Help File Name");
    // The strings were allocated for the caller, who has to free each with CoTaskMemFree.
    CoTaskMemFree(info.pszTitle);
    CoTaskMemFree(info.pszDocString);
    CoTaskMemFree(info.pszHelpFile);
}

TEST_F(PropPageTest, APageOnANewTransformShowsItsDefaultsAndIsCleanAfterFilling) {
    Open();
    EXPECT_EQ(Text(201), "");
    EXPECT_EQ(IsDlgButtonChecked(dialog, 202), BST_CHECKED);
    // The float is shown with six decimals, so 1.0 reads "1.000000".
    EXPECT_EQ(Text(203), "1.000000");
    // Filling the edit fields sent their change notifications: the site heard
    // once that the page is dirty, and the page is clean now.
    EXPECT_EQ(site->statuses, (std::vector<DWORD>{3}));
    EXPECT_EQ(page->IsPageDirty(), S_FALSE);
}

TEST_F(PropPageTest, EditsAndClicksMakeThePageDirtyOnce) {
    Open();
    // Opening has already reported the page dirty once; clearing drops that entry so that just the
    // edits below are counted.
    site->statuses.clear();
    SetDlgItemText(dialog, 203, "0.5");
    SetDlgItemText(dialog, 201, "x");
    ClickDlgButton(dialog, 202);
    // Three changes give one entry: the first makes the page dirty, and while it stays dirty the
    // others are not reported.
    EXPECT_EQ(site->statuses, (std::vector<DWORD>{3}));
    EXPECT_EQ(page->IsPageDirty(), S_OK);
}

TEST_F(PropPageTest, ApplyingPutsTheFieldsIntoTheTransform) {
    host.t().put_DXTquality(0.5f);
    Open();
    // Text that does not parse as a number leaves the old quality of 0.5 in place, yet Apply still
    // succeeds and applies the other fields.
    SetDlgItemText(dialog, 203, "not a number");
    CheckDlgButton(dialog, 202, BST_UNCHECKED);
    const ULONG before = host.t().GenerationIdNow();
    EXPECT_EQ(page->Apply(), S_OK);
    float q = 0;
    host.t().get_DXTquality(&q);
    EXPECT_EQ(q, 0.5f);  // unchanged
    VARIANT_BOOL autoScale = VARIANT_TRUE;
    host.t().get_DXTAutoScale(&autoScale);
    EXPECT_EQ(autoScale, VARIANT_FALSE);
    EXPECT_EQ(page->IsPageDirty(), S_FALSE);
    // An empty URL field puts an empty string: the object stores it (no
    // download without a site: it waits).
    EXPECT_NE(host.t().url, nullptr);
    EXPECT_EQ(SysStringLen(host.t().url), 0u);
    // Greater and not exactly one more, since Apply puts several properties and more than one of
    // them can move the id.
    EXPECT_GT(host.t().GenerationIdNow(), before);

    SetDlgItemText(dialog, 203, "2.5");
    EXPECT_EQ(page->Apply(), S_OK);
    host.t().get_DXTquality(&q);
    EXPECT_EQ(q, 2.5f);  // no range check
}

TEST_F(PropPageTest, ApplyingAnUnchangedUrlStartsNoDownload) {
    ComBstr url(u"file:///does/not/matter.vex");
    host.t().put_DXTurl(url.Get());
    EXPECT_TRUE(host.t().downloadPending);
    Open();
    EXPECT_EQ(Text(201), "file:///does/not/matter.vex");
    EXPECT_EQ(page->Apply(), S_OK);
    // The same URL clears the pending mark and starts nothing.
    EXPECT_FALSE(host.t().downloadPending);
    EXPECT_FALSE(host.t().download);
}

TEST_F(PropPageTest, APageWithoutATransformFillsNothingAndRefusesToApply) {
    // Undoes the SetUp connection. The dialog still opens, but its fields stay empty and Apply has
    // no target.
    page->SetObjects(0, nullptr);
    Open();
    EXPECT_EQ(Text(203), "");
    EXPECT_EQ(page->Apply(), E_UNEXPECTED);
}

}  // namespace
}  // namespace vex
