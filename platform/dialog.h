// A headless dialog model: a dialog made from a template holds its controls
// by id with their texts and check states, and hands messages to the dialog's
// procedure, as a window system would, so that dialog code runs and is tested
// without a screen. Texts are UTF-8 (the model's "ANSI" code page).
//
// As on a real system: setting an edit control's text sends WM_COMMAND with
// EN_CHANGE to the procedure (also during WM_INITDIALOG); a click on an
// automatic check box toggles it and sends BN_CLICKED. CheckDlgButton sends
// nothing.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/ole_interfaces.h"
#include "platform/win_types.h"

namespace vex {
namespace platform {

// Messages.
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
// Notification codes (high word of WM_COMMAND's wParam).
constexpr WORD BN_CLICKED = 0;
constexpr WORD EN_CHANGE = 0x0300;
// Check states.
constexpr UINT BST_UNCHECKED = 0;
constexpr UINT BST_CHECKED = 1;

// Window and control styles a template uses.
constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_BORDER = 0x00800000;
constexpr DWORD WS_GROUP = 0x00020000;
constexpr DWORD WS_TABSTOP = 0x00010000;
constexpr DWORD DS_SETFONT = 0x40;
constexpr DWORD ES_AUTOHSCROLL = 0x80;
constexpr DWORD BS_AUTOCHECKBOX = 0x3;

constexpr WORD LOWORD(uintptr_t v) { return static_cast<WORD>(v & 0xFFFF); }
constexpr WORD HIWORD(uintptr_t v) { return static_cast<WORD>((v >> 16) & 0xFFFF); }
constexpr WPARAM MAKEWPARAM(WORD low, WORD high) {
    return static_cast<WPARAM>(low) | (static_cast<WPARAM>(high) << 16);
}

// A control without an id (a label).
constexpr int IDC_STATIC = -1;

enum class ControlKind { kEdit, kStatic, kAutoCheckBox, kPushButton };

struct ControlTemplate {
    int id;
    ControlKind kind;
    SHORT x, y, cx, cy;  // dialog units
    std::string text;
    DWORD style;
};

struct DialogTemplate {
    int resourceId;
    DWORD style;
    SHORT cx, cy;  // dialog units
    std::string fontName;
    WORD pointSize;
    std::string caption;
    std::vector<ControlTemplate> controls;  // in tab order
};

// Returns the message's result; for WM_INITDIALOG, nonzero lets the system
// set the focus. Unhandled messages give 0.
using DialogProc = std::function<INT_PTR(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)>;

// Makes the dialog and its controls, then sends WM_INITDIALOG (lParam =
// initParam) before returning. Null when the template has two controls with
// one id (other than IDC_STATIC).
HWND CreateDialogIndirectParam(const DialogTemplate& dialogTemplate, HWND parent, DialogProc proc,
                               LPARAM initParam);
// Sends WM_DESTROY and frees the dialog; null is ignored.
BOOL DestroyWindow(HWND dialog);
// Hands a message to the dialog's procedure; 0 for a null dialog.
LRESULT SendMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// The control, as a handle for lParam of notifications and for tests; null
// when there is none.
HWND GetDlgItem(HWND dialog, int id);
// 0 when the control does not exist.
BOOL SetDlgItemText(HWND dialog, int id, const char* text);
// Copies at most size - 1 bytes of the text and a 0 (never a partial UTF-8
// character); returns the bytes copied. 0 (and "" when size > 0) when the
// control does not exist.
UINT GetDlgItemText(HWND dialog, int id, char* buffer, int size);
// Sets the check state without a notification; 0 when the control does not exist.
BOOL CheckDlgButton(HWND dialog, int id, UINT check);
UINT IsDlgButtonChecked(HWND dialog, int id);

// The user's actions, for hosts and tests: a click (an automatic check box
// toggles, then BN_CLICKED); typing text into an edit control (the same as
// SetDlgItemText). 0 when the control does not exist or cannot be clicked.
BOOL ClickDlgButton(HWND dialog, int id);

// What a dialog shows: its template, whether it was made as a child of a
// parent, whether it is shown, and its place.
const DialogTemplate* GetDialogTemplate(HWND dialog);
BOOL ShowWindow(HWND dialog, UINT command);  // SW_HIDE 0, SW_SHOW 5...
bool IsWindowVisible(HWND dialog);
BOOL MoveWindow(HWND dialog, const RECT& rect);
RECT GetWindowRect(HWND dialog);
constexpr UINT SW_HIDE = 0;
constexpr UINT SW_SHOWNORMAL = 1;
constexpr UINT SW_SHOW = 5;

// Dialog units to pixels with the base units of an 8-point font (6 x 13
// pixels per 4 x 8 units).
SIZE DialogUnitsToPixels(SHORT cx, SHORT cy);

}  // namespace platform
}  // namespace vex
