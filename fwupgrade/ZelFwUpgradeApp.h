// The upgrade program's application: the width check, the single instance with its hand-over to
// the running window, the firmware library's API version, then the main dialog.
#pragma once

#include "afxwin.h"

class ZelFwUpgradeApp : public CWinApp {
public:
    ZelFwUpgradeApp() = default;
    ~ZelFwUpgradeApp() override;

    BOOL InitInstance() override;

private:
    HANDLE m_mutex = nullptr;
};

// The program's entry: the library bound by name, the application run by the framework; the exit
// code.
int QuelUsbFwUpgradeMain();
