// The system's own libraries that programs load by name (lower-case base name, no ".dll"):
// setupapi, and kernel32, of which only what programs look up at run time is served.
#pragma once

#include <string>

#include "platform/machine/ModuleRegistry.h"

namespace platform::win32 {

const ModuleImage* FindSystemLibrary(const std::string& baseName);
// kernel32: in every process from its start, without LoadLibrary.
bool IsLoadedInEveryProcess(const ModuleImage* image);

}  // namespace platform::win32
