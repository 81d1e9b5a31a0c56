// The one table of the driver's own status codes with a short meaning text for each,
// for logs and for the texts the panels show.
#pragma once

#include <cstdint>
#include <span>

namespace zelusb {

struct StatusInfo {
    uint32_t status;
    const char* name;  // e.g. "ZEL_USB_STATUS_NOT_OPEN"
    const char* text;  // short meaning, one sentence
};

// Every ZEL_USB_STATUS_ code once, in ascending order of value.
std::span<const StatusInfo> StatusCodes();

// The entry of one of our codes, or null for any other value (success, a Win32 error or
// an NTSTATUS of the system).
const StatusInfo* FindStatus(uint32_t status);

}  // namespace zelusb
