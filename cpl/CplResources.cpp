// The control panel's resources: dialog templates, menus, strings and icons.
#include "CplResources.h"

#include "afxext.h"
#include "commctrl.h"
#include "platform/gui/Resources.h"
#include "resource.h"

namespace {

using platform::gui::DialogItem;
using platform::gui::DialogTemplate;
using platform::gui::MenuTemplate;

// The pages stand to the right of the tree, at (140, 2) of the form. A page's lists are wide
// enough for their columns (500 pixels at most) within their borders.
constexpr int kPageWidth = 524;
// 516: the page width less a margin of 4 on each side, since the full-width items start at x = 4
// and end at 4 + 516 = 520. The lists, the group boxes and the hint and detail texts use it. For
// the lists it leaves 516 - 500 = 16 pixels beyond the widest columns for the borders; a smaller
// value could bring up a horizontal scroll bar.
constexpr int kContentWidth = kPageWidth - 8;
// 440: the left edge of the Apply buttons. The one on the Devices page is 80 wide and ends at 440
// + 80 = 520, flush with the right edge of the list above it. Those on the Synchronisation page
// are 70 wide and end at 510, which keeps them 10 pixels inside the border of their group boxes. A
// button wider than 80 would run past the content edge unless the 84 here grows with it.
constexpr int kApplyLeft = kPageWidth - 84;
// One height serves all pages because they take turns in the same place. The Streams page sets the
// lower limit: its details text starts at 122 and is 174 high, so it ends at 296 and leaves a
// margin of 4. The Channels page comes next, its edit button ending at 265 + 26 = 291. Placing an
// item lower than that margin calls for a larger value, which the form height then follows.
constexpr int kPageHeight = 300;
// 664 in all. The 140 on the left holds the tree (0 to 130), a gap and the etched divider at 134
// to 136. CplView.cpp places the pages with its own kPageLeft, also 140, so the two numbers must
// change together; otherwise the pages would cover the divider or be cut off at the form's right
// edge.
constexpr int kFormWidth = 140 + kPageWidth;
// 302: the 2 is the gap above the pages and must match kPageTop in CplView.cpp. The tree and the
// vertical divider run the full height, and the horizontal line sits at 302 - 1 = 301, the last
// row of the form.
constexpr int kFormHeight = 2 + kPageHeight;

// The filled groups are dialogs, menus, strings and icons. Pages are WS_CHILD without a title; the
// modal dialogs are WS_POPUP. WS_GROUP starts a radio group and the next WS_GROUP ends it, so
// Automatic and Manual exclude each other. A combo box's height includes its open list: Clock
// Source reaches 162 + 160 = 322, past the page's 300, yet fits when closed. IDR_MAINFRAME numbers
// a menu, a string and an icon together because the document template loads them by one id. The
// seven failure texts from IDS_FCP_REQUEST_REJECTED on repeat those in StatusText.cpp; keep them
// equal.
const platform::gui::ResourceTable kResources{
    cpl::kImageName,
    {
        DialogTemplate{IDD_ABOUTBOX, "About Control Panel", WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, 360, 170,
                       {DialogItem{"Static", IDC_ABOUT_ICON, "", SS_ICON, 12, 12, 32, 32},
                        DialogItem{"Static", IDC_ABOUT_TEXT, "", SS_LEFT, 56, 12, 290, 110},
                        DialogItem{"Button", IDOK, "OK", BS_DEFPUSHBUTTON | WS_TABSTOP, 270, 132, 76, 26}}},
        DialogTemplate{IDD_ZEL_USB_CPL_FORM, "", WS_CHILD, kFormWidth, kFormHeight,
                       {DialogItem{"SysTreeView32", IDC_PAGE_TREE, "",
                                   TVS_HASLINES | TVS_SHOWSELALWAYS | WS_BORDER | WS_TABSTOP, 0, 0, 130, kFormHeight},
                        DialogItem{"Static", IDC_FORM_LINE_VERT, "", SS_ETCHEDVERT, 134, 0, 2, kFormHeight},
                        DialogItem{"Static", IDC_FORM_LINE_HORZ, "", SS_ETCHEDHORZ, 0, kFormHeight - 1, kFormWidth, 1}}},
        DialogTemplate{
            IDD_PAGE_SETTINGS, "", WS_CHILD, kPageWidth, kPageHeight,
            {DialogItem{"Button", IDC_STREAMING_GROUP, "Isochronous Streaming", BS_GROUPBOX, 4, 4, kContentWidth, 60},
             DialogItem{"Static", IDC_STREAM_DEPTH_LABEL, "Stream buffer depth:", SS_LEFT, 16, 30, 160, 20},
             DialogItem{"ComboBox", IDC_STREAM_DEPTH_LIST, "", CBS_DROPDOWN | WS_VSCROLL | WS_TABSTOP, 190, 26, 200, 160},
             DialogItem{"Button", IDC_AUDIO_BUFFERS_GROUP, "Audio Buffers", BS_GROUPBOX, 4, 72, kContentWidth, 60},
             DialogItem{"Static", IDC_ASIO_SIZE_LABEL, "ASIO buffer depth:", SS_LEFT, 16, 98, 160, 20},
             DialogItem{"ComboBox", IDC_ASIO_SIZE_LIST, "", CBS_DROPDOWN | WS_VSCROLL | WS_TABSTOP, 190, 94, 200, 200},
             DialogItem{"Button", -1, "ASIO Statistics", BS_GROUPBOX, 4, 140, kContentWidth, 60},
             DialogItem{"Static", -1, "Drop outs detected:", SS_LEFT, 16, 166, 160, 20},
             DialogItem{"Static", IDC_DROP_OUT_COUNT, "", SS_LEFT, 190, 166, 200, 20}}},
        DialogTemplate{
            IDD_PAGE_DEVICES, "", WS_CHILD, kPageWidth, kPageHeight,
            {DialogItem{WC_LISTVIEWA, IDC_DEVICE_LIST, "",
                        LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | WS_BORDER | WS_TABSTOP, 4, 4, kContentWidth, 180},
             DialogItem{"Button", IDC_DEVICE_EDIT, "Edit Device Name", BS_PUSHBUTTON | WS_TABSTOP, 4, 192, 130, 26},
             DialogItem{"Button", IDC_DEVICE_UP, "Up", BS_PUSHBUTTON | WS_TABSTOP, 150, 192, 70, 26},
             DialogItem{"Button", IDC_DEVICE_DOWN, "Down", BS_PUSHBUTTON | WS_TABSTOP, 226, 192, 70, 26},
             DialogItem{"Button", IDC_DEVICE_APPLY, "Apply", BS_PUSHBUTTON | WS_TABSTOP, kApplyLeft, 192, 80, 26},
             DialogItem{"Static", IDC_DEVICE_HINT, "", SS_LEFT, 4, 228, kContentWidth, 44}}},
        DialogTemplate{IDD_DEVICE_NAME_EDIT, "Edit Device Name", WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, 320, 110,
                       {DialogItem{"Static", IDC_DEVICE_NAME_LABEL, "Device name", SS_LEFT, 12, 12, 296, 18},
                        DialogItem{"Edit", IDC_DEVICE_NAME_EDIT, "", ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 12, 34, 296, 24},
                        DialogItem{"Button", IDOK, "OK", BS_DEFPUSHBUTTON | WS_TABSTOP, 146, 72, 76, 26},
                        DialogItem{"Button", IDCANCEL, "Cancel", BS_PUSHBUTTON | WS_TABSTOP, 232, 72, 76, 26}}},
        DialogTemplate{
            IDD_PAGE_CHANNELS, "", WS_CHILD, kPageWidth, kPageHeight,
            {DialogItem{WC_LISTVIEWA, IDC_CHANNEL_LIST, "",
                        LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | WS_BORDER | WS_TABSTOP, 4, 4, kContentWidth, 190},
             DialogItem{"Button", IDC_PREPEND_DEVICE_NAME, "Include device name in\nASIO display name",
                        BS_AUTOCHECKBOX | BS_MULTILINE | WS_TABSTOP, 4, 202, 220, 36},
             DialogItem{"Static", IDC_HARDWARE_NAME_LABEL, "Hardware name of selected channel:", SS_LEFT, 4, 246, 300, 18},
             DialogItem{"Edit", IDC_HARDWARE_NAME, "", ES_AUTOHSCROLL | ES_READONLY | WS_BORDER, 4, 266, 300, 24},
             DialogItem{"Button", IDC_CHANNEL_EDIT, "Edit Channel Name", BS_PUSHBUTTON | WS_TABSTOP, 316, 265, 140, 26}}},
        DialogTemplate{IDD_CHANNEL_NAME_EDIT, "Edit Channel Name", WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, 320, 110,
                       {DialogItem{"Static", IDC_CHANNEL_NAME_LABEL, "Channel name", SS_LEFT, 12, 12, 296, 18},
                        DialogItem{"Edit", IDC_CHANNEL_NAME_EDIT, "", ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 12, 34, 296, 24},
                        DialogItem{"Button", IDOK, "OK", BS_DEFPUSHBUTTON | WS_TABSTOP, 146, 72, 76, 26},
                        DialogItem{"Button", IDCANCEL, "Cancel", BS_PUSHBUTTON | WS_TABSTOP, 232, 72, 76, 26}}},
        DialogTemplate{IDD_PAGE_STREAMS, "", WS_CHILD, kPageWidth, kPageHeight,
                       {DialogItem{WC_LISTVIEWA, IDC_STREAM_LIST, "", LVS_REPORT | LVS_SINGLESEL | WS_BORDER | WS_TABSTOP,
                                   4, 4, kContentWidth, 110},
                        DialogItem{"Static", IDC_STREAM_DETAILS, "", SS_LEFTNOWORDWRAP | SS_SUNKEN, 4, 122, kContentWidth, 174}}},
        DialogTemplate{
            IDD_PAGE_SYNC, "", WS_CHILD, kPageWidth, kPageHeight,
            {DialogItem{"Button", -1, "Sampling Rate Selection Mode", BS_GROUPBOX, 4, 4, kContentWidth, 60},
             DialogItem{"Button", IDC_SYNC_AUTOMATIC, "Automatic Mode", BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, 16, 28, 140, 20},
             DialogItem{"Button", IDC_SYNC_MANUAL, "Manual Mode", BS_AUTORADIOBUTTON, 170, 28, 140, 20},
             DialogItem{"Button", IDC_SYNC_APPLY_MODE, "Apply", BS_PUSHBUTTON | WS_GROUP | WS_TABSTOP, kApplyLeft, 24, 70, 26},
             DialogItem{"Button", -1, "Sampling Rate", BS_GROUPBOX, 4, 72, kContentWidth, 60},
             DialogItem{"ComboBox", IDC_SYNC_RATE_LIST, "", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 16, 94, 200, 160},
             DialogItem{"Button", IDC_SYNC_APPLY_RATE, "Apply", BS_PUSHBUTTON | WS_TABSTOP, kApplyLeft, 92, 70, 26},
             DialogItem{"Button", -1, "Clock Source", BS_GROUPBOX, 4, 140, kContentWidth, 60},
             DialogItem{"ComboBox", IDC_SYNC_SOURCE_LIST, "", CBS_DROPDOWN | WS_VSCROLL | WS_TABSTOP, 16, 162, 300, 160},
             DialogItem{"Button", IDC_SYNC_APPLY_SOURCE, "Apply", BS_PUSHBUTTON | WS_TABSTOP, kApplyLeft, 160, 70, 26},
             DialogItem{"Button", -1, "Clock master", BS_GROUPBOX, 4, 208, kContentWidth, 60, true},
             DialogItem{"Button", IDC_SYNC_PC_MASTER, "PC is clock master", BS_AUTORADIOBUTTON | WS_GROUP | WS_DISABLED,
                        16, 232, 160, 20, true},
             DialogItem{"Button", IDC_SYNC_DEVICE_MASTER, "Device is clock master", BS_AUTORADIOBUTTON | WS_DISABLED,
                        190, 232, 170, 20, true},
             DialogItem{"Button", IDC_SYNC_APPLY_MASTER, "Apply", BS_PUSHBUTTON | WS_GROUP, kApplyLeft, 228, 70, 26, true}}},
    },
    {
        MenuTemplate{IDR_MAINFRAME,
                     {{"&File", 0, {{"&Close", ID_HIDE_APPLICATION, {}}, {"&Quit", ID_APP_EXIT, {}}}},
                      {"&Info", 0, {{"&About Control Panel...", ID_APP_ABOUT, {}}}}}},
        MenuTemplate{IDR_TRAYMENU, {{"", 0, {{"&Open", ID_TRAY_OPEN, {}}, {"&Quit", ID_TRAY_QUIT, {}}}}}},
    },
    {
        {IDR_MAINFRAME, cpl::kWindowTitle},
        {ID_HIDE_APPLICATION, "Hide the application in the task bar.\nClose"},
        {IDS_DEVICES, "Devices"},
        {IDS_SETTINGS, "Settings"},
        {IDS_INPUT_CHANNELS, "Input Channels"},
        {IDS_OUTPUT_CHANNELS, "Output Channels"},
        {IDS_STREAMS, "Streams"},
        {IDS_WINDOW_TITLE, cpl::kWindowTitle},
        {IDS_SYNCHRONISATION, "Synchronisation"},
        {IDS_DEVICE_NAME_COLUMN, "Device name"},
        {IDS_SERIAL_NUMBER_COLUMN, "Serial number"},
        {IDS_DEVICES_CONNECTED, "Device(s) connected."},
        {IDS_CHANNEL_NAME_COLUMN, "Channel name"},
        {IDS_ASIO_DISPLAY_NAME_COLUMN, "ASIO display name"},
        {IDS_AUDIO_OUT_PLUG_COLUMN, "Audio Out Plug"},
        {IDS_AUDIO_IN_PLUG_COLUMN, "Audio In Plug"},
        {IDS_SYNCH_OUT_PLUG_COLUMN, "Synch Out Plug"},
        {IDS_SYNCH_IN_PLUG_COLUMN, "Synch In Plug"},
        {IDS_AUDIO_OUT_PLUG, "AudioOutPlug"},
        {IDS_AUDIO_IN_PLUG, "AudioInPlug"},
        {IDS_SYNCH_OUT_PLUG, "SynchOutPlug"},
        {IDS_SYNCH_IN_PLUG, "SynchInPlug"},
        {IDS_CONNECT_FAILED, "connect failed"},
        {IDS_SUCCESSFULLY_CONNECTED, "successfully connected"},
        {IDS_ISO_STREAM_NUMBER, "Isochronous stream number"},
        {IDS_CONNECTED, "connected"},
        {IDS_ERROR_CODE, "Error code"},
        {IDS_FCP_REQUEST_REJECTED, "Negative response for an FCP request."},
        {IDS_BANDWIDTH_ALLOCATION_FAILED, "Bandwidth allocation failed."},
        {IDS_CHANNEL_ALLOCATION_FAILED, "Channel allocation failed."},
        {IDS_ISO_RESOURCE_ALLOCATION_FAILED, "ISO resource allocation failed."},
        {IDS_START_STREAMING_FAILED, "Start streaming failed."},
        {IDS_CHANNEL_NUMBER_CHANGED, "Channel number has changed because of bus reset."},
        {IDS_PLUG_RATE_NOT_SUPPORTED, "Selected sampling rate not supported."},
        {IDS_SUPPORTED_RATES, "Supported sampling rates (Hz): "},
        {IDS_DEVICE_RANKING_HINT,
         "Use Up and Down buttons to change device ranking and press Apply to store settings.\nDevice ranking defines "
         "the order of channels shown in ASIO hosts."},
    },
    {
        {IDR_MAINFRAME, "Q", RGB(0x20, 0x40, 0xA0)},
        {IDI_DEVICES, "D", RGB(0x30, 0x70, 0x30)},
        {IDI_SETTINGS, "S", RGB(0x70, 0x50, 0x20)},
        {IDI_CHANNELS, "C", RGB(0x20, 0x60, 0x80)},
        {IDI_STREAMS, "T", RGB(0x60, 0x30, 0x70)},
        {IDI_GENERAL, "G", RGB(0x50, 0x50, 0x50)},
        {IDI_SYNC, "Y", RGB(0x80, 0x30, 0x30)},
    },
    {}};
// Registers the table while static objects are being constructed. It is given the address of
// kResources, so the table must stay a static object. Being declared after the table in the same
// source, it is constructed after it and destroyed before it, and so does not outlive what it
// points to.
const platform::gui::ResourceRegistrar kRegistrar(&kResources);

}  // namespace

namespace cpl {

// Returns the same object that kRegistrar registered, not a copy. QuelUsbCplMain calls it and
// ignores the result: the call alone makes the program refer to this unit, so that a linker taking
// it from a static library also brings in kRegistrar, which no other code names.
const platform::gui::ResourceTable& Resources() { return kResources; }

}  // namespace cpl
