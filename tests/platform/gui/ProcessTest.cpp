// Programs as processes: a second instance finds the first by its named mutex and window title,
// hands over a command and ends; the first brings itself to the front. Command line, module path,
// exit code, the system's width and the user's registry as a program sees them.
#include <cstring>

#include "GuiTest.h"
#include "platform/win32/Programs.h"

using namespace guitest;

namespace {

// The tests start small programs on one machine and watch them meet through a named mutex, a
// window title and posted commands. SingleInstanceProgram is the first instance if it creates the
// mutex, and then runs a message loop until told to quit; otherwise it posts the show command and
// returns 2. The programs share the test's memory: they write to CommandLines() or to captured
// locals, so a test lets them run before it reads the results.
constexpr char kInstanceTitle[] = "Quellmar Single Instance";
constexpr char kMutexName[] = "B881B55F-B04F-4b4d-8B09-TEST";
constexpr UINT kShowCommand = 32772;
constexpr UINT kQuitCommand = 32773;

// One list for all instances, in the order they started. It outlives a test, so SetUp empties it.
std::vector<std::string>& CommandLines()
{
    static std::vector<std::string> lines;
    return lines;
}

// Quitting goes through three steps: the command destroys the window, WM_DESTROY posts quit code
// 5, and that ends the loop in SingleInstanceProgram.
LRESULT CALLBACK InstanceProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_COMMAND && LOWORD(wParam) == kShowCommand) {
        ShowWindow(hwnd, SW_SHOWNORMAL);
        SetForegroundWindow(hwnd);
        return 0;
    }
    if (message == WM_COMMAND && LOWORD(wParam) == kQuitCommand) {
        DestroyWindow(hwnd);
        return 0;
    }
    if (message == WM_DESTROY) {
        // 5 differs from the 2 of a later instance, so the exit code tells which path a program
        // took.
        PostQuitMessage(5);
        return 0;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

int SingleInstanceProgram()
{
    // Recorded ahead of the mutex check, so that an instance that gives up at once is listed too.
    CommandLines().push_back(GetCommandLineA());
    HANDLE mutex = CreateMutexA(nullptr, TRUE, kMutexName);
    // CreateMutexA also returns a handle when the mutex exists; GetLastError alone tells the
    // difference and must be read before another call changes it.
    if (!mutex || GetLastError() == ERROR_ALREADY_EXISTS) {
        // Posting does not wait for the first instance. If its window is not found, nothing is
        // posted and this instance still ends with 2.
        if (HWND first = FindWindowA(nullptr, kInstanceTitle))
            PostMessageA(first, WM_COMMAND, kShowCommand, 0);
        return 2;
    }
    WNDCLASSEXA cls{};
    cls.cbSize = sizeof cls;
    cls.lpfnWndProc = InstanceProc;
    cls.lpszClassName = "SingleInstanceFrame";
    RegisterClassExA(&cls);
    // Created without WS_VISIBLE, so the window stays hidden until the show command arrives.
    CreateWindowExA(0, "SingleInstanceFrame", kInstanceTitle, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 400, 300,
                    nullptr, nullptr, nullptr, nullptr);
    MSG msg;
    // GetMessageA returns 0 for WM_QUIT and leaves the quit code in msg.wParam, which becomes the
    // exit code.
    while (GetMessageA(&msg, nullptr, 0, 0))
        DispatchMessageA(&msg);
    // Works only after the loop, when the class has no window left.
    UnregisterClassA("SingleInstanceFrame", nullptr);
    return static_cast<int>(msg.wParam);
}

class ProcessTest : public GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        CommandLines().clear();
    }
};

TEST_F(ProcessTest, SecondInstanceHandsOverToTheFirstWhichComesToTheFront)
{
    platform::Process& first = platform::win32::StartProgram(machine, "instance", "", SingleInstanceProgram);
    // Lets the first instance create its mutex and window and settle in its loop before the second
    // looks for them.
    machine.RunUntilIdle();
    HWND frame = FindWindowA(nullptr, kInstanceTitle);
    ASSERT_NE(frame, nullptr);
    EXPECT_FALSE(IsWindowVisible(frame));
    HWND other = CreateRecordingWindow("Some Other Program", nullptr, WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    // Puts another window in front, so the foreground check below cannot pass by itself.
    SetForegroundWindow(other);

    platform::Process& second = platform::win32::StartProgram(machine, "instance", "-Asio", SingleInstanceProgram);
    EXPECT_EQ(platform::win32::WaitForProgram(machine, second), 2u);
    // The second has ended, but the first may not have handled the posted command yet.
    machine.RunUntilIdle();
    EXPECT_TRUE(IsWindowVisible(frame));
    EXPECT_EQ(GetForegroundWindow(), frame);
    EXPECT_FALSE(platform::win32::HasEnded(first));
    ASSERT_EQ(CommandLines().size(), 2u);
    EXPECT_EQ(CommandLines()[1], "\"C:\\Program Files\\Quellmar\\instance.exe\" -Asio");

    // The first ends; its window and mutex go with it, so a new start is a first instance again.
    PostMessageA(frame, WM_COMMAND, kQuitCommand, 0);
    EXPECT_EQ(platform::win32::WaitForProgram(machine, first), 5u);
    EXPECT_EQ(FindWindowA(nullptr, kInstanceTitle), nullptr);
    // Had the mutex survived, this start would return 2 and no window would be found.
    platform::Process& third = platform::win32::StartProgram(machine, "instance", "", SingleInstanceProgram);
    machine.RunUntilIdle();
    HWND again = FindWindowA(nullptr, kInstanceTitle);
    ASSERT_NE(again, nullptr);
    PostMessageA(again, WM_COMMAND, kQuitCommand, 0);
    EXPECT_EQ(platform::win32::WaitForProgram(machine, third), 5u);
}

TEST_F(ProcessTest, ProgramSeesItsModulePathSystemWidthAndUserRegistry)
{
    platform::win32::SetSystemArchitecture(machine, true);
    std::string path;
    DWORD cutLength = 0, cutError = 0;
    std::string cut;
    // Neither TRUE nor FALSE, so a call that leaves it untouched is noticed.
    BOOL wow64 = 2;
    DWORD width = 0, type = 0, missing = 0;
    platform::Process& program = platform::win32::StartProgram(machine, "QuelUsbFwUpgrade", "", [&] {
        char buffer[MAX_PATH];
        path.assign(buffer, GetModuleFileNameA(nullptr, buffer, sizeof buffer));
        char small[8];
        // Room for 7 characters and a zero: "C:\Prog". A cut path returns the buffer size, 8,
        // where a whole one returns its length without the zero.
        cutLength = GetModuleFileNameA(nullptr, small, sizeof small);
        cutError = GetLastError();
        cut = small;
        IsWow64Process(GetCurrentProcess(), &wow64);

        HKEY key;
        if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Zelmarco\\Sonavex\\zelstats", 0, nullptr, 0,
                            KEY_QUERY_VALUE | KEY_CREATE_SUB_KEY | KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
            return 1;
        DWORD value = 640;
        RegSetValueExA(key, "Width", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
        DWORD size = sizeof width;
        RegQueryValueExA(key, "Width", nullptr, &type, reinterpret_cast<BYTE*>(&width), &size);
        // The size is also an output, so it is set to the buffer's capacity again before the next
        // query.
        size = sizeof value;
        // Registry calls return their error code directly instead of through GetLastError.
        missing = static_cast<DWORD>(RegQueryValueExA(key, "PosX", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size));
        RegCloseKey(key);
        return 0;
    });
    EXPECT_EQ(platform::win32::WaitForProgram(machine, program), 0u);
    EXPECT_EQ(path, "C:\\Program Files\\Quellmar\\QuelUsbFwUpgrade.exe");
    EXPECT_EQ(cutLength, 8u);  // cut to the buffer, with its zero
    EXPECT_EQ(cutError, static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(cut, "C:\\Prog");
    EXPECT_EQ(wow64, sizeof(void*) == 4 ? TRUE : FALSE);
    EXPECT_EQ(width, 640u);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(missing, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // HKEY_CURRENT_USER leads to this user's key, so the value is read back by its full path from
    // outside the program.
    auto stored = Registry().GetDword(
        u"\\Registry\\User\\S-1-5-21-1004336348-1177238915-682003330-1001\\Software\\Zelmarco\\Sonavex\\zelstats",
        u"Width");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(*stored, 640u);

    // A 64-bit system's answer differs from a 32-bit system's only for a 32-bit program.
    platform::win32::SetSystemArchitecture(machine, false);
    platform::Process& again = platform::win32::StartProgram(machine, "QuelUsbFwUpgrade", "", [&] {
        IsWow64Process(GetCurrentProcess(), &wow64);
        return 0;
    });
    platform::win32::WaitForProgram(machine, again);
    // In a 32-bit build wow64 still holds TRUE from the first program, so the call must really
    // have written FALSE.
    EXPECT_FALSE(wow64);
}

}  // namespace
