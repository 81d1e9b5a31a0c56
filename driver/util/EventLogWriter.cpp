/*
 * Turns an 8-bit message into a single-string error-log packet and hands it to the system.
 */
#include "util/EventLogWriter.h"

#include "util/Strings.h"

namespace quel_usb {

namespace {
// The insertion string starts right after the fixed part of the error-log packet.
constexpr USHORT kStringOffset = offsetof(IO_ERROR_LOG_PACKET, DumpData);
}

void WriteEventLog(PVOID ioObject, NTSTATUS messageCode, const CHAR* text)
{
    WCHAR wide[kEventLogTextChars + 1];
    ULONG length = WidenString(wide, text, kEventLogTextChars + 1);
    // The terminator is counted: "abc" takes 4 * 2 = 8 bytes. The longest text takes 56 * 2 = 112,
    // which keeps the packet size small enough for the UCHAR parameter.
    ULONG textBytes = (length + 1) * sizeof(WCHAR);
    auto* entry = static_cast<PIO_ERROR_LOG_PACKET>(
        IoAllocateErrorLogEntry(ioObject, static_cast<UCHAR>(kStringOffset + textBytes)));
    if (!entry)
        return;
    RtlZeroMemory(entry, kStringOffset + textBytes);
    entry->NumberOfStrings = 1;
    entry->StringOffset = kStringOffset;
    entry->ErrorCode = messageCode;
    entry->UniqueErrorValue = kEventLogUniqueValue;
    entry->FinalStatus = messageCode;
    RtlCopyMemory(reinterpret_cast<PUCHAR>(entry) + kStringOffset, wide, textBytes);
    // The system takes over the entry here, so it is neither freed nor touched afterwards.
    IoWriteErrorLogEntry(entry);
}

}  // namespace quel_usb
