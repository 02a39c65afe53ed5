/*
 * Runs one dialog as a property page: it creates the window on activation, passes its messages to
 * OnDialogMessage and destroys it on deactivation or with the page. window_ tells whether the page
 * is active, and showing or moving it fails while that is null. The site, the objects and the
 * dirty flag are kept apart from the window, so they outlast a Deactivate.
 */
#include "platform/property_page.h"

namespace vex {
namespace platform {

PropertyPageImpl::PropertyPageImpl(const DialogTemplate& dialogTemplate, std::string title,
                                   std::string helpFile, std::string docString)
    : template_(dialogTemplate),
      title_(std::move(title)),
      helpFile_(std::move(helpFile)),
      docString_(std::move(docString)) {}

PropertyPageImpl::~PropertyPageImpl() {
    if (window_) DestroyWindow(std::exchange(window_, nullptr));
}

void* PropertyPageImpl::GetInterface(REFIID iid) {
    return FindInterface<InterfaceEntry<IPropertyPage>>(this, iid);
}

HRESULT PropertyPageImpl::SetPageSite(IPropertyPageSite* site) {
    site_ = ComPtr<IPropertyPageSite>(site);
    return S_OK;
}

HRESULT PropertyPageImpl::Activate(HWND parent, const RECT* rect, BOOL) {
    if (window_) return E_UNEXPECTED;
    // The handle is known from WM_INITDIALOG on, which comes before
    // CreateDialogIndirectParam returns.
    HWND made = CreateDialogIndirectParam(
        template_, parent,
        [this](HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) -> INT_PTR {
            // Set before the handler runs, so it can use window_ while setting up the dialog.
            if (message == WM_INITDIALOG) window_ = dialog;
            LRESULT result = 0;
            return OnDialogMessage(message, wParam, lParam, &result) ? result : 0;
        },
        0);
    if (!made) return E_FAIL;
    window_ = made;
    if (rect) MoveWindow(window_, *rect);
    return S_OK;
}

HRESULT PropertyPageImpl::Deactivate() {
    // window_ is null before DestroyWindow runs, so code called back from there finds the page
    // inactive. Without a window this still succeeds, so a repeated call does no harm.
    if (window_) DestroyWindow(std::exchange(window_, nullptr));
    return S_OK;
}

HRESULT PropertyPageImpl::GetPageInfo(PROPPAGEINFO* info) {
    if (!info) return E_POINTER;
    PROPPAGEINFO filled{};
    filled.cb = sizeof(PROPPAGEINFO);
    filled.size = DialogUnitsToPixels(template_.cx, template_.cy);
    filled.pszTitle = CoTaskMemStrDup(Utf8ToUtf16(title_).c_str());
    filled.pszHelpFile = CoTaskMemStrDup(Utf8ToUtf16(helpFile_).c_str());
    filled.pszDocString = CoTaskMemStrDup(Utf8ToUtf16(docString_).c_str());
    // Some of the copies may have succeeded and must be freed; info is written only when none
    // failed.
    if (!filled.pszTitle || !filled.pszHelpFile || !filled.pszDocString) {
        CoTaskMemFree(filled.pszTitle);
        CoTaskMemFree(filled.pszHelpFile);
        CoTaskMemFree(filled.pszDocString);
        return E_OUTOFMEMORY;
    }
    *info = filled;
    return S_OK;
}

HRESULT PropertyPageImpl::SetObjects(ULONG count, IUnknown** objects) {
    if (count && !objects) return E_POINTER;
    objects_.clear();
    for (ULONG i = 0; i < count; ++i) objects_.emplace_back(objects[i]);
    return S_OK;
}

HRESULT PropertyPageImpl::Show(UINT command) {
    if (!window_) return E_UNEXPECTED;
    ShowWindow(window_, command);
    return S_OK;
}

HRESULT PropertyPageImpl::Move(const RECT* rect) {
    if (!rect) return E_POINTER;
    if (!window_) return E_UNEXPECTED;
    MoveWindow(window_, *rect);
    return S_OK;
}

// S_FALSE is also a success code, so compare the result with S_OK rather than using SUCCEEDED.
HRESULT PropertyPageImpl::IsPageDirty() { return dirty_ ? S_OK : S_FALSE; }

HRESULT PropertyPageImpl::Help(LPCOLESTR) { return E_NOTIMPL; }

HRESULT PropertyPageImpl::TranslateAccelerator(MSG*) { return S_FALSE; }

void PropertyPageImpl::SetDirty(bool dirty) {
    if (dirty_ == dirty) return;
    dirty_ = dirty;
    // dirty_ is already updated, so a site that calls IsPageDirty from here gets the new state.
    if (site_) site_->OnStatusChange(dirty ? PROPPAGESTATUS_DIRTY | PROPPAGESTATUS_VALIDATE : 0);
}

}  // namespace platform
}  // namespace vex
