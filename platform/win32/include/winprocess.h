// The calling process as a program sees it (kernel32): its command line, module path and exit
// code, named mutexes shared by all processes of the machine, and the width of the system.
#pragma once

#include "ntdef.h"
#include "winerror.h"

typedef uint32_t DWORD;
typedef int32_t BOOL;
typedef BOOL* PBOOL;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef const WCHAR* LPCWSTR;
struct HINSTANCE__;
typedef HINSTANCE__* HMODULE;
struct _SECURITY_ATTRIBUTES;

#define STILL_ACTIVE 259
#define MUTANT_ALL_ACCESS 0x1F0001
#define MAX_PATH 260

LPSTR GetCommandLineA();
// NULL names the program's own image.
HMODULE GetModuleHandleA(LPCSTR lpModuleName);
DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);
HANDLE GetCurrentProcess();
DWORD GetCurrentProcessId();
BOOL GetExitCodeProcess(HANDLE hProcess, DWORD* lpExitCode);
// Named mutexes live in the machine's object namespace, shared by every process; opening one that
// exists returns a new handle on it and sets ERROR_ALREADY_EXISTS.
HANDLE CreateMutexA(struct _SECURITY_ATTRIBUTES* lpMutexAttributes, BOOL bInitialOwner, LPCSTR lpName);
HANDLE CreateMutexW(struct _SECURITY_ATTRIBUTES* lpMutexAttributes, BOOL bInitialOwner, LPCWSTR lpName);
BOOL ReleaseMutex(HANDLE hMutex);
// Starting a program: the image is the program registered in the machine's module registry under
// the file name of the application (without ".exe"); it runs in a new process with the command line
// given, from its entry export "ProgramEntry" (an int() function). No such program:
// ERROR_FILE_NOT_FOUND. The inherited handles, environment, folder and start-up data are not used.
#define NORMAL_PRIORITY_CLASS 0x00000020

typedef struct _STARTUPINFOA {
    DWORD cb;
    LPSTR lpReserved;
    LPSTR lpDesktop;
    LPSTR lpTitle;
    DWORD dwX, dwY, dwXSize, dwYSize, dwXCountChars, dwYCountChars, dwFillAttribute, dwFlags;
    uint16_t wShowWindow;
    uint16_t cbReserved2;
    uint8_t* lpReserved2;
    HANDLE hStdInput, hStdOutput, hStdError;
} STARTUPINFOA, *LPSTARTUPINFOA;

typedef struct _PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
} PROCESS_INFORMATION, *LPPROCESS_INFORMATION;

// The entry export of a program image.
typedef int (*PROGRAM_ENTRY)();
#define PROGRAM_ENTRY_EXPORT "ProgramEntry"

BOOL CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine, struct _SECURITY_ATTRIBUTES* lpProcessAttributes,
                    struct _SECURITY_ATTRIBUTES* lpThreadAttributes, BOOL bInheritHandles, DWORD dwCreationFlags,
                    void* lpEnvironment, LPCSTR lpCurrentDirectory, LPSTARTUPINFOA lpStartupInfo,
                    LPPROCESS_INFORMATION lpProcessInformation);

// A 32-bit process on a 64-bit system answers TRUE.
BOOL IsWow64Process(HANDLE hProcess, PBOOL Wow64Process);
