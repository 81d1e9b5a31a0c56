// The Settings page: the isochronous stream buffer depth, the ASIO buffer size and the ASIO
// client's drop-outs. A change the current rate cannot carry is refused; an accepted one restarts
// all devices so that it takes effect.
#pragma once

#include <cstdint>
#include <set>

#include "DialogPage.h"

class CDlgPgASIOSettings : public CDialogPage {
public:
    CDlgPgASIOSettings();

    BOOL OnInitDialog() override;
    // Selects the driver's depth and size in the lists (the lists themselves stay).
    void Refresh() override;
    // Whether an ASIO buffer of `samples` covers a stream buffer of `depthMs` at the current rate
    // with a tenth to spare; says why not in a message box, unless the rate cannot be read.
    bool BufferSizeCheck(uint32_t samples, uint32_t depthMs);

    static constexpr UINT_PTR kDropOutTimerId = 27;
    static constexpr UINT kDropOutTimerMs = 1000;

protected:
    void DoDataExchange(CDataExchange* dx) override;
    void OnShowWindow(BOOL show, UINT status);
    void OnTimer(UINT_PTR id);
    void OnDepthSelected();
    void OnSizeSelected();
    DECLARE_MESSAGE_MAP()

private:
    void FillDepths();
    void FillSizes();
    // The new size takes effect once all devices start again.
    static void RestartAllDevices();

    CComboBox m_depths, m_sizes;
    CString m_dropOutText;
    UINT_PTR m_timer = 0;
    std::set<uint32_t> m_asioSizes;
};
