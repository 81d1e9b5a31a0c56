// The statistics panel's driver access against the scriptable control device: the open by class id
// with its version check, one request per control code with its record sizes, null records and a
// closed driver refused before anything is sent, and the stream counts of the snapshot.
#include <cstring>
#include <functional>

#include "MachineTest.h"
#include "ScriptedControlDevice.h"
#include "ZelUsbDriver.h"

using namespace cpltest;

namespace {

// Drives CZelUsbDriver inside a simulated process and checks both ends: the status a method
// returns and the requests the scripted device has logged. SetUp creates the device and the
// process, and each test makes its driver calls through InApp. Scripted() is the state shared by
// both sides: tests set replies and failure codes there and read the log, the open count and the
// masks back. Opening the driver sends a request of its own, so a test clears the log after the
// open when it counts what one method sends.
class StatsDriverAccessTest : public testsupport::MachineTest {
protected:
    void SetUp() override
    {
        control = std::make_unique<ScriptedControlDevice>(Kernel());
        app = &machine.CreateProcess("quel_usb_stats");
    }
    // The device was built on Kernel(), so it is destroyed before the base class does its own
    // teardown.
    void TearDown() override
    {
        control.reset();
        MachineTest::TearDown();
    }
    // A fatal assertion inside the body leaves only the body; statements of the test after InApp
    // still run.
    template <class F>
    void InApp(F body)
    {
        machine.RunInProcess(*app, "gui", body);
    }

    std::unique_ptr<ScriptedControlDevice> control;
    platform::Process* app = nullptr;
};

TEST_F(StatsDriverAccessTest, TheOpenNamesTheControlDeviceByItsClassAndChecksTheInterfaceVersion)
{
    InApp([&] {
        CZelUsbDriver driver;
        EXPECT_FALSE(driver.IsOpen());
        ASSERT_EQ(driver.OpenControlDevice(CZelUsbDriver::kInterfaceClass), 0u);
        EXPECT_TRUE(driver.IsOpen());
        EXPECT_EQ(Scripted().opens, 1);
        // Open already: nothing more is opened.
        EXPECT_EQ(driver.OpenControlDevice(CZelUsbDriver::kInterfaceClass), 0u);
        EXPECT_EQ(Scripted().opens, 1);
        driver.CloseControlDevice();
        EXPECT_FALSE(driver.IsOpen());

        // From here on each open has to fail and leave the driver closed; if it stayed open, the
        // next call would return 0 at once without opening anything.
        Scripted().info.InterfaceMajorVersion = 2;
        EXPECT_EQ(driver.OpenControlDevice(CZelUsbDriver::kInterfaceClass), ZEL_USB_STATUS_VERSION_MISMATCH);
        EXPECT_FALSE(driver.IsOpen());
        // The matching version goes back first, so the failed driver-information request is the
        // sole cause of the next failure. Its status comes out of the open unchanged.
        Scripted().info.InterfaceMajorVersion = ZEL_USB_INTERFACE_MAJOR_VERSION;
        Scripted().failCode[IOCTL_ZEL_USB_GET_DRIVER_INFO] = ZEL_USB_STATUS_BUSY;
        EXPECT_EQ(driver.OpenControlDevice(CZelUsbDriver::kInterfaceClass), ZEL_USB_STATUS_BUSY);
        EXPECT_FALSE(driver.IsOpen());

        const GUID other = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
        EXPECT_NE(driver.OpenControlDevice(other), 0u);
        EXPECT_FALSE(driver.IsOpen());
    });
}

// Every method with the code it sends and the sizes it passes.
struct MethodCase {
    const char* name;
    uint32_t code;
    uint32_t inputLength;
    // The table gives the sizes as plain numbers, apart from the notification record, so a struct
    // that changes its size no longer matches the log.
    uint32_t outputLength;
    std::function<uint32_t(CZelUsbDriver&)> call;
    bool refusesNull;  // whether the null-record form below is checked
    // Empty where refusesNull is false; calling an empty std::function throws, so the test looks
    // at that flag first.
    std::function<uint32_t(CZelUsbDriver&)> callWithNull;
};

// The records are static so that the lambdas can use them without a capture and they stay valid
// after the return. Their contents are not checked, so one value can serve several methods, even
// both counts of GetIsoStreamCounts.
std::vector<MethodCase> Methods()
{
    static uint32_t value;
    static ZEL_USB_DRIVER_INFO info;
    static ZEL_USB_ISO_STATISTICS statistics;
    static ZEL_USB_CONFIGURATION configuration;
    static ZEL_USB_CHANNEL_BUNDLE bundle;
    static ZEL_USB_CHANNEL_PROPERTIES channel;
    static ZEL_USB_EVENT event;
    const uint32_t handleRecord = sizeof(ZEL_USB_NOTIFICATION_EVENT);
    return {
        {"GetDriverInfo", IOCTL_ZEL_USB_GET_DRIVER_INFO, 0, 12, [](CZelUsbDriver& d) { return d.GetDriverInfo(&info); },
         true, [](CZelUsbDriver& d) { return d.GetDriverInfo(nullptr); }},
        {"GetIsoStatistics", IOCTL_ZEL_USB_GET_ISO_STATISTICS, 0, 3336,
         [](CZelUsbDriver& d) { return d.GetIsoStatistics(&statistics); }, true,
         [](CZelUsbDriver& d) { return d.GetIsoStatistics(nullptr); }},
        {"ClearIsoStatistics", IOCTL_ZEL_USB_CLEAR_ISO_STATISTICS, 0, 0,
         [](CZelUsbDriver& d) { return d.ClearIsoStatistics(); }, false, nullptr},
        {"GetIsoStreamCounts", IOCTL_ZEL_USB_GET_ISO_STATISTICS, 0, 3336,
         [](CZelUsbDriver& d) { return d.GetIsoStreamCounts(&value, &value); }, true,
         [](CZelUsbDriver& d) { return d.GetIsoStreamCounts(&value, nullptr); }},
        {"GetConfiguration", IOCTL_ZEL_USB_GET_CONFIGURATION, 0, 1032,
         [](CZelUsbDriver& d) { return d.GetConfiguration(&configuration); }, true,
         [](CZelUsbDriver& d) { return d.GetConfiguration(nullptr); }},
        {"GetChannelBundle", IOCTL_ZEL_USB_GET_CHANNEL_BUNDLE, 4, 908,
         [](CZelUsbDriver& d) { return d.GetChannelBundle(5, &bundle); }, true,
         [](CZelUsbDriver& d) { return d.GetChannelBundle(5, nullptr); }},
        {"GetChannelProperties", IOCTL_ZEL_USB_GET_CHANNEL_PROPERTIES, 4, 92,
         [](CZelUsbDriver& d) { return d.GetChannelProperties(5, &channel); }, true,
         [](CZelUsbDriver& d) { return d.GetChannelProperties(5, nullptr); }},
        {"GetNotification", IOCTL_ZEL_USB_GET_NOTIFICATION, 0, 12, [](CZelUsbDriver& d) { return d.GetNotification(&event); },
         true, [](CZelUsbDriver& d) { return d.GetNotification(nullptr); }},
        {"RegisterNotificationEvent", IOCTL_ZEL_USB_REGISTER_NOTIFICATION_EVENT, handleRecord, 0,
         [](CZelUsbDriver& d) { return d.RegisterNotificationEvent(nullptr); }, false, nullptr},
        {"UnregisterNotificationEvent", IOCTL_ZEL_USB_UNREGISTER_NOTIFICATION_EVENT, 0, 0,
         [](CZelUsbDriver& d) { return d.UnregisterNotificationEvent(); }, false, nullptr},
        {"GetTraceMask", IOCTL_ZEL_USB_GET_TRACE_MASK, 0, 4, [](CZelUsbDriver& d) { return d.GetTraceMask(&value); },
         true, [](CZelUsbDriver& d) { return d.GetTraceMask(nullptr); }},
        {"SetTraceMask", IOCTL_ZEL_USB_SET_TRACE_MASK, 4, 0, [](CZelUsbDriver& d) { return d.SetTraceMask(0x81); }, false,
         nullptr},
        {"SetDefaultTraceMask", IOCTL_ZEL_USB_SET_DEFAULT_TRACE_MASK, 4, 0,
         [](CZelUsbDriver& d) { return d.SetDefaultTraceMask(0x81); }, false, nullptr},
    };
}

// One driver object goes through each case closed, open and failing. It is closed again at the end
// so that the next case can start with the closed check.
TEST_F(StatsDriverAccessTest, EachMethodSendsItsCodeWithTheRecordSizesAndPassesTheStatusThrough)
{
    InApp([&] {
        CZelUsbDriver driver;
        for (const MethodCase& m : Methods()) {
            SCOPED_TRACE(m.name);
            // Closed: refused before anything is sent.
            control->ClearLog();
            EXPECT_EQ(m.call(driver), ZEL_USB_STATUS_NOT_OPEN);
            if (m.refusesNull) {
                // A closed driver answers not open even for a null record, so that check comes
                // before the one on the parameter.
                EXPECT_EQ(m.callWithNull(driver), ZEL_USB_STATUS_NOT_OPEN);
            }
            EXPECT_TRUE(control->Codes().empty());

            ASSERT_EQ(driver.OpenControlDevice(CZelUsbDriver::kInterfaceClass), 0u);
            control->ClearLog();
            if (m.refusesNull) {
                EXPECT_EQ(m.callWithNull(driver), ZEL_USB_STATUS_INVALID_PARAMETER);
                EXPECT_TRUE(control->Codes().empty());
            }
            m.call(driver);
            ASSERT_EQ(Scripted().log.size(), 1u);
            EXPECT_EQ(Scripted().log[0].code, m.code);
            EXPECT_EQ(Scripted().log[0].inputLength, m.inputLength);
            EXPECT_EQ(Scripted().log[0].outputLength, m.outputLength);

            Scripted().failCode[m.code] = ZEL_USB_STATUS_BUSY;
            EXPECT_EQ(m.call(driver), ZEL_USB_STATUS_BUSY);
            // Must be cleared before the next case: the open asks for the driver information too,
            // so a busy code left on that request would make the next open fail.
            Scripted().failCode.clear();
            driver.CloseControlDevice();
        }
    });
}

TEST_F(StatsDriverAccessTest, RequestsCarryTheirValuesAndTheStreamCountsComeFromTheSnapshot)
{
    Scripted().isoStatistics.NumberOfInStreams = 2;
    Scripted().isoStatistics.NumberOfOutStreams = 3;
    InApp([&] {
        CZelUsbDriver driver;
        ASSERT_EQ(driver.OpenControlDevice(CZelUsbDriver::kInterfaceClass), 0u);
        // 99 differs from both scripted counts, so an output that was not written would show.
        uint32_t in = 99, out = 99;
        EXPECT_EQ(driver.GetIsoStreamCounts(&in, &out), 0u);
        EXPECT_EQ(in, 2u);
        EXPECT_EQ(out, 3u);
        Scripted().failCode[IOCTL_ZEL_USB_GET_ISO_STATISTICS] = ZEL_USB_STATUS_BUSY;
        EXPECT_EQ(driver.GetIsoStreamCounts(&in, &out), ZEL_USB_STATUS_BUSY);
        EXPECT_EQ(in, 2u);  // untouched by the failed read
        Scripted().failCode.clear();

        EXPECT_EQ(driver.SetTraceMask(0x81), 0u);
        EXPECT_EQ(Scripted().traceMask, 0x81u);
        // 5 differs from the current mask 0x81, so the GetTraceMask call below shows which of the
        // two masks it reads.
        EXPECT_EQ(driver.SetDefaultTraceMask(5), 0u);
        EXPECT_EQ(Scripted().defaultTraceMask, 5u);
        uint32_t mask = 0;
        EXPECT_EQ(driver.GetTraceMask(&mask), 0u);
        EXPECT_EQ(mask, 0x81u);
        EXPECT_EQ(driver.ClearIsoStatistics(), 0u);
        EXPECT_EQ(Scripted().statisticsClears, 1);

        control->ClearLog();
        ZEL_USB_CHANNEL_BUNDLE bundle{};
        driver.GetChannelBundle(0x1234, &bundle);
        ASSERT_EQ(Scripted().log.size(), 1u);
        uint32_t sentId = 0;
        // The log keeps the input as bytes, so the first four are copied out to compare the id.
        // The status of the call is not looked at here.
        std::memcpy(&sentId, Scripted().log[0].input.data(), sizeof(sentId));
        EXPECT_EQ(sentId, 0x1234u);
    });
}

TEST_F(StatsDriverAccessTest, OnlyAnOpenDebugDriverIsADebugDriver)
{
    InApp([&] {
        CZelUsbDriver driver;
        // The debug flag is set before the open, so the false below can only come from the driver
        // being closed.
        Scripted().info.Flags = ZEL_USB_DRIVER_FLAG_DEBUG_BUILD;
        control->ClearLog();
        EXPECT_FALSE(driver.IsDebugDriver());
        EXPECT_TRUE(control->Codes().empty());
        ASSERT_EQ(driver.OpenControlDevice(CZelUsbDriver::kInterfaceClass), 0u);
        EXPECT_TRUE(driver.IsDebugDriver());
        // The flag is still set, yet a failed information read counts as no debug driver. The
        // answer thus comes from a new request and not from what the open saw.
        Scripted().failCode[IOCTL_ZEL_USB_GET_DRIVER_INFO] = ZEL_USB_STATUS_BUSY;
        EXPECT_FALSE(driver.IsDebugDriver());
        Scripted().failCode.clear();
        Scripted().info.Flags = 0;
        EXPECT_FALSE(driver.IsDebugDriver());
    });
}

}  // namespace
