// The common file-open dialog.
#pragma once

#include "winuser.h"

// Carries the request for the file-open dialog and, on success, its result: the caller supplies
// the filter, flags and a path buffer, and GetOpenFileNameA writes the choice back into the same
// record.
typedef struct tagOFNA {
    DWORD lStructSize;
    HWND hwndOwner;
    HINSTANCE hInstance;
    // Pairs of label and pattern strings, ended by an additional null character.
    LPCSTR lpstrFilter;
    LPSTR lpstrCustomFilter;
    DWORD nMaxCustFilter;
    DWORD nFilterIndex;
    LPSTR lpstrFile;
    DWORD nMaxFile;
    LPSTR lpstrFileTitle;
    DWORD nMaxFileTitle;
    LPCSTR lpstrInitialDir;
    LPCSTR lpstrTitle;
    DWORD Flags;
    WORD nFileOffset;
    WORD nFileExtension;
    LPCSTR lpstrDefExt;
    LPARAM lCustData;
    LPVOID lpfnHook;
    LPCSTR lpTemplateName;
} OPENFILENAMEA, *LPOPENFILENAMEA;

#define OFN_READONLY 0x00000001
#define OFN_HIDEREADONLY 0x00000004
#define OFN_PATHMUSTEXIST 0x00000800
#define OFN_FILEMUSTEXIST 0x00001000
#define OFN_EXPLORER 0x00080000
#define OFN_LONGNAMES 0x00200000

// Extended error of the last common dialog (0: cancelled by the user).
#define FNERR_BUFFERTOOSMALL 0x3003
// Ask only after the dialog call returns FALSE.
DWORD CommDlgExtendedError();
BOOL GetOpenFileNameA(LPOPENFILENAMEA lpofn);
