// What receives the device-change messages of the notificator's window.
#pragma once

#include "windows.h"

namespace quel_fwdl {

class CPnPNotifyHandler {
public:
    virtual void OnPnPNotify(UINT message, WPARAM wParam, LPARAM lParam) = 0;

protected:
    ~CPnPNotifyHandler() = default;  // never deleted through this interface
};

}  // namespace quel_fwdl
