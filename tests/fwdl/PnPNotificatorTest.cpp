// The device-change window: its thread, its hidden window, the registrations, the hand-over of
// WM_DEVICECHANGE to its handler, and the bounds on the thread's start and end.
#include <memory>
#include <vector>

#include "CPnPNotificator.h"
#include "FwdlHost.h"
#include "MachineTest.h"
#include "dbt.h"
#include "platform/gui/WindowStation.h"
#include "platform/win32/System.h"
#include "windows.h"

using namespace fwdltest;
using quel_fwdl::CPnPNotificator;
using platform::Milliseconds;
using platform::Seconds;

namespace {

const GUID kClass = {0x49F4A1FF, 0x55DD, 0x4d45, {0x97, 0x43, 0x7B, 0x62, 0x3E, 0xFF, 0x03, 0x61}};
const GUID kOtherClass = {0x11111111, 0x2222, 0x3333, {4, 5, 6, 7, 8, 9, 10, 11}};

// A handler that records what reaches it and may take its time over each call.
class RecordingHandler : public quel_fwdl::CPnPNotifyHandler {
public:
    struct Call {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    };
    void OnPnPNotify(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        calls.push_back({message, wParam, lParam});
        if (busyMs)
            Sleep(busyMs);
    }
    std::vector<Call> calls;
    DWORD busyMs = 0;
};

class PnPNotificatorTest : public testsupport::MachineTest {
protected:
    void SetUp() override
    {
        host = std::make_unique<LibraryHost>(machine);
        host->Load();
        host->Run([&] { notificator = std::make_unique<CPnPNotificator>(); });
    }
    void TearDown() override
    {
        host->Run([&] { notificator.reset(); });
        host->Unload();
        MachineTest::TearDown();
    }

    HWND Window() { return FindWindowA(CPnPNotificator::kWindowClass, CPnPNotificator::kWindowTitle); }

    std::unique_ptr<LibraryHost> host;
    std::unique_ptr<CPnPNotificator> notificator;
    RecordingHandler handler;
};

TEST_F(PnPNotificatorTest, InitializeRunsAHiddenWindowThatHandsDeviceChangesToTheHandler)
{
    host->Run([&] {
        EXPECT_FALSE(notificator->Initialize(nullptr, &handler));
        EXPECT_FALSE(notificator->Initialize(LibraryModule(), nullptr));
        ASSERT_TRUE(notificator->Initialize(LibraryModule(), &handler));
        EXPECT_FALSE(notificator->Initialize(LibraryModule(), &handler));  // once until Shutdown
        HWND window = Window();
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(notificator->Window(), window);
        EXPECT_FALSE(IsWindowVisible(window));
        EXPECT_NE(GetWindowThreadProcessId(window, nullptr), GetCurrentThreadId());

        DEV_BROADCAST_HDR header{sizeof(header), DBT_DEVTYP_DEVICEINTERFACE, 0};
        PostMessageA(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&header));
        PostMessageA(window, WM_APP, 1, 2);  // anything else goes to the default procedure
        Sleep(1);
        ASSERT_EQ(handler.calls.size(), 1u);
        EXPECT_EQ(handler.calls[0].message, static_cast<UINT>(WM_DEVICECHANGE));
        EXPECT_EQ(handler.calls[0].wParam, static_cast<WPARAM>(DBT_DEVICEARRIVAL));
        EXPECT_EQ(handler.calls[0].lParam, reinterpret_cast<LPARAM>(&header));

        ASSERT_TRUE(notificator->EnableDeviceNotifications(kClass));
        ASSERT_TRUE(notificator->EnableDeviceNotifications(kOtherClass));
        EXPECT_EQ(platform::win32::DeviceNotificationCount(machine), 2u);
        EXPECT_TRUE(notificator->DisableDeviceNotifications(kOtherClass));
        EXPECT_EQ(platform::win32::DeviceNotificationCount(machine), 1u);

        // Shutdown ends the thread through WM_CLOSE and drops the registrations left.
        const DWORD start = GetTickCount();
        EXPECT_TRUE(notificator->Shutdown());
        EXPECT_LT(GetTickCount() - start, 10u);
        EXPECT_EQ(Window(), nullptr);
        EXPECT_EQ(platform::win32::DeviceNotificationCount(machine), 0u);
        EXPECT_FALSE(notificator->EnableDeviceNotifications(kClass));
        EXPECT_TRUE(notificator->Shutdown());  // nothing left to stop

        // And it can start again.
        ASSERT_TRUE(notificator->Initialize(LibraryModule(), &handler));
        EXPECT_NE(Window(), nullptr);
    });
}

TEST_F(PnPNotificatorTest, AThreadWithoutAWindowReportsReadyAndEnds)
{
    host->Run([&] {
        // The class is taken, so the thread cannot make its window.
        WNDCLASSEXA windowClass{};
        windowClass.cbSize = sizeof(windowClass);
        windowClass.lpfnWndProc = &DefWindowProcA;
        windowClass.lpszClassName = CPnPNotificator::kWindowClass;
        ASSERT_TRUE(RegisterClassExA(&windowClass));
        EXPECT_TRUE(notificator->Initialize(LibraryModule(), &handler));
        EXPECT_EQ(notificator->Window(), nullptr);
        EXPECT_FALSE(notificator->EnableDeviceNotifications(kClass));
        EXPECT_TRUE(notificator->Shutdown());
        UnregisterClassA(CPnPNotificator::kWindowClass, nullptr);
    });
}

TEST_F(PnPNotificatorTest, AThreadTooLateWithItsReadySignalFailsInitializeAndNeverSetsAnotherObject)
{
    platform::gui::WindowStation::Current().DelayNextWindowCreation(Seconds(15));
    host->Run([&] {
        const DWORD start = GetTickCount();
        EXPECT_FALSE(notificator->Initialize(LibraryModule(), &handler));
        EXPECT_EQ(GetTickCount() - start, CPnPNotificator::kThreadTimeoutMs);
        EXPECT_FALSE(notificator->Initialize(LibraryModule(), &handler));  // still counts as initialized
        EXPECT_FALSE(notificator->EnableDeviceNotifications(kClass));     // no window yet

        // Events made now take the handle values free in the process; none of them may be the
        // one the late thread signals.
        std::vector<HANDLE> unrelated;
        for (int i = 0; i < 16; ++i)
            unrelated.push_back(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        Sleep(10000);
        EXPECT_NE(Window(), nullptr);  // the thread got there in the end
        for (HANDLE event : unrelated) {
            EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
            CloseHandle(event);
        }

        EXPECT_TRUE(notificator->Shutdown());
        EXPECT_EQ(Window(), nullptr);
    });
}

TEST_F(PnPNotificatorTest, ShutdownGivesUpAfterTenSecondsOnAThreadThatDoesNotEnd)
{
    handler.busyMs = 25000;
    host->Run([&] {
        ASSERT_TRUE(notificator->Initialize(LibraryModule(), &handler));
        PostMessageA(Window(), WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, 0);
        Sleep(1);  // the handler is now busy on the window's thread
        const DWORD start = GetTickCount();
        EXPECT_FALSE(notificator->Shutdown());
        EXPECT_EQ(GetTickCount() - start, CPnPNotificator::kThreadTimeoutMs);
        Sleep(20000);
        EXPECT_EQ(Window(), nullptr);  // WM_CLOSE ended it once the handler returned
    });
}

}  // namespace
