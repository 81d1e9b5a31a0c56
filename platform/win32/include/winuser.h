// The window manager's API of the simulated machine (user32): window classes and windows, per-thread
// message queues, timers, dialogs from resource tables, message boxes, menus, icons and strings.
// Text is 8-bit (the ANSI code page, taken as Latin-1), as the programs are built.
//
// Every queue belongs to one machine thread; every window to the thread that created it. Machine
// threads run one at a time, so the window manager's state is read and changed by one thread at a
// time and a window procedure is always called on its window's thread.
#pragma once

#include "ntdef.h"
#include "winerror.h"

#ifndef WINAPI
#define WINAPI
#endif
#define CALLBACK

// These basic typedefs repeat those of windows.h, winprocess.h and winreg.h. C++ accepts a
// repeated typedef only when it names the same type, so a change to one must be made in every
// header that has it.
typedef uint32_t DWORD;
typedef int32_t BOOL;
typedef uint32_t UINT;
typedef uint16_t WORD;
// As wide as a pointer, so WPARAM, LPARAM and LRESULT can carry an address in either build; a
// DWORD would cut it in a 64-bit one.
typedef uintptr_t UINT_PTR;
typedef uintptr_t DWORD_PTR;
typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;
typedef LONG_PTR INT_PTR;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef void* LPVOID;
typedef DWORD COLORREF;
typedef DWORD* LPDWORD;

// Each handle points to a struct of its own that is only declared, so the compiler rejects an
// HMENU where an HWND is wanted.
struct HWND__;
typedef HWND__* HWND;
struct HMENU__;
typedef HMENU__* HMENU;
struct HICON__;
typedef HICON__* HICON;
// Cursor and icon handles are one type, so the compiler does not tell them apart.
typedef HICON HCURSOR;
struct HINSTANCE__;
typedef HINSTANCE__* HINSTANCE;
typedef HINSTANCE HMODULE;
struct HACCEL__;
typedef HACCEL__* HACCEL;
struct HDC__;
typedef HDC__* HDC;
struct HBRUSH__;
typedef HBRUSH__* HBRUSH;

typedef struct tagPOINT {
    LONG x;
    LONG y;
} POINT, *LPPOINT;

typedef struct tagSIZE {
    LONG cx;
    LONG cy;
} SIZE;

// The right and bottom edges lie outside the rectangle: left 10 and right 42 give a width of 32.
typedef struct tagRECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
} RECT, *LPRECT;
typedef const RECT* LPCRECT;

typedef struct tagMSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
} MSG, *LPMSG;

// LRESULT and INT_PTR are both LONG_PTR, so WNDPROC and DLGPROC are the same type to the compiler,
// and a mix-up of the two compiles. Their contracts differ: a window procedure returns the
// message's result, a dialog procedure mostly whether it handled the message.
typedef LRESULT(CALLBACK* WNDPROC)(HWND, UINT, WPARAM, LPARAM);
typedef INT_PTR(CALLBACK* DLGPROC)(HWND, UINT, WPARAM, LPARAM);
typedef void(CALLBACK* TIMERPROC)(HWND, UINT, UINT_PTR, DWORD);

typedef struct tagWNDCLASSEXA {
    UINT cbSize;
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
    HICON hIconSm;
} WNDCLASSEXA;

// The fields stand in the exact reverse of CreateWindowExA's parameters: lpParam comes first and
// dwExStyle last, with cy before cx and y before x. An initialiser without field names must keep
// to that order.
typedef struct tagCREATESTRUCTA {
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCSTR lpszName;
    LPCSTR lpszClass;
    DWORD dwExStyle;
} CREATESTRUCTA;

typedef struct tagMINMAXINFO {
    POINT ptReserved;
    POINT ptMaxSize;
    POINT ptMaxPosition;
    POINT ptMinTrackSize;
    POINT ptMaxTrackSize;
} MINMAXINFO;

// The caller sets length to the size of the struct before passing it.
typedef struct tagWINDOWPLACEMENT {
    UINT length;
    UINT flags;
    UINT showCmd;
    POINT ptMinPosition;
    POINT ptMaxPosition;
    RECT rcNormalPosition;
} WINDOWPLACEMENT;

// Notification records with more data begin with this header, so the lParam of WM_NOTIFY can be
// read as an NMHDR first and cast to the larger record once code is known.
typedef struct tagNMHDR {
    HWND hwndFrom;
    UINT_PTR idFrom;
    UINT code;
} NMHDR, *LPNMHDR;

// Carries a resource number in a pointer parameter. The WORD cast keeps 16 bits, so 70000 becomes
// 4464. The result is no address: test a name with IS_INTRESOURCE before reading it as text.
#define MAKEINTRESOURCEA(i) ((LPSTR)((ULONG_PTR)((WORD)(i))))
// True when nothing is set above the low 16 bits, which also holds for a null pointer.
#define IS_INTRESOURCE(r) ((((ULONG_PTR)(r)) >> 16) == 0)
#define LOWORD(l) ((WORD)(((DWORD_PTR)(l)) & 0xffff))
// Gives bits 16 to 31 as an unsigned number; higher bits of a 64-bit value are dropped. A packed
// signed coordinate must be cast to a 16-bit signed type: 0xFFFF0005 gives 65535 here, which
// stands for -1.
#define HIWORD(l) ((WORD)((((DWORD_PTR)(l)) >> 16) & 0xffff))
// The shift binds tighter than the OR, so only b moves up: MAKELONG(5, 2) is 0x00020005. The DWORD
// cast comes before the shift so that a b of 0x8000 or more does not shift into the sign of an
// int.
#define MAKELONG(a, b) ((LONG)(((WORD)(((DWORD_PTR)(a)) & 0xffff)) | ((DWORD)((WORD)(((DWORD_PTR)(b)) & 0xffff))) << 16))
// The DWORD step stops sign extension in a 64-bit build: MAKELONG(0, 0x8000) is negative, yet the
// WPARAM becomes 0x80000000 with its upper half zero.
#define MAKEWPARAM(l, h) ((WPARAM)(DWORD)MAKELONG(l, h))
// By the same step MAKELPARAM(-1, -1) is 4294967295 in a 64-bit build, not -1, so compare the two
// words and not the whole value.
#define MAKELPARAM(l, h) ((LPARAM)(DWORD)MAKELONG(l, h))
// Red is the lowest byte: RGB(255, 128, 0) is 0x000080FF. Each part is cut to 8 bits, so 256
// counts as 0.
#define RGB(r, g, b) ((COLORREF)(((BYTE)(r) | ((WORD)((BYTE)(g)) << 8)) | (((DWORD)(BYTE)(b)) << 16)))

// Errors of the window manager.
#ifndef ERROR_INVALID_WINDOW_HANDLE
#define ERROR_INVALID_WINDOW_HANDLE 1400
// The guard tests ERROR_INVALID_WINDOW_HANDLE alone, so a header that defines that one earlier
// must define the other five too.
#define ERROR_INVALID_MENU_HANDLE 1401
#define ERROR_CANNOT_FIND_WND_CLASS 1407
#define ERROR_CLASS_ALREADY_EXISTS 1410
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813
#endif

// Messages.
#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_MOVE 0x0003
#define WM_SIZE 0x0005
#define WM_ACTIVATE 0x0006
#define WM_SETFOCUS 0x0007
#define WM_KILLFOCUS 0x0008
#define WM_ENABLE 0x000A
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_GETTEXTLENGTH 0x000E
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
#define WM_QUIT 0x0012
#define WM_SHOWWINDOW 0x0018
#define WM_GETMINMAXINFO 0x0024
#define WM_NOTIFY 0x004E
#define WM_SETICON 0x0080
#define WM_QUERYDRAGICON 0x0037
#define WM_NCDESTROY 0x0082
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
#define WM_CHAR 0x0102
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define WM_SYSCOMMAND 0x0112
#define WM_TIMER 0x0113
#define WM_MENUSELECT 0x011F
#define WM_MOUSEMOVE 0x0200
#define WM_LBUTTONDOWN 0x0201
#define WM_LBUTTONUP 0x0202
#define WM_LBUTTONDBLCLK 0x0203
#define WM_RBUTTONDOWN 0x0204
#define WM_RBUTTONUP 0x0205
#define WM_RBUTTONDBLCLK 0x0206
#define WM_DEVICECHANGE 0x0219
// Private messages of a window class start here. Dialogs already use WM_USER + 0 and + 1
// (DM_GETDEFID, DM_SETDEFID), so a dialog's own messages must start higher.
#define WM_USER 0x0400
#define WM_APP 0x8000

// WM_SYSCOMMAND: the low four bits of wParam are the system's own and are ignored.
#define SC_MINIMIZE 0xF020
// Mask wParam with 0xFFF0 before comparing: 0xF032 then matches SC_MAXIMIZE.
#define SC_MAXIMIZE 0xF030
#define SC_CLOSE 0xF060
#define SC_RESTORE 0xF120

// WM_SIZE
#define SIZE_RESTORED 0
#define SIZE_MINIMIZED 1

// Window styles.
#define WS_OVERLAPPED 0x00000000L
// This is the top bit, so a style held in a signed LONG, as in CREATESTRUCTA, turns negative. Test
// styles with a mask, not by sign or size.
#define WS_POPUP 0x80000000L
#define WS_CHILD 0x40000000L
#define WS_MINIMIZE 0x20000000L
#define WS_VISIBLE 0x10000000L
#define WS_DISABLED 0x08000000L
#define WS_CLIPSIBLINGS 0x04000000L
#define WS_CLIPCHILDREN 0x02000000L
#define WS_MAXIMIZE 0x01000000L
// Both WS_BORDER and WS_DLGFRAME together, so a window has a caption only when style & WS_CAPTION
// equals WS_CAPTION; a nonzero result may be just a border.
#define WS_CAPTION 0x00C00000L
#define WS_BORDER 0x00800000L
#define WS_DLGFRAME 0x00400000L
#define WS_VSCROLL 0x00200000L
#define WS_HSCROLL 0x00100000L
#define WS_SYSMENU 0x00080000L
#define WS_THICKFRAME 0x00040000L
#define WS_GROUP 0x00020000L
#define WS_TABSTOP 0x00010000L
// The two box styles share their bits with WS_GROUP and WS_TABSTOP. Which is meant depends on the
// window: boxes for one with a caption, group and tab stop for a control.
#define WS_MINIMIZEBOX 0x00020000L
#define WS_MAXIMIZEBOX 0x00010000L
// Adds up to 0x00CF0000. WS_VISIBLE is not among them, so it must be added or ShowWindow called.
#define WS_OVERLAPPEDWINDOW (WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)
#define WS_EX_DLGMODALFRAME 0x00000001L
#define WS_EX_WINDOWEDGE 0x00000100L
#define WS_EX_CLIENTEDGE 0x00000200L
#define WS_EX_APPWINDOW 0x00040000L
#define CW_USEDEFAULT ((int)0x80000000)

// Button.
#define BS_PUSHBUTTON 0x0000L
#define BS_DEFPUSHBUTTON 0x0001L
#define BS_CHECKBOX 0x0002L
#define BS_AUTOCHECKBOX 0x0003L
#define BS_RADIOBUTTON 0x0004L
#define BS_GROUPBOX 0x0007L
#define BS_AUTORADIOBUTTON 0x0009L
// The button type is a number, not a set of flags: BS_AUTOCHECKBOX (3) also has the bits of
// BS_DEFPUSHBUTTON and BS_CHECKBOX. Mask first, then compare for equality.
#define BS_TYPEMASK 0x000FL
#define BS_MULTILINE 0x2000L
#define BST_UNCHECKED 0x0000
#define BST_CHECKED 0x0001
#define BM_GETCHECK 0x00F0
#define BM_SETCHECK 0x00F1
#define BM_GETSTATE 0x00F2
#define BM_SETSTATE 0x00F3
#define BM_SETSTYLE 0x00F4
#define BM_CLICK 0x00F5
// Travels in the high word of WM_COMMAND's wParam with the control's id in the low one. Being 0,
// it leaves wParam equal to the bare id, as for a menu command.
#define BN_CLICKED 0
#define BN_DOUBLECLICKED 5

// Edit.
#define ES_LEFT 0x0000L
#define ES_MULTILINE 0x0004L
#define ES_AUTOHSCROLL 0x0080L
#define ES_READONLY 0x0800L
#define EM_SETLIMITTEXT 0x00C5
// The same number under a second name, so a switch cannot have a case for both.
#define EM_LIMITTEXT EM_SETLIMITTEXT
#define EM_SETREADONLY 0x00CF
#define EM_GETLIMITTEXT 0x00D5
#define EN_CHANGE 0x0300

// Static.
#define SS_LEFT 0x00000000L
#define SS_CENTER 0x00000001L
#define SS_ICON 0x00000003L
#define SS_LEFTNOWORDWRAP 0x0000000CL
#define SS_ETCHEDHORZ 0x00000010L
#define SS_ETCHEDVERT 0x00000011L
// Five bits wide, one more than BS_TYPEMASK, because the etched types start at 0x10.
#define SS_TYPEMASK 0x0000001FL
#define SS_SUNKEN 0x00001000L
#define STM_SETICON 0x0170
#define STM_GETICON 0x0171

// Combo box.
#define CBS_SIMPLE 0x0001L
#define CBS_DROPDOWN 0x0002L
// Has the bits of both CBS_SIMPLE and CBS_DROPDOWN, so compare both low bits with 3 instead of
// testing one.
#define CBS_DROPDOWNLIST 0x0003L
#define CBS_SORT 0x0100L
#define CB_ADDSTRING 0x0143
#define CB_DELETESTRING 0x0144
#define CB_GETCOUNT 0x0146
#define CB_GETCURSEL 0x0147
#define CB_GETLBTEXT 0x0148
#define CB_GETLBTEXTLEN 0x0149
#define CB_INSERTSTRING 0x014A
#define CB_RESETCONTENT 0x014B
#define CB_SETCURSEL 0x014E
#define CB_GETITEMDATA 0x0150
#define CB_SETITEMDATA 0x0151
#define CB_FINDSTRINGEXACT 0x0158
#define CB_OKAY 0
// For CB_GETITEMDATA this cannot be told from a stored value of -1.
#define CB_ERR (-1)
#define CBN_SELCHANGE 1
#define CBN_EDITCHANGE 5

// Dialogs.
#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7
#define DM_GETDEFID (WM_USER + 0)
#define DM_SETDEFID (WM_USER + 1)
// Comes in the high word of the DM_GETDEFID answer, with the id in the low word: 0x534B0001 for
// IDOK.
#define DC_HASDEFID 0x534B
#define DS_MODALFRAME 0x80L
#define DS_CENTER 0x0800L

// Message boxes.
#define MB_OK 0x00000000L
#define MB_OKCANCEL 0x00000001L
#define MB_YESNOCANCEL 0x00000003L
#define MB_YESNO 0x00000004L
#define MB_ICONHAND 0x00000010L
#define MB_ICONERROR MB_ICONHAND
#define MB_ICONSTOP MB_ICONHAND
#define MB_ICONQUESTION 0x00000020L
#define MB_ICONEXCLAMATION 0x00000030L
#define MB_ICONWARNING MB_ICONEXCLAMATION
#define MB_ICONASTERISK 0x00000040L
#define MB_ICONINFORMATION MB_ICONASTERISK
#define MB_DEFBUTTON1 0x00000000L
#define MB_DEFBUTTON2 0x00000100L
#define MB_DEFBUTTON3 0x00000200L
// The masks split uType into separate numbers: MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2 is 0x124
// and yields 4, 0x20 and 0x100. Compare each for equality, since MB_ICONEXCLAMATION (0x30)
// contains the bits of two other icons.
#define MB_TYPEMASK 0x0000000FL
#define MB_ICONMASK 0x000000F0L
#define MB_DEFMASK 0x00000F00L

// Window data.
#define GWLP_WNDPROC (-4)
#define GWLP_HINSTANCE (-6)
#define GWLP_HWNDPARENT (-8)
#define GWLP_ID (-12)
#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)
#define GWLP_USERDATA (-21)
// From here the indices are byte offsets into the dialog's extra window bytes, unlike the negative
// ones above.
#define DWLP_MSGRESULT 0
#define DWLP_DLGPROC ((int)sizeof(LRESULT))
// The offsets follow the pointer size: 8 and 16 in a 64-bit build, 4 and 8 in a 32-bit one. Use
// the names, not the numbers.
#define DWLP_USER ((int)(DWLP_DLGPROC + sizeof(DLGPROC)))

// ShowWindow.
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_NORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_SHOWMAXIMIZED 3
#define SW_SHOWNOACTIVATE 4
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_SHOWNA 8
#define SW_RESTORE 9
#define SW_SHOWDEFAULT 10

// SetWindowPos.
#define SWP_NOSIZE 0x0001
// These flags switch parts off, so a call with flags 0 moves, resizes and reorders the window at
// once.
#define SWP_NOMOVE 0x0002
#define SWP_NOZORDER 0x0004
#define SWP_NOACTIVATE 0x0010
#define SWP_SHOWWINDOW 0x0040
#define SWP_HIDEWINDOW 0x0080
#define HWND_TOP ((HWND)0)

#define SPI_GETWORKAREA 0x0030

#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001

#define VK_RETURN 0x0D
#define VK_ESCAPE 0x1B

// Menus.
#define MF_STRING 0x00000000L
#define MF_GRAYED 0x00000001L
#define MF_DISABLED 0x00000002L
#define MF_CHECKED 0x00000008L
#define MF_POPUP 0x00000010L
#define MF_SEPARATOR 0x00000800L
// Being 0, this is what a call gets without MF_BYPOSITION, and it cannot be tested as a bit.
#define MF_BYCOMMAND 0x00000000L
#define MF_BYPOSITION 0x00000400L
#define TPM_LEFTALIGN 0x0000L
#define TPM_RIGHTBUTTON 0x0002L
#define TPM_RETURNCMD 0x0100L

#define IDI_APPLICATION MAKEINTRESOURCEA(32512)
#define ICON_SMALL 0
#define ICON_BIG 1

// Window classes and windows.
WORD RegisterClassExA(const WNDCLASSEXA* lpwcx);
BOOL UnregisterClassA(LPCSTR lpClassName, HINSTANCE hInstance);
// For a child window hMenu carries the control id, the number by which GetDlgItem finds it.
HWND CreateWindowExA(DWORD dwExStyle, LPCSTR lpClassName, LPCSTR lpWindowName, DWORD dwStyle, int X, int Y,
                     int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance, LPVOID lpParam);
BOOL DestroyWindow(HWND hWnd);
BOOL IsWindow(HWND hWnd);
LRESULT DefWindowProcA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
LRESULT CallWindowProcA(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
LONG_PTR GetWindowLongPtrA(HWND hWnd, int nIndex);
// Returns the previous value, which may itself be 0; to tell that from a failure, clear the last
// error before the call. A replaced GWLP_WNDPROC must be kept and called through CallWindowProcA.
LONG_PTR SetWindowLongPtrA(HWND hWnd, int nIndex, LONG_PTR dwNewLong);
BOOL SetWindowTextA(HWND hWnd, LPCSTR lpString);
// nMaxCount includes the terminating zero: with 5, "Hello" is read as "Hell".
int GetWindowTextA(HWND hWnd, LPSTR lpString, int nMaxCount);
int GetWindowTextLengthA(HWND hWnd);
HWND GetParent(HWND hWnd);
HWND GetDlgItem(HWND hDlg, int nIDDlgItem);
int GetDlgCtrlID(HWND hWnd);
BOOL SetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPCSTR lpString);
UINT GetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPSTR lpString, int cchMax);
LRESULT SendDlgItemMessageA(HWND hDlg, int nIDDlgItem, UINT Msg, WPARAM wParam, LPARAM lParam);
BOOL CheckDlgButton(HWND hDlg, int nIDButton, UINT uCheck);
UINT IsDlgButtonChecked(HWND hDlg, int nIDButton);
BOOL CheckRadioButton(HWND hDlg, int nIDFirstButton, int nIDLastButton, int nIDCheckButton);
// The result says whether the window was visible before, not whether the call worked.
BOOL ShowWindow(HWND hWnd, int nCmdShow);
BOOL IsWindowVisible(HWND hWnd);
BOOL EnableWindow(HWND hWnd, BOOL bEnable);
BOOL IsWindowEnabled(HWND hWnd);
BOOL IsIconic(HWND hWnd);
BOOL SetForegroundWindow(HWND hWnd);
HWND GetForegroundWindow();
HWND GetActiveWindow();
HWND SetFocus(HWND hWnd);
HWND GetFocus();
HWND GetLastActivePopup(HWND hWnd);
HWND FindWindowA(LPCSTR lpClassName, LPCSTR lpWindowName);
BOOL SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy, UINT uFlags);
BOOL MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL bRepaint);
// A minimised top-level window's rectangle is its icon's, far off the screen; its placement
// keeps where it stands when restored.
BOOL GetWindowRect(HWND hWnd, LPRECT lpRect);
BOOL GetWindowPlacement(HWND hWnd, WINDOWPLACEMENT* lpwndpl);
BOOL GetClientRect(HWND hWnd, LPRECT lpRect);

// Painting: a window is painted (WM_PAINT) as it is minimised; what it draws between BeginPaint
// and EndPaint is kept with the window (the rendering shows a minimised window's drawn icons), and
// the default painting (DefWindowProc) draws nothing of its own. The device context names the
// window. WM_QUERYDRAGICON's default answer is no icon.
typedef struct tagPAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[32];
} PAINTSTRUCT, *LPPAINTSTRUCT;
HDC BeginPaint(HWND hWnd, LPPAINTSTRUCT lpPaint);
BOOL EndPaint(HWND hWnd, const PAINTSTRUCT* lpPaint);
BOOL DrawIcon(HDC hDC, int X, int Y, HICON hIcon);
#define SM_CXICON 11
#define SM_CYICON 12
// The system's icon size: 32x32.
int GetSystemMetrics(int nIndex);
BOOL InvalidateRect(HWND hWnd, const RECT* lpRect, BOOL bErase);
BOOL UpdateWindow(HWND hWnd);
BOOL SystemParametersInfoA(UINT uiAction, UINT uiParam, LPVOID pvParam, UINT fWinIni);
DWORD GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId);
BOOL GetCursorPos(LPPOINT lpPoint);

// Messages and queues.
BOOL GetMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax);
BOOL PeekMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg);
BOOL TranslateMessage(const MSG* lpMsg);
LRESULT DispatchMessageA(const MSG* lpMsg);
// Returns before the message is handled, so anything lParam points to must outlive the call;
// SendMessageA returns only after the window procedure has.
BOOL PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
LRESULT SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int nExitCode);
BOOL IsDialogMessageA(HWND hDlg, LPMSG lpMsg);
// With a null window nIDEvent is not kept: the returned id is the one that KillTimer needs.
UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc);
BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent);

// Device-change notification: the window receives WM_DEVICECHANGE for the device interfaces of
// the class that the filter (a DEV_BROADCAST_DEVICEINTERFACE_A of dbt.h) names.
typedef PVOID HDEVNOTIFY;
#define DEVICE_NOTIFY_WINDOW_HANDLE 0x00000000
HDEVNOTIFY RegisterDeviceNotificationA(HANDLE hRecipient, LPVOID NotificationFilter, DWORD Flags);
BOOL UnregisterDeviceNotification(HDEVNOTIFY Handle);

// Dialogs from the resource tables.
INT_PTR DialogBoxParamA(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                        LPARAM dwInitParam);
HWND CreateDialogParamA(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                        LPARAM dwInitParam);
// For dialogs of DialogBoxParamA, whose return value becomes nResult; one made by
// CreateDialogParamA is ended with DestroyWindow.
BOOL EndDialog(HWND hDlg, INT_PTR nResult);
int MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType);

// Resources.
int LoadStringA(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int cchBufferMax);
HICON LoadIconA(HINSTANCE hInstance, LPCSTR lpIconName);
BOOL DestroyIcon(HICON hIcon);
HMENU LoadMenuA(HINSTANCE hInstance, LPCSTR lpMenuName);
HACCEL LoadAcceleratorsA(HINSTANCE hInstance, LPCSTR lpTableName);
// Nonzero means the message was used up, so the loop must not translate or dispatch it as well.
int TranslateAcceleratorA(HWND hWnd, HACCEL hAccTable, LPMSG lpMsg);

// Menus.
HMENU CreatePopupMenu();
HMENU GetSubMenu(HMENU hMenu, int nPos);
HMENU GetSystemMenu(HWND hWnd, BOOL bRevert);
HMENU GetMenu(HWND hWnd);
BOOL SetMenu(HWND hWnd, HMENU hMenu);
// With MF_POPUP, uIDNewItem holds the submenu's handle instead of an id, hence its pointer width.
BOOL AppendMenuA(HMENU hMenu, UINT uFlags, UINT_PTR uIDNewItem, LPCSTR lpNewItem);
int GetMenuItemCount(HMENU hMenu);
BOOL DestroyMenu(HMENU hMenu);
// With TPM_RETURNCMD the BOOL is the id of the chosen item, 0 when none was chosen.
BOOL TrackPopupMenu(HMENU hMenu, UINT uFlags, int x, int y, int nReserved, HWND hWnd, const RECT* prcRect);
