// Small helpers shared by the kernel's call implementations.
#pragma once

#include <string>

#include "platform/kernel/ObjectManager.h"
#include "wdm.h"

namespace platform {

// Reports a call above PASSIVE_LEVEL to the verifier; true when the caller is at PASSIVE_LEVEL.
bool RequirePassive(const std::string& call);

std::u16string FromCounted(PCUNICODE_STRING s);
// A counted view of `text` (which must outlive it).
UNICODE_STRING Counted(const std::u16string& text);

// The handle table a handle belongs to: the system's for a kernel handle used from kernel mode,
// else the current process's.
HandleTable& HandleTableFor(HANDLE handle, KPROCESSOR_MODE mode);

}  // namespace platform
