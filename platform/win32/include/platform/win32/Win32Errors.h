// The one translation of a failed NTSTATUS into the Win32 error that GetLastError returns.
#pragma once

#include "ntdef.h"

namespace platform::win32 {

// Codes with the customer bit (the driver's own 0xE00000NN space) pass unchanged; a status
// without a Win32 equivalent gives ERROR_MR_MID_NOT_FOUND, as on Windows.
uint32_t Win32ErrorFromStatus(NTSTATUS status);

// Sets the calling thread's last error from `status`; false, so that a failing call can return it.
bool FailWithStatus(NTSTATUS status);
bool FailWithError(uint32_t error);

}  // namespace platform::win32
