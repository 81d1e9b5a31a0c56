// Vector code's own check of its save bracket. Windows cannot tell that vector registers were used
// without a KeSaveExtendedProcessorState (the interrupted thread's registers are silently
// corrupted), so code that uses them states it here in our builds and the verifier holds it to it.
#pragma once

#include <source_location>

#include "wdm.h"

namespace platform {

// Reports `user` to the verifier unless the calling thread has outstanding saves covering the
// XSTATE_MASK_* bits of `mask` (KeSaveFloatingPointState covers the legacy bits).
void VerifyExtendedStateSaved(ULONG64 mask, const char* user,
                              std::source_location where = std::source_location::current());

}  // namespace platform
