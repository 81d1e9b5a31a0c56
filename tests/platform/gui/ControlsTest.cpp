// The behaviours of the controls that the programs rely on: what a program's change notifies
// (nothing, or the selection change a tree sends) against what the user's action sends.
#include "TestDialog.h"

using namespace guitest;

namespace {

// Drives the controls of the fixture's dialog in two ways, by window messages as a program would
// and through the scripted user, and compares the notification codes that the dialog recorded.
// CodesFrom narrows the record to one control id, while Notifications gives the whole list in
// order of arrival. The record grows through a test until the test clears it, so a later count
// includes what earlier steps sent.
class ControlsTest : public DialogTest {};

TEST_F(ControlsTest, ComboSelectionByTheProgramSendsNoSelChangeButTheUsersDoes)
{
    EXPECT_EQ(SendDlgItemMessageA(dialog, 1092, CB_SETCURSEL, 2, 0), 2);
    EXPECT_EQ(SendDlgItemMessageA(dialog, 1092, CB_GETCURSEL, 0, 0), 2);
    // An index past the end fails and also clears the selection, so the next query gives CB_ERR
    // and not the former 2.
    EXPECT_EQ(SendDlgItemMessageA(dialog, 1092, CB_SETCURSEL, 7, 0), CB_ERR);
    EXPECT_EQ(SendDlgItemMessageA(dialog, 1092, CB_GETCURSEL, 0, 0), CB_ERR);
    EXPECT_EQ(SendDlgItemMessageA(dialog, 1092, CB_GETITEMDATA, 9, 0), CB_ERR);
    EXPECT_TRUE(CodesFrom(1092).empty());

    user.SelectComboEntry(dialog, 1092, 1);
    // One entry in the whole record: the three CB_SETCURSEL, CB_GETCURSEL and CB_GETITEMDATA kinds
    // of call above added nothing to it.
    EXPECT_EQ(CodesFrom(1092), std::vector<UINT>{CBN_SELCHANGE});
    EXPECT_EQ(SendDlgItemMessageA(dialog, 1092, CB_GETCURSEL, 0, 0), 1);
    EXPECT_EQ(SendDlgItemMessageA(dialog, 1092, CB_GETITEMDATA, 1, 0), 44101);
    // Starting at -1 searches the list from its first entry, and the comparison ignores case, so
    // the capitals here do not matter.
    EXPECT_EQ(SendDlgItemMessageA(dialog, 1092, CB_FINDSTRINGEXACT, -1, reinterpret_cast<LPARAM>("96.0 KHZ")), 2);

    // A disabled combo box takes no selection from the user.
    EnableWindow(GetDlgItem(dialog, 1092), FALSE);
    user.SelectComboEntry(dialog, 1092, 0);
    // The single code is the one from the earlier pick of entry 1; the disabled box added none and
    // kept that entry.
    EXPECT_EQ(CodesFrom(1092).size(), 1u);
    EXPECT_EQ(SendDlgItemMessageA(dialog, 1092, CB_GETCURSEL, 0, 0), 1);
}

TEST_F(ControlsTest, CheckAndRadioChangesByTheProgramSendNoClickButTheUsersDo)
{
    CheckDlgButton(dialog, 1027, BST_CHECKED);
    // The arguments are the first and last id of the group and the one to check, so 1098 is
    // cleared as 1099 is set.
    CheckRadioButton(dialog, 1098, 1099, 1099);
    EXPECT_EQ(IsDlgButtonChecked(dialog, 1027), static_cast<UINT>(BST_CHECKED));
    EXPECT_EQ(IsDlgButtonChecked(dialog, 1099), static_cast<UINT>(BST_CHECKED));
    EXPECT_TRUE(Notifications().empty());

    // The box is checked from the program's call above, so this first call really changes it and
    // gives the one click expected below.
    user.Check(dialog, 1027, false);
    user.Check(dialog, 1027, false);  // already clear: no click
    user.PickRadio(dialog, 1098);
    EXPECT_EQ(CodesFrom(1027), std::vector<UINT>{BN_CLICKED});
    EXPECT_EQ(CodesFrom(1098), std::vector<UINT>{BN_CLICKED});
    EXPECT_EQ(IsDlgButtonChecked(dialog, 1027), static_cast<UINT>(BST_UNCHECKED));
    EXPECT_EQ(IsDlgButtonChecked(dialog, 1098), static_cast<UINT>(BST_CHECKED));
    // Picking 1098 also clears 1099, the other radio of its group, although nothing here clears it
    // directly.
    EXPECT_EQ(IsDlgButtonChecked(dialog, 1099), static_cast<UINT>(BST_UNCHECKED));

    // A hidden, disabled radio of another group takes no click.
    user.PickRadio(dialog, 1090);
    EXPECT_TRUE(CodesFrom(1090).empty());
    EXPECT_EQ(IsDlgButtonChecked(dialog, 1098), static_cast<UINT>(BST_CHECKED));
}

TEST_F(ControlsTest, TreeSelectionNotifiesUnlessTheItemIsAlreadySelected)
{
    HWND tree = GetDlgItem(dialog, 1000);
    EXPECT_TRUE(SendMessageA(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(devices)));
    // The repeated call still returns success, since the item is the caret, but the record below
    // holds just one pair of codes.
    EXPECT_TRUE(SendMessageA(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(devices)));
    EXPECT_EQ(CodesFrom(1000), (std::vector<UINT>{TVN_SELCHANGINGA, TVN_SELCHANGEDA}));
    // The last entry is the TVN_SELCHANGED, which carries the newly selected item.
    EXPECT_EQ(Notifications().back().item, reinterpret_cast<LPARAM>(devices));

    user.SelectTreeItem(dialog, 1000, "IN Stream 1");
    EXPECT_EQ(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_CARET, 0), reinterpret_cast<LRESULT>(in1));
    user.SelectTreeItem(dialog, 1000, "IN Stream 1");
    // Two codes from the program's first selection and two from the user's first pick; the second
    // pick of the same item adds none.
    EXPECT_EQ(CodesFrom(1000).size(), 4u);
    TVITEMA item{};
    // The mask names the fields to fill in, so lParam is read here and the rest of the structure
    // stays zero.
    item.mask = TVIF_PARAM;
    item.hItem = in1;
    ASSERT_TRUE(SendMessageA(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item)));
    EXPECT_EQ(item.lParam, 2);
}

TEST_F(ControlsTest, DeletingTheSelectedTreeItemSelectsANeighbourAndNotifies)
{
    HWND tree = GetDlgItem(dialog, 1000);
    SendMessageA(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(in0));
    // Selecting in0 was itself notified; clearing leaves only what the deletions send.
    Notifications().clear();

    // The next sibling first, then the previous one, then the parent.
    SendMessageA(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(in0));
    EXPECT_EQ(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_CARET, 0), reinterpret_cast<LRESULT>(in1));
    // The selection moves away before the deletion is told, so index 1 is the TVN_SELCHANGED
    // naming in1. The assertion stops the test before that index is used on a shorter list.
    ASSERT_EQ(CodesFrom(1000), (std::vector<UINT>{TVN_SELCHANGINGA, TVN_SELCHANGEDA, TVN_DELETEITEMA}));
    EXPECT_EQ(Notifications()[1].item, reinterpret_cast<LPARAM>(in1));
    SendMessageA(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(in1));
    // With in0 gone, in1 has no sibling to hand the selection to, so it climbs to the parent.
    EXPECT_EQ(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_CARET, 0), reinterpret_cast<LRESULT>(statistics));

    // Deleting an item that is not selected keeps the selection and tells no change.
    Notifications().clear();
    SendMessageA(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(devices));
    EXPECT_EQ(CodesFrom(1000), std::vector<UINT>{TVN_DELETEITEMA});
    // Only the statistics item remains once in0, in1 and devices are deleted, and devices is now a
    // stale handle, so deleting it again fails.
    EXPECT_EQ(SendMessageA(tree, TVM_GETCOUNT, 0, 0), 1);
    EXPECT_FALSE(SendMessageA(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(devices)));
}

TEST_F(ControlsTest, ListRowStateAndCheckChangesSendItemChanged)
{
    HWND list = GetDlgItem(dialog, 1006);
    LVITEMA state{};
    // Only bits named in stateMask are written. Both bits change in one message, which gives one
    // notification and not two.
    state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    state.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageA(list, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&state));
    ASSERT_EQ(CodesFrom(1006), std::vector<UINT>{LVN_ITEMCHANGED});
    EXPECT_EQ(Notifications()[0].newState & LVIS_SELECTED, static_cast<UINT>(LVIS_SELECTED));
    // The same state again changes nothing and tells nothing.
    SendMessageA(list, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&state));
    EXPECT_EQ(CodesFrom(1006).size(), 1u);

    // The user picks row 2 of a single-selection list: row 0 loses it, row 2 gains it.
    Notifications().clear();
    user.SelectListRow(dialog, 1006, 2);
    // Each pair holds the row and whether it was selected after the change, so the order between
    // rows can be compared as well.
    std::vector<std::pair<LPARAM, bool>> changes;
    for (auto& n : Notifications())
        if (n.code == LVN_ITEMCHANGED)
            changes.push_back({n.item, (n.newState & LVIS_SELECTED) != 0});
    // Row 0 reports two changes, both leaving it unselected, before row 2 reports that it is
    // selected.
    EXPECT_EQ(changes, (std::vector<std::pair<LPARAM, bool>>{{0, false}, {0, false}, {2, true}}));
    EXPECT_EQ(SendMessageA(list, LVM_GETNEXTITEM, -1, LVNI_SELECTED), 2);
    // The click comes last, so a handler of NM_CLICK already finds the new selection in place.
    EXPECT_EQ(CodesFrom(1006).back(), static_cast<UINT>(NM_CLICK));

    // Ticking a check box changes the row's state image.
    Notifications().clear();
    user.TickListRow(dialog, 1006, 1);
    ASSERT_EQ(CodesFrom(1006), std::vector<UINT>{LVN_ITEMCHANGED});
    // The check box is kept as a state image index in the item state: image 1 is the empty box and
    // image 2 the ticked one.
    EXPECT_EQ(Notifications()[0].oldState & LVIS_STATEIMAGEMASK, static_cast<UINT>(INDEXTOSTATEIMAGEMASK(1)));
    EXPECT_EQ(Notifications()[0].newState & LVIS_STATEIMAGEMASK, static_cast<UINT>(INDEXTOSTATEIMAGEMASK(2)));

    // Rows go without notifications; the row's data stays with it.
    Notifications().clear();
    SendMessageA(list, LVM_DELETEITEM, 0, 0);
    EXPECT_TRUE(CodesFrom(1006).empty());
    LVITEMA data{};
    data.mask = LVIF_PARAM;
    data.iItem = 1;
    ASSERT_TRUE(SendMessageA(list, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&data)));
    // After row 0 is deleted the former row 2 answers as row 1 and still carries its own value,
    // 102.
    EXPECT_EQ(data.lParam, 102);
    // Row -1 stands for a double click beside the rows: it drops the selection and is still
    // notified.
    user.DoubleClickListRow(dialog, 1006, -1);
    EXPECT_EQ(SendMessageA(list, LVM_GETSELECTEDCOUNT, 0, 0), 0);
    EXPECT_EQ(CodesFrom(1006).back(), static_cast<UINT>(NM_DBLCLK));
}

TEST_F(ControlsTest, TypingKeysAndButtonsAsTheUserGivesThem)
{
    user.Type(dialog, 1005, "0123456789");
    EXPECT_EQ(platform::gui::core::TextOf(GetDlgItem(dialog, 1005)), "01234567");  // its limit is 8
    EXPECT_EQ(CodesFrom(1005).size(), 8u);  // one per character kept; clearing an empty edit tells nothing
    user.Type(dialog, 1003, "x");
    EXPECT_EQ(platform::gui::core::TextOf(GetDlgItem(dialog, 1003)), "C:\\fw\\a.zld");  // read-only

    // Enter and Escape reach the dialog as clicks of IDOK and IDCANCEL, so they are checked in the
    // same way as a real button click.
    user.PressEnter(dialog);
    user.PressEscape(dialog);
    user.Click(dialog, 1004);
    EXPECT_EQ(CodesFrom(IDOK), std::vector<UINT>{BN_CLICKED});
    EXPECT_EQ(CodesFrom(IDCANCEL), std::vector<UINT>{BN_CLICKED});
    EXPECT_EQ(CodesFrom(1004), std::vector<UINT>{BN_CLICKED});
    // A disabled default button ignores Enter; a disabled button ignores clicks.
    EnableWindow(GetDlgItem(dialog, IDOK), FALSE);
    EnableWindow(GetDlgItem(dialog, 1004), FALSE);
    user.PressEnter(dialog);
    user.Click(dialog, 1004);
    EXPECT_EQ(CodesFrom(IDOK).size(), 1u);
    EXPECT_EQ(CodesFrom(1004).size(), 1u);

    user.CloseBySystemMenu(dialog);  // the dialog's close is its Cancel
    // The first of the two cancels is the Escape above, the second this close.
    EXPECT_EQ(CodesFrom(IDCANCEL).size(), 2u);
    EXPECT_EQ(GetLastActivePopup(owner), dialog);
    EXPECT_EQ(FindWindowA(nullptr, "Second Window"), second);
}

TEST_F(ControlsTest, ResourcesAreFoundOnlyThroughTheirModule)
{
    HINSTANCE instance = platform::gui::Resources::InstanceOf(&TestResources());
    // The buffer starts out non-empty, so the empty string below proves that the failed load wrote
    // a terminator.
    char text[8] = "x";
    EXPECT_EQ(LoadStringA(instance, 999, text, sizeof text), 0);
    EXPECT_STREQ(text, "");
    EXPECT_NE(LoadIconA(instance, MAKEINTRESOURCEA(128)), nullptr);
    // A handle that names no module finds nothing instead of being read as one.
    HINSTANCE bogus = reinterpret_cast<HINSTANCE>(&text);
    EXPECT_EQ(LoadIconA(bogus, MAKEINTRESOURCEA(128)), nullptr);
    EXPECT_EQ(DialogBoxParamA(bogus, MAKEINTRESOURCEA(kDialogId), nullptr, TestDialogProc, 0), -1);
    // DialogBoxParamA reports failure as -1; the error code is read straight after it, before
    // another call can replace it.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
}

TEST_F(ControlsTest, ProgressAndStatusBarKeepWhatTheProgramSets)
{
    HWND progress = GetDlgItem(dialog, 1008);
    PBRANGE range{};
    // With FALSE the message returns the upper limit of the range, here 1000.
    EXPECT_EQ(SendMessageA(progress, PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range)), 1000);
    // PBM_SETPOS returns the position it replaces, 400, and not the new one.
    EXPECT_EQ(SendMessageA(progress, PBM_SETPOS, 5000, 0), 400);
    EXPECT_EQ(SendMessageA(progress, PBM_GETPOS, 0, 0), 1000);  // held inside its range
    SendMessageA(progress, PBM_SETRANGE32, 0, 100000000);          // a 32-bit range
    SendMessageA(progress, PBM_SETPOS, 80000000, 0);
    EXPECT_EQ(SendMessageA(progress, PBM_GETPOS, 0, 0), 80000000);

    char text[64];
    SendDlgItemMessageA(dialog, 1010, SB_GETTEXTA, 1, reinterpret_cast<LPARAM>(text));
    EXPECT_STREQ(text, "1 Device(s) connected.");
    // Parts count from 0, so the text above is the second part's and index 2 is refused.
    EXPECT_FALSE(SendDlgItemMessageA(dialog, 1010, SB_SETTEXTA, 2, reinterpret_cast<LPARAM>("x")));
}

}  // namespace
