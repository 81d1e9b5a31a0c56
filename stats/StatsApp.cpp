/*
 * Sets up COM, the common controls and the WTL module, runs the frame under a message loop and
 * then undoes the setup; the inner scope ends the frame while the module and its loop still exist.
 */
#include "StatsApp.h"

#include "MainFrm.h"
#include "StatsResources.h"
#include "commctrl.h"
#include "objbase.h"
#include "platform/machine/ModuleRegistry.h"
#include "winprocess.h"

CAppModule _Module;

int ZelUsbStatsMain()
{
    stats::Resources();
    const HRESULT com = CoInitialize(nullptr);
    INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_BAR_CLASSES};
    InitCommonControlsEx(&controls);
    _Module.Init(nullptr, GetModuleHandleA(nullptr));

    CMessageLoop loop;
    _Module.AddMessageLoop(&loop);
    int code = 0;
    {
        stats::CMainFrame frame;
        if (frame.CreateEx()) {
            frame.ShowWindow(SW_SHOWDEFAULT);
            code = loop.Run();
        }
        if (frame.IsWindow())
            frame.DestroyWindow();
    }
    _Module.RemoveMessageLoop();
    _Module.Term();
    // Only a successful CoInitialize may be balanced; S_FALSE, for COM already started on this
    // thread, counts as success.
    if (SUCCEEDED(com))
        CoUninitialize();
    return code;
}

// The program as the machine starts it by its file name.
static const platform::ImageRegistrar gProgramImage{platform::ModuleImage{
    stats::kImageName, platform::ModuleKind::Program, nullptr,
    {{PROGRAM_ENTRY_EXPORT, reinterpret_cast<void*>(&ZelUsbStatsMain)}}}};
