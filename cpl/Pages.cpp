/*
 * Refreshes the channel and stream pages by reloading the shared CDrv records, with the direction
 * choosing the input or output array.
 */
#include "Pages.h"

#include "Drv.h"
#include "afxext.h"
#include "resource.h"

CDlgPgChannels::CDlgPgChannels(int direction) : CDialogPage(IDD_PAGE_CHANNELS), m_direction(direction) {}

void CDlgPgChannels::Refresh()
{
    CDrv& drv = TheDrv();
    drv.ReloadChannels(m_direction == 0 ? drv.m_inputChannels : drv.m_outputChannels, m_direction);
}

CDlgPgStreams::CDlgPgStreams() : CDialogPage(IDD_PAGE_STREAMS) {}

void CDlgPgStreams::Refresh() { TheDrv().ReloadDevices(); }
