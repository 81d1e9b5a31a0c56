/*
 * The rows mirror the driver object's device array, and each carries its array index as item data.
 * Moving a row changes only the list; OnApply turns row positions into ranks and saves them. Until
 * then a Refresh discards the moves, because it rebuilds the rows from the reloaded array.
 * Renaming goes to the driver directly, without waiting for Apply. After either change the channel
 * pages are refreshed too, since their rows show device names.
 */
#include "DlgPgDevices.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "CplView.h"
#include "Drv.h"
#include "RecordBounds.h"
#include "SubDlgDeviceNameEdit.h"
#include "afxext.h"
#include "resource.h"

namespace {

constexpr int kNameColumnWidth = 235;
constexpr int kSerialColumnWidth = 220;

// Pane 1 of the main frame's status bar.
void SetDeviceCountPane(INT_PTR count)
{
    // The pane is left alone when the main window is not a frame or has no status bar yet.
    auto* frame = dynamic_cast<CFrameWnd*>(AfxGetMainWnd());
    if (!frame || !frame->m_statusBar)
        return;
    CString text;
    // INT_PTR is 64 bits wide in a 64-bit build while %i reads an int, hence the cast.
    text.Format("%i ", static_cast<int>(count));
    CString connected;
    connected.LoadString(IDS_DEVICES_CONNECTED);
    text += connected;
    frame->m_statusBar->SetPaneText(1, text);
}

}  // namespace

BEGIN_MESSAGE_MAP(CDlgPgDevices, CDialogPage)
ON_NOTIFY(LVN_ITEMCHANGED, IDC_DEVICE_LIST, OnItemChanged)
ON_NOTIFY(NM_DBLCLK, IDC_DEVICE_LIST, OnDoubleClick)
ON_BN_CLICKED(IDC_DEVICE_UP, OnUp)
ON_BN_CLICKED(IDC_DEVICE_DOWN, OnDown)
ON_BN_CLICKED(IDC_DEVICE_APPLY, OnApply)
ON_BN_CLICKED(IDC_DEVICE_EDIT, OnEdit)
END_MESSAGE_MAP()

CDlgPgDevices::CDlgPgDevices() : CDialogPage(IDD_PAGE_DEVICES) {}

void CDlgPgDevices::DoDataExchange(CDataExchange* dx)
{
    CDialogPage::DoDataExchange(dx);
    DDX_Control(dx, IDC_DEVICE_LIST, m_list);
    DDX_Control(dx, IDC_DEVICE_EDIT, m_edit);
    DDX_Control(dx, IDC_DEVICE_UP, m_up);
    DDX_Control(dx, IDC_DEVICE_DOWN, m_down);
    DDX_Control(dx, IDC_DEVICE_APPLY, m_apply);
    DDX_Control(dx, IDC_DEVICE_HINT, m_hint);
}

BOOL CDlgPgDevices::OnInitDialog()
{
    // The columns must stand before Refresh adds rows, so CDialogPage's version, which refreshes
    // at once, is passed over.
    CDialog::OnInitDialog();
    CString heading;
    heading.LoadString(IDS_DEVICE_NAME_COLUMN);
    m_list.InsertColumn(0, heading, LVCFMT_LEFT, kNameColumnWidth);
    heading.LoadString(IDS_SERIAL_NUMBER_COLUMN);
    m_list.InsertColumn(1, heading, LVCFMT_LEFT, kSerialColumnWidth);
    m_list.SetExtendedStyle(m_list.GetExtendedStyle() | LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT | LVS_EX_HEADERDRAGDROP);
    CString hint;
    hint.LoadString(IDS_DEVICE_RANKING_HINT);
    m_hint.SetWindowText(hint);
    m_apply.EnableWindow(FALSE);
    Refresh();
    UpdateData(FALSE);
    return TRUE;
}

void CDlgPgDevices::Refresh()
{
    CDrv& drv = TheDrv();
    if (!m_list.m_hWnd) {  // not made yet: the cache alone
        drv.ReloadDevices();
        SetDeviceCountPane(drv.m_devices.GetSize());
        return;
    }
    // Remembered by row position: after a ranking or a removal the same position may show another
    // device.
    const int selected = m_list.GetNextItem(-1, LVNI_SELECTED);
    m_list.DeleteAllItems();
    // A device whose record could not be read is left out of the cache; the others show.
    drv.ReloadDevices();
    for (INT_PTR i = 0; i < drv.m_devices.GetSize(); ++i) {
        const ZEL_USB_DEVICE_PROPERTIES* device = drv.m_devices[i];
        const int row = m_list.InsertItem(static_cast<int>(i), cpl::NameText(device->Nickname));
        m_list.SetItemText(row, 1, cpl::NameText(device->SerialNumber));
        // Index and row agree only until the first move. From then on the item data alone tells
        // which device a row stands for.
        m_list.SetItemData(row, static_cast<DWORD_PTR>(i));
    }
    if (selected >= 0 && selected < m_list.GetItemCount())
        m_list.SetItemState(selected, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    UpdateButtons();
    SetDeviceCountPane(drv.m_devices.GetSize());
}

void CDlgPgDevices::UpdateButtons()
{
    const int selected = m_list.GetNextItem(-1, LVNI_SELECTED);
    const int rows = m_list.GetItemCount();
    // Ranking needs a selection and at least two rows. With three rows the first can only go down,
    // the last only up and the middle one both ways; a single row can only be edited.
    const bool ranking = selected >= 0 && rows >= 2;
    m_edit.EnableWindow(selected >= 0);
    m_up.EnableWindow(ranking && selected > 0);
    m_down.EnableWindow(ranking && selected < rows - 1);
    m_hint.ShowWindow(ranking ? SW_SHOW : SW_HIDE);
}

void CDlgPgDevices::OnItemChanged(NMHDR*, LRESULT* result)
{
    *result = 0;
    UpdateButtons();
}

void CDlgPgDevices::OnDoubleClick(NMHDR*, LRESULT* result)
{
    *result = 0;
    OnEdit();
}

void CDlgPgDevices::OnUp() { Move(-1); }

void CDlgPgDevices::OnDown() { Move(+1); }

void CDlgPgDevices::Move(int step)
{
    const int row = m_list.GetNextItem(-1, LVNI_SELECTED);
    if (row < 0)
        return;
    // Counted before the row is deleted. With three rows, moving row 1 down gives position 2; two
    // rows remain after the deletion, so inserting at 2 appends.
    const int last = m_list.GetItemCount() - 1;
    const int to = std::clamp(row + step, 0, last);
    const CString name = m_list.GetItemText(row, 0);
    const CString serial = m_list.GetItemText(row, 1);
    // The index travels with the row. Without it OnApply would give the rank to the wrong device.
    const DWORD_PTR index = m_list.GetItemData(row);
    m_list.DeleteItem(row);
    const int at = m_list.InsertItem(to, name);
    m_list.SetItemText(at, 1, serial);
    m_list.SetItemData(at, index);
    m_list.SetItemState(at, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    m_apply.EnableWindow(TRUE);
}

void CDlgPgDevices::OnApply()
{
    CDrv& drv = TheDrv();
    for (int row = 0; row < m_list.GetItemCount(); ++row) {
        // If the second of three devices was moved up, the rows hold indexes 1, 0, 2: device 1
        // gets rank 0, device 0 rank 1 and device 2 keeps rank 2. The Streams page reloads the
        // same array, so an index past its end is skipped.
        const DWORD_PTR index = m_list.GetItemData(row);
        if (index < static_cast<DWORD_PTR>(drv.m_devices.GetSize()))
            drv.m_devices[static_cast<INT_PTR>(index)]->Rank = static_cast<uint32_t>(row);
    }
    drv.SaveDevices();  // what the driver kept shows in the refresh
    // Comes after the save, because it reloads the array the new ranks were just written to.
    Refresh();
    RefreshChannelPages();
    m_apply.EnableWindow(FALSE);
}

void CDlgPgDevices::OnEdit()
{
    const int row = m_list.GetNextItem(-1, LVNI_SELECTED);
    if (row >= 0)
        EditDevice(static_cast<INT_PTR>(m_list.GetItemData(row)));
}

void CDlgPgDevices::EditDevice(INT_PTR index)
{
    CDrv& drv = TheDrv();
    if (index < 0 || index >= drv.m_devices.GetSize())
        return;
    // A copy, because messages still run while the dialog is open and a refresh may reload the
    // array. After the dialog neither the index nor the cached record is used again.
    ZEL_USB_DEVICE_PROPERTIES edited = *drv.m_devices[index];
    CSubDlgDeviceNameEdit dialog(&edited, this);
    if (dialog.DoModal() != IDOK)
        return;
    // The driver stores the rank with the name: send the rank it holds now, so that a ranking
    // made elsewhere since the last refresh (another panel, a host) is not undone by this one.
    ZEL_USB_DEVICE_PROPERTIES current{};
    const uint32_t id = edited.DeviceId;
    // When it cannot be read, the name goes with the rank this page holds rather than not at all.
    if (drv.GetDeviceProperties(&id, &current) == 0)
        std::memcpy(current.Nickname, edited.Nickname, sizeof(current.Nickname));
    else
        current = edited;
    drv.SetDeviceProperties(&current);  // what the driver kept shows in the refresh
    Refresh();
    RefreshChannelPages();
}

void CDlgPgDevices::RefreshChannelPages()
{
    // Under a parent other than the view there are no channel pages to reach, and the call does
    // nothing.
    if (auto* view = dynamic_cast<CZEL_USB_CPLView*>(GetParent()))
        view->RefreshChannelPages();
}
