/*
 * Lists the attached devices, shows the details of a chosen image file and runs one upgrade.
 * Logging and the first enumeration wait for a message posted when the window is first shown. The
 * Upgrade button needs both a file and a real device row and is recomputed when either changes.
 * During a run, device changes are only remembered, since a refresh would rebuild the list from
 * which the run takes its device; the end of the run posts the delayed refresh. Once a download
 * has started, the dialog closes after it, whatever its result.
 */
#include "ZelFwUpgradeDlg.h"

#include <cstring>
#include <string>

#include "AboutDlg.h"
#include "DownloadProgressDlg.h"
#include "FwdlImports.h"
#include "UpgradeResourceIds.h"
#include "UpgradeResources.h"
#include "afxdlgs.h"
#include "dbt.h"
#include "winprocess.h"

namespace {

constexpr int kIdsColumnWidth = 380;
constexpr int kSerialColumnWidth = 240;
// The placeholder row's item data.
constexpr DWORD_PTR kNoDevice = static_cast<DWORD_PTR>(-1);
// The temporary folder's buffer and the log name's limit, in characters with the zero.
constexpr DWORD kPathBuffer = 259;
// The system commands of the About item (the low four bits carry the system's own flags).
constexpr UINT kAboutCommandMask = 0xFFF0;

// UTF-16 text in the program's 8-bit character set; what it cannot hold becomes '?'.
std::string Narrow(const WCHAR* text, size_t units)
{
    std::string out;
    // Stops at the first zero or after `units`, so a completely filled field is not read past its
    // end. 0xE9 stays one byte, while 0x20AC becomes '?'.
    for (size_t i = 0; i < units && text[i]; ++i)
        out.push_back(text[i] < 0x100 ? static_cast<char>(text[i]) : '?');
    return out;
}

// "hh:mm:ss" style fields from a fixed field that need not end in a zero.
CString DateTimeText(const ZELUFWDL_ZLD_FILE_INFO& info)
{
    CString date;
    CString time;
    const char* d = info.SoftwareDate;
    const char* t = info.SoftwareTime;
    // Picking single characters needs no terminator: "20240131" becomes "2024/01/31", and a time
    // starting "134502" becomes "13:45:02". A field that begins with a zero gives empty text.
    if (d[0])
        date.Format("%c%c%c%c/%c%c/%c%c", d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7]);
    if (t[0])
        time.Format("%c%c:%c%c:%c%c", t[0], t[1], t[2], t[3], t[4], t[5]);
    return date + "  " + time;
}

// The program file's base name (no folder, no extension) with ".log".
std::string LogFileName()
{
    char module[MAX_PATH] = "";
    const DWORD length = GetModuleFileNameA(nullptr, module, sizeof(module));
    // A path that does not fit is cut and reported with the full buffer size, so that length
    // counts as a failure just like 0.
    if (length == 0 || length >= sizeof(module))
        return fwupgrade::kFallbackLogName;
    std::string base(module, length);
    // The folder goes first, so that a dot in a folder name is not taken for the extension:
    // "C:\v1.2\Tool.exe" gives "Tool.log".
    if (const size_t slash = base.find_last_of("\\/"); slash != std::string::npos)
        base.erase(0, slash + 1);
    if (const size_t dot = base.find_last_of('.'); dot != std::string::npos)
        base.erase(dot);
    std::string name = base + ".log";
    if (name.size() >= kPathBuffer)
        name.resize(kPathBuffer - 1);
    return name;
}

}  // namespace

BEGIN_MESSAGE_MAP(ZelFwUpgradeDlg, CDialog)
ON_WM_SHOWWINDOW()
ON_WM_SYSCOMMAND()
ON_WM_PAINT()
ON_WM_QUERYDRAGICON()
ON_WM_DEVICECHANGE()
ON_MESSAGE(fwupgrade::WM_FIRST_SHOW, OnFirstShow)
ON_MESSAGE(fwupgrade::WM_REFRESH_DEVICES, OnRefreshDevices)
ON_BN_CLICKED(IDC_OPEN_FILE, OnOpenFile)
ON_NOTIFY(LVN_ITEMCHANGED, IDC_DEVICE_LIST, OnDeviceItemChanged)
END_MESSAGE_MAP()

ZelFwUpgradeDlg::ZelFwUpgradeDlg() : CDialog(IDD_ZELFWUPGRADE_DIALOG)
{
    m_icon = AfxGetApp()->LoadIcon(IDR_MAINFRAME);
}

void ZelFwUpgradeDlg::DoDataExchange(CDataExchange* dx)
{
    DDX_Control(dx, IDC_DEVICE_LIST, m_deviceList);
    DDX_Text(dx, IDC_FILE_PATH, m_filePath);
    DDX_Text(dx, IDC_VENDOR_ID, m_vendorId);
    DDX_Text(dx, IDC_DATE_TIME, m_dateTime);
    DDX_Text(dx, IDC_MODEL_ID, m_modelId);
    DDX_Text(dx, IDC_HW_ID, m_hwId);
    DDX_Text(dx, IDC_SOFTWARE_VERSION, m_softwareVersion);
    DDX_Text(dx, IDC_INFO_TEXT, m_infoText);
}

BOOL ZelFwUpgradeDlg::OnInitDialog()
{
    // The base call runs the first data exchange, which attaches m_deviceList to its window; the
    // list calls below depend on it.
    CDialog::OnInitDialog();
    CString about;
    about.LoadString(IDS_ABOUTBOX);
    if (!about.IsEmpty()) {
        if (CMenu* menu = GetSystemMenu(FALSE)) {
            menu->AppendMenu(MF_SEPARATOR);
            menu->AppendMenu(MF_STRING, IDM_ABOUTBOX, about);
        }
    }
    SetWindowText(fwupgrade::kWindowTitle);
    SetIcon(m_icon, TRUE);
    SetIcon(m_icon, FALSE);

    CString heading;
    heading.LoadString(IDS_COLUMN_IDS);
    m_deviceList.InsertColumn(0, heading, LVCFMT_LEFT, kIdsColumnWidth);
    heading.LoadString(IDS_COLUMN_SERIAL);
    m_deviceList.InsertColumn(1, heading, LVCFMT_LEFT, kSerialColumnWidth);
    m_deviceList.SetExtendedStyle(m_deviceList.GetExtendedStyle() | LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);
    // No file is chosen and the list is still empty, so this disables the button.
    UpdateUpgradeButton();
    RegisterForDeviceChanges();
    return TRUE;
}

void ZelFwUpgradeDlg::RegisterForDeviceChanges()
{
    // A second call keeps the registration it finds; overwriting the handle would leave the first
    // one impossible to release.
    if (m_deviceNotification)
        return;
    DEV_BROADCAST_DEVICEINTERFACE_A filter{};
    filter.dbcc_size = sizeof(filter);
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    // Must be the same class as the text form kInterfaceClass used for enumeration, or changes
    // would be reported for other devices than those listed.
    filter.dbcc_classguid = fwupgrade::kInterfaceClassGuid;
    m_deviceNotification = RegisterDeviceNotificationA(m_hWnd, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
}

void ZelFwUpgradeDlg::UnregisterFromDeviceChanges()
{
    if (m_deviceNotification)
        UnregisterDeviceNotification(m_deviceNotification);
    m_deviceNotification = nullptr;
}

void ZelFwUpgradeDlg::OnShowWindow(BOOL show, UINT status)
{
    ::DefWindowProcA(m_hWnd, WM_SHOWWINDOW, static_cast<WPARAM>(show), status);
    // The slow work starts once the dialog can be seen.
    if (!m_shown) {
        // Set before posting, so that hiding and showing the window again does not repeat the
        // start-up work.
        m_shown = true;
        PostMessage(fwupgrade::WM_FIRST_SHOW);
    }
}

void ZelFwUpgradeDlg::OnSysCommand(UINT id, LPARAM lParam)
{
    // The mask drops the system's four bits before comparing, so IDM_ABOUTBOX itself must have
    // them clear to match.
    if ((id & kAboutCommandMask) == IDM_ABOUTBOX) {
        fwupgrade::CAboutDlg about;
        about.DoModal();
    } else {
        ::DefWindowProcA(m_hWnd, WM_SYSCOMMAND, id, lParam);
    }
}

// A minimised dialog has no picture of its own: it shows the program icon in the middle.
void ZelFwUpgradeDlg::OnPaint()
{
    if (!IsIconic()) {
        ::DefWindowProcA(m_hWnd, WM_PAINT, 0, 0);
        return;
    }
    PAINTSTRUCT paint;
    // BeginPaint also marks the window as painted; without it Windows would keep sending WM_PAINT.
    HDC dc = ::BeginPaint(m_hWnd, &paint);
    RECT client;
    GetClientRect(&client);
    // Adding 1 rounds an odd remainder up: a client width of 37 and an icon of 32 give x = 3.
    const int x = (client.right - client.left - ::GetSystemMetrics(SM_CXICON) + 1) / 2;
    const int y = (client.bottom - client.top - ::GetSystemMetrics(SM_CYICON) + 1) / 2;
    ::DrawIcon(dc, x, y, m_icon);
    ::EndPaint(m_hWnd, &paint);
}

HICON ZelFwUpgradeDlg::OnQueryDragIcon() { return m_icon; }

LRESULT ZelFwUpgradeDlg::OnFirstShow(WPARAM, LPARAM)
{
    // Logging is requested before the first enumeration so that the log can cover it; if that
    // fails, the devices are still listed.
    EnableLogging();
    RefreshDeviceList();
    UpdateUpgradeButton();
    return 0;
}

LRESULT ZelFwUpgradeDlg::OnRefreshDevices(WPARAM, LPARAM)
{
    RefreshDeviceList();
    UpdateUpgradeButton();
    return 0;
}

void ZelFwUpgradeDlg::EnableLogging()
{
    const std::string name = LogFileName();
    char folder[kPathBuffer] = "";
    const DWORD length = GetTempPathA(kPathBuffer, folder);
    // A result of at least the buffer size is the size needed, not a path, and the buffer must not
    // be used then.
    if (length == 0 || length >= kPathBuffer) {
        ShowErrorBox(ZELUFWDL_LOGGING_FAILED);
        return;
    }
    // GetTempPathA ends the folder with a backslash, so the name can follow directly.
    const std::string path = std::string(folder, length) + name;
    if (const uint32_t code = fwupgrade::Fwdl().EnableLogging(path.c_str()))
        ShowErrorBox(code);
}

void ZelFwUpgradeDlg::RefreshDeviceList()
{
    // Deselecting while the row still exists reports the change through OnDeviceItemChanged. The
    // old selection is not restored after the rebuild.
    const int selected = m_deviceList.GetNextItem(-1, LVNI_SELECTED);
    if (selected >= 0)
        m_deviceList.SetItemState(selected, 0, LVIS_SELECTED);
    m_deviceList.DeleteAllItems();

    unsigned count = 0;
    // On failure the list stays empty, without the placeholder row.
    if (const uint32_t code = fwupgrade::Fwdl().EnumerateDevices(fwupgrade::kInterfaceClass, &count)) {
        ShowErrorBox(code);
        return;
    }
    for (unsigned i = 0; i < count; ++i) {
        ZELUFWDL_DEVICE_INFO info{};
        if (const uint32_t code = fwupgrade::Fwdl().GetDeviceInfo(i, &info)) {
            ShowErrorBox(code);
            // One unreadable device does not stop the others from being listed.
            continue;
        }
        CString ids;
        // The IDs are shown in decimal with at least four digits: 7 and 1200 read "0007 / 1200".
        ids.Format("%04u / %04u", static_cast<unsigned>(info.VendorId), static_cast<unsigned>(info.ProductId));
        const int row = m_deviceList.InsertItem(m_deviceList.GetItemCount(), ids);
        m_deviceList.SetItemText(row, 1, Narrow(info.SerialNumber, ZELUFWDL_SERIAL_NUMBER_UNITS).c_str());
        // The row keeps the library's device index, because the two can differ: if device 0 was
        // unreadable, device 1 sits in row 0.
        m_deviceList.SetItemData(row, i);
    }
    // Selects the device only if it is the sole one found and could be read; with two found and
    // one unreadable, the user still has to choose.
    if (count == 1 && m_deviceList.GetItemCount() == 1) {
        m_deviceList.SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
    } else if (count == 0) {
        CString none;
        none.LoadString(IDS_NO_DEVICES);
        const int row = m_deviceList.InsertItem(0, none);
        // This row can be selected like any other; its mark is what makes UpdateUpgradeButton and
        // OnOK refuse it.
        m_deviceList.SetItemData(row, kNoDevice);
    }
}

void ZelFwUpgradeDlg::OnOpenFile()
{
    CFileDialog dialog(TRUE, "zld", nullptr, OFN_FILEMUSTEXIST | OFN_HIDEREADONLY | OFN_LONGNAMES,
                       "Firmware image (*.zld)|*.zld||", this);
    if (dialog.DoModal() != IDOK)
        return;
    const CString path = dialog.GetPathName();
    ZELUFWDL_ZLD_FILE_INFO info{};
    // The chosen file becomes the one to download only once its details show: a file that cannot
    // be read leaves the shown file, its details and the Upgrade button as they were.
    if (const uint32_t code = fwupgrade::Fwdl().GetZldFileInfo(path, &info)) {
        ShowErrorBox(code);
        return;
    }
    m_filePath = path;
    m_modelId.Format("0x%08X", info.ModelId);
    m_softwareVersion.Format("0x%08X", info.SoftwareVersion);
    m_hwId.Format("0x%08X", info.HwId);
    m_dateTime = DateTimeText(info);
    // Three bytes in stored order: 0x0A, 0x1B, 0x2C show as "0A1B2C".
    m_vendorId.Format("%02X%02X%02X", info.VendorId[0], info.VendorId[1], info.VendorId[2]);
    // Guarantees an end for the "%s" below, even when the text fills the whole array. The fixed
    // format keeps percent signs in the file's text from being read as placeholders.
    info.InfoText[ZELUFWDL_ZLD_FILE_INFO_TEXT_SIZE - 1] = '\0';
    m_infoText.Format("%s", info.InfoText);
    UpdateData(FALSE);
    UpdateUpgradeButton();
}

void ZelFwUpgradeDlg::OnDeviceItemChanged(NMHDR* header, LRESULT* result)
{
    const auto* change = reinterpret_cast<const NMLISTVIEW*>(header);
    // The exclusive or leaves only the bits that changed, so a mere move of the focus does not
    // reach the button.
    if ((change->uChanged & LVIF_STATE) && ((change->uOldState ^ change->uNewState) & LVIS_SELECTED))
        UpdateUpgradeButton();
    *result = 0;
}

void ZelFwUpgradeDlg::UpdateUpgradeButton()
{
    const int row = m_deviceList.GetNextItem(-1, LVNI_SELECTED);
    // The row test comes before GetItemData, which has no item to ask about when the row is -1.
    const bool enable = !m_filePath.IsEmpty() && row >= 0 && m_deviceList.GetItemData(row) != kNoDevice;
    if (CWnd* upgrade = GetDlgItem(IDOK))
        upgrade->EnableWindow(enable);
}

LRESULT ZelFwUpgradeDlg::OnDeviceChange(UINT event, DWORD_PTR data)
{
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(data);
    const bool relevant = event == DBT_DEVICEARRIVAL || event == DBT_DEVICEREMOVEPENDING ||
                          event == DBT_DEVICEREMOVECOMPLETE;
    // Some device events carry no data, so the header is tested before its type is read. Posting
    // the refresh lets this handler answer Windows before the enumeration starts.
    if (relevant && header && header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE) {
        if (m_upgradeRunning)
            m_deviceChangePending = true;
        else
            PostMessage(fwupgrade::WM_REFRESH_DEVICES);
    }
    return TRUE;
}

void ZelFwUpgradeDlg::OnOK()
{
    // Set before the question, because the message box keeps dispatching messages: a device
    // arriving while it is open would otherwise rebuild the list under the user's answer.
    m_upgradeRunning = true;
    if (AfxMessageBox(IDP_CONFIRM_UPGRADE, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES) {
        EndRunNotStarted();
        return;
    }
    UpdateData(TRUE);
    const int row = m_deviceList.GetNextItem(-1, LVNI_SELECTED);
    if (row < 0 || m_deviceList.GetItemData(row) == kNoDevice) {
        AfxMessageBox(IDS_DEVICE_LIST_CHANGED, MB_OK | MB_ICONERROR);
        EndRunNotStarted();
        return;
    }
    if (const uint32_t code = fwupgrade::Fwdl().OpenDevice(static_cast<unsigned>(m_deviceList.GetItemData(row)))) {
        ShowErrorBox(code);
        EndRunNotStarted();
        return;
    }
    // The lambda holds its own copy of the path, since the download starts only later, inside the
    // progress dialog's OnInitDialog.
    const std::string file = static_cast<const char*>(m_filePath);
    DownloadProgressDlg progress([file] { return fwupgrade::Fwdl().StartDownload(file.c_str(), 0); }, this);
    const INT_PTR outcome = progress.DoModal();
    // For both special outcomes the device is open but no download runs; it is closed again and
    // this dialog stays usable for another try.
    if (outcome == DownloadProgressDlg::kNoTimer) {
        AfxMessageBox(IDS_NO_PROGRESS_TIMER, MB_OK | MB_ICONERROR);
        EndRunNotStarted();
        return;
    }
    if (outcome == DownloadProgressDlg::kNotStarted) {
        ShowErrorBox(progress.StartResult());
        EndRunNotStarted();
        return;
    }
    // Reached only after a final status, because the progress dialog ignores Cancel until then. A
    // device that is no longer open counts as closed and gives no error box.
    const uint32_t closed = fwupgrade::Fwdl().CloseDevice();
    if (closed != ZELUFWDL_SUCCESS && closed != ZELUFWDL_NO_OPEN_DEVICE)
        ShowErrorBox(closed);
    EndRunFlags();
    UnregisterFromDeviceChanges();
    EndDialog(IDOK);
}

void ZelFwUpgradeDlg::EndRunNotStarted()
{
    // Also runs when the user declined or OpenDevice failed, so there may be nothing to close and
    // the result is ignored.
    fwupgrade::Fwdl().CloseDevice();
    EndRunFlags();
}

void ZelFwUpgradeDlg::EndRunFlags()
{
    m_upgradeRunning = false;
    // Several device changes during one run lead to a single refresh. The running flag is cleared
    // first, so that later changes post their own.
    if (m_deviceChangePending) {
        m_deviceChangePending = false;
        PostMessage(fwupgrade::WM_REFRESH_DEVICES);
    }
}

void ZelFwUpgradeDlg::OnCancel()
{
    UnregisterFromDeviceChanges();
    EndDialog(IDCANCEL);
}

void ZelFwUpgradeDlg::ShowErrorBox(uint32_t code)
{
    CString format;
    format.LoadString(IDS_ERROR_CAPTION);
    CString caption;
    caption.Format(format, code);
    // The caption carries the exact code, 4 as "Error 0x04", while the text is chosen by group:
    // codes from ZELUFWDL_INVALID_FILE_FORMAT to 8 share one message, and codes without a text of
    // their own get the general one.
    UINT text = IDS_ERROR_OCCURRED;
    if (code == ZELUFWDL_FILE_OPEN_FAILED)
        text = IDS_FILE_OPEN_FAILED;
    else if (code == ZELUFWDL_FILE_READ_FAILED)
        text = IDS_FILE_READ_FAILED;
    else if (code >= ZELUFWDL_INVALID_FILE_FORMAT && code <= 8)
        text = IDS_NOT_A_FIRMWARE;
    CString message;
    message.LoadString(text);
    MessageBox(message, caption, MB_OK | MB_ICONERROR);
}
