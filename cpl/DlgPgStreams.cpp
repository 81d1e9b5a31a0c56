/*
 * Shows one row per device with the state of its four plugs, and a longer text for the selected
 * row. The plug table drives the column headings, the cells and the details alike, so the three
 * stay in step. Device records come from the driver object's shared array, but stream status is
 * not kept: both Refresh and ShowDetails ask the driver for it. Showing the page triggers Refresh,
 * and a change in the list triggers ShowDetails.
 */
#include "DlgPgStreams.h"

#include <algorithm>
#include <iterator>

#include "Drv.h"
#include "RecordBounds.h"
#include "resource.h"

namespace {

constexpr int kDeviceColumnWidth = 140;
constexpr int kPlugColumnWidth = 90;

// The four plug blocks of the stream status in record order, with their column and their name in
// the details.
struct PlugBlock {
    // A pointer to member, so that one loop can reach each of the four blocks as status.*block.
    ZEL_USB_PLUG_STATUS ZEL_USB_DEVICE_STREAM_STATUS::*block;
    UINT columnId;
    UINT nameId;
};
// The position here fixes the column: entry p fills column p + 1, column 0 being the device name.
// A further entry would get its own column and its own part of the details.
constexpr PlugBlock kPlugs[] = {
    {&ZEL_USB_DEVICE_STREAM_STATUS::AudioOutPlug, IDS_AUDIO_OUT_PLUG_COLUMN, IDS_AUDIO_OUT_PLUG},
    {&ZEL_USB_DEVICE_STREAM_STATUS::AudioInPlug, IDS_AUDIO_IN_PLUG_COLUMN, IDS_AUDIO_IN_PLUG},
    {&ZEL_USB_DEVICE_STREAM_STATUS::SynchOutPlug, IDS_SYNCH_OUT_PLUG_COLUMN, IDS_SYNCH_OUT_PLUG},
    {&ZEL_USB_DEVICE_STREAM_STATUS::SynchInPlug, IDS_SYNCH_IN_PLUG_COLUMN, IDS_SYNCH_IN_PLUG},
};

// The connection errors a plug reports, with their texts; any other code has none.
struct ErrorText {
    uint32_t code;
    UINT textId;
};
constexpr ErrorText kErrorTexts[] = {
    {ZEL_USB_STATUS_FCP_REQUEST_REJECTED, IDS_FCP_REQUEST_REJECTED},
    {ZEL_USB_STATUS_CHANNEL_ALLOCATION_FAILED, IDS_CHANNEL_ALLOCATION_FAILED},
    {ZEL_USB_STATUS_BANDWIDTH_ALLOCATION_FAILED, IDS_BANDWIDTH_ALLOCATION_FAILED},
    {ZEL_USB_STATUS_ISO_RESOURCE_ALLOCATION_FAILED, IDS_ISO_RESOURCE_ALLOCATION_FAILED},
    {ZEL_USB_STATUS_START_STREAMING_FAILED, IDS_START_STREAMING_FAILED},
    {ZEL_USB_STATUS_CHANNEL_NUMBER_CHANGED, IDS_CHANNEL_NUMBER_CHANGED},
    {ZEL_USB_STATUS_PLUG_RATE_NOT_SUPPORTED, IDS_PLUG_RATE_NOT_SUPPORTED},
};

// The rates a plug can name; any other reads "unknown  ".
constexpr uint32_t kNamedRates[] = {32000, 44100, 48000, 88200, 96000, 176400, 192000};

CString Loaded(UINT id)
{
    // If the string cannot be loaded, the result is empty and the surrounding text is built
    // without it.
    CString text;
    text.LoadString(id);
    return text;
}

CString RateName(uint32_t rate)
{
    for (uint32_t named : kNamedRates)
        if (rate == named) {
            CString text;
            text.Format("%u", rate);
            return text;
        }
    return "unknown  ";
}

CString RatesText(const ZEL_USB_PLUG_STATUS& plug)
{
    CString text = Loaded(IDS_SUPPORTED_RATES);
    // The count comes from the driver's record, so it is capped at the array's capacity before it
    // is used as a loop bound.
    const uint32_t count = std::min(plug.NumberOfSampleRates, ZEL_USB_MAX_SAMPLE_RATES);
    for (uint32_t i = 0; i < count; ++i) {
        // The current rate stands in brackets: 44100, 48000 and 96000 with 48000 current read
        // "44100  [48000]  96000  ".
        const bool current = plug.SampleRates[i] == plug.CurrentSampleRate;
        text += current ? "[" : "";
        text += RateName(plug.SampleRates[i]);
        text += current ? "]" : "";
        text += "  ";
    }
    return text;
}

CString ErrorCodeText(uint32_t code)
{
    // Stays empty for a code outside the table; the line then ends after the colon and the
    // hexadecimal code is all that identifies the error.
    CString meaning;
    for (const ErrorText& e : kErrorTexts)
        if (e.code == code)
            meaning = Loaded(e.textId);
    CString text;
    // Format takes variable arguments, so the strings are passed as plain character pointers. The
    // temporary from Loaded lives until the statement ends, long enough for the call.
    text.Format("%s 0x%08X: %s", static_cast<const char*>(Loaded(IDS_ERROR_CODE)), code,
                static_cast<const char*>(meaning));
    return text;
}

}  // namespace

BEGIN_MESSAGE_MAP(CDlgPgStreams, CDialogPage)
ON_WM_SHOWWINDOW()
ON_NOTIFY(LVN_ITEMCHANGED, IDC_STREAM_LIST, OnItemChanged)
END_MESSAGE_MAP()

CDlgPgStreams::CDlgPgStreams() : CDialogPage(IDD_PAGE_STREAMS) {}

void CDlgPgStreams::DoDataExchange(CDataExchange* dx)
{
    CDialogPage::DoDataExchange(dx);
    DDX_Control(dx, IDC_STREAM_LIST, m_list);
    DDX_Text(dx, IDC_STREAM_DETAILS, m_details);
}

BOOL CDlgPgStreams::OnInitDialog()
{
    // Only the columns are made here. The rows come with OnShowWindow, so the driver is not asked
    // for stream status until the page is displayed.
    CDialog::OnInitDialog();
    m_list.InsertColumn(0, Loaded(IDS_DEVICE_NAME_COLUMN), LVCFMT_LEFT, kDeviceColumnWidth);
    for (int i = 0; i < static_cast<int>(std::size(kPlugs)); ++i)
        m_list.InsertColumn(i + 1, Loaded(kPlugs[i].columnId), LVCFMT_LEFT, kPlugColumnWidth);
    m_list.SetExtendedStyle(m_list.GetExtendedStyle() | LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT | LVS_EX_HEADERDRAGDROP);
    return TRUE;
}

CString CDlgPgStreams::StateText(const ZEL_USB_PLUG_STATUS& plug)
{
    // For stream 3 the connected text is followed by " (3)". A plug that is neither connected nor
    // failed leaves its cell blank.
    CString text;
    if (plug.State == ZEL_USB_PLUG_STATE_CONNECTED) {
        text.Format(" (%u)", static_cast<uint32_t>(plug.IsoStreamNumber));
        text = Loaded(IDS_CONNECTED) + text;
    } else if (plug.State == ZEL_USB_PLUG_STATE_CONNECT_FAILED) {
        text = Loaded(IDS_CONNECT_FAILED);
    }
    return text;
}

CString CDlgPgStreams::DetailText(const ZEL_USB_PLUG_STATUS& plug, const CString& name)
{
    CString text;
    // A connected plug takes three lines: name and state, stream number, rates. A failed one takes
    // a single line with its error, and in any other state the text is empty.
    if (plug.State == ZEL_USB_PLUG_STATE_CONNECTED) {
        CString number;
        number.Format("%d", static_cast<int>(plug.IsoStreamNumber));
        text = name + ": " + Loaded(IDS_SUCCESSFULLY_CONNECTED) + "\n   " + Loaded(IDS_ISO_STREAM_NUMBER) + ": " + number +
               "\n   " + RatesText(plug);
    } else if (plug.State == ZEL_USB_PLUG_STATE_CONNECT_FAILED) {
        text = name + ": " + Loaded(IDS_CONNECT_FAILED) + " (" + ErrorCodeText(plug.ErrorCode) + ")";
    }
    return text;
}

void CDlgPgStreams::Refresh()
{
    CDrv& drv = TheDrv();
    if (!m_list.m_hWnd) {  // not made yet: the cache alone
        drv.ReloadDevices();
        return;
    }
    // The rows are rebuilt without restoring a selection, so details of the row selected before
    // must not stay on screen.
    m_details.Empty();
    m_list.DeleteAllItems();
    // A device that cannot be read is left out; the others are shown, as on every page.
    drv.ReloadDevices();
    {
        for (INT_PTR i = 0; i < drv.m_devices.GetSize(); ++i) {
            const ZEL_USB_DEVICE_PROPERTIES* device = drv.m_devices[i];
            const int row = m_list.InsertItem(static_cast<int>(i), cpl::NameText(device->Nickname));
            m_list.SetItemData(row, static_cast<DWORD_PTR>(i));
            // Declared inside the loop and zeroed, so nothing from the previous device can show in
            // this row.
            ZEL_USB_DEVICE_STREAM_STATUS status{};
            const uint32_t id = device->DeviceId;
            if (drv.GetDeviceStreamStatus(&id, &status) != 0)
                continue;  // the row keeps only the name
            for (int p = 0; p < static_cast<int>(std::size(kPlugs)); ++p)
                m_list.SetItemText(row, p + 1, StateText(status.*kPlugs[p].block));
        }
    }
    UpdateData(FALSE);
}

void CDlgPgStreams::ShowDetails()
{
    CDrv& drv = TheDrv();
    m_details.Empty();
    const int row = m_list.GetNextItem(-1, LVNI_SELECTED);
    // The index is checked against the present size because the Devices page reloads the same
    // array.
    const auto index = row >= 0 ? static_cast<INT_PTR>(m_list.GetItemData(row)) : -1;
    ZEL_USB_DEVICE_STREAM_STATUS status{};
    if (index >= 0 && index < drv.m_devices.GetSize()) {
        const uint32_t id = drv.m_devices[index]->DeviceId;
        // Asked anew on each change of selection, so the details can be more recent than the cells
        // of the row. If the call fails, they stay empty.
        if (drv.GetDeviceStreamStatus(&id, &status) == 0) {
            for (size_t p = 0; p < std::size(kPlugs); ++p) {
                // The line break is added even when a plug's text is empty, so an idle plug leaves
                // a blank line between its neighbours.
                if (p > 0)
                    m_details += "\n";
                m_details += DetailText(status.*kPlugs[p].block, Loaded(kPlugs[p].nameId));
            }
        }
    }
    UpdateData(FALSE);
}

void CDlgPgStreams::OnItemChanged(NMHDR*, LRESULT* result)
{
    *result = 0;
    // Deselecting a row leads here as well; with nothing selected ShowDetails just clears the
    // text.
    ShowDetails();
}

void CDlgPgStreams::OnShowWindow(BOOL show, UINT)
{
    // Hiding needs no work, as this page runs no timer. Each time it is shown, the states are read
    // again.
    if (show)
        Refresh();
}
