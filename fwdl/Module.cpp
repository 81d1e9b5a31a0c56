#include "Module.h"

namespace quel_fwdl {

HMODULE gModuleInstance = nullptr;

}  // namespace quel_fwdl
