// The control panel's application: the command line, the single instance and the hand-over to an
// instance that runs already.
#pragma once

#include "afxext.h"

class CZEL_USB_CPLApp : public CWinApp {
public:
    CZEL_USB_CPLApp() = default;
    ~CZEL_USB_CPLApp() override;

    BOOL InitInstance() override;
    bool OpenOnAsioSettings() const { return m_openOnAsioSettings; }
    HICON TrayIcon() const { return m_trayIcon; }

private:
    HANDLE m_mutex = nullptr;
    HICON m_trayIcon = nullptr;
    bool m_openOnAsioSettings = false;
};

// The program's entry: its static objects (the driver object, then the application) and the
// framework's run of the application; the exit code.
int QuelUsbCplMain();
