// The I/O manager's side of user-mode device I/O: opening a device by name into a file object of
// the calling process, buffered control requests on it, cancel, and the cleanup and close that
// follow its last handle and its last reference. Every request is built and dispatched in the
// calling thread and process, as the system services behind the Win32 calls do; platform/win32
// maps their results to Win32 errors.
#pragma once

#include <string>

#include "wdm.h"

namespace platform {

// Opens `path` (an NT path such as \??\Name, \GLOBAL??\Name or \Device\Name, optionally followed
// by a further path that the device receives as the file name) and sends IRP_MJ_CREATE to the top
// of the device's stack. On success the current process holds a new handle with `access`.
// A `synchronous` file object waits for requests that pend; otherwise they stay pending for the
// caller (overlapped I/O).
NTSTATUS IoOpenDeviceFile(const std::u16string& path, ACCESS_MASK access, bool synchronous, HANDLE* handle);
// Opens a file relative to the open file `related` (its RelatedFileObject), on the same device,
// with `name` as its file name (which may carry binary records, as Kernel Streaming's pin
// creation does). The new file keeps `related` referenced until its own close.
NTSTATUS IoOpenRelatedFile(HANDLE related, const std::u16string& name, ACCESS_MASK access, bool synchronous,
                           HANDLE* handle);

// A buffered (METHOD_BUFFERED) device control request on an open file of the current process:
// one system buffer of max(in, out) bytes, the input copied in; on success or a warning the
// Information bytes (at most `outputLength`) are copied out, on an error nothing. `ioStatus` receives the final
// status and byte count when the request completes (STATUS_PENDING until then) and `event`
// (a user event handle, optional) is cleared at the start and set at completion. A synchronous
// file waits for a pending request and returns its final status; an asynchronous one returns
// STATUS_PENDING while the request is out.
// A METHOD_NEITHER request instead hands the driver the caller's own buffers (the input as the
// stack's Type3InputBuffer, the output as the IRP's UserBuffer): the driver probes and copies them.
// Direct-I/O requests are not served (STATUS_NOT_IMPLEMENTED).
NTSTATUS IoDeviceControlFile(HANDLE file, HANDLE event, PIO_STATUS_BLOCK ioStatus, ULONG code, const void* input,
                             ULONG inputLength, void* output, ULONG outputLength);

// Cancels every request that the calling thread sent on `file` and that is still pending.
NTSTATUS IoCancelFileRequests(HANDLE file);

// Closes a handle of the current process. The last handle of a file object sends IRP_MJ_CLEANUP;
// its last reference (handles, and references drivers hold) sends IRP_MJ_CLOSE.
NTSTATUS IoCloseUserHandle(HANDLE handle);

// Requests sent on `file` that have not completed yet.
size_t IoPendingFileRequests(HANDLE file);

// Whether `file` was opened for synchronous requests (rather than overlapped ones);
// STATUS_INVALID_HANDLE or STATUS_OBJECT_TYPE_MISMATCH for a handle that names no file of the
// current process.
NTSTATUS IoQueryFileMode(HANDLE file, bool* synchronous);

}  // namespace platform
