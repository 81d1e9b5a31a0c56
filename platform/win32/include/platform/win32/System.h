// Settings of the simulated system that user mode reads, for tests and tools.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/machine/Machine.h"

namespace platform::win32 {

// GetTickCount's value at machine time 0 (0 by default). A test starts it just below the wrap to
// run code across the wrap of the 32-bit millisecond count.
void SetTickCountAtBoot(Machine& machine, uint32_t milliseconds);

// The machine's copy of a system library lacks this entry point: GetProcAddress does not find it.
void HideLibraryExport(Machine& machine, const std::string& library, const std::string& function);

// Device-change registrations (RegisterDeviceNotification) and device-information sets
// (SetupDiGetClassDevs) not yet released.
size_t DeviceNotificationCount(Machine& machine);
size_t DeviceInfoSetCount(Machine& machine);

}  // namespace platform::win32
