/*
 * Two combo boxes are tied to the driver's stream depth and ASIO buffer size, each item carrying
 * its number as item data. A selection is checked against the other value as the driver holds it,
 * written if it passes, followed by a restart of the devices. Both handlers end in Refresh, which
 * reads the driver again, so a refused choice falls back to the value in force. A timer that runs
 * while the page is shown keeps the drop-out count current.
 */
#include "DlgPgASIOSettings.h"

#include "Drv.h"
#include "resource.h"

namespace {

struct DepthPreset {
    uint32_t milliseconds;
    const char* label;
};
constexpr DepthPreset kDepthPresets[] = {
    {1, "    Minimum latency"}, {2, "    Low latency"}, {4, "    Standard"},
    {8, "    Relaxed"},         {12, "    Reliable"},   {16, "    Safe"},
};

// Doubling from the smallest to the largest gives nine standard sizes: 64, 128, 256 and so on up
// to 16384.
constexpr uint32_t kSmallestAsioSize = 64;
constexpr uint32_t kLargestAsioSize = 16384;

// The ASIO buffer must hold the stream buffer's samples and a tenth more.
constexpr uint32_t kMarginNumerator = 11;
constexpr uint32_t kMarginDenominator = 10;

// The numbers stand right-aligned in the list.
CString SizeLabel(uint32_t samples)
{
    // Each digit missing from four is made up by two spaces: 64 gets four of them, 256 gets two
    // and 1024 none. A five-digit size simply runs one digit wider.
    CString label;
    if (samples < 100)
        label.Format(" %6u samples", samples);
    else if (samples < 1000)
        label.Format(" %5u samples", samples);
    else
        label.Format(" %4u samples", samples);
    return label;
}

// The first item whose data is `value` (-1: none).
int FindData(const CComboBox& list, uint32_t value)
{
    for (int i = 0; i < list.GetCount(); ++i)
        if (list.GetItemData(i) == value)
            return i;
    return -1;
}

}  // namespace

BEGIN_MESSAGE_MAP(CDlgPgASIOSettings, CDialogPage)
ON_WM_SHOWWINDOW()
ON_WM_TIMER()
ON_CBN_SELCHANGE(IDC_STREAM_DEPTH_LIST, OnDepthSelected)
ON_CBN_SELCHANGE(IDC_ASIO_SIZE_LIST, OnSizeSelected)
END_MESSAGE_MAP()

CDlgPgASIOSettings::CDlgPgASIOSettings() : CDialogPage(IDD_PAGE_SETTINGS) {}

void CDlgPgASIOSettings::DoDataExchange(CDataExchange* dx)
{
    CDialogPage::DoDataExchange(dx);
    DDX_Control(dx, IDC_STREAM_DEPTH_LIST, m_depths);
    DDX_Control(dx, IDC_ASIO_SIZE_LIST, m_sizes);
    DDX_Text(dx, IDC_DROP_OUT_COUNT, m_dropOutText);
}

BOOL CDlgPgASIOSettings::OnInitDialog()
{
    // This calls CDialog and not CDialogPage, whose version would call Refresh while the lists are
    // still empty and nothing could be selected.
    CDialog::OnInitDialog();
    FillDepths();
    FillSizes();
    Refresh();
    return TRUE;
}

void CDlgPgASIOSettings::FillDepths()
{
    for (const DepthPreset& preset : kDepthPresets) {
        const int at = m_depths.AddString(preset.label);
        m_depths.SetItemData(at, preset.milliseconds);
    }
}

void CDlgPgASIOSettings::FillSizes()
{
    // The set hands the sizes out in ascending order and drops duplicates: a driver size of 300
    // lands between 256 and 512, while 256 adds nothing.
    m_asioSizes.clear();
    m_sizes.ResetContent();
    for (uint32_t size = kSmallestAsioSize; size <= kLargestAsioSize; size *= 2)
        m_asioSizes.insert(size);
    // The driver's size may be one a host chose outside the powers of two.
    uint32_t current = 0;
    if (TheDrv().GetAsioBufferSamples(&current) == 0)
        m_asioSizes.insert(current);
    for (uint32_t size : m_asioSizes) {
        const int at = m_sizes.AddString(SizeLabel(size));
        m_sizes.SetItemData(at, size);
    }
}

void CDlgPgASIOSettings::Refresh()
{
    CDrv& drv = TheDrv();
    // The view can ask for a refresh before the page has its window, and the lists must not be
    // touched then. A value without an item, such as a depth of 3, leaves the selection as it was.
    const bool made = m_depths.m_hWnd != nullptr;
    uint32_t depth = 0;
    if (drv.GetIsoBufferDepth(&depth) == 0 && made) {
        if (const int at = FindData(m_depths, depth); at >= 0)
            m_depths.SetCurSel(at);
    }
    uint32_t size = 0;
    if (drv.GetAsioBufferSamples(&size) != 0 || !made)
        return;
    if (const int at = FindData(m_sizes, size); at >= 0)
        m_sizes.SetCurSel(at);
}

void CDlgPgASIOSettings::OnShowWindow(BOOL show, UINT status)
{
    // A frame hidden in the tray hides the page with it; the count goes on while it is the page in front.
    if (status != 0)
        return;
    // Testing m_timer keeps a repeated show from setting the timer again. If SetTimer fails,
    // m_timer stays 0 and the next show tries once more.
    if (show) {
        if (!m_timer)
            m_timer = SetTimer(kDropOutTimerId, kDropOutTimerMs, nullptr);
    } else if (m_timer) {
        KillTimer(m_timer);
        m_timer = 0;
    }
    Refresh();
}

void CDlgPgASIOSettings::OnTimer(UINT_PTR id)
{
    if (id != kDropOutTimerId)
        return;
    ZEL_USB_ASIO_STATISTICS statistics{};
    if (TheDrv().GetAsioStatistics(&statistics) == 0)
        m_dropOutText.Format("%u", statistics.MissedBufferSwitches);
    else
        m_dropOutText = "";
    UpdateData(FALSE);
}

bool CDlgPgASIOSettings::BufferSizeCheck(uint32_t samples, uint32_t depthMs)
{
    CDrv& drv = TheDrv();
    if (drv.GetSampleRates(&drv.m_sampleRates) != 0)
        return false;
    const uint32_t rate = drv.m_sampleRates.CurrentSampleRate;
    // Integer arithmetic, rounded down at each division: 48000 Hz and 4 ms give 192 samples, then
    // 211 with the margin, so 256 passes and 128 is refused.
    const uint32_t need = (rate * depthMs / 1000) * kMarginNumerator / kMarginDenominator;
    if (samples >= need)
        return true;
    CString text;
    text.Format("At %u Hz sampling rate the selected ASIO buffer size is too small for the current USB streaming "
                "mode. To avoid audio distortions, you should select a larger ASIO buffer size, larger than %u samples.",
                rate, need);
    MessageBox(text, "ASIO Buffer Size Too Small", MB_ICONINFORMATION | MB_OK);
    return false;
}

void CDlgPgASIOSettings::RestartAllDevices()
{
    TheDrv().StopDevices();
    TheDrv().RestartDevices();
}

void CDlgPgASIOSettings::OnDepthSelected()
{
    const int selected = m_depths.GetCurSel();
    if (selected < 0)
        return;
    const auto depth = static_cast<uint32_t>(m_depths.GetItemData(selected));
    uint32_t size = 0;
    // Without the current size the change goes unchecked: the driver keeps what it can.
    const bool refused = TheDrv().GetAsioBufferSamples(&size) == 0 && !BufferSizeCheck(size, depth);
    // Nothing is written or restarted after a refusal; the Refresh below then moves the list back
    // to the driver's depth.
    if (!refused) {
        TheDrv().SetIsoBufferDepth(&depth);
        RestartAllDevices();
    }
    Refresh();
}

void CDlgPgASIOSettings::OnSizeSelected()
{
    const int selected = m_sizes.GetCurSel();
    if (selected < 0)
        return;
    const auto size = static_cast<uint32_t>(m_sizes.GetItemData(selected));
    // The same check with the roles swapped: the new size is held against the depth the driver has
    // now.
    uint32_t depth = 0;
    const bool refused = TheDrv().GetIsoBufferDepth(&depth) == 0 && !BufferSizeCheck(size, depth);
    if (!refused) {
        TheDrv().SetAsioBufferSamples(&size);
        RestartAllDevices();
    }
    Refresh();
}
