// The Synchronisation page: how the driver chooses its rate, the rate, and the clock source of
// the first device, each with its own Apply. The clock-master group is read but never shown.
#pragma once

#include "DialogPage.h"

class DlgPgSync : public CDialogPage {
public:
    DlgPgSync();

    BOOL OnInitDialog() override;
    void Refresh() override;

protected:
    void DoDataExchange(CDataExchange* dx) override;
    void OnModeClicked();
    void OnRateSelected();
    void OnSourceSelected();
    void OnApplyMode();
    void OnApplyRate();
    void OnApplySource();
    DECLARE_MESSAGE_MAP()

private:
    void ShowModeRadios(int index);
    void RefreshModeRadios();
    void RefreshClockMaster();
    void RefreshRates();
    void RefreshSources();
    // Says why a rate or source change failed.
    void ShowFailure(uint32_t status, const char* streaming, const char* other);

    CComboBox m_rates, m_sources;
    int m_rateMode = -1;     // 0 "Automatic Mode", 1 "Manual Mode", -1 none
    int m_clockMaster = -1;  // 0 the computer, 1 the device, -1 none
};
