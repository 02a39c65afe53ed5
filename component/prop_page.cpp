/*
 * Moves three properties between the transform and a small dialog. WM_INITDIALOG leads to
 * FillControls, which reads them from the first object; later edits only mark the page dirty, and
 * nothing reaches the transform until Apply writes the controls back. Both directions go through
 * Target, so without a suitable object the dialog stays unfilled and Apply fails.
 */
#include "component/prop_page.h"

#include <cstdio>

#include "component/quillframe_dxt.h"
#include "platform/oleauto.h"

namespace vex {

using namespace platform;

namespace {

constexpr const char* kTitle = "&Quillframe Transform";
constexpr const char* kHelpFile = "Help File Name";
constexpr const char* kDocText = "Properties for Quillframe Transform";
// Serves both printing and scanning: snprintf writes 0.5 as "0.500000", and sscanf reads it back
// into a float, so the variable scanned into must stay a float.
constexpr const char* kQualityFormat = "%f";

DialogTemplate MakeDialog() {
    const DWORD edit = WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL;
    const DWORD label = WS_CHILD | WS_VISIBLE | WS_GROUP;
    DialogTemplate d;
    d.resourceId = CDXTQuillframeProp::kDialogId;
    d.style = WS_CHILD | DS_SETFONT;
    d.cx = 227;
    d.cy = 73;
    d.fontName = "MS Sans Serif";
    d.pointSize = 8;
    d.controls = {
        {CDXTQuillframeProp::kUrlEdit, ControlKind::kEdit, 24, 5, 196, 12, "", edit},
        {IDC_STATIC, ControlKind::kStatic, 5, 7, 16, 8, "URL:", label},
        {CDXTQuillframeProp::kAutoScaleCheck, ControlKind::kAutoCheckBox, 23, 26, 121, 10,
         "AutoScale model to [ -1 ..1 ] cube", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX},
        {CDXTQuillframeProp::kQualityEdit, ControlKind::kEdit, 23, 43, 40, 14, "", edit},
        {IDC_STATIC, ControlKind::kStatic, 72, 45, 76, 8, "Mesh Quality (0.0 .. 1.0)", label},
    };
    return d;
}

}  // namespace

// Built on the first call and kept until exit, so the reference handed to the base class stays
// valid for every page.
const DialogTemplate& CDXTQuillframeProp::Dialog() {
    static const DialogTemplate dialog = MakeDialog();
    return dialog;
}

CDXTQuillframeProp::CDXTQuillframeProp() : PropertyPageImpl(Dialog(), kTitle, kHelpFile, kDocText) {}

ComPtr<IDXTQuillframe> CDXTQuillframeProp::Target() const {
    ComPtr<IDXTQuillframe> target;
    if (ObjectCount() > 0) QueryInterfaceAs(Object(0), target.ReleaseAndGetAddressOf());
    return target;
}

bool CDXTQuillframeProp::OnDialogMessage(UINT message, WPARAM wParam, LPARAM, LRESULT* result) {
    if (message == WM_INITDIALOG) {
        FillControls();
        *result = 1;
        return true;
    }
    if (message != WM_COMMAND) return false;
    // WM_COMMAND packs the control id into the low word and the notification code into the high
    // word. Both must match: a notification of another kind from the same control falls through as
    // unhandled.
    const int id = LOWORD(wParam);
    const WORD code = HIWORD(wParam);
    const bool edited = code == EN_CHANGE && (id == kUrlEdit || id == kQualityEdit);
    const bool clicked = code == BN_CLICKED && id == kAutoScaleCheck;
    if (!edited && !clicked) return false;
    SetDirty(true);
    *result = 0;
    return true;
}

void CDXTQuillframeProp::FillControls() {
    ComPtr<IDXTQuillframe> target = Target();
    if (!target) return;
    // The getter hands over a new string, which this method owns and must free once the edit field
    // has its UTF-8 copy.
    BSTR url = nullptr;
    target->get_DXTurl(&url);
    SetDlgItemText(Window(), kUrlEdit, BstrToUtf8(url).c_str());
    VARIANT_BOOL autoScale = VARIANT_FALSE;
    target->get_DXTAutoScale(&autoScale);
    CheckDlgButton(Window(), kAutoScaleCheck, autoScale == VARIANT_TRUE ? BST_CHECKED : BST_UNCHECKED);
    float quality = 0.0f;
    target->get_DXTquality(&quality);
    char text[64];
    std::snprintf(text, sizeof text, kQualityFormat, static_cast<double>(quality));
    SetDlgItemText(Window(), kQualityEdit, text);
    // Filled, not edited: the site already heard of the fields' changes.
    dirty_ = false;
    SysFreeString(url);
}

HRESULT CDXTQuillframeProp::Apply() {
    ComPtr<IDXTQuillframe> target = Target();
    if (!target || !Window()) return E_UNEXPECTED;
    char url[kUrlBufferBytes];
    GetDlgItemText(Window(), kUrlEdit, url, sizeof url);
    dirty_ = false;
    char qualityText[kQualityBufferBytes];
    GetDlgItemText(Window(), kQualityEdit, qualityText, sizeof qualityText);
    float quality = 0.0f;
    // Text that does not start with a number, such as "abc" or an empty field, leaves the
    // transform's quality as it was; "0.75x" gives 0.75.
    if (std::sscanf(qualityText, kQualityFormat, &quality) == 1) target->put_DXTquality(quality);
    target->put_DXTAutoScale(IsDlgButtonChecked(Window(), kAutoScaleCheck) == BST_CHECKED ? VARIANT_TRUE
                                                                                         : VARIANT_FALSE);
    ComBstr wide = ComBstr::Adopt(SysAllocStringUtf8(url));
    // The URL goes last because putting it can start the download; by then quality and autoscale
    // have been passed on. The adopted string is freed when wide goes out of scope.
    return target->put_DXTurl(wide.Get());
}

HRESULT CreateDXTQuillframeProp(IUnknown* outer, REFIID iid, void** object) {
    return CreateComInstance<CDXTQuillframeProp>(outer, iid, object);
}

}  // namespace vex
