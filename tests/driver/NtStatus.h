// The driver's status codes (ULONG constants of the shared records) as the NTSTATUS it returns.
#pragma once

#include <cstdint>

#include "wdm.h"

namespace testsupport {

inline NTSTATUS Status(uint32_t code) { return static_cast<NTSTATUS>(code); }

}  // namespace testsupport
