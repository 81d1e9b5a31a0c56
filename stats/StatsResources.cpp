// The statistics panel's resources: dialog templates, menu, strings and icons.
#include "StatsResources.h"

#include "commctrl.h"
#include "resource.h"

namespace {

using platform::gui::DialogItem;
using platform::gui::DialogTemplate;
using platform::gui::MenuTemplate;

// The tree page fills the splitter's fixed left pane; the other pages its right pane.
constexpr int kTreeWidth = 230;
// The controls are placed with literal numbers that rely on this width: the group boxes start at 4
// and are 432 wide, so they end at 436, and the trace page's button ends there too, at 316 + 120.
// A narrower page cuts them off unless they are changed with it.
constexpr int kPageWidth = 440;
// The lowest controls set the limit here: the description on the statistics page ends at 402 + 32
// = 434 and the no-driver text at 4 + 432 = 436.
constexpr int kPageHeight = 440;

// The ids tie these lists together. IDR_MAINFRAME names the menu, the window title and the frame's
// icon at once, because the frame class is declared with that single id. Every icon in the frame's
// kTreeIcons needs an entry here, but the image numbers follow that array and not this list. In
// the command strings, the part before the line break is the status bar's text and the part after
// it the short tip. The last list is empty.
const platform::gui::ResourceTable kResources{
    stats::kImageName,
    {
        DialogTemplate{IDD_ABOUTBOX, "About", WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, 320, 130,
                       {DialogItem{"Static", IDC_ABOUT_ICON, "", SS_ICON, 12, 12, 32, 32},
                        DialogItem{"Static", IDC_ABOUT_TEXT, "Quellmar USB Driver Statistics Panel v1.0", SS_LEFT, 56, 12,
                                   252, 40},
                        DialogItem{"Button", IDOK, "OK", BS_DEFPUSHBUTTON | WS_TABSTOP, 232, 90, 76, 26}}},
        DialogTemplate{IDD_FORM_SELECTION, "", WS_CHILD, kTreeWidth, kPageHeight,
                       {DialogItem{WC_TREEVIEWA, IDC_TREE, "Tree1",
                                   TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_SHOWSELALWAYS | WS_BORDER |
                                       WS_TABSTOP,
                                   0, 0, kTreeWidth, kPageHeight}}},
        DialogTemplate{IDD_FORM_STATISTICS, "", WS_CHILD, kPageWidth, kPageHeight,
                       {DialogItem{"Button", IDC_STATISTICS_GROUP, "Static", BS_GROUPBOX, 4, 4, 432, 392},
                        DialogItem{WC_LISTVIEWA, IDC_STATISTICS_LIST, "",
                                   LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | LVS_NOSORTHEADER | WS_BORDER |
                                       WS_TABSTOP,
                                   12, 24, 416, 362},
                        DialogItem{"Static", IDC_DESCRIPTION, "description", SS_LEFT, 12, 402, 416, 32}}},
        DialogTemplate{IDD_FORM_TRACE_MASK, "", WS_CHILD, kPageWidth, kPageHeight,
                       {DialogItem{"Button", IDC_TRACE_GROUP, "Trace Mask", BS_GROUPBOX, 4, 4, 432, 392},
                        DialogItem{WC_LISTVIEWA, IDC_TRACE_LIST, "",
                                   LVS_REPORT | LVS_SINGLESEL | WS_BORDER | WS_TABSTOP, 12, 24, 416, 362},
                        DialogItem{"Button", IDC_SET_DEFAULT, "Set as default", BS_PUSHBUTTON | WS_TABSTOP, 316, 404,
                                   120, 26}}},
        DialogTemplate{IDD_FORM_DRV_INFO, "", WS_CHILD, kPageWidth, kPageHeight,
                       {DialogItem{"Button", IDC_DRIVER_INFO_GROUP, "Driver Information", BS_GROUPBOX, 4, 4, 432, 200},
                        DialogItem{"Static", IDC_DRIVER_INFO_TEXT, "", SS_LEFT, 12, 24, 416, 172}}},
        DialogTemplate{IDD_FORM_NO_DRIVER, "", WS_CHILD, kPageWidth, kPageHeight,
                       {DialogItem{"Static", IDC_NO_DRIVER_TEXT, "No USB device driver available.", SS_CENTER, 4, 4, 432,
                                   432}}},
        DialogTemplate{IDD_FORM_STATISTICS_MAIN, "", WS_CHILD, kPageWidth, kPageHeight, {}},
    },
    {
        MenuTemplate{IDR_MAINFRAME,
                     {{"&File", 0, {{"E&xit", ID_APP_EXIT, {}}}},
                      {"&Options", 0, {{"&Clear Statistics", ID_OPTIONS_CLEAR_STATISTICS, {}}}},
                      {"&Info", 0, {{"&About", ID_APP_ABOUT, {}}}}}},
    },
    {
        {IDR_MAINFRAME, stats::kWindowTitle},
        {ID_OPTIONS_CLEAR_STATISTICS, "Clears the statistics\nClear the statistics"},
        {ID_APP_ABOUT, "Display program information, version number and copyright\nAbout"},
        {ID_APP_EXIT, "Quit the application; prompts to save documents\nExit"},
    },
    {
        {IDR_MAINFRAME, "Q", RGB(0x20, 0x40, 0xA0)},
        {IDI_TRACE_MASK, "T", RGB(0x80, 0x30, 0x30)},
        {IDI_CHANNEL_BUNDLE, "B", RGB(0x20, 0x60, 0x80)},
        {IDI_DRIVER_INFO, "D", RGB(0x30, 0x70, 0x30)},
        {IDI_IN_STREAM, "I", RGB(0x60, 0x30, 0x70)},
        {IDI_OUT_STREAM, "O", RGB(0x70, 0x50, 0x20)},
        {IDI_STATISTICS, "S", RGB(0x50, 0x50, 0x50)},
        {IDI_UNUSED, "U", RGB(0x90, 0x90, 0x90)},
    },
    {}};
// Stands below kResources because objects in one source file are constructed from top to bottom:
// the table is complete when its address is handed over. Destruction runs the other way, so the
// table also outlives the registrar.
const platform::gui::ResourceRegistrar kRegistrar(&kResources);

}  // namespace

namespace stats {

// Gives out the single table by reference, without a copy. ZelUsbStatsMain calls this first of all
// and ignores the result.
const platform::gui::ResourceTable& Resources() { return kResources; }

}  // namespace stats
