// The framework side of a property page: page site, object list,
// activation (the page's dialog made from its template as a child of the
// host's window), showing, moving, page information and the dirty flag. A
// page derives from PropertyPageImpl, implements Apply and handles its
// dialog's messages in OnDialogMessage.
#pragma once

#include <string>
#include <vector>

#include "platform/com_base.h"
#include "platform/com_object.h"
#include "platform/dialog.h"
#include "platform/ole_interfaces.h"

namespace vex {
namespace platform {

class PropertyPageImpl : public ComObjectRoot, public IPropertyPage {
public:
    // Texts are UTF-8; the template must outlive the page.
    PropertyPageImpl(const DialogTemplate& dialogTemplate, std::string title, std::string helpFile,
                     std::string docString);
    ~PropertyPageImpl() override;

    void* GetInterface(REFIID iid) override;

    // IPropertyPage, except Apply.
    HRESULT SetPageSite(IPropertyPageSite* site) override;
    // Makes the dialog (WM_INITDIALOG reaches OnDialogMessage); E_UNEXPECTED
    // when already active.
    HRESULT Activate(HWND parent, const RECT* rect, BOOL modal) override;
    HRESULT Deactivate() override;
    HRESULT GetPageInfo(PROPPAGEINFO* info) override;
    // Counts the objects (releasing the earlier ones); count 0 clears the list.
    HRESULT SetObjects(ULONG count, IUnknown** objects) override;
    HRESULT Show(UINT command) override;
    HRESULT Move(const RECT* rect) override;
    // S_OK when dirty, S_FALSE when not.
    HRESULT IsPageDirty() override;
    // No help viewer: E_NOTIMPL.
    HRESULT Help(LPCOLESTR helpDirectory) override;
    // Keys are never translated: S_FALSE.
    HRESULT TranslateAccelerator(MSG* message) override;

    // Stores the flag; when it changes, tells the page site
    // PROPPAGESTATUS_DIRTY | PROPPAGESTATUS_VALIDATE (dirty) or 0 (clean).
    void SetDirty(bool dirty);
    bool IsDirty() const { return dirty_; }

    HWND Window() const { return window_; }
    IPropertyPageSite* PageSite() const { return site_.Get(); }
    ULONG ObjectCount() const { return static_cast<ULONG>(objects_.size()); }
    IUnknown* Object(ULONG index) const { return objects_[index].Get(); }

protected:
    // The page's handling of a dialog message: true when handled, with the
    // result in *result. Unhandled messages get 0.
    virtual bool OnDialogMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
        return false;
    }
    // Written directly where the site must not be told.
    bool dirty_ = false;

private:
    const DialogTemplate& template_;
    std::string title_, helpFile_, docString_;
    ComPtr<IPropertyPageSite> site_;
    std::vector<ComPtr<IUnknown>> objects_;
    HWND window_ = nullptr;
};

}  // namespace platform
}  // namespace vex
