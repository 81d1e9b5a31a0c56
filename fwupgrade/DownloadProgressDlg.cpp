#include "DownloadProgressDlg.h"

#include "FwdlImports.h"
#include "UpgradeResourceIds.h"

namespace {

// The download fills four fifths of the bar; the last fifth is the device starting the image.
constexpr uint64_t kDownloadShare = 80;

}  // namespace

BEGIN_MESSAGE_MAP(DownloadProgressDlg, CDialog)
ON_WM_TIMER()
END_MESSAGE_MAP()

DownloadProgressDlg::DownloadProgressDlg(std::function<uint32_t()> startDownload, CWnd* parent)
    : CDialog(IDD_DOWNLOAD_PROGRESS, parent), m_startDownload(std::move(startDownload))
{
}

void DownloadProgressDlg::DoDataExchange(CDataExchange* dx)
{
    DDX_Control(dx, IDC_PROGRESS_BAR, m_progress);
    DDX_Text(dx, IDC_PROGRESS_STATUS, m_status);
}

BOOL DownloadProgressDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    m_status.LoadString(IDS_PREPARING_DOWNLOAD);
    ShowStatus();
    // The timer comes first: a download nobody watches could not be closed or reported.
    for (UINT_PTR id = 1; id <= kLastTimerId && !m_timerId; ++id)
        m_timerId = SetTimer(id, kPollMs, nullptr) ? id : 0;
    if (!m_timerId) {
        EndDialog(static_cast<int>(kNoTimer));
        return TRUE;
    }
    m_startResult = m_startDownload();
    if (m_startResult != ZELUFWDL_SUCCESS) {
        KillTimer(m_timerId);
        m_timerId = 0;
        EndDialog(static_cast<int>(kNotStarted));
    }
    return TRUE;
}

void DownloadProgressDlg::OnTimer(UINT_PTR id)
{
    if (id != m_timerId || m_finished) {
        ::DefWindowProcA(m_hWnd, WM_TIMER, id, 0);
        return;
    }
    unsigned bytes = 0;
    unsigned total = 0;
    // The verdict is the status code alone: the counts are read apart from it and may be older.
    const uint32_t status = fwupgrade::Fwdl().GetDownloadStatus(&bytes, &total);
    if (status == ZELUFWDL_SUCCESS) {
        m_status.LoadString(IDS_DOWNLOAD_FINISHED);
        ShowStatus();
        m_progress.SetRange32(0, 100);
        m_progress.SetPos(100);
        EndPolling();
    } else if (status == ZELUFWDL_STATUS_IN_PROGRESS) {
        if (bytes == 0)
            return;
        if (bytes == total) {
            m_status.LoadString(IDS_STARTING_FIRMWARE);
        } else {
            CString format;
            format.LoadString(IDS_BYTES_DOWNLOADED);
            m_status.Format(format, static_cast<int>(bytes), static_cast<int>(total));
        }
        ShowStatus();
        m_progress.SetRange32(0, static_cast<int>(total));
        m_progress.SetPos(static_cast<int>(static_cast<uint64_t>(bytes) * kDownloadShare / 100));
    } else {
        CString format;
        format.LoadString(IDS_DOWNLOAD_FAILED);
        m_status.Format(format, status);
        ShowStatus();
        EndPolling();
    }
}

void DownloadProgressDlg::ShowStatus() { UpdateData(FALSE); }

void DownloadProgressDlg::EndPolling()
{
    KillTimer(m_timerId);
    m_timerId = 0;
    m_finished = true;
    if (CWnd* close = GetDlgItem(IDCANCEL))
        close->EnableWindow(TRUE);
}

void DownloadProgressDlg::OnOK() {}

void DownloadProgressDlg::OnCancel()
{
    // Esc is Cancel too: a running download cannot be left.
    if (m_finished)
        CDialog::OnCancel();
}
