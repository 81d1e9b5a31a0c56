// The system's own libraries that programs load by name (lower-case base name, no ".dll").
#pragma once

#include <string>

#include "platform/machine/ModuleRegistry.h"

namespace platform::win32 {

const ModuleImage* FindSystemLibrary(const std::string& baseName);

}  // namespace platform::win32
