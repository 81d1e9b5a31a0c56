#include "Pages.h"

#include "Drv.h"
#include "afxext.h"
#include "resource.h"

namespace {

// Pane 1 of the main frame's status bar.
void SetDeviceCountPane(INT_PTR count)
{
    auto* frame = dynamic_cast<CFrameWnd*>(AfxGetMainWnd());
    if (!frame || !frame->m_statusBar)
        return;
    CString text;
    text.Format("%i ", static_cast<int>(count));
    text += "Device(s) connected.";
    frame->m_statusBar->SetPaneText(1, text);
}

}  // namespace

CDlgPgDevices::CDlgPgDevices() : CDialogPage(IDD_PAGE_DEVICES) {}

void CDlgPgDevices::Refresh()
{
    TheDrv().ReloadDevices();
    SetDeviceCountPane(TheDrv().m_devices.GetSize());
}

CDlgPgChannels::CDlgPgChannels(int direction) : CDialogPage(IDD_PAGE_CHANNELS), m_direction(direction) {}

void CDlgPgChannels::Refresh()
{
    CDrv& drv = TheDrv();
    drv.ReloadChannels(m_direction == 0 ? drv.m_inputChannels : drv.m_outputChannels, m_direction);
}

CDlgPgStreams::CDlgPgStreams() : CDialogPage(IDD_PAGE_STREAMS) {}

void CDlgPgStreams::Refresh() { TheDrv().ReloadDevices(); }

CDlgPgASIOSettings::CDlgPgASIOSettings() : CDialogPage(IDD_PAGE_SETTINGS) {}

void CDlgPgASIOSettings::Refresh()
{
    uint32_t value = 0;
    TheDrv().GetIsoBufferDepth(&value);
    TheDrv().GetAsioBufferSamples(&value);
}

DlgPgSync::DlgPgSync() : CDialogPage(IDD_PAGE_SYNC) {}

void DlgPgSync::Refresh()
{
    CDrv& drv = TheDrv();
    drv.GetSampleRateMode(&drv.m_sampleRateMode);
    drv.GetClockMaster(&drv.m_clockMaster);
    drv.GetSampleRates(&drv.m_sampleRates);
    drv.ReloadSynchModes();
}
