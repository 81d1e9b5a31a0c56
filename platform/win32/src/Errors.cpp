// GetLastError and the status-to-error table.
#include <iterator>

#include "ntstatus.h"
#include "platform/win32/Win32Errors.h"
#include "windows.h"

namespace platform::win32 {

namespace {

// Machine threads are host threads, so the last error is simply per host thread.
thread_local DWORD lastError = ERROR_SUCCESS;

// The customer bit marks a status of an application's or driver's own code space.
constexpr uint32_t kCustomerBit = 0x20000000;

// Several statuses may share one error (STATUS_INVALID_HANDLE and STATUS_OBJECT_TYPE_MISMATCH both
// give ERROR_INVALID_HANDLE), so the table cannot be read backwards. Each status should have one
// row, since the scan stops at the first match.
struct StatusError {
    NTSTATUS status;
    DWORD error;
};

// What a caller of the devices of this machine meets.
constexpr StatusError kTable[] = {
    {STATUS_SUCCESS, ERROR_SUCCESS},
    {STATUS_PENDING, ERROR_IO_PENDING},
    {STATUS_BUFFER_OVERFLOW, ERROR_MORE_DATA},
    {STATUS_DEVICE_BUSY, ERROR_BUSY},
    {STATUS_UNSUCCESSFUL, ERROR_GEN_FAILURE},
    {STATUS_NOT_IMPLEMENTED, ERROR_INVALID_FUNCTION},
    {STATUS_ACCESS_VIOLATION, ERROR_NOACCESS},
    {STATUS_INVALID_HANDLE, ERROR_INVALID_HANDLE},
    {STATUS_INVALID_PARAMETER, ERROR_INVALID_PARAMETER},
    {STATUS_INVALID_DEVICE_REQUEST, ERROR_INVALID_FUNCTION},
    {STATUS_NO_MEMORY, ERROR_NOT_ENOUGH_MEMORY},
    {STATUS_ACCESS_DENIED, ERROR_ACCESS_DENIED},
    {STATUS_CANNOT_DELETE, ERROR_ACCESS_DENIED},
    {STATUS_BUFFER_TOO_SMALL, ERROR_INSUFFICIENT_BUFFER},
    {STATUS_OBJECT_TYPE_MISMATCH, ERROR_INVALID_HANDLE},
    {STATUS_OBJECT_NAME_INVALID, ERROR_INVALID_NAME},
    {STATUS_OBJECT_NAME_NOT_FOUND, ERROR_FILE_NOT_FOUND},
    {STATUS_OBJECT_NAME_COLLISION, ERROR_ALREADY_EXISTS},
    {STATUS_OBJECT_PATH_NOT_FOUND, ERROR_PATH_NOT_FOUND},
    {STATUS_INSUFFICIENT_RESOURCES, ERROR_NO_SYSTEM_RESOURCES},
    {STATUS_DEVICE_NOT_CONNECTED, ERROR_DEVICE_NOT_CONNECTED},
    {STATUS_DEVICE_NOT_READY, ERROR_NOT_READY},
    {STATUS_IO_TIMEOUT, ERROR_SEM_TIMEOUT},
    {STATUS_NOT_SUPPORTED, ERROR_NOT_SUPPORTED},
    {STATUS_INVALID_USER_BUFFER, ERROR_INVALID_USER_BUFFER},
    {STATUS_CANCELLED, ERROR_OPERATION_ABORTED},
    {STATUS_INVALID_DEVICE_STATE, ERROR_BAD_COMMAND},
    {STATUS_IO_DEVICE_ERROR, ERROR_IO_DEVICE},
    {STATUS_NOT_FOUND, ERROR_NOT_FOUND},
    {STATUS_PROPSET_NOT_FOUND, ERROR_SET_NOT_FOUND},
    {STATUS_INVALID_BUFFER_SIZE, ERROR_INVALID_USER_BUFFER},
};

}  // namespace

// Scans the table from the top. A status without a row ends as ERROR_MR_MID_NOT_FOUND, so a new
// status stays indistinct to callers until it gets a row.
uint32_t Win32ErrorFromStatus(NTSTATUS status)
{
    // Tested before the table, so such a code reaches the caller unchanged: 0xE0000001 has the bit
    // set and comes back as 0xE0000001, not as ERROR_MR_MID_NOT_FOUND.
    if (static_cast<uint32_t>(status) & kCustomerBit)
        return static_cast<uint32_t>(status);
    for (const StatusError& entry : kTable)
        if (entry.status == status)
            return entry.error;
    return ERROR_MR_MID_NOT_FOUND;
}

// Returns false for every status, even a success, so callers test the status first.
bool FailWithStatus(NTSTATUS status) { return FailWithError(Win32ErrorFromStatus(status)); }

// The constant false lets a BOOL function store the error and fail in one return statement.
// Functions that return a handle or a pointer must return their own failure value after the call.
bool FailWithError(uint32_t error)
{
    lastError = error;
    return false;
}

}  // namespace platform::win32

// Reading does not clear the value: it stays until the same thread stores another.
DWORD GetLastError() { return platform::win32::lastError; }

void SetLastError(DWORD dwErrCode) { platform::win32::lastError = dwErrCode; }
