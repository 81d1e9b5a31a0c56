// Version information of a library file: the size of its block, the block, and queries into it:
// "\" gives the VS_FIXEDFILEINFO, "\VarFileInfo\Translation" the language and code page (low and
// high word of one DWORD), "\StringFileInfo\<language><code page>\<name>" (eight hex digits) a
// string entry, with its length in characters including the terminating NUL.
#pragma once

#include <cstdint>

#include "windows.h"

#define VS_FFI_SIGNATURE 0xFEEF04BDu
#define VS_FFI_STRUCVERSION 0x00010000u

typedef struct tagVS_FIXEDFILEINFO {
    DWORD dwSignature;
    DWORD dwStrucVersion;
    DWORD dwFileVersionMS;
    DWORD dwFileVersionLS;
    DWORD dwProductVersionMS;
    DWORD dwProductVersionLS;
    DWORD dwFileFlagsMask;
    DWORD dwFileFlags;
    DWORD dwFileOS;
    DWORD dwFileType;
    DWORD dwFileSubtype;
    DWORD dwFileDateMS;
    DWORD dwFileDateLS;
} VS_FIXEDFILEINFO;

#define VOS_NT_WINDOWS32 0x00040004u
#define VFT_DLL 0x00000002u

// A file without a version resource: 0 and ERROR_RESOURCE_TYPE_NOT_FOUND.
DWORD GetFileVersionInfoSizeA(LPCSTR lptstrFilename, LPDWORD lpdwHandle);
// Fails with ERROR_INSUFFICIENT_BUFFER when dwLen is below the size GetFileVersionInfoSizeA gave.
BOOL GetFileVersionInfoA(LPCSTR lptstrFilename, DWORD dwHandle, DWORD dwLen, LPVOID lpData);
// The answer points into the block; FALSE for a name the block does not hold.
BOOL VerQueryValueA(LPCVOID pBlock, LPCSTR lpSubBlock, LPVOID* lplpBuffer, UINT* puLen);
