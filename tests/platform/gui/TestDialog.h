// A test-only program's resources and windows: an owner frame, a second top-level window and a
// modeless dialog with every control kind, whose procedure records the notifications it gets and
// colours the value column of row 1 red through custom draw.
#pragma once

#include <string>
#include <vector>

#include "GuiTest.h"
#include "platform/gui/Resources.h"

namespace guitest {

using platform::gui::DialogItem;
using platform::gui::DialogTemplate;

// Supplies a small program for the dialog tests: a resource table, a dialog procedure and a
// fixture. SetUp registers the table, creates the owner, the second window and the dialog from
// template kDialogId, and fills the controls through window messages. TestDialogProc appends what
// the controls report to the shared list from Notifications(), which SetUp empties before the
// windows exist and again after filling, so a test sees just what its own actions caused.
constexpr int kDialogId = 200;
// A COLORREF keeps red in the lowest byte, so this is 0x003200FA as a number but #FA0032 in the
// renderings.
constexpr COLORREF kRed = RGB(250, 0, 50);

// Built on the first call and shared by the test files that include this header, since the
// function is inline.
inline const platform::gui::ResourceTable& TestResources()
{
    static const platform::gui::ResourceTable table{
        "gui_tests",
        {DialogTemplate{
            kDialogId,
            "Every Control",
            WS_POPUP | WS_CAPTION | WS_SYSMENU,
            460,
            330,
            {
                DialogItem{"Static", -1, "Available devices", SS_LEFT, 10, 10, 200, 16},
                DialogItem{"Edit", 1003, "C:\\fw\\a.zld", ES_READONLY | ES_AUTOHSCROLL | WS_TABSTOP, 10, 30, 200, 22},
                DialogItem{"Edit", 1005, "", ES_AUTOHSCROLL | WS_TABSTOP, 220, 30, 200, 22},
                DialogItem{"Button", 1004, "Open", BS_PUSHBUTTON | WS_TABSTOP, 10, 60, 80, 24},
                DialogItem{"Button", 1027, "Include device name", BS_AUTOCHECKBOX | WS_TABSTOP, 100, 60, 180, 24},
                DialogItem{"Button", 1047, "Sampling Rate Selection Mode", BS_GROUPBOX, 10, 90, 200, 80},
                DialogItem{"Button", 1098, "Automatic Mode", BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, 20, 110, 180, 20},
                DialogItem{"Button", 1099, "Manual Mode", BS_AUTORADIOBUTTON, 20, 135, 180, 20},
                DialogItem{"Button", 1090, "PC is clock master", BS_AUTORADIOBUTTON | WS_GROUP | WS_DISABLED, 20, 160, 180, 20, true},
                DialogItem{"ComboBox", 1101, "", CBS_DROPDOWN | WS_TABSTOP | WS_GROUP, 220, 90, 200, 24},
                DialogItem{"ComboBox", 1092, "", CBS_DROPDOWNLIST | WS_TABSTOP, 220, 120, 200, 24},
                DialogItem{"SysListView32", 1006, "", LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | WS_BORDER, 10, 180, 250, 100},
                DialogItem{"SysTreeView32", 1000, "", TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | WS_BORDER, 270, 180, 180, 100},
                DialogItem{"msctls_progress32", 1008, "", 0, 10, 284, 250, 14},
                DialogItem{"Button", IDOK, "Upgrade Firmware", BS_DEFPUSHBUTTON | WS_TABSTOP, 270, 284, 110, 24},
                DialogItem{"Button", IDCANCEL, "Exit", BS_PUSHBUTTON | WS_TABSTOP, 386, 284, 64, 24},
                DialogItem{"msctls_statusbar32", 1010, "", 0, 0, 310, 460, 20},
            }}},
        {},
        {},
        {{128, "program", RGB(0x20, 0x80, 0x40)}, {130, "devices", RGB(0x80, 0x40, 0x20)}},
        {}};
    // Gets the table's address, so the table must be static too. Declared after it, the registrar
    // is also destroyed before it.
    static platform::gui::ResourceRegistrar registrar(&table);
    return table;
}

// Entries from WM_COMMAND fill id and code and leave the rest at 0.
struct Notification {
    int id;
    UINT code;
    // The item's state bits after and before an LVN_ITEMCHANGED; 0 for other codes.
    UINT newState = 0;
    UINT oldState = 0;
    // The row for LVN_ITEMCHANGED, the handle of the newly selected item for TVN_SELCHANGEDA,
    // otherwise 0.
    LPARAM item = 0;
};

inline std::vector<Notification>& Notifications()
{
    static std::vector<Notification> list;
    return list;
}

// A dialog procedure returns TRUE for a message it handled and FALSE to leave it to the dialog
// manager.
inline INT_PTR CALLBACK TestDialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG: return TRUE;
    case WM_COMMAND:
        // The low word is the control's id, the high word its notification code.
        Notifications().push_back({LOWORD(wParam), HIWORD(wParam)});
        return TRUE;
    case WM_NOTIFY: {
        // Notification structures begin with an NMHDR, so the code can be read first and the
        // pointer cast to the larger type once it is known.
        auto* header = reinterpret_cast<NMHDR*>(lParam);
        // Answered without being recorded, so drawing the dialog does not add to the list.
        if (header->code == NM_CUSTOMDRAW) {
            auto* draw = reinterpret_cast<NMLVCUSTOMDRAW*>(lParam);
            // Colours are asked for in three steps: the answer for the whole list requests a call
            // for each row, the answer for a row one for each cell, and there the colour is set.
            LRESULT answer = CDRF_DODEFAULT;
            if (draw->nmcd.dwDrawStage == CDDS_PREPAINT)
                answer = CDRF_NOTIFYITEMDRAW;
            else if (draw->nmcd.dwDrawStage == CDDS_ITEMPREPAINT)
                answer = CDRF_NOTIFYSUBITEMDRAW;
            else if (draw->nmcd.dwDrawStage == (CDDS_ITEMPREPAINT | CDDS_SUBITEM)) {
                // Other cells are set to black explicitly, so their colour does not depend on what
                // the structure held before.
                draw->clrText = draw->nmcd.dwItemSpec == 1 && draw->iSubItem == 1 ? kRed : RGB(0, 0, 0);
                answer = CDRF_NEWFONT;
            }
            // The returned TRUE only says that the message was handled; the control gets its
            // answer from DWLP_MSGRESULT.
            SetWindowLongPtrA(hwnd, DWLP_MSGRESULT, answer);
            return TRUE;
        }
        Notification n{static_cast<int>(header->idFrom), header->code};
        if (header->code == LVN_ITEMCHANGED) {
            auto* change = reinterpret_cast<NMLISTVIEW*>(lParam);
            n.item = change->iItem;
            n.newState = change->uNewState;
            n.oldState = change->uOldState;
        } else if (header->code == TVN_SELCHANGEDA) {
            n.item = reinterpret_cast<LPARAM>(reinterpret_cast<NMTREEVIEWA*>(lParam)->itemNew.hItem);
        }
        Notifications().push_back(n);
        return TRUE;
    }
    default: return FALSE;
    }
}

class DialogTest : public GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        // The list is static and still holds what the previous test recorded.
        Notifications().clear();
        HINSTANCE instance = platform::gui::Resources::InstanceOf(&TestResources());
        owner = CreateRecordingWindow("Owner Frame", nullptr, WS_OVERLAPPEDWINDOW | WS_VISIBLE);
        second = CreateRecordingWindow("Second Window", nullptr, WS_OVERLAPPEDWINDOW | WS_VISIBLE);
        dialog = CreateDialogParamA(instance, MAKEINTRESOURCEA(kDialogId), owner, TestDialogProc, 0);
        // A fatal failure in SetUp also keeps the test body from running with a null dialog.
        ASSERT_NE(dialog, nullptr);
        // The template has no WS_VISIBLE, so the dialog has to be shown.
        ShowWindow(dialog, SW_SHOW);
        Fill(instance);
        // Drops what creating and filling the controls reported.
        Notifications().clear();
    }

    void Fill(HINSTANCE instance)
    {
        SendDlgItemMessageA(dialog, 1005, EM_LIMITTEXT, 8, 0);
        for (const char* rate : {"44.1 kHz", "48.0 kHz", "96.0 kHz"}) {
            // The answer is the new item's index, which the data is derived from: 44100, 44101 and
            // 44102, values that cannot be mistaken for an index.
            int at = static_cast<int>(SendDlgItemMessageA(dialog, 1092, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(rate)));
            SendDlgItemMessageA(dialog, 1092, CB_SETITEMDATA, at, 44100 + at);
        }
        SendDlgItemMessageA(dialog, 1101, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("Internal"));
        SendDlgItemMessageA(dialog, 1101, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("S/PDIF"));
        SendDlgItemMessageA(dialog, 1101, CB_SETCURSEL, 0, 0);
        HWND list = GetDlgItem(dialog, 1006);
        // A mask of 0 applies the given styles as they are.
        SendMessageA(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT | LVS_EX_CHECKBOXES);
        const char* columns[] = {"Counter", "Value"};
        for (int c = 0; c < 2; ++c) {
            LVCOLUMNA column{LVCF_TEXT | LVCF_WIDTH | LVCF_FMT, c == 0 ? LVCFMT_LEFT : LVCFMT_RIGHT, c == 0 ? 150 : 100,
                             const_cast<char*>(columns[c]), 0, c};
            SendMessageA(list, LVM_INSERTCOLUMNA, c, reinterpret_cast<LPARAM>(&column));
        }
        const char* rows[][2] = {{"TotalPacketsReceived", "8000"}, {"MissingPacket", "1"}, {"CurrentDBS", "12 quadlets"}};
        for (int r = 0; r < 3; ++r) {
            // Row r carries 100 + r as its data, so a test can tell a row's data from its index.
            LVITEMA item{LVIF_TEXT | LVIF_PARAM, r, 0, 0, 0, const_cast<char*>(rows[r][0]), 0, 0, 100 + r, 0};
            SendMessageA(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
            // A new item takes just its first column's text; the second is set afterwards as
            // subitem 1 of the row given in wParam.
            LVITEMA value{0, 0, 1, 0, 0, const_cast<char*>(rows[r][1]), 0, 0, 0, 0};
            SendMessageA(list, LVM_SETITEMTEXTA, r, reinterpret_cast<LPARAM>(&value));
        }
        HWND tree = GetDlgItem(dialog, 1000);
        HIMAGELIST images = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 2, 1);
        // The order gives the numbers that Insert uses: the "program" icon becomes image 0,
        // "devices" image 1.
        ImageList_AddIcon(images, LoadIconA(instance, MAKEINTRESOURCEA(128)));
        ImageList_AddIcon(images, LoadIconA(instance, MAKEINTRESOURCEA(130)));
        SendMessageA(tree, TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(images));
        devices = Insert(tree, TVI_ROOT, "Devices", 1, 0x12000000);
        statistics = Insert(tree, TVI_ROOT, "Statistics", 0, 0);
        // Children need the parent's handle, so "Statistics" is inserted before its streams.
        in0 = Insert(tree, statistics, "IN Stream 0", 1, 1);
        in1 = Insert(tree, statistics, "IN Stream 1", 1, 2);
        // Comes after the children, as an item without any cannot be expanded.
        SendMessageA(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(statistics));
        // The range comes first: the default of 0 to 100 would cut the position 400 down to 100.
        SendDlgItemMessageA(dialog, 1008, PBM_SETRANGE32, 0, 1000);
        SendDlgItemMessageA(dialog, 1008, PBM_SETPOS, 400, 0);
        // Right edges of the parts: the first ends at 200, and -1 lets the second reach the end of
        // the bar.
        int parts[] = {200, -1};
        SendDlgItemMessageA(dialog, 1010, SB_SETPARTS, 2, reinterpret_cast<LPARAM>(parts));
        SendDlgItemMessageA(dialog, 1010, SB_SETTEXTA, 0, reinterpret_cast<LPARAM>("Devices"));
        SendDlgItemMessageA(dialog, 1010, SB_SETTEXTA, 1, reinterpret_cast<LPARAM>("1 Device(s) connected."));
    }

    // TVI_LAST appends, so items stand in the order of the calls. The same image serves for the
    // normal and the selected state, so selecting an item does not change its icon.
    static HTREEITEM Insert(HWND tree, HTREEITEM parent, const char* text, int image, LPARAM data)
    {
        TVINSERTSTRUCTA insert{parent, TVI_LAST,
                               TVITEMA{TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM, nullptr, 0, 0,
                                       const_cast<char*>(text), 0, image, image, 0, data}};
        return reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&insert)));
    }

    // Gives the codes in the order they arrived, which lets a test compare a whole sequence from
    // one control.
    std::vector<UINT> CodesFrom(int id) const
    {
        std::vector<UINT> codes;
        for (auto& n : Notifications())
            if (n.id == id)
                codes.push_back(n.code);
        return codes;
    }

    HWND owner = nullptr;
    HWND second = nullptr;
    HWND dialog = nullptr;
    // Handles from Fill, null until SetUp has run; tests use them to name tree items in messages.
    HTREEITEM devices = nullptr, statistics = nullptr, in0 = nullptr, in1 = nullptr;
    platform::gui::ScriptedUser user{machine};
};

}  // namespace guitest
