// The statistics panel's notificator against the scriptable control device: it registers through
// the panel's one driver handle, refuses to start without it, posts one message per signal,
// unregisters on stop, and its stop waits for the thread even past the time-out.
#include "DrvEventNotificator.h"
#include "MachineTest.h"
#include "ScriptedControlDevice.h"
#include "ZelUsbDriver.h"

using namespace cpltest;

namespace {

constexpr UINT kEventsWaiting = WM_APP + 1;

// Gives the critical section to a test, which may hold it while the thread wants it.
class ExposedNotificator : public CDrvEventNotificator {
public:
    CRITICAL_SECTION& Lock() { return m_lock; }
};

class StatsNotificatorTest : public testsupport::MachineTest {
protected:
    void SetUp() override
    {
        control = std::make_unique<ScriptedControlDevice>(Kernel());
        app = &machine.CreateProcess("quel_usb_stats");
    }
    void TearDown() override
    {
        g_pZelUsbDriver = nullptr;
        machine.RunUntilIdle();
        control.reset();
        MachineTest::TearDown();
    }
    template <class F>
    void InApp(F body)
    {
        machine.RunInProcess(*app, "gui", body);
    }
    static HWND Window()
    {
        WNDCLASSEXA cls{};
        cls.cbSize = sizeof cls;
        cls.lpfnWndProc = DefWindowProcA;
        cls.lpszClassName = "StatsNotificatorTarget";
        RegisterClassExA(&cls);
        return CreateWindowExA(0, "StatsNotificatorTarget", "target", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                               nullptr, nullptr);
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
    static int CountOf(uint32_t code)
    {
        int n = 0;
        for (const LoggedRequest& r : Scripted().log)
            n += r.code == code;
        return n;
    }

    std::unique_ptr<ScriptedControlDevice> control;
    platform::Process* app = nullptr;
};

TEST_F(StatsNotificatorTest, WithoutThePanelsDriverItNeitherStartsNorSendsAnything)
{
    InApp([&] {
        CDrvEventNotificator notificator;
        EXPECT_EQ(notificator.StartNotification(), ZEL_USB_STATUS_FAILURE);
        EXPECT_EQ(notificator.GetThread(), nullptr);
        EXPECT_EQ(notificator.StopNotification(), 0u);
        EXPECT_TRUE(control->Codes().empty());
    });
}

TEST_F(StatsNotificatorTest, ItRegistersOnThePanelsHandlePostsEachSignalAndUnregistersOnStop)
{
    InApp([&] {
        HWND window = Window();
        CZelUsbDriver driver;
        ASSERT_EQ(driver.OpenControlDevice(CZelUsbDriver::kInterfaceClass), 0u);
        g_pZelUsbDriver = &driver;
        CDrvEventNotificator notificator;
        notificator.SetTarget(window, kEventsWaiting, 0, 0);
        ASSERT_EQ(notificator.StartNotification(), 0u);
        EXPECT_NE(notificator.GetThread(), nullptr);
        // A second start neither registers again nor starts another thread.
        EXPECT_EQ(notificator.StartNotification(), 0u);
        EXPECT_EQ(CountOf(IOCTL_ZEL_USB_REGISTER_NOTIFICATION_EVENT), 1);
        EXPECT_EQ(Scripted().opens, 1);

        control->QueueEvent(ZEL_USB_EVENT_CONFIGURATION_CHANGED);
        EXPECT_EQ(Posted(window), 1);
        ZEL_USB_EVENT event{};
        EXPECT_EQ(driver.GetNotification(&event), 0u);
        EXPECT_EQ(event.Code, ZEL_USB_EVENT_CONFIGURATION_CHANGED);

        const platform::Time before = machine.Now();
        EXPECT_EQ(notificator.StopNotification(), 0u);
        EXPECT_LT(machine.Now() - before, platform::Milliseconds(CDrvEventNotificator::kStopTimeoutMilliseconds));
        EXPECT_EQ(notificator.GetThread(), nullptr);
        EXPECT_EQ(CountOf(IOCTL_ZEL_USB_UNREGISTER_NOTIFICATION_EVENT), 1);
        // The panel's handle stays open; no event reaches the window any more.
        EXPECT_TRUE(driver.IsOpen());
        control->QueueEvent(ZEL_USB_EVENT_CONFIGURATION_CHANGED);
        EXPECT_EQ(Posted(window), 0);

        // The manual-reset stop event is cleared by the next start.
        ASSERT_EQ(notificator.StartNotification(), 0u);
        control->QueueEvent(ZEL_USB_EVENT_DEVICES_STARTED);
        EXPECT_EQ(Posted(window), 1);
        EXPECT_EQ(notificator.StopNotification(), 0u);
        DestroyWindow(window);
    });
}

TEST_F(StatsNotificatorTest, ARefusedRegistrationStartsNoThread)
{
    InApp([&] {
        CZelUsbDriver driver;
        ASSERT_EQ(driver.OpenControlDevice(CZelUsbDriver::kInterfaceClass), 0u);
        g_pZelUsbDriver = &driver;
        CDrvEventNotificator notificator;
        Scripted().failCode[IOCTL_ZEL_USB_REGISTER_NOTIFICATION_EVENT] = ZEL_USB_STATUS_ALREADY_SET;
        EXPECT_EQ(notificator.StartNotification(), ZEL_USB_STATUS_ALREADY_SET);
        EXPECT_EQ(notificator.GetThread(), nullptr);
        Scripted().failCode.clear();
        // A handle closed under it (device removal) refuses the registration.
        driver.CloseControlDevice();
        EXPECT_EQ(notificator.StartNotification(), ZEL_USB_STATUS_NOT_OPEN);
        EXPECT_EQ(notificator.GetThread(), nullptr);
    });
}

TEST_F(StatsNotificatorTest, AThreadThatOutlivesTheTimeOutIsJoinedBeforeTheObjectGoes)
{
    InApp([&] {
        HWND window = Window();
        CZelUsbDriver driver;
        ASSERT_EQ(driver.OpenControlDevice(CZelUsbDriver::kInterfaceClass), 0u);
        g_pZelUsbDriver = &driver;
        {
            ExposedNotificator notificator;
            notificator.SetTarget(window, kEventsWaiting, 0, 0);
            ASSERT_EQ(notificator.StartNotification(), 0u);
            // The owner itself holds the lock: the thread, woken to post, cannot end in time.
            EnterCriticalSection(&notificator.Lock());
            control->QueueEvent(ZEL_USB_EVENT_CONFIGURATION_CHANGED);
            Sleep(1);
            const platform::Time before = machine.Now();
            EXPECT_EQ(notificator.StopNotification(), ZEL_USB_STATUS_FAILURE);
            EXPECT_GE(machine.Now() - before, platform::Milliseconds(CDrvEventNotificator::kStopTimeoutMilliseconds));
            EXPECT_EQ(notificator.GetThread(), nullptr);
            LeaveCriticalSection(&notificator.Lock());
            // Its destruction waits for the thread, which posts once more and ends.
        }
        EXPECT_EQ(Posted(window), 1);
        DestroyWindow(window);
    });
}

TEST_F(StatsNotificatorTest, AThreadItsOwnerLeftRunningEndsBeforeTheEventsGo)
{
    InApp([&] {
        HWND window = Window();
        CZelUsbDriver driver;
        ASSERT_EQ(driver.OpenControlDevice(CZelUsbDriver::kInterfaceClass), 0u);
        g_pZelUsbDriver = &driver;
        {
            CDrvEventNotificator notificator;
            notificator.SetTarget(window, kEventsWaiting, 0, 0);
            ASSERT_EQ(notificator.StartNotification(), 0u);
        }
        control->QueueEvent(ZEL_USB_EVENT_CONFIGURATION_CHANGED);
        EXPECT_EQ(Posted(window), 0);
        DestroyWindow(window);
    });
}

}  // namespace
