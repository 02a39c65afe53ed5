/*
 * Checks a property page from activation to deactivation, together with the dirty flag it reports
 * to its site. The test page fills an edit when its dialog starts, and every change of that edit
 * comes back as a WM_COMMAND that marks the page dirty. SetDirty passes changes of the flag on to
 * the site, which records them for the tests to compare. The site must be set before Activate,
 * because the first notification is already sent while the dialog is being created.
 */
#include "platform/property_page.h"

#include <gtest/gtest.h>

#include "com_test_objects.h"

namespace vex {
namespace platform {
namespace {

constexpr int kEdit = 201;

const DialogTemplate& Template() {
    static const DialogTemplate t{106, WS_CHILD | DS_SETFONT, 100, 40, "MS Sans Serif", 8, "",
                                  {{kEdit, ControlKind::kEdit, 1, 1, 50, 12, "", WS_BORDER}}};
    return t;
}

// Fills its edit on WM_INITDIALOG and marks itself dirty on every change.
class TestPage : public PropertyPageImpl {
public:
    TestPage() : PropertyPageImpl(Template(), "&Title", "Help File", "Doc") {}
    HRESULT Apply() override {
        dirty_ = false;
        return S_OK;
    }
    // Returning true means the message was handled and result holds the answer; false leaves it to
    // the base class.
    bool OnDialogMessage(UINT message, WPARAM wParam, LPARAM, LRESULT* result) override {
        if (message == WM_INITDIALOG) {
            SetDlgItemText(Window(), kEdit, "value");
            // Filling the edit has just marked the page dirty through the WM_COMMAND branch below.
            // The flag is written directly, since SetDirty(false) would send the site a second
            // notice.
            dirty_ = false;
            *result = 1;
            return true;
        }
        if (message == WM_COMMAND && HIWORD(wParam) == EN_CHANGE) {
            SetDirty(true);
            *result = 0;
            return true;
        }
        return false;
    }
};

// Stands in for the frame around the page and keeps each reported status in order.
class Site : public ComObjectRoot, public IPropertyPageSite {
public:
    void* GetInterface(REFIID iid) override {
        return FindInterface<InterfaceEntry<IPropertyPageSite>>(this, iid);
    }
    HRESULT OnStatusChange(DWORD flags) override {
        changes.push_back(flags);
        return S_OK;
    }
    HRESULT GetLocaleID(LCID* locale) override {
        *locale = 0x409;
        return S_OK;
    }
    HRESULT GetPageContainer(IUnknown**) override { return E_NOTIMPL; }
    HRESULT TranslateAccelerator(MSG*) override { return S_FALSE; }
    std::vector<DWORD> changes;
};

class PropertyPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        page_ = ComObject<TestPage>::Create(nullptr);
        page_->AddRef();
        site_ = ComObject<Site>::Create(nullptr);
        site_->AddRef();
        ASSERT_EQ(page_->SetPageSite(site_), S_OK);
    }
    void TearDown() override {
        page_->Release();
        site_->Release();
    }
    TestPage* page_ = nullptr;
    Site* site_ = nullptr;
};

TEST_F(PropertyPageTest, DirtyFlagTellsTheSiteOnlyOfChanges) {
    ASSERT_EQ(page_->Activate(nullptr, nullptr, 0), S_OK);
    // Filling the edit made it notify: the site heard of it once, the flag was cleared silently.
    EXPECT_EQ(site_->changes, std::vector<DWORD>{PROPPAGESTATUS_DIRTY | PROPPAGESTATUS_VALIDATE});
    EXPECT_EQ(page_->IsPageDirty(), S_FALSE);
    // An active page cannot be activated again; Deactivate has to come first.
    EXPECT_EQ(page_->Activate(nullptr, nullptr, 0), E_UNEXPECTED);

    site_->changes.clear();
    SetDlgItemText(page_->Window(), kEdit, "a");
    SetDlgItemText(page_->Window(), kEdit, "ab");
    // The two edits give one notice, because the flag is already set at the second. The 3 is the
    // dirty and validate bits together.
    EXPECT_EQ(site_->changes, std::vector<DWORD>{3});
    EXPECT_EQ(page_->IsPageDirty(), S_OK);
    page_->SetDirty(false);
    // Becoming clean is reported as 0, and cleaning a clean page, below, reports nothing.
    EXPECT_EQ(site_->changes, (std::vector<DWORD>{3, 0}));
    page_->SetDirty(false);
    EXPECT_EQ(site_->changes.size(), 2u);

    EXPECT_EQ(page_->Show(SW_SHOW), S_OK);
    EXPECT_TRUE(IsWindowVisible(page_->Window()));
    RECT r{1, 2, 30, 40};
    EXPECT_EQ(page_->Move(&r), S_OK);
    // The rectangle holds edges, not sizes: right stays 30, while the width is 29.
    EXPECT_EQ(GetWindowRect(page_->Window()).right, 30);
    EXPECT_EQ(page_->Deactivate(), S_OK);
    // Deactivating gives up the window, so calls that need one, such as Show, fail until the next
    // Activate.
    EXPECT_EQ(page_->Window(), nullptr);
    EXPECT_EQ(page_->Show(SW_SHOW), E_UNEXPECTED);
}

TEST_F(PropertyPageTest, PageInfoAndObjects) {
    PROPPAGEINFO info{};
    ASSERT_EQ(page_->GetPageInfo(&info), S_OK);
    EXPECT_EQ(info.cb, sizeof(PROPPAGEINFO));
    EXPECT_EQ(std::u16string(info.pszTitle), u"&Title");
    EXPECT_EQ(std::u16string(info.pszHelpFile), u"Help File");
    EXPECT_EQ(std::u16string(info.pszDocString), u"Doc");
    // The template's width of 100 dialog units comes back in pixels: 100 * 6 / 4 = 150.
    EXPECT_EQ(info.size.cx, 150);
    // The strings belong to the caller, who frees each with CoTaskMemFree.
    CoTaskMemFree(info.pszTitle);
    CoTaskMemFree(info.pszHelpFile);
    CoTaskMemFree(info.pszDocString);
    EXPECT_EQ(page_->GetPageInfo(nullptr), E_POINTER);

    bool destroyed = false;
    IUnknown* object = testing_objects::MakeMortal(&destroyed);
    ASSERT_EQ(page_->SetObjects(1, &object), S_OK);
    object->Release();
    EXPECT_FALSE(destroyed);  // the page counts it
    EXPECT_EQ(page_->ObjectCount(), 1u);
    EXPECT_EQ(page_->Object(0), object);
    // A count of 0 lets go of the held objects and needs no array. The page had the last count, so
    // the object is destroyed here.
    ASSERT_EQ(page_->SetObjects(0, nullptr), S_OK);
    EXPECT_TRUE(destroyed);
    // With a count above 0, a null array is an error.
    EXPECT_EQ(page_->SetObjects(2, nullptr), E_POINTER);
    EXPECT_EQ(page_->Help(nullptr), E_NOTIMPL);
    EXPECT_EQ(page_->TranslateAccelerator(nullptr), S_FALSE);
    IPropertyPage* asPage = nullptr;
    ASSERT_EQ(QueryInterfaceAs(static_cast<IPropertyPage*>(page_), &asPage), S_OK);
    // Gives back the count that the query added.
    asPage->Release();
}

}  // namespace
}  // namespace platform
}  // namespace vex
