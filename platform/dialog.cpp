/*
 * Runs dialogs without a screen by keeping each one as a tree of Window objects and calling its
 * procedure directly. CreateDialogIndirectParam builds the dialog and its controls from a
 * template, and the handle it returns stays valid until DestroyWindow. The item functions look a
 * control up by id and change its state first, then notify the dialog through SendMessage where a
 * notification is due. Messages are plain nested calls, so the procedure may call back into these
 * functions before the outer one returns.
 */
#include "platform/dialog.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace vex {
namespace platform {

// A dialog, or one of its controls.
struct Window {
    // Pointing to itself is what marks a dialog: functions that need one compare this field with
    // the handle and turn control handles away.
    Window* dialog = nullptr;  // for a control: its dialog; for a dialog: itself
    const ControlTemplate* control = nullptr;
    std::string text;
    UINT check = BST_UNCHECKED;
    // Dialog only:
    const DialogTemplate* dialogTemplate = nullptr;
    HWND parent = nullptr;
    DialogProc proc;
    // The dialog owns its controls, so their handles die with it.
    std::vector<std::unique_ptr<Window>> controls;
    bool visible = false;
    RECT rect{};
};

namespace {

// IDC_STATIC is refused because several labels may share it. A control's handle finds nothing,
// since its own list is empty.
Window* Control(HWND dialog, int id) {
    if (!dialog || id == IDC_STATIC) return nullptr;
    for (const auto& control : dialog->controls)
        if (control->control->id == id) return control.get();
    return nullptr;
}

void Notify(Window* control, WORD code) {
    SendMessage(control->dialog, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(control->control->id), code),
                reinterpret_cast<LPARAM>(control));
}

bool HasDuplicateIds(const DialogTemplate& t) {
    for (size_t i = 0; i < t.controls.size(); ++i)
        for (size_t j = i + 1; j < t.controls.size(); ++j)
            if (t.controls[i].id != IDC_STATIC && t.controls[i].id == t.controls[j].id) return true;
    return false;
}

}  // namespace

HWND CreateDialogIndirectParam(const DialogTemplate& dialogTemplate, HWND parent, DialogProc proc,
                               LPARAM initParam) {
    // Checked before anything is built, since a lookup by id would reach just the first of two
    // equal controls.
    if (HasDuplicateIds(dialogTemplate)) return nullptr;
    auto dialog = std::make_unique<Window>();
    dialog->dialog = dialog.get();
    // The template is kept by pointer, as are its control entries below, so it must outlive the
    // dialog and its control list must not change meanwhile.
    dialog->dialogTemplate = &dialogTemplate;
    dialog->parent = parent;
    dialog->proc = std::move(proc);
    dialog->text = dialogTemplate.caption;
    const SIZE size = DialogUnitsToPixels(dialogTemplate.cx, dialogTemplate.cy);
    dialog->rect = RECT{0, 0, size.cx, size.cy};
    dialog->visible = (dialogTemplate.style & WS_VISIBLE) != 0;
    for (const ControlTemplate& c : dialogTemplate.controls) {
        auto control = std::make_unique<Window>();
        control->dialog = dialog.get();
        control->control = &c;
        control->text = c.text;
        dialog->controls.push_back(std::move(control));
    }
    HWND handle = dialog.release();
    // Sent once all controls exist, so the procedure can already look them up and set their texts.
    SendMessage(handle, WM_INITDIALOG, 0, initParam);
    return handle;
}

BOOL DestroyWindow(HWND dialog) {
    // A control's handle is refused here, because its memory belongs to the dialog.
    if (!dialog || dialog->dialog != dialog) return 0;
    // The procedure still sees a complete dialog with all its controls; memory is freed after it
    // returns.
    SendMessage(dialog, WM_DESTROY, 0, 0);
    delete dialog;
    return 1;
}

LRESULT SendMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    // An empty procedure is tested for because calling an empty std::function throws.
    if (!dialog || dialog->dialog != dialog || !dialog->proc) return 0;
    return dialog->proc(dialog, message, wParam, lParam);
}

HWND GetDlgItem(HWND dialog, int id) { return Control(dialog, id); }

BOOL SetDlgItemText(HWND dialog, int id, const char* text) {
    Window* control = Control(dialog, id);
    if (!control) return 0;
    control->text = text ? text : "";
    // Sent after the text is stored, so the procedure reads the new one. It is sent even if the
    // text is unchanged, so a handler that sets the same edit again must guard against endless
    // recursion.
    if (control->control->kind == ControlKind::kEdit) Notify(control, EN_CHANGE);
    return 1;
}

UINT GetDlgItemText(HWND dialog, int id, char* buffer, int size) {
    if (!buffer || size <= 0) return 0;
    buffer[0] = 0;
    const Window* control = Control(dialog, id);
    if (!control) return 0;
    // One byte is kept for the terminator. If the first byte left out is a continuation byte, n
    // moves back to the start of that character. For bytes 61 C3 A9 and size 3, n starts at 2,
    // sees A9, drops to 1 and stops at C3, so just 61 is copied.
    size_t n = std::min(control->text.size(), static_cast<size_t>(size - 1));
    // Never cut a UTF-8 sequence in half.
    if (n < control->text.size())
        while (n > 0 && (static_cast<unsigned char>(control->text[n]) & 0xC0) == 0x80) --n;
    std::memcpy(buffer, control->text.data(), n);
    buffer[n] = 0;
    return static_cast<UINT>(n);
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
    Window* control = Control(dialog, id);
    if (!control) return 0;
    control->check = check;
    return 1;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
    const Window* control = Control(dialog, id);
    // A missing control reads as unchecked, so the result cannot tell the two cases apart.
    return control ? control->check : BST_UNCHECKED;
}

BOOL ClickDlgButton(HWND dialog, int id) {
    Window* control = Control(dialog, id);
    if (!control) return 0;
    const ControlKind kind = control->control->kind;
    // Edits and labels cannot be clicked. A check box is toggled before BN_CLICKED goes out, so
    // the handler sees its new state.
    if (kind != ControlKind::kAutoCheckBox && kind != ControlKind::kPushButton) return 0;
    if (kind == ControlKind::kAutoCheckBox)
        control->check = control->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
    Notify(control, BN_CLICKED);
    return 1;
}

const DialogTemplate* GetDialogTemplate(HWND dialog) {
    return dialog && dialog->dialog == dialog ? dialog->dialogTemplate : nullptr;
}

BOOL ShowWindow(HWND dialog, UINT command) {
    if (!dialog) return 0;
    const bool wasVisible = dialog->visible;
    dialog->visible = command != SW_HIDE;
    // The result tells whether the window was visible before the call, not whether the call
    // succeeded.
    return wasVisible ? 1 : 0;
}

bool IsWindowVisible(HWND dialog) { return dialog && dialog->visible; }

BOOL MoveWindow(HWND dialog, const RECT& rect) {
    if (!dialog) return 0;
    dialog->rect = rect;
    return 1;
}

RECT GetWindowRect(HWND dialog) { return dialog ? dialog->rect : RECT{}; }

// Multiplies before dividing to lose less, then drops the fraction: 10 x 10 units give 60 / 4 = 15
// and 130 / 8 = 16 pixels.
SIZE DialogUnitsToPixels(SHORT cx, SHORT cy) {
    constexpr LONG kBaseX = 6, kBaseY = 13;
    return SIZE{cx * kBaseX / 4, cy * kBaseY / 8};
}

}  // namespace platform
}  // namespace vex
