// The progress dialog of one upgrade run: it makes its poll timer first and only then starts the
// download, polls the library's status every 200 ms, shows the bytes on the 80 % scale and the
// final status, and can be closed only once the status is final.
#pragma once

#include <cstdint>
#include <functional>

#include "afxcmn.h"

class DownloadProgressDlg : public CDialog {
public:
    // What DoModal answers besides the Close button's IDCANCEL.
    static constexpr INT_PTR kNoTimer = 0x100;     // no timer could be made: nothing was started
    static constexpr INT_PTR kNotStarted = 0x101;  // the start was refused: StartResult() says why
    static constexpr UINT kPollMs = 200;
    // Timer ids tried in turn; a system that has none of these free has none to give.
    static constexpr UINT_PTR kLastTimerId = 32;

    DownloadProgressDlg(std::function<uint32_t()> startDownload, CWnd* parent);

    uint32_t StartResult() const { return m_startResult; }

protected:
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    void OnTimer(UINT_PTR id);

    DECLARE_MESSAGE_MAP()

private:
    void ShowStatus();
    void EndPolling();

    std::function<uint32_t()> m_startDownload;
    CString m_status;
    CProgressCtrl m_progress;
    UINT_PTR m_timerId = 0;
    bool m_finished = false;
    uint32_t m_startResult = 0;
};
