// Windows of a test: a window class that records what its windows receive, on a fresh machine.
#pragma once

#include <string>
#include <vector>

#include "MachineTest.h"
#include "commctrl.h"
#include "platform/gui/ScriptedUser.h"
#include "platform/gui/WindowStation.h"
#include "windows.h"

namespace guitest {

// Collects the messages that windows of one test class receive into a single log, in order of
// arrival, for tests to filter by window and message. The fixture empties the log and registers
// the class before each test body, so windows must be created after SetUp.
struct Received {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    platform::Time at;
    bool promptOpen;  // a message box or file dialog was open when it came
};

inline std::vector<Received>& Log()
{
    // A static inside an inline function is one object for the whole program, so all source files
    // that include this share the log.
    static std::vector<Received> log;
    return log;
}

inline LRESULT CALLBACK RecordingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Recorded before it is handled, so messages that the default handling sends to the window
    // come later in the log.
    Log().push_back(Received{hwnd, message, wParam, lParam, platform::Machine::Current().Now(),
                             !platform::gui::WindowStation::Current().openPrompts.empty()});
    // Gives senders a result they can check: 21 comes back as 42.
    if (message == WM_APP + 9)
        return static_cast<LRESULT>(wParam * 2);
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

inline void RegisterRecordingClass()
{
    WNDCLASSEXA cls{};
    cls.cbSize = sizeof cls;
    cls.lpfnWndProc = RecordingProc;
    cls.lpszClassName = "RecordingWindow";
    RegisterClassExA(&cls);
}

inline HWND CreateRecordingWindow(const char* title, HWND parent = nullptr, DWORD style = WS_OVERLAPPEDWINDOW)
{
    // For a child window this argument is its control id, here 7; for other windows it is a menu,
    // and null gives none.
    return CreateWindowExA(0, "RecordingWindow", title, style, 10, 20, 300, 200, parent,
                           (style & WS_CHILD) ? reinterpret_cast<HMENU>(7) : nullptr, nullptr, nullptr);
}

inline std::vector<UINT> MessagesOf(HWND hwnd, UINT first, UINT last)
{
    std::vector<UINT> out;
    for (auto& r : Log())
        if (r.hwnd == hwnd && r.message >= first && r.message <= last)
            out.push_back(r.message);
    return out;
}

inline size_t Count(HWND hwnd, UINT message)
{
    size_t n = 0;
    for (auto& r : Log())
        n += r.hwnd == hwnd && r.message == message;
    return n;
}

class GuiTest : public testsupport::MachineTest {
protected:
    void SetUp() override
    {
        Log().clear();
        RegisterRecordingClass();
    }
    platform::gui::WindowStation& Station() { return platform::gui::WindowStation::Current(); }
};

}  // namespace guitest
