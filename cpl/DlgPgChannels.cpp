/*
 * One class serves both directions, working on the input or the output channel array of the shared
 * driver object. Refresh reloads that array and builds a row for each channel whose device can be
 * read; the row's item data is the channel's array index, which later selection and editing go by.
 * The display column is computed here from the other two columns and the prepend choice. A rename
 * or a prepend change goes to the driver first, and then the rows or previews are brought up to
 * date.
 */
#include "DlgPgChannels.h"

#include <algorithm>

#include "CplView.h"
#include "Drv.h"
#include "RecordBounds.h"
#include "SubDlgChannelNameEdit.h"
#include "resource.h"

namespace {

constexpr int kDeviceColumnWidth = 160;
constexpr int kChannelColumnWidth = 160;
constexpr int kDisplayColumnWidth = 180;

// These are subitem indexes. Dragging a header changes only the order in which columns are shown,
// so code that reads cells by these numbers keeps working.
enum Column { kDeviceColumn, kChannelColumn, kDisplayColumn };

}  // namespace

BEGIN_MESSAGE_MAP(CDlgPgChannels, CDialogPage)
ON_NOTIFY(LVN_ITEMCHANGED, IDC_CHANNEL_LIST, OnItemChanged)
ON_NOTIFY(NM_DBLCLK, IDC_CHANNEL_LIST, OnDoubleClick)
ON_BN_CLICKED(IDC_PREPEND_DEVICE_NAME, OnPrependClicked)
ON_BN_CLICKED(IDC_CHANNEL_EDIT, OnEdit)
END_MESSAGE_MAP()

CDlgPgChannels::CDlgPgChannels(int direction) : CDialogPage(IDD_PAGE_CHANNELS), m_direction(direction) {}

// Returns a reference, so that a reload through it refills the driver object's own array and not a
// copy.
CTypedPtrArray<CPtrArray, ZEL_USB_CHANNEL_PROPERTIES*>& CDlgPgChannels::Channels()
{
    CDrv& drv = TheDrv();
    return m_direction == 0 ? drv.m_inputChannels : drv.m_outputChannels;
}

void CDlgPgChannels::DoDataExchange(CDataExchange* dx)
{
    CDialogPage::DoDataExchange(dx);
    DDX_Control(dx, IDC_CHANNEL_LIST, m_list);
    DDX_Check(dx, IDC_PREPEND_DEVICE_NAME, m_prepend);
    DDX_Text(dx, IDC_HARDWARE_NAME, m_hardwareName);
}

BOOL CDlgPgChannels::OnInitDialog()
{
    // CDialogPage's version would call Refresh at once, before the columns exist and before the
    // prepend choice is read.
    CDialog::OnInitDialog();
    CString heading;
    heading.LoadString(IDS_DEVICE_NAME_COLUMN);
    m_list.InsertColumn(kDeviceColumn, heading, LVCFMT_LEFT, kDeviceColumnWidth);
    heading.LoadString(IDS_CHANNEL_NAME_COLUMN);
    m_list.InsertColumn(kChannelColumn, heading, LVCFMT_LEFT, kChannelColumnWidth);
    heading.LoadString(IDS_ASIO_DISPLAY_NAME_COLUMN);
    m_list.InsertColumn(kDisplayColumn, heading, LVCFMT_LEFT, kDisplayColumnWidth);
    m_list.SetExtendedStyle(m_list.GetExtendedStyle() | LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT | LVS_EX_HEADERDRAGDROP);
    GetDlgItem(IDC_CHANNEL_EDIT)->EnableWindow(FALSE);
    // The driver's choice is read here only: afterwards the box shows what the user chose last.
    CDrv& drv = TheDrv();
    if (drv.GetPrependDeviceName(&drv.m_prependDeviceName) == 0)
        m_prepend = drv.m_prependDeviceName != 0 ? 1 : 0;
    Refresh();
    UpdatePreviews();
    UpdateData(FALSE);
    return TRUE;
}

void CDlgPgChannels::Refresh()
{
    CDrv& drv = TheDrv();
    if (!m_list.m_hWnd) {  // not made yet: the cache alone
        drv.ReloadChannels(Channels(), m_direction);
        return;
    }
    // Read before the rows go, since deleting them loses the selection. It is restored by row
    // position, not by channel, and dropped if the list has become shorter.
    const int selected = m_list.GetNextItem(-1, LVNI_SELECTED);
    m_list.DeleteAllItems();
    // A channel that cannot be read is left out; the others are shown, as on every page.
    drv.ReloadChannels(Channels(), m_direction);
    {
        for (INT_PTR i = 0; i < Channels().GetSize(); ++i) {
            const ZEL_USB_CHANNEL_PROPERTIES* channel = Channels()[i];
            // The row names the channel's device as the driver calls it now.
            ZEL_USB_DEVICE_PROPERTIES device{};
            const uint32_t deviceId = channel->DeviceId;
            if (drv.GetDeviceProperties(&deviceId, &device) != 0)
                continue;
            // Skipped channels leave fewer rows than i, so the position is capped at the end of
            // the list: if channel 0 is skipped, channel 1 becomes row 0, with item data 1.
            const int at = static_cast<int>(std::min<INT_PTR>(i, m_list.GetItemCount()));
            const int row = m_list.InsertItem(at, cpl::NameText(device.Nickname));
            m_list.SetItemText(row, kChannelColumn, cpl::NameText(channel->Nickname));
            m_list.SetItemText(row, kDisplayColumn, "");
            m_list.SetItemData(row, static_cast<DWORD_PTR>(i));
        }
    }
    UpdatePreviews();
    if (selected >= 0 && selected < m_list.GetItemCount())
        m_list.SetItemState(selected, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    UpdateHardwareName();
}

void CDlgPgChannels::UpdatePreviews()
{
    // The cut applies to the joined name. With the prefix on, a device nickname of 20 characters
    // and the separator take 23 of the 32, which leaves 9 for the channel.
    for (int row = 0; row < m_list.GetItemCount(); ++row) {
        CString name;
        if (m_prepend == 1)
            name = m_list.GetItemText(row, kDeviceColumn) + " - ";
        name += m_list.GetItemText(row, kChannelColumn);
        m_list.SetItemText(row, kDisplayColumn, name.Left(kDisplayNameLength));
    }
}

void CDlgPgChannels::UpdateHardwareName()
{
    const int row = m_list.GetNextItem(-1, LVNI_SELECTED);
    // No selection gives -1. The upper bound is tested as well because the array can be reloaded
    // independently of the row that holds the index.
    const auto index = row >= 0 ? static_cast<INT_PTR>(m_list.GetItemData(row)) : -1;
    const bool selected = index >= 0 && index < Channels().GetSize();
    m_hardwareName.Empty();
    if (selected)
        m_hardwareName.Format(" %s", static_cast<const char*>(cpl::NameText(Channels()[index]->HardwareName)));
    for (int id : {IDC_CHANNEL_EDIT, IDC_HARDWARE_NAME_LABEL, IDC_HARDWARE_NAME})
        GetDlgItem(id)->EnableWindow(selected);
    UpdateData(FALSE);
}

void CDlgPgChannels::OnItemChanged(NMHDR*, LRESULT* result)
{
    *result = 0;
    UpdateHardwareName();
}

void CDlgPgChannels::OnDoubleClick(NMHDR*, LRESULT* result)
{
    *result = 0;
    OnEdit();
}

void CDlgPgChannels::OnPrependClicked()
{
    // Takes the new state of the check box into m_prepend first; a later UpdateData(FALSE) would
    // otherwise put the old state back into the box.
    UpdateData(TRUE);
    CDrv& drv = TheDrv();
    drv.m_prependDeviceName = static_cast<uint32_t>(m_prepend);
    drv.SetPrependDeviceName(&drv.m_prependDeviceName);  // a refusal keeps the user's choice shown
    // The view passes the choice on to both pages, this one included. Under any other parent the
    // page updates only itself.
    if (auto* view = dynamic_cast<CZEL_USB_CPLView*>(GetParent()))
        view->ShowPrependOnChannelPages(m_prepend);
    else
        ShowPrependDeviceName(m_prepend);
}

void CDlgPgChannels::ShowPrependDeviceName(int prepend)
{
    m_prepend = prepend;
    UpdatePreviews();
    UpdateData(FALSE);
}

void CDlgPgChannels::OnEdit()
{
    const int row = m_list.GetNextItem(-1, LVNI_SELECTED);
    if (row >= 0)
        EditChannel(static_cast<INT_PTR>(m_list.GetItemData(row)));
}

void CDlgPgChannels::EditChannel(INT_PTR index)
{
    if (index < 0 || index >= Channels().GetSize())
        return;
    // The dialog edits a copy, so cancelling leaves the cached record as it was, and a refresh
    // that arrives while the dialog is open does not touch the record being edited.
    ZEL_USB_CHANNEL_PROPERTIES edited = *Channels()[index];
    CSubDlgChannelNameEdit dialog(&edited, this);
    if (dialog.DoModal() != IDOK)
        return;
    TheDrv().SetChannelProperties(&edited);  // what the driver kept shows in the refresh
    Refresh();
}
