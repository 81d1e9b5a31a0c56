/*
 * Fills the synchronisation page from the driver and sends each group of settings back separately.
 * Refresh reads into the records of the shared CDrv object and builds the radios and combo boxes
 * from them, keeping the raw rate or clock id as item data so that a selection can be turned back
 * into a driver value. A click or selection only enables the matching Apply button; the apply
 * handlers do the writing and disable the button again on success. Before the controls exist,
 * Refresh fills the cache alone.
 */
#include "DlgPgSync.h"

#include "Drv.h"
#include "RecordBounds.h"
#include "resource.h"

namespace {

// The radios' order against the driver's values.
constexpr int kAutomaticIndex = 0;
constexpr int kManualIndex = 1;

// An unknown mode gives -1, which ShowModeRadios shows as two unchecked, disabled radios.
int ModeIndex(uint32_t mode)
{
    if (mode == ZEL_USB_SAMPLE_RATE_SELECTION_AUTOMATIC)
        return kAutomaticIndex;
    if (mode == ZEL_USB_SAMPLE_RATE_SELECTION_MANUAL)
        return kManualIndex;
    return -1;
}

CString RateLabel(uint32_t rate)
{
    // Integer division cuts to one decimal instead of rounding: 44100 gives 44 and 100 / 100 = 1,
    // so "44.1 kHz", while 11025 gives "11.0 kHz".
    CString label;
    label.Format("%d.%d kHz", static_cast<int>(rate / 1000), static_cast<int>((rate % 1000) / 100));
    return label;
}

// Finds an item by its data, not its position. The -1 for no match can go straight to SetCurSel,
// which then clears the selection.
int FindData(const CComboBox& list, DWORD_PTR value)
{
    for (int i = 0; i < list.GetCount(); ++i)
        if (list.GetItemData(i) == value)
            return i;
    return -1;
}

}  // namespace

BEGIN_MESSAGE_MAP(DlgPgSync, CDialogPage)
ON_BN_CLICKED(IDC_SYNC_AUTOMATIC, OnModeClicked)
ON_BN_CLICKED(IDC_SYNC_MANUAL, OnModeClicked)
ON_CBN_SELCHANGE(IDC_SYNC_RATE_LIST, OnRateSelected)
ON_CBN_SELCHANGE(IDC_SYNC_SOURCE_LIST, OnSourceSelected)
ON_BN_CLICKED(IDC_SYNC_APPLY_MODE, OnApplyMode)
ON_BN_CLICKED(IDC_SYNC_APPLY_RATE, OnApplyRate)
ON_BN_CLICKED(IDC_SYNC_APPLY_SOURCE, OnApplySource)
END_MESSAGE_MAP()

DlgPgSync::DlgPgSync() : CDialogPage(IDD_PAGE_SYNC) {}

void DlgPgSync::DoDataExchange(CDataExchange* dx)
{
    CDialogPage::DoDataExchange(dx);
    // The first exchange attaches the two combo boxes to their windows; until then m_rates.m_hWnd
    // is null, which is what Refresh tests.
    DDX_Control(dx, IDC_SYNC_RATE_LIST, m_rates);
    DDX_Control(dx, IDC_SYNC_SOURCE_LIST, m_sources);
    DDX_Radio(dx, IDC_SYNC_AUTOMATIC, m_rateMode);
    DDX_Radio(dx, IDC_SYNC_PC_MASTER, m_clockMaster);
}

BOOL DlgPgSync::OnInitDialog()
{
    // The base call runs that first exchange, so it has to come before Refresh for the controls to
    // be filled.
    CDialog::OnInitDialog();
    Refresh();
    return TRUE;
}

void DlgPgSync::Refresh()
{
    CDrv& drv = TheDrv();
    if (!m_rates.m_hWnd) {  // not made yet: the cache alone
        drv.GetSampleRateMode(&drv.m_sampleRateMode);
        drv.GetClockMaster(&drv.m_clockMaster);
        drv.GetSampleRates(&drv.m_sampleRates);
        drv.ReloadSynchModes();
        return;
    }
    RefreshModeRadios();
    RefreshClockMaster();
    RefreshRates();
    RefreshSources();
    // The controls now match what was read, so nothing is left to apply; a selection not yet
    // applied is dropped here.
    for (int id : {IDC_SYNC_APPLY_MODE, IDC_SYNC_APPLY_RATE, IDC_SYNC_APPLY_SOURCE, IDC_SYNC_APPLY_MASTER})
        GetDlgItem(id)->EnableWindow(FALSE);
}

// Sets the member and the buttons together, because OnApplyMode reads the buttons back into the
// member. An index of -1 clears and disables both.
void DlgPgSync::ShowModeRadios(int index)
{
    m_rateMode = index;
    ::CheckDlgButton(m_hWnd, IDC_SYNC_AUTOMATIC, index == kAutomaticIndex ? BST_CHECKED : BST_UNCHECKED);
    ::CheckDlgButton(m_hWnd, IDC_SYNC_MANUAL, index == kManualIndex ? BST_CHECKED : BST_UNCHECKED);
    GetDlgItem(IDC_SYNC_AUTOMATIC)->EnableWindow(index >= 0);
    GetDlgItem(IDC_SYNC_MANUAL)->EnableWindow(index >= 0);
}

void DlgPgSync::RefreshModeRadios()
{
    CDrv& drv = TheDrv();
    ShowModeRadios(drv.GetSampleRateMode(&drv.m_sampleRateMode) == 0 ? ModeIndex(drv.m_sampleRateMode) : -1);
}

void DlgPgSync::RefreshClockMaster()
{
    CDrv& drv = TheDrv();
    int index = -1;
    // The driver's value serves directly as the radio index, so only 0 and 1 are accepted; a
    // failed read or a value of 2 leaves -1 and both buttons off.
    if (drv.GetClockMaster(&drv.m_clockMaster) == 0 && drv.m_clockMaster.DomainSynchMode <= 1)
        index = static_cast<int>(drv.m_clockMaster.DomainSynchMode);
    m_clockMaster = index;
    ::CheckDlgButton(m_hWnd, IDC_SYNC_PC_MASTER, index == 0 ? BST_CHECKED : BST_UNCHECKED);
    ::CheckDlgButton(m_hWnd, IDC_SYNC_DEVICE_MASTER, index == 1 ? BST_CHECKED : BST_UNCHECKED);
    GetDlgItem(IDC_SYNC_PC_MASTER)->EnableWindow(index >= 0);
    GetDlgItem(IDC_SYNC_DEVICE_MASTER)->EnableWindow(index >= 0);
}

void DlgPgSync::RefreshRates()
{
    CDrv& drv = TheDrv();
    // Emptied before the reads, so that a failure leaves no outdated rates in the list.
    m_rates.ResetContent();
    if (drv.GetSampleRates(&drv.m_sampleRates) != 0) {
        m_rates.EnableWindow(FALSE);
        return;
    }
    if (drv.GetSampleRateMode(&drv.m_sampleRateMode) != 0) {
        ShowModeRadios(-1);
        return;
    }
    for (uint32_t i = 0; i < cpl::ListedRates(drv.m_sampleRates); ++i) {
        const uint32_t rate = drv.m_sampleRates.SampleRates[i];
        // AddString returns where the item landed, which in a sorted list need not be i; the raw
        // rate is attached there for OnApplyRate.
        const int at = m_rates.AddString(RateLabel(rate));
        m_rates.SetItemData(at, rate);
    }
    if (m_rates.GetCount() == 0) {
        m_rates.EnableWindow(FALSE);
        return;
    }
    // In automatic mode the list shows the rate the driver chose but cannot be used.
    m_rates.EnableWindow(drv.m_sampleRateMode == ZEL_USB_SAMPLE_RATE_SELECTION_MANUAL);
    // A current rate that is not in the list gives -1 and leaves nothing selected.
    m_rates.SetCurSel(FindData(m_rates, drv.m_sampleRates.CurrentSampleRate));
}

void DlgPgSync::RefreshSources()
{
    CDrv& drv = TheDrv();
    m_sources.ResetContent();
    // A device that cannot be read is left out; the first that could be read is shown, as every
    // page shows the records it could read.
    drv.ReloadSynchModes();
    if (drv.m_clockSources.GetSize() > 0) {
        const ZEL_USB_DEVICE_SYNCH_MODE_INFO& first = *drv.m_clockSources[0];
        for (uint32_t i = 0; i < cpl::ListedClockSources(first); ++i) {
            const int at = m_sources.AddString(cpl::NameText(first.ClockSources[i].Name));
            m_sources.SetItemData(at, first.ClockSources[i].ClockId);
        }
        if (m_sources.GetCount() > 0) {
            m_sources.EnableWindow(TRUE);
            m_sources.SetCurSel(FindData(m_sources, first.CurrentClockSource.ClockId));
            return;
        }
    }
    // Reached when no device could be read or the first one lists no clock sources.
    m_sources.EnableWindow(FALSE);
}

void DlgPgSync::OnModeClicked() { GetDlgItem(IDC_SYNC_APPLY_MODE)->EnableWindow(TRUE); }

void DlgPgSync::OnRateSelected() { GetDlgItem(IDC_SYNC_APPLY_RATE)->EnableWindow(TRUE); }

void DlgPgSync::OnSourceSelected() { GetDlgItem(IDC_SYNC_APPLY_SOURCE)->EnableWindow(TRUE); }

void DlgPgSync::OnApplyMode()
{
    // Brings the checked radio into m_rateMode; with neither checked it becomes -1 and nothing is
    // sent.
    UpdateData(TRUE);
    if (m_rateMode < 0)
        return;
    CDrv& drv = TheDrv();
    drv.m_sampleRateMode =
        m_rateMode == kAutomaticIndex ? ZEL_USB_SAMPLE_RATE_SELECTION_AUTOMATIC : ZEL_USB_SAMPLE_RATE_SELECTION_MANUAL;
    if (drv.SetSampleRateMode(drv.m_sampleRateMode) != 0)
        return;  // the next refresh shows the driver's mode
    GetDlgItem(IDC_SYNC_APPLY_MODE)->EnableWindow(FALSE);
    // The new mode decides whether the rate list can be used, and the current rate may differ too,
    // so both are read again.
    RefreshRates();
}

void DlgPgSync::OnApplyRate()
{
    const int selected = m_rates.GetCurSel();
    // GetItemData reports an error as -1, which must not be cast and sent as a rate.
    if (selected < 0 || m_rates.GetItemData(selected) == static_cast<DWORD_PTR>(-1))
        return;
    CDrv& drv = TheDrv();
    drv.m_sampleRates.CurrentSampleRate = static_cast<uint32_t>(m_rates.GetItemData(selected));
    // The driver's event after the change refreshes every page.
    if (const uint32_t status = drv.SetSampleRate(drv.m_sampleRates.CurrentSampleRate); status != 0) {
        // Returning here keeps Apply enabled, so the same choice can be tried again.
        ShowFailure(status, "Select Sample Rate failed, Audio Streaming is in progress.", "Select Sample Rate failed.");
        return;
    }
    GetDlgItem(IDC_SYNC_APPLY_RATE)->EnableWindow(FALSE);
}

void DlgPgSync::OnApplySource()
{
    const int selected = m_sources.GetCurSel();
    CDrv& drv = TheDrv();
    if (selected < 0) {
        GetDlgItem(IDC_SYNC_APPLY_SOURCE)->EnableWindow(FALSE);
        return;
    }
    // The combo box keeps its items when a reload elsewhere empties the cache, so the record must
    // be checked before it is indexed.
    if (drv.m_clockSources.GetSize() == 0) {
        m_sources.EnableWindow(FALSE);
        GetDlgItem(IDC_SYNC_APPLY_SOURCE)->EnableWindow(FALSE);
        return;
    }
    ZEL_USB_DEVICE_SYNCH_MODE_INFO& first = *drv.m_clockSources[0];
    const auto clockId = static_cast<uint32_t>(m_sources.GetItemData(selected));
    for (uint32_t i = 0; i < cpl::ListedClockSources(first); ++i) {
        // Matched by id because the whole source entry, not just its id, is copied into the cached
        // record.
        if (first.ClockSources[i].ClockId != clockId)
            continue;
        first.CurrentClockSource = first.ClockSources[i];
        // Every device is sent again in rank order: the first with the chosen source, the others
        // with the source they had at the last refresh. A device without clock sources has no
        // source to send again and is passed over.
        uint32_t failed = 0;
        for (INT_PTR d = 0; d < drv.m_clockSources.GetSize(); ++d) {
            const ZEL_USB_DEVICE_SYNCH_MODE_INFO* device = drv.m_clockSources[d];
            // The first device is exempt from the test: the match just found proves that it has a
            // source.
            if (d > 0 && cpl::ListedClockSources(*device) == 0)
                continue;
            const uint32_t status = drv.SetDeviceSynchMode(device);
            // A failure does not stop the loop. Statuses 0, 5, 7 send all three devices and report
            // 5.
            if (failed == 0)
                failed = status;
        }
        if (failed != 0) {
            ShowFailure(failed, "Select Clock Source failed, Audio Streaming is in progress.",
                        "Select Clock Source failed.");
            return;
        }
        break;
    }
    GetDlgItem(IDC_SYNC_APPLY_SOURCE)->EnableWindow(FALSE);
}

void DlgPgSync::ShowFailure(uint32_t status, const char* streaming, const char* other)
{
    MessageBox(status == ZEL_USB_STATUS_STREAMING_IN_PROGRESS ? streaming : other, "Error", MB_OK);
}
