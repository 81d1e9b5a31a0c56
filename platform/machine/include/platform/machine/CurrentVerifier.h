// The verifier of the machine the calling thread runs on, which checks the kernel calls' rules.
#pragma once

#include "platform/machine/Machine.h"

namespace platform {

inline Verifier& Verify() { return Machine::Current().GetVerifier(); }

}  // namespace platform
