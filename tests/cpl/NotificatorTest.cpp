// The event notificator against the scriptable control device: each signal becomes one posted
// message, a null target drops them, and the stop ends the thread within its time-out, or joins
// it before the object goes when it outlives the time-out.
#include "MachineTest.h"
#include "ScriptedControlDevice.h"
#include "ZeluUsbNotificator.h"

using namespace cpltest;

namespace {

constexpr UINT kEventsWaiting = WM_APP + 2;

// Gives the critical section to a test, which may hold it while the thread wants it.
class ExposedNotificator : public CZeluUsbNotificator {
public:
    CRITICAL_SECTION& Lock() { return m_lock; }
};

class NotificatorTest : public testsupport::MachineTest {
protected:
    void SetUp() override
    {
        control = std::make_unique<ScriptedControlDevice>(Kernel());
        app = &machine.CreateProcess("quel_usb_cpl");
    }
    void TearDown() override
    {
        machine.RunUntilIdle();
        control.reset();
        MachineTest::TearDown();
    }
    template <class F>
    void InApp(F body)
    {
        machine.RunInProcess(*app, "gui", body);
    }
    // A plain window of the calling thread to post to.
    static HWND Window()
    {
        WNDCLASSEXA cls{};
        cls.cbSize = sizeof cls;
        cls.lpfnWndProc = DefWindowProcA;
        cls.lpszClassName = "NotificatorTarget";
        RegisterClassExA(&cls);
        return CreateWindowExA(0, "NotificatorTarget", "target", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                               nullptr);
    }
    // Lets the machine run a little; the posted messages taken.
    static int Posted(HWND window)
    {
        Sleep(1);
        int count = 0;
        MSG msg;
        while (PeekMessageA(&msg, window, kEventsWaiting, kEventsWaiting, PM_REMOVE))
            ++count;
        return count;
    }

    std::unique_ptr<ScriptedControlDevice> control;
    platform::Process* app = nullptr;
};

TEST_F(NotificatorTest, EachSignalPostsOneMessageAndTheQueueIsReadOnTheOwnersThread)
{
    InApp([&] {
        HWND window = Window();
        CZeluUsbNotificator notificator;
        EXPECT_EQ(notificator.GetThread(), nullptr);
        ASSERT_EQ(notificator.StartNotification(ZEL_USB_INTERFACE_STRING), 0u);
        EXPECT_NE(notificator.GetThread(), nullptr);

        // No target yet: the signal is dropped, the event stays queued in the driver.
        control->QueueEvent(ZEL_USB_EVENT_CONFIGURATION_CHANGED);
        EXPECT_EQ(Posted(window), 0);
        notificator.SetTarget(window, kEventsWaiting, 0, 0);
        control->QueueEvent(ZEL_USB_EVENT_DEVICES_STARTED);
        EXPECT_EQ(Posted(window), 1);
        ZEL_USB_EVENT event{};
        EXPECT_EQ(notificator.GetNotification(&event), 0u);
        EXPECT_EQ(event.Code, ZEL_USB_EVENT_CONFIGURATION_CHANGED);
        EXPECT_EQ(notificator.GetNotification(&event), 0u);
        EXPECT_EQ(event.Code, ZEL_USB_EVENT_DEVICES_STARTED);
        EXPECT_EQ(notificator.GetNotification(&event), ZEL_USB_STATUS_NO_MORE_ITEMS);

        // A thread blocked in its wait ends at once.
        const platform::Time before = machine.Now();
        EXPECT_EQ(notificator.StopNotification(), 0u);
        EXPECT_LT(machine.Now() - before, platform::Milliseconds(CZeluUsbNotificator::kStopTimeoutMilliseconds));
        EXPECT_EQ(notificator.GetThread(), nullptr);
        EXPECT_FALSE(notificator.IsOpen());
        // Idle again: a second stop only closes the closed handle.
        EXPECT_EQ(notificator.StopNotification(), 0u);
        control->QueueEvent(ZEL_USB_EVENT_CONFIGURATION_CHANGED);
        EXPECT_EQ(Posted(window), 0);

        // It starts again on a new handle.
        ASSERT_EQ(notificator.StartNotification(ZEL_USB_INTERFACE_STRING), 0u);
        control->QueueEvent(ZEL_USB_EVENT_CONFIGURATION_CHANGED);
        EXPECT_EQ(Posted(window), 1);
        EXPECT_EQ(notificator.StopNotification(), 0u);
        DestroyWindow(window);
    });
}

TEST_F(NotificatorTest, AFailedStartLeavesItIdleWithItsHandleClosed)
{
    Scripted().failCode[IOCTL_ZEL_USB_REGISTER_NOTIFICATION_EVENT] = ZEL_USB_STATUS_ALREADY_SET;
    InApp([&] {
        CZeluUsbNotificator notificator;
        EXPECT_EQ(notificator.StartNotification(ZEL_USB_INTERFACE_STRING), ZEL_USB_STATUS_ALREADY_SET);
        EXPECT_EQ(notificator.GetThread(), nullptr);
        EXPECT_FALSE(notificator.IsOpen());
        EXPECT_NE(notificator.StartNotification("{No Such Device}"), 0u);
        EXPECT_FALSE(notificator.IsOpen());
    });
}

TEST_F(NotificatorTest, TheStopDoesNotHoldTheLockThatTheThreadNeedsToPost)
{
    InApp([&] {
        HWND window = Window();
        ExposedNotificator notificator;
        notificator.SetTarget(window, kEventsWaiting, 0, 0);
        ASSERT_EQ(notificator.StartNotification(ZEL_USB_INTERFACE_STRING), 0u);
        // Another thread holds the lock while the thread wakes to post; the stop comes meanwhile.
        HANDLE holder = CreateThread(
            nullptr, 0,
            [](LPVOID self) -> DWORD {
                auto* n = static_cast<ExposedNotificator*>(self);
                EnterCriticalSection(&n->Lock());
                Sleep(500);
                LeaveCriticalSection(&n->Lock());
                return 0;
            },
            &notificator, 0, nullptr);
        Sleep(1);
        control->QueueEvent(ZEL_USB_EVENT_CONFIGURATION_CHANGED);
        Sleep(1);
        const platform::Time before = machine.Now();
        EXPECT_EQ(notificator.StopNotification(), 0u);
        EXPECT_LT(machine.Now() - before, platform::Milliseconds(CZeluUsbNotificator::kStopTimeoutMilliseconds));
        EXPECT_EQ(Posted(window), 1);
        WaitForSingleObject(holder, INFINITE);
        CloseHandle(holder);
        DestroyWindow(window);
    });
}

TEST_F(NotificatorTest, AThreadThatOutlivesTheTimeOutIsJoinedBeforeTheObjectGoes)
{
    InApp([&] {
        HWND window = Window();
        {
            ExposedNotificator notificator;
            notificator.SetTarget(window, kEventsWaiting, 0, 0);
            ASSERT_EQ(notificator.StartNotification(ZEL_USB_INTERFACE_STRING), 0u);
            // The owner itself holds the lock: the thread, woken to post, cannot end in time.
            EnterCriticalSection(&notificator.Lock());
            control->QueueEvent(ZEL_USB_EVENT_CONFIGURATION_CHANGED);
            Sleep(1);
            const platform::Time before = machine.Now();
            EXPECT_EQ(notificator.StopNotification(), ZEL_USB_STATUS_FAILURE);
            EXPECT_GE(machine.Now() - before, platform::Milliseconds(CZeluUsbNotificator::kStopTimeoutMilliseconds));
            EXPECT_EQ(notificator.GetThread(), nullptr);
            EXPECT_FALSE(notificator.IsOpen());
            LeaveCriticalSection(&notificator.Lock());
            // Its destruction waits for the thread, which posts once more and ends.
        }
        EXPECT_EQ(Posted(window), 1);
        DestroyWindow(window);
    });
}

}  // namespace
