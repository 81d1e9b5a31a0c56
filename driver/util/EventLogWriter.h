// Writes the driver's messages to the system event log.
#pragma once

#include "wdm.h"

namespace quel_usb {

// The message table holds three messages, each with the text "%2", so an entry shows its
// insertion string itself. The driver logs only the error message.
constexpr NTSTATUS ZEL_USB_MSG_INFORMATIONAL = static_cast<NTSTATUS>(0x60070001);
constexpr NTSTATUS ZEL_USB_MSG_WARNING = static_cast<NTSTATUS>(0xA0070002);
constexpr NTSTATUS ZEL_USB_MSG_ERROR = static_cast<NTSTATUS>(0xE0070003);

// The longest text an entry carries; a longer one is cut.
constexpr ULONG kEventLogTextChars = 55;
constexpr ULONG kEventLogUniqueValue = 0xEBEBEBEB;

// ioObject is the driver object or a device object. Fails silently when the system gives no entry.
void WriteEventLog(PVOID ioObject, NTSTATUS messageCode, const CHAR* text);

}  // namespace quel_usb
