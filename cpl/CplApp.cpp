/*
 * Starts the control panel and keeps it to one instance. InitInstance reads the options first,
 * then either sends a quit command, becomes the running instance by creating a named mutex, or
 * passes the request to the window of the instance that runs already. FALSE from InitInstance ends
 * the run without a message loop.
 */
#include "CplApp.h"

#include "CommandLine.h"
#include "CplDoc.h"
#include "CplResources.h"
#include "CplView.h"
#include "Drv.h"
#include "MainFrm.h"
#include "platform/machine/ModuleRegistry.h"
#include "resource.h"
#include "winprocess.h"

CZEL_USB_CPLApp::~CZEL_USB_CPLApp()
{
    if (m_mutex)
        CloseHandle(m_mutex);
}

BOOL CZEL_USB_CPLApp::InitInstance()
{
    const cpl::CommandLine options = cpl::ParseCommandLine(m_lpCmdLine);
    if (options.exit) {
        if (HWND running = FindWindowA(nullptr, cpl::kWindowTitle))
            PostMessageA(running, WM_COMMAND, ID_TRAY_QUIT, 0);
        return FALSE;
    }
    m_openOnAsioSettings = options.asio;

    m_mutex = CreateMutexA(nullptr, TRUE, cpl::kMutexName);
    // GetLastError is read directly after CreateMutexA, before another call can overwrite it; the
    // handle is non-null even when the mutex already existed.
    if (m_mutex && GetLastError() != ERROR_ALREADY_EXISTS) {
        m_trayIcon = LoadIcon(IDR_MAINFRAME);
        m_nCmdShow = options.hide ? SW_HIDE : SW_SHOWNORMAL;
        AddDocTemplate(new CSingleDocTemplate(IDR_MAINFRAME, RUNTIME_CLASS(CZEL_USB_CPLDoc), RUNTIME_CLASS(CMainFrame),
                                              RUNTIME_CLASS(CZEL_USB_CPLView)));
        // Creates the frame, document and view, whose first update asks for m_openOnAsioSettings,
        // so the options must be stored by now.
        OnFileNew();
        return m_pMainWnd != nullptr;
    }

    // Another instance runs (or the mutex could not be made): hand over to it and end.
    HWND running = FindWindowA(nullptr, cpl::kWindowTitle);
    if (running && !options.hide) {
        HWND popup = GetLastActivePopup(running);
        if (!popup)
            popup = running;
        if (IsIconic(running))
            ShowWindow(running, SW_RESTORE);
        if (options.asio)
            PostMessageA(running, cpl::WM_SHOW_ASIO_SETTINGS, 0, 0);
        ShowWindow(popup, SW_SHOW);
        SetForegroundWindow(popup);
    }
    return FALSE;
}

int QuelUsbCplMain()
{
    cpl::Resources();
    // Declared before the application so that it is destroyed after it.
    CDrv drv;
    CZEL_USB_CPLApp app;
    return AfxWinMain(app);
}

// The program as the machine starts it by its file name (CreateProcess of quel_usb_cpl.exe).
static const platform::ImageRegistrar gProgramImage{platform::ModuleImage{
    cpl::kImageName, platform::ModuleKind::Program, nullptr,
    {{PROGRAM_ENTRY_EXPORT, reinterpret_cast<void*>(&QuelUsbCplMain)}}}};
