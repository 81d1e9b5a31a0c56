#include "ZelFwUpgradeApp.h"

#include "FwdlImports.h"
#include "UpgradeResourceIds.h"
#include "UpgradeResources.h"
#include "ZelFwUpgradeDlg.h"
#include "platform/machine/ModuleRegistry.h"
#include "winprocess.h"

namespace {

// Major version 1, minor version 1 or later.
bool AcceptedApiVersion(uint32_t version) { return (version >> 16) == 1 && (version & 0xFFFF) >= 1; }

// The query is looked up at run time: a system without it is no 64-bit system, and the check is
// skipped.
bool IsWow64()
{
    using IsWow64ProcessFunction = BOOL(WINAPI*)(HANDLE, PBOOL);
    HMODULE kernel = GetModuleHandleA("kernel32");
    auto query = kernel ? reinterpret_cast<IsWow64ProcessFunction>(
                              reinterpret_cast<void*>(GetProcAddress(kernel, "IsWow64Process")))
                        : nullptr;
    BOOL wow64 = FALSE;
    return query && query(GetCurrentProcess(), &wow64) && wow64;
}

}  // namespace

ZelFwUpgradeApp::~ZelFwUpgradeApp()
{
    if (m_mutex)
        CloseHandle(m_mutex);
}

BOOL ZelFwUpgradeApp::InitInstance()
{
    if (IsWow64()) {
        CString text;
        text.LoadString(IDS_RUN_64BIT_VERSION);
        MessageBoxA(nullptr, text, fwupgrade::kWindowTitle, MB_OK | MB_ICONERROR);
        return FALSE;
    }

    m_mutex = CreateMutexA(nullptr, FALSE, fwupgrade::kMutexName);
    if (!m_mutex || GetLastError() == ERROR_ALREADY_EXISTS) {
        if (HWND running = FindWindowA(nullptr, fwupgrade::kWindowTitle)) {
            if (IsIconic(running))
                ShowWindow(running, SW_RESTORE);
            HWND popup = GetLastActivePopup(running);
            SetForegroundWindow(popup ? popup : running);
        }
        return FALSE;
    }

    if (!AcceptedApiVersion(fwupgrade::Fwdl().GetApiVersion())) {
        AfxMessageBox(IDS_WRONG_API_VERSION, MB_OK | MB_ICONERROR);
        return FALSE;
    }

    ZelFwUpgradeDlg dialog;
    m_pMainWnd = &dialog;
    dialog.DoModal();
    m_pMainWnd = nullptr;
    return FALSE;
}

int QuelUsbFwUpgradeMain()
{
    fwupgrade::RegisterResources();
    // Linked by name: without the library the program does not start.
    if (!fwupgrade::LoadFwdl())
        return static_cast<int>(ERROR_MOD_NOT_FOUND);
    int code = 0;
    {
        ZelFwUpgradeApp app;
        code = AfxWinMain(app);
    }
    fwupgrade::UnloadFwdl();
    return code;
}

// The program as the machine starts it by its file name.
static const platform::ImageRegistrar gProgramImage{platform::ModuleImage{
    fwupgrade::kImageName, platform::ModuleKind::Program, nullptr,
    {{PROGRAM_ENTRY_EXPORT, reinterpret_cast<void*>(&QuelUsbFwUpgradeMain)}}}};
