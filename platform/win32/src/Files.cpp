// Device files: CreateFile on a device path or symbolic link, buffered control requests with
// overlapped completion, cancel and close.
#include <string>

#include "ntstatus.h"
#include "platform/kernel/UserIo.h"
#include "platform/win32/Win32Errors.h"
#include "windows.h"

using platform::win32::FailWithError;
using platform::win32::FailWithStatus;

namespace {

// A status that is neither success nor error (the severity bits 10).
bool IsWarning(NTSTATUS status) { return (static_cast<uint32_t>(status) >> 30) == 2; }

// "\\.\Name" and "\\?\Name" name objects of the DOS device namespace (\??\Name). Disk files are
// not served by this machine yet.
bool ToNtPath(const std::u16string& path, std::u16string* ntPath)
{
    for (const std::u16string prefix : {u"\\\\.\\", u"\\\\?\\"}) {
        if (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0) {
            *ntPath = u"\\??\\" + path.substr(prefix.size());
            return true;
        }
    }
    return false;
}

HANDLE OpenFile(const std::u16string& path, DWORD access, DWORD flags)
{
    std::u16string ntPath;
    if (!ToNtPath(path, &ntPath)) {
        FailWithError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE handle = nullptr;
    NTSTATUS status = platform::IoOpenDeviceFile(ntPath, access, (flags & FILE_FLAG_OVERLAPPED) == 0, &handle);
    if (!NT_SUCCESS(status)) {
        FailWithStatus(status);
        return INVALID_HANDLE_VALUE;
    }
    SetLastError(ERROR_SUCCESS);
    return handle;
}

NTSTATUS StatusOf(const OVERLAPPED* overlapped) { return static_cast<NTSTATUS>(static_cast<uint32_t>(overlapped->Internal)); }

}  // namespace

HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD, LPSECURITY_ATTRIBUTES, DWORD,
                   DWORD dwFlagsAndAttributes, HANDLE)
{
    if (!lpFileName) {
        FailWithError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // 8-bit text is the ANSI code page, taken as Latin-1.
    std::u16string path;
    for (const char* c = lpFileName; *c; ++c)
        path.push_back(static_cast<char16_t>(static_cast<unsigned char>(*c)));
    return OpenFile(path, dwDesiredAccess, dwFlagsAndAttributes);
}

HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD, LPSECURITY_ATTRIBUTES, DWORD,
                   DWORD dwFlagsAndAttributes, HANDLE)
{
    if (!lpFileName) {
        FailWithError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    return OpenFile(lpFileName, dwDesiredAccess, dwFlagsAndAttributes);
}

BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize, LPVOID lpOutBuffer,
                     DWORD nOutBufferSize, LPDWORD lpBytesReturned, LPOVERLAPPED lpOverlapped)
{
    if (lpBytesReturned)
        *lpBytesReturned = 0;
    if (lpOverlapped) {
        // The request reports into the OVERLAPPED: Internal is its I/O status block.
        NTSTATUS status = platform::IoDeviceControlFile(
            hDevice, lpOverlapped->hEvent, reinterpret_cast<PIO_STATUS_BLOCK>(&lpOverlapped->Internal), dwIoControlCode,
            lpInBuffer, nInBufferSize, lpOutBuffer, nOutBufferSize);
        if (status == STATUS_PENDING)
            return FailWithError(ERROR_IO_PENDING);
        if (!NT_SUCCESS(status)) {
            if (IsWarning(status) && lpBytesReturned)
                *lpBytesReturned = static_cast<DWORD>(lpOverlapped->InternalHigh);
            return FailWithStatus(status);
        }
        if (lpBytesReturned)
            *lpBytesReturned = static_cast<DWORD>(lpOverlapped->InternalHigh);
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    // Without an OVERLAPPED the call must be able to wait for its request, which only a file
    // opened for synchronous requests does.
    bool synchronous = false;
    NTSTATUS mode = platform::IoQueryFileMode(hDevice, &synchronous);
    if (!NT_SUCCESS(mode))
        return FailWithStatus(mode);
    if (!synchronous)
        return FailWithError(ERROR_INVALID_PARAMETER);
    IO_STATUS_BLOCK ioStatus{};
    NTSTATUS status = platform::IoDeviceControlFile(hDevice, nullptr, &ioStatus, dwIoControlCode, lpInBuffer,
                                                    nInBufferSize, lpOutBuffer, nOutBufferSize);
    if (!NT_SUCCESS(status)) {
        // A warning (STATUS_BUFFER_OVERFLOW: the size a caller asked for) still reports its count.
        if (IsWarning(status) && lpBytesReturned)
            *lpBytesReturned = static_cast<DWORD>(ioStatus.Information);
        return FailWithStatus(status);
    }
    if (lpBytesReturned)
        *lpBytesReturned = static_cast<DWORD>(ioStatus.Information);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL GetOverlappedResult(HANDLE, LPOVERLAPPED lpOverlapped, LPDWORD lpNumberOfBytesTransferred, BOOL bWait)
{
    if (!lpOverlapped)
        return FailWithError(ERROR_INVALID_PARAMETER);
    while (StatusOf(lpOverlapped) == STATUS_PENDING) {
        if (!bWait)
            return FailWithError(ERROR_IO_INCOMPLETE);
        // The completion signals the OVERLAPPED's event; without one there is nothing to wait on.
        if (!lpOverlapped->hEvent)
            return FailWithError(ERROR_INVALID_PARAMETER);
        if (WaitForSingleObject(lpOverlapped->hEvent, INFINITE) == WAIT_FAILED)
            return FALSE;
    }
    if (lpNumberOfBytesTransferred)
        *lpNumberOfBytesTransferred = static_cast<DWORD>(lpOverlapped->InternalHigh);
    const NTSTATUS status = StatusOf(lpOverlapped);
    if (!NT_SUCCESS(status))
        return FailWithStatus(status);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL CancelIo(HANDLE hFile)
{
    NTSTATUS status = platform::IoCancelFileRequests(hFile);
    return NT_SUCCESS(status) ? TRUE : FailWithStatus(status);
}

BOOL CloseHandle(HANDLE hObject)
{
    NTSTATUS status = platform::IoCloseUserHandle(hObject);
    return NT_SUCCESS(status) ? TRUE : FailWithStatus(status);
}
