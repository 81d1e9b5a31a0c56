/*
 * Shows the driver's trace mask as 32 checkable rows and sends changes back. ReadMask carries the
 * mask from the driver to the list, and OnItemChanged folds a row's check state into m_shownMask
 * and sends the whole mask. m_updating keeps the two directions apart: while ReadMask inserts
 * rows, their change notifications are ignored.
 */
#include "FormTraceMask.h"

#include <cstdio>

#include "ZelUsbDriver.h"

namespace {

// What each trace bit of the driver switches on; bits without a text are unused.
constexpr const char* kBitTexts[CFormTraceMask::kTraceBits] = {
    "Fatal Errors, assertions",
    "Warnings, Driver Entry/Unload",
    "Infos",
    "PnP, power mgmt at device scope",
    "PnP, power mgmt at global scope",
    "",
    "",
    "IOCTL dispatching, static and device objects",
    "WDM/KS and ASIO interface: settings + channel enable/disable",
    "Channel/Channel Bundle configuration/control, AVS filters",
    "Get/Set volume at AVS interface",
    "ISO resources: streams, channels, buffers, Start/Stop streams",
    "ISO stream objects, callbacks",
    "IEC Depacketizer, packet parsing errors",
    "ISO frame processing",
    "ASIO worker thread has missed events",
    "",
    "Device DB: information on discovery",
    "",
    "",
    "",
    "",
    "Synch master and sample rate selection",
    "",
    "Direct Call IF",
    "",
    "",
    "ISO descriptor completion callbacks",
    "Incoming MIDI bytes",
    "Outgoing MIDI bytes",
    "ASIO buffer pointers",
    "",
};

}  // namespace

const char* CFormTraceMask::BitText(unsigned bit) { return bit < kTraceBits ? kBitTexts[bit] : ""; }

bool CFormTraceMask::DriverUsable() { return g_pZelUsbDriver && g_pZelUsbDriver->IsOpen(); }

void CFormTraceMask::OnInitDialog()
{
    m_list = GetDlgItem(IDC_TRACE_LIST);
    m_button = GetDlgItem(IDC_SET_DEFAULT);
    m_updating = false;
    // Makes the ReadMask below fill the new list even when the driver's mask equals the initial
    // m_shownMask.
    m_listBuilt = false;
    m_shownMask = 0xFFFFFFFF;
    m_list.SetExtendedListViewStyle(LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
    // Removes the single-selection style, so several rows can be selected together.
    m_list.ModifyStyle(LVS_SINGLESEL, 0);
    m_list.InsertColumn(0, "Bit", LVCFMT_RIGHT);
    m_list.InsertColumn(1, "Trace Bit Description");
    ReadMask();
    OnSize();
}

void CFormTraceMask::OnSize()
{
    // Covers a size change that arrives before OnInitDialog has attached the list.
    if (!m_list.IsWindow())
        return;
    RECT client;
    m_list.GetClientRect(&client);
    m_list.SetColumnWidth(0, kBitColumnWidth);
    m_list.SetColumnWidth(1, client.right - kBitColumnWidth);
}

void CFormTraceMask::Refresh()
{
    if (DriverUsable())
        ReadMask();
}

void CFormTraceMask::ReadMask()
{
    uint32_t mask = 0;
    // On a failed read the rows and m_shownMask stay as they were.
    if (!g_pZelUsbDriver || g_pZelUsbDriver->GetTraceMask(&mask) != 0)
        return;
    // An unchanged mask keeps the rows as they are, and with them the user's selection.
    if (m_listBuilt && mask == m_shownMask)
        return;
    m_shownMask = mask;
    m_list.DeleteAllItems();
    m_updating = true;
    for (unsigned bit = 0; bit < kTraceBits; ++bit) {
        char number[8];
        std::snprintf(number, sizeof number, "%2u", bit);
        const int row = m_list.InsertItem(static_cast<int>(bit), number);
        m_list.SetItemText(row, 1, kBitTexts[bit]);
        // The item data is the bit's own mask, 0x10 for row 4, so OnItemChanged can apply it
        // directly.
        m_list.SetItemData(row, DWORD_PTR{1} << bit);
        // Setting the check raises LVN_ITEMCHANGED, which would write a half-built state to the
        // driver if m_updating were not set.
        m_list.SetCheckState(row, (mask >> bit) & 1);
    }
    m_listBuilt = true;
    m_updating = false;
}

LRESULT CFormTraceMask::OnItemChanged(int, LPNMHDR header, BOOL&)
{
    if (!g_pZelUsbDriver || m_updating || !g_pZelUsbDriver->IsOpen())
        return 0;
    const auto* change = reinterpret_cast<const NMLISTVIEW*>(header);
    // A list view reports index -1 when a change applies to all items; there is no single row to
    // read then.
    if (change->iItem < 0 || change->iItem >= m_list.GetItemCount())
        return 0;
    const auto bit = static_cast<uint32_t>(m_list.GetItemData(change->iItem));
    // With 0x5 shown, ticking row 4 gives 0x15, and unticking row 0 after that gives 0x14. A mere
    // selection change leaves the mask as it is.
    if (m_list.GetCheckState(change->iItem))
        m_shownMask |= bit;
    else
        m_shownMask &= ~bit;
    g_pZelUsbDriver->SetTraceMask(m_shownMask);
    return 0;
}

LRESULT CFormTraceMask::OnSetDefault(WORD code, WORD, HWND, BOOL& handled)
{
    // Other button notifications are passed on unhandled.
    if (code != BN_CLICKED) {
        handled = FALSE;
        return 0;
    }
    if (g_pZelUsbDriver)
        g_pZelUsbDriver->SetDefaultTraceMask(m_shownMask);
    return 0;
}
