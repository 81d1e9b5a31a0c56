/*
 * Holds the program's dialogs, texts and icon in one constant table and registers it under the
 * program's image name. The dialog code refers to entries by ID alone, so an ID ties a control or
 * text here to the code that fills or shows it. RegisterResources has to run before the first
 * dialog or string is loaded; QuelUsbFwUpgradeMain therefore calls it before anything else.
 */
#include "UpgradeResources.h"

#include "UpgradeResourceIds.h"
#include "afxcmn.h"
#include "commctrl.h"
#include "platform/gui/Resources.h"

namespace {

using platform::gui::DialogItem;
using platform::gui::DialogTemplate;

// The user can select and copy the text of such a field but not change it, and text wider than the
// field scrolls sideways. The file path field adds WS_TABSTOP; the detail fields do not, so Tab
// passes over them.
constexpr DWORD kReadOnlyEdit = ES_READONLY | ES_AUTOHSCROLL | WS_BORDER;

// An item's last four numbers are x, y, width and height: Open at 552 with width 76 ends at 628,
// level with the list (12 + 616). Labels have ID -1 because no code looks them up. IDOK and
// IDCANCEL lead to OnOK and OnCancel. The main dialog's title must stay kWindowTitle, by which a
// second instance finds the running window. Placeholders in the strings must match their callers:
// the byte text takes two ints, downloaded before total, and the error texts take one unsigned
// code.
const platform::gui::ResourceTable kResources{
    fwupgrade::kImageName,
    {
        DialogTemplate{IDD_ABOUTBOX, "About", WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, 360, 150,
                       {DialogItem{"Static", IDC_ABOUT_ICON, "", SS_ICON, 12, 12, 32, 32},
                        DialogItem{"Static", IDC_ABOUT_TEXT, "", SS_LEFT, 56, 12, 290, 90},
                        DialogItem{"Button", IDOK, "OK", BS_DEFPUSHBUTTON | WS_TABSTOP, 270, 112, 76, 26}}},
        DialogTemplate{
            IDD_ZELFWUPGRADE_DIALOG, fwupgrade::kWindowTitle, WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, 640, 470,
            {DialogItem{"Static", -1, "Available devices", SS_LEFT, 12, 10, 300, 18},
             DialogItem{WC_LISTVIEWA, IDC_DEVICE_LIST, "",
                        LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | WS_BORDER | WS_TABSTOP, 12, 30, 616, 120},
             DialogItem{"Static", -1, "ZLD file", SS_LEFT, 12, 160, 300, 18},
             DialogItem{"Edit", IDC_FILE_PATH, "", kReadOnlyEdit | WS_TABSTOP, 12, 180, 528, 24},
             DialogItem{"Button", IDC_OPEN_FILE, "Open", BS_PUSHBUTTON | WS_TABSTOP, 552, 179, 76, 26},
             DialogItem{"Button", -1, "ZLD file details", BS_GROUPBOX, 12, 214, 616, 200},
             DialogItem{"Static", -1, "Vendor ID:", SS_LEFT, 24, 240, 130, 18},
             DialogItem{"Edit", IDC_VENDOR_ID, "", kReadOnlyEdit, 160, 236, 150, 24},
             DialogItem{"Static", -1, "Software Date/Time:", SS_LEFT, 326, 240, 130, 18},
             DialogItem{"Edit", IDC_DATE_TIME, "", kReadOnlyEdit, 460, 236, 156, 24},
             DialogItem{"Static", -1, "Model ID:", SS_LEFT, 24, 274, 130, 18},
             DialogItem{"Edit", IDC_MODEL_ID, "", kReadOnlyEdit, 160, 270, 150, 24},
             DialogItem{"Static", -1, "HwID:", SS_LEFT, 326, 274, 130, 18},
             DialogItem{"Edit", IDC_HW_ID, "", kReadOnlyEdit, 460, 270, 156, 24},
             DialogItem{"Static", -1, "Software Version:", SS_LEFT, 24, 308, 130, 18},
             DialogItem{"Edit", IDC_SOFTWARE_VERSION, "", kReadOnlyEdit, 160, 304, 150, 24},
             DialogItem{"Static", -1, "Info Text:", SS_LEFT, 24, 342, 130, 18},
             DialogItem{"Edit", IDC_INFO_TEXT, "", kReadOnlyEdit, 160, 338, 456, 64},
             DialogItem{"Button", IDOK, "Upgrade Firmware", BS_DEFPUSHBUTTON | WS_TABSTOP, 380, 428, 150, 30},
             DialogItem{"Button", IDCANCEL, "Exit", BS_PUSHBUTTON | WS_TABSTOP, 540, 428, 88, 30}}},
        // No system menu, so no close box: a running download cannot be left.
        DialogTemplate{IDD_DOWNLOAD_PROGRESS, "Download progress", WS_POPUP | WS_CAPTION | DS_MODALFRAME, 400, 130,
                       {DialogItem{"Static", IDC_PROGRESS_STATUS, "Status...", SS_LEFT, 12, 12, 376, 20},
                        DialogItem{PROGRESS_CLASSA, IDC_PROGRESS_BAR, "", WS_BORDER, 12, 40, 376, 22},
                        DialogItem{"Button", IDCANCEL, "Close", BS_PUSHBUTTON | WS_TABSTOP | WS_DISABLED, 162, 88, 76, 28}}},
    },
    {},
    {
        {IDS_ABOUTBOX, "&About ..."},
        {IDP_CONFIRM_UPGRADE, "You are about to upgrade the firmware of the selected device.\nAre you sure?"},
        {IDS_RUN_64BIT_VERSION, "Please run the 64 bit version of this application."},
        {IDS_COLUMN_IDS, "Vendor/Product ID"},
        {IDS_COLUMN_SERIAL, "Serial Number"},
        {IDS_PREPARING_DOWNLOAD, "Preparing download ..."},
        {IDS_BYTES_DOWNLOADED, "%d bytes of %d downloaded ... "},
        {IDS_DOWNLOAD_FINISHED, "Download successfully finished."},
        {IDS_DOWNLOAD_FAILED, "Download failed. Error code 0x%02X."},
        {IDS_WINDOW_TITLE, fwupgrade::kWindowTitle},
        {IDS_NO_DEVICES, "--- no devices available ---"},
        {IDS_ERROR_CAPTION, "Error 0x%02X"},
        {IDS_ERROR_OCCURRED, "An error is occurred!"},
        {IDS_FILE_OPEN_FAILED, "Unable to open firmware file!"},
        {IDS_NOT_A_FIRMWARE, "The selected file is not a valid firmware!"},
        {IDS_FILE_READ_FAILED, "Unable to read firmware file!"},
        {IDS_STARTING_FIRMWARE, "Starting downloaded firmware ..."},
        {IDS_WRONG_API_VERSION, "The used Firmware Download DLL has not the expected API version."},
        {IDS_DEVICE_LIST_CHANGED,
         "Probably the device list changed while the download has been started. Please start download again."},
        {IDS_NO_PROGRESS_TIMER, "The download cannot be watched: no timer is available. The download was not started."},
    },
    {{IDR_MAINFRAME, "U", RGB(0x20, 0x60, 0xA0)}},
    {}};

}  // namespace

namespace fwupgrade {

// The local static registers the table on the first call, and later calls do nothing. The
// registrar receives the address of kResources, not a copy, so the table has to remain at
// namespace scope.
void RegisterResources() { static const platform::gui::ResourceRegistrar registrar{&kResources}; }

}  // namespace fwupgrade
