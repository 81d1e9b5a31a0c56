// The library's own module handle: the notification window class is registered with it, and its
// file name places the configuration file. Set when the library is loaded.
#pragma once

#include "windows.h"

namespace quel_fwdl {

extern HMODULE gModuleInstance;

}  // namespace quel_fwdl
