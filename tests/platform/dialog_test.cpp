/*
 * Drives in-memory dialogs from creation to destruction and checks the messages and return values
 * they give. A recorder acts as the dialog procedure: each test makes a call on the dialog, then
 * compares what the recorder stored, or what the dialog answers. The tests share one static
 * template, and the one that needs other controls changes a copy. A recorder must outlive its
 * dialog, because the procedure holds the recorder's address and is still called with WM_DESTROY.
 */
#include "platform/dialog.h"

#include <gtest/gtest.h>

#include <vector>

namespace vex {
namespace platform {
namespace {

constexpr int kEdit = 201, kCheck = 202, kOther = 203;

// Built once and returned by reference, so its address stays the same for the whole run. The
// creation test relies on that when it compares pointers.
const DialogTemplate& Template() {
    static const DialogTemplate t{
        106, WS_CHILD | DS_SETFONT, 227, 73, "MS Sans Serif", 8, "",
        {
            {kEdit, ControlKind::kEdit, 24, 5, 196, 12, "", WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL},
            {IDC_STATIC, ControlKind::kStatic, 5, 7, 16, 8, "URL:", WS_GROUP},
            {kCheck, ControlKind::kAutoCheckBox, 23, 26, 121, 10, "Check", BS_AUTOCHECKBOX | WS_TABSTOP},
            {kOther, ControlKind::kEdit, 23, 43, 40, 14, "start", WS_BORDER | WS_TABSTOP},
        }};
    return t;
}

struct Message {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// Records every message; fills the first edit during WM_INITDIALOG.
struct Recorder {
    std::vector<Message> messages;
    bool fillOnInit = false;
    DialogProc Proc() {
        return [this](HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) -> INT_PTR {
            messages.push_back({message, wParam, lParam});
            // Setting the text calls this procedure again before it returns. The message is stored
            // first, so WM_INITDIALOG keeps index 0 and the edit's EN_CHANGE lands at index 1.
            if (message == WM_INITDIALOG && fillOnInit) SetDlgItemText(dialog, kEdit, "filled");
            return message == WM_INITDIALOG ? 1 : 0;
        };
    }
};

TEST(Dialog, CreationSendsInitDialogWithItsParameter) {
    Recorder recorder;
    recorder.fillOnInit = true;
    HWND dialog = CreateDialogIndirectParam(Template(), nullptr, recorder.Proc(), 77);
    ASSERT_NE(dialog, nullptr);
    ASSERT_EQ(recorder.messages.size(), 2u);
    EXPECT_EQ(recorder.messages[0].message, WM_INITDIALOG);
    EXPECT_EQ(recorder.messages[0].lParam, 77);
    // Setting an edit's text notifies, also inside WM_INITDIALOG.
    EXPECT_EQ(recorder.messages[1].message, WM_COMMAND);
    // The low word carries the control id, here 201, and the high word the notification code.
    EXPECT_EQ(recorder.messages[1].wParam, MAKEWPARAM(kEdit, EN_CHANGE));
    EXPECT_EQ(recorder.messages[1].lParam, reinterpret_cast<LPARAM>(GetDlgItem(dialog, kEdit)));
    // Same address, not an equal copy: the dialog refers to the caller's template, which therefore
    // has to live as long as the dialog.
    EXPECT_EQ(GetDialogTemplate(dialog), &Template());
    DestroyWindow(dialog);
    EXPECT_EQ(recorder.messages.back().message, WM_DESTROY);
}

TEST(Dialog, TextsAndChecks) {
    Recorder recorder;
    HWND dialog = CreateDialogIndirectParam(Template(), nullptr, recorder.Proc(), 0);
    char buffer[32];
    EXPECT_EQ(GetDlgItemText(dialog, kOther, buffer, sizeof buffer), 5u);  // from the template
    EXPECT_STREQ(buffer, "start");

    // Drops the creation messages so that the checks below see only what the button calls send.
    recorder.messages.clear();
    EXPECT_EQ(CheckDlgButton(dialog, kCheck, BST_CHECKED), 1);
    EXPECT_EQ(IsDlgButtonChecked(dialog, kCheck), BST_CHECKED);
    EXPECT_TRUE(recorder.messages.empty());  // setting a check tells nobody

    // A click toggles the box, here from checked to unchecked, and unlike CheckDlgButton it
    // notifies the procedure.
    EXPECT_EQ(ClickDlgButton(dialog, kCheck), 1);
    EXPECT_EQ(IsDlgButtonChecked(dialog, kCheck), BST_UNCHECKED);
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_EQ(recorder.messages[0].wParam, MAKEWPARAM(kCheck, BN_CLICKED));
    EXPECT_EQ(HIWORD(recorder.messages[0].wParam), BN_CLICKED);
    EXPECT_EQ(LOWORD(recorder.messages[0].wParam), kCheck);
    EXPECT_EQ(ClickDlgButton(dialog, kEdit), 0);  // an edit is not clicked

    // Unknown ids and labels without an id.
    EXPECT_EQ(SetDlgItemText(dialog, 999, "x"), 0);
    // The template does hold a control with this id, yet it cannot be reached by it.
    EXPECT_EQ(SetDlgItemText(dialog, IDC_STATIC, "x"), 0);
    EXPECT_EQ(GetDlgItemText(dialog, 999, buffer, sizeof buffer), 0u);
    // The buffer still held "start", so this shows that a failed read writes an empty string.
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(IsDlgButtonChecked(dialog, 999), BST_UNCHECKED);
    DestroyWindow(dialog);
}

TEST(Dialog, GetTextTruncatesToTheBuffer) {
    Recorder recorder;
    HWND dialog = CreateDialogIndirectParam(Template(), nullptr, recorder.Proc(), 0);
    SetDlgItemText(dialog, kEdit, "abcdef");
    char buffer[8] = "zzzzzzz";
    // The size includes the terminator: 4 bytes hold three characters and the 0, and the result
    // counts only the characters.
    EXPECT_EQ(GetDlgItemText(dialog, kEdit, buffer, 4), 3u);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(GetDlgItemText(dialog, kEdit, buffer, 1), 0u);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(GetDlgItemText(dialog, kEdit, buffer, 0), 0u);
    EXPECT_EQ(GetDlgItemText(dialog, kEdit, buffer, 7), 6u);
    EXPECT_STREQ(buffer, "abcdef");
    // A cut never splits a character: "é" is two bytes.
    SetDlgItemText(dialog, kEdit, "a\xC3\xA9");
    // Three bytes leave two for text, which would be "a" and the first half of "é". The half is
    // dropped, so one byte remains.
    EXPECT_EQ(GetDlgItemText(dialog, kEdit, buffer, 3), 1u);
    EXPECT_STREQ(buffer, "a");
    DestroyWindow(dialog);
}

TEST(Dialog, DuplicateIdsAndNullHandlesAreRefused) {
    Recorder recorder;
    DialogTemplate twice = Template();
    twice.controls.push_back(twice.controls[0]);
    EXPECT_EQ(CreateDialogIndirectParam(twice, nullptr, recorder.Proc(), 0), nullptr);
    DialogTemplate labels = Template();
    labels.controls.push_back(labels.controls[1]);  // two labels share IDC_STATIC: fine
    HWND dialog = CreateDialogIndirectParam(labels, nullptr, recorder.Proc(), 0);
    EXPECT_NE(dialog, nullptr);
    DestroyWindow(dialog);
    EXPECT_EQ(SendMessage(nullptr, WM_COMMAND, 0, 0), 0);
    EXPECT_EQ(SetDlgItemText(nullptr, kEdit, "x"), 0);
    EXPECT_EQ(DestroyWindow(nullptr), 0);
}

TEST(Dialog, SizeInPixels) {
    const SIZE size = DialogUnitsToPixels(227, 73);
    // The results fit base units of 6 by 13 with fractions dropped: 227 * 6 / 4 = 340.5 gives 340,
    // and 73 * 13 / 8 = 118.625 gives 118.
    EXPECT_EQ(size.cx, 340);
    EXPECT_EQ(size.cy, 118);
}

}  // namespace
}  // namespace platform
}  // namespace vex
