// The machine's bookkeeping of one IRP.
#pragma once

#include <functional>

#include "wdm.h"

namespace platform {

struct IrpState {
    bool completed = false;  // IoCompleteRequest ran and no routine took the IRP back
    bool inFlight = false;   // sent with IoCallDriver and not yet back with its originator
    uint8_t* ownedSystemBuffer = nullptr;
    std::function<void(PIRP)> finish;  // final processing of I/O-manager IRPs

    static IrpState* Of(PIRP irp);
};

}  // namespace platform
