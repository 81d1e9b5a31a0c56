// The statistics panel's resource and command ids.
#pragma once

// Dialogs: the About box and the pages.
#define IDD_ABOUTBOX 100
#define IDD_FORM_SELECTION 101
#define IDD_FORM_STATISTICS 102
#define IDD_FORM_TRACE_MASK 103
#define IDD_FORM_DRV_INFO 104
#define IDD_FORM_NO_DRIVER 105
#define IDD_FORM_STATISTICS_MAIN 106

// Menu, title, accelerators and program icon.
#define IDR_MAINFRAME 128

// Tree icons, loaded into the tree's image list in the order of the images they become.
#define IDI_TRACE_MASK 201
#define IDI_CHANNEL_BUNDLE 202
#define IDI_DRIVER_INFO 203
#define IDI_IN_STREAM 204
#define IDI_OUT_STREAM 205
#define IDI_STATISTICS 207
#define IDI_UNUSED 209

// Controls.
#define IDC_TREE 1000
#define IDC_STATISTICS_GROUP 1001
#define IDC_STATISTICS_LIST 1004
#define IDC_DESCRIPTION 1006
#define IDC_SET_DEFAULT 1007
#define IDC_TRACE_LIST 1008
#define IDC_TRACE_GROUP 1009
#define IDC_DRIVER_INFO_GROUP 1010
#define IDC_DRIVER_INFO_TEXT 1011
#define IDC_NO_DRIVER_TEXT 1012
#define IDC_ABOUT_ICON 1013
#define IDC_ABOUT_TEXT 1014

// The status bar's second pane.
#define ID_STATUS_PANE 11011

// Commands.
#define ID_OPTIONS_CLEAR_STATISTICS 32772
#ifndef ID_APP_ABOUT
#define ID_APP_ABOUT 57664
#endif
#ifndef ID_APP_EXIT
#define ID_APP_EXIT 57665
#endif
