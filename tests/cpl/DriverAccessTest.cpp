// The driver-access class and the driver object's cache, against the scriptable control device:
// the open with its version check, one request per control code with its record sizes, statuses
// passed through, the composite rate change, and counts the records cannot hold.
#include <cstring>
#include <functional>

#include "Drv.h"
#include "MachineTest.h"
#include "ScriptedControlDevice.h"
#include "RecordBounds.h"
#include "ZeluUsbDriver.h"

using namespace cpltest;

namespace {

// Runs the driver-access classes inside a process of the simulated machine, against a scripted
// control device in its kernel. Tests set the device's answers through Scripted(), make their
// calls within InApp, and compare the returned statuses with the requests the device logged.
class DriverAccessTest : public testsupport::MachineTest {
protected:
    void SetUp() override
    {
        control = std::make_unique<ScriptedControlDevice>(Kernel());
        app = &machine.CreateProcess("quel_usb_cpl");
    }
    void TearDown() override
    {
        // The control device was built on the machine's kernel, so it goes before the base class
        // tears the machine down.
        control.reset();
        MachineTest::TearDown();
    }
    // Runs `body` as code of the application's process. Callers pass lambdas that capture locals
    // by reference and read the log afterwards, so they count on the body having ended when this
    // returns. A failed ASSERT inside the body leaves the lambda, not the whole test.
    template <class F>
    void InApp(F body)
    {
        machine.RunInProcess(*app, "gui", body);
    }

    std::unique_ptr<ScriptedControlDevice> control;
    platform::Process* app = nullptr;
};

// Every method with the code it sends and the sizes it passes.
struct MethodCase {
    const char* name;
    uint32_t code;
    // Both lengths are in bytes, as the request states them; 0 means that the method passes no
    // buffer in that direction.
    uint32_t inputLength;
    uint32_t outputLength;
    // Makes the call with the records kept in Methods() and returns the method's status.
    std::function<uint32_t(CZeluUsbDriver&)> call;
};

// Builds the table that two tests walk: one with an open driver object, one with a closed object.
// A new driver method with a fixed request belongs here, so that both cover it.
std::vector<MethodCase> Methods()
{
    // The records are static because the lambdas use them without capturing, after this function
    // has returned. Their contents carry over from call to call, as a successful getter may
    // overwrite `value`; the tests therefore check codes, lengths and statuses but not the values.
    static uint32_t value = 7;
    static ZEL_USB_DRIVER_INFO info;
    static ZEL_USB_EVENT event;
    static ZEL_USB_DEVICE_LIST list;
    static ZEL_USB_DEVICE_STREAM_STATUS streamStatus;
    static ZEL_USB_DEVICE_PROPERTIES device;
    static ZEL_USB_CHANNEL_LISTS channels;
    static ZEL_USB_CHANNEL_PROPERTIES channel;
    static ZEL_USB_ASIO_STATISTICS statistics;
    static ZEL_USB_SAMPLE_RATES rates;
    static ZEL_USB_DEVICE_SYNCH_MODE_INFO synch;
    static ZEL_USB_CLOCK_MASTER master;
    const uint32_t word = sizeof(uint32_t);
    // The record sizes are written as numbers and not as sizeof, so a change to a structure's
    // layout fails here. Two rows differ from what the caller hands over: the sample rate mode is
    // a single word for the caller but travels in a record of 8 bytes, and SetDeviceSynchMode
    // sends the first 12 bytes of a record that is read with 824.
    return {
        {"GetDriverInfo", IOCTL_ZEL_USB_GET_DRIVER_INFO, 0, 12, [](auto& d) { return d.GetDriverInfo(&info); }},
        {"GetPrependDeviceName", IOCTL_ZEL_USB_GET_PREPEND_DEVICE_NAME, 0, word, [](auto& d) { return d.GetPrependDeviceName(&value); }},
        {"SetPrependDeviceName", IOCTL_ZEL_USB_SET_PREPEND_DEVICE_NAME, word, 0, [](auto& d) { return d.SetPrependDeviceName(&value); }},
        {"GetNotification", IOCTL_ZEL_USB_GET_NOTIFICATION, 0, 12, [](auto& d) { return d.GetNotification(&event); }},
        {"GetDeviceList", IOCTL_ZEL_USB_GET_DEVICE_LIST, 0, 260, [](auto& d) { return d.GetDeviceList(&list); }},
        {"GetDeviceStreamStatus", IOCTL_ZEL_USB_GET_DEVICE_STREAM_STATUS, word, 212,
         [](auto& d) { return d.GetDeviceStreamStatus(&value, &streamStatus); }},
        {"GetDeviceProperties", IOCTL_ZEL_USB_GET_DEVICE_PROPERTIES, word, 512, [](auto& d) { return d.GetDeviceProperties(&value, &device); }},
        {"SetDeviceProperties", IOCTL_ZEL_USB_SET_DEVICE_PROPERTIES, 512, 0, [](auto& d) { return d.SetDeviceProperties(&device); }},
        {"GetChannelList", IOCTL_ZEL_USB_GET_CHANNEL_LIST, 0, 2056, [](auto& d) { return d.GetChannelList(&channels); }},
        {"GetChannelProperties", IOCTL_ZEL_USB_GET_CHANNEL_PROPERTIES, word, 92,
         [](auto& d) { return d.GetChannelProperties(&value, &channel); }},
        {"SetChannelProperties", IOCTL_ZEL_USB_SET_CHANNEL_PROPERTIES, 92, 0, [](auto& d) { return d.SetChannelProperties(&channel); }},
        {"GetIsoBufferDepth", IOCTL_ZEL_USB_GET_ISO_BUFFER_DEPTH, 0, word, [](auto& d) { return d.GetIsoBufferDepth(&value); }},
        {"SetIsoBufferDepth", IOCTL_ZEL_USB_SET_ISO_BUFFER_DEPTH, word, 0, [](auto& d) { return d.SetIsoBufferDepth(&value); }},
        {"GetAsioBufferSamples", IOCTL_ZEL_USB_GET_ASIO_BUFFER_SAMPLES, 0, word, [](auto& d) { return d.GetAsioBufferSamples(&value); }},
        {"SetAsioBufferSamples", IOCTL_ZEL_USB_SET_ASIO_BUFFER_SAMPLES, word, 0, [](auto& d) { return d.SetAsioBufferSamples(&value); }},
        {"GetAsioStatistics", IOCTL_ZEL_USB_GET_ASIO_STATISTICS, 0, 60, [](auto& d) { return d.GetAsioStatistics(&statistics); }},
        {"GetSampleRates", IOCTL_ZEL_USB_GET_SAMPLE_RATES, 0, 44, [](auto& d) { return d.GetSampleRates(&rates); }},
        {"GetSampleRateMode", IOCTL_ZEL_USB_GET_SAMPLE_RATE_MODE, 0, 8, [](auto& d) { return d.GetSampleRateMode(&value); }},
        {"SetSampleRateMode", IOCTL_ZEL_USB_SET_SAMPLE_RATE_MODE, 8, 0, [](auto& d) { return d.SetSampleRateMode(1); }},
        {"GetDeviceSynchMode", IOCTL_ZEL_USB_GET_DEVICE_SYNCH_MODE, word, 824, [](auto& d) { return d.GetDeviceSynchMode(&value, &synch); }},
        {"SetDeviceSynchMode", IOCTL_ZEL_USB_SET_DEVICE_SYNCH_MODE, 12, 0, [](auto& d) { return d.SetDeviceSynchMode(&synch); }},
        {"GetClockMaster", IOCTL_ZEL_USB_GET_CLOCK_MASTER, 0, 12, [](auto& d) { return d.GetClockMaster(&master); }},
        {"SetClockMaster", IOCTL_ZEL_USB_SET_CLOCK_MASTER, 12, 0, [](auto& d) { return d.SetClockMaster(&master); }},
        {"RestartDevices", IOCTL_ZEL_USB_RESTART_ALL_DEVICES, 0, 0, [](auto& d) { return d.RestartDevices(); }},
        {"StopDevices", IOCTL_ZEL_USB_STOP_ALL_DEVICES, 0, 0, [](auto& d) { return d.StopDevices(); }},
    };
}

TEST_F(DriverAccessTest, EachMethodSendsItsCodeWithItsRecordSizesAndPassesTheDriversStatusThrough)
{
    InApp([&] {
        CZeluUsbDriver driver;
        ASSERT_EQ(driver.OpenControlDevice(ZEL_USB_INTERFACE_STRING), 0u);
        for (const MethodCase& m : Methods()) {
            SCOPED_TRACE(m.name);
            // Opening asks for the driver information, and each earlier method left its own
            // request; without this the count of one would not hold.
            control->ClearLog();
            // This call is for the request it logs, and its status is left unchecked; the second
            // call below tests the status.
            m.call(driver);
            // One method makes one request. ASSERT stops here on an empty log, before its first
            // entry is read.
            ASSERT_EQ(Scripted().log.size(), 1u);
            EXPECT_EQ(Scripted().log[0].code, m.code);
            EXPECT_EQ(Scripted().log[0].inputLength, m.inputLength);
            EXPECT_EQ(Scripted().log[0].outputLength, m.outputLength);
            // A refusal comes back as the driver's own code.
            Scripted().failCode[m.code] = ZEL_USB_STATUS_STREAMING_IN_PROGRESS;
            EXPECT_EQ(m.call(driver), ZEL_USB_STATUS_STREAMING_IN_PROGRESS);
            // Cleared so that the refusal does not reach the next method or the event registration
            // after the loop.
            Scripted().failCode.clear();
        }
        // The notification event's handle is pointer-sized.
        control->ClearLog();
        // An auto-reset event, not signalled at first.
        HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        EXPECT_EQ(driver.RegisterNotificationEvent(event), 0u);
        EXPECT_EQ(Scripted().log.at(0).inputLength, sizeof(void*));
        // The first registration still stands, so a second one is refused, even with the same
        // handle.
        EXPECT_EQ(driver.RegisterNotificationEvent(event), ZEL_USB_STATUS_ALREADY_SET);
        // The control device is closed before the event whose handle was registered with it.
        driver.CloseControlDevice();
        CloseHandle(event);
    });
}

TEST_F(DriverAccessTest, AClosedObjectSendsNothingAndAnswersNotOpen)
{
    InApp([&] {
        CZeluUsbDriver driver;
        for (const MethodCase& m : Methods()) {
            SCOPED_TRACE(m.name);
            EXPECT_EQ(m.call(driver), ZEL_USB_STATUS_NOT_OPEN);
        }
        // 99 is a marker: a closed object leaves the caller's byte count untouched instead of
        // setting it to 0.
        uint32_t bytes = 99;
        EXPECT_EQ(driver.DeviceControl(IOCTL_ZEL_USB_GET_DRIVER_INFO, nullptr, 0, nullptr, 0, &bytes), ZEL_USB_STATUS_NOT_OPEN);
        EXPECT_EQ(bytes, 99u);
    });
    // The log is never cleared in this test, so it being empty covers all the calls above.
    EXPECT_TRUE(Scripted().log.empty());
}

TEST_F(DriverAccessTest, OnlyInterfaceMajorVersionThreeIsAccepted)
{
    struct Case {
        uint8_t major, minor;
        // The major version decides and the minor does not: 3.0 and 3.9 are accepted, 2.0 and 4.0
        // are refused.
        uint32_t status;
    } const cases[] = {{3, 0, 0}, {3, 9, 0}, {2, 0, ZEL_USB_STATUS_VERSION_MISMATCH}, {4, 0, ZEL_USB_STATUS_VERSION_MISMATCH}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.major) << "." << int(c.minor));
        // The version is read during the open, so it has to be set before the object is opened.
        Scripted().info.InterfaceMajorVersion = c.major;
        Scripted().info.InterfaceMinorVersion = c.minor;
        InApp([&] {
            CZeluUsbDriver driver;
            EXPECT_EQ(driver.OpenControlDevice(ZEL_USB_INTERFACE_STRING), c.status);
            // A mismatch closes the device again; the caller need not close it after a failed
            // open.
            EXPECT_EQ(driver.IsOpen(), c.status == 0);
            // An open object opens nothing again.
            const int opens = Scripted().opens;
            // A second open on an accepted object returns 0 without touching the device, which the
            // unchanged open count shows. A refused object is not open, so it tries again and gets
            // the same mismatch.
            EXPECT_EQ(driver.OpenControlDevice(ZEL_USB_INTERFACE_STRING), c.status == 0 ? 0u : c.status);
            if (c.status == 0) {
                EXPECT_EQ(Scripted().opens, opens);
            }
        });
    }
    // A driver that refuses its information is not kept open either.
    Scripted().info.InterfaceMajorVersion = 3;
    // The version is acceptable again, so the failure can come from the refused request alone.
    Scripted().failCode[IOCTL_ZEL_USB_GET_DRIVER_INFO] = ZEL_USB_STATUS_FAILURE;
    InApp([&] {
        CZeluUsbDriver driver;
        EXPECT_EQ(driver.OpenControlDevice(ZEL_USB_INTERFACE_STRING), ZEL_USB_STATUS_FAILURE);
        EXPECT_FALSE(driver.IsOpen());
    });
    // Without the control device the open fails with the system's error.
    InApp([&] {
        CZeluUsbDriver driver;
        // The error here is the system's and not one of the driver's codes, so the test asks for
        // any value but 0.
        EXPECT_NE(driver.OpenControlDevice("{No Such Device}"), 0u);
        EXPECT_FALSE(driver.IsOpen());
    });
}

TEST_F(DriverAccessTest, TheRateModeIsStoredOnlyWhenItWasRead)
{
    Scripted().rateMode.SampleRateSelectionMode = ZEL_USB_SAMPLE_RATE_SELECTION_AUTOMATIC;
    InApp([&] {
        CZeluUsbDriver driver;
        ASSERT_EQ(driver.OpenControlDevice(ZEL_USB_INTERFACE_STRING), 0u);
        // 77 marks the variable as not written.
        uint32_t mode = 77;
        EXPECT_EQ(driver.GetSampleRateMode(&mode), 0u);
        EXPECT_EQ(mode, ZEL_USB_SAMPLE_RATE_SELECTION_AUTOMATIC);
        Scripted().failCode[IOCTL_ZEL_USB_GET_SAMPLE_RATE_MODE] = ZEL_USB_STATUS_FAILURE;
        // The successful read replaced the marker, so it is set again before the failing one.
        mode = 77;
        EXPECT_EQ(driver.GetSampleRateMode(&mode), ZEL_USB_STATUS_FAILURE);
        EXPECT_EQ(mode, 77u);
    });
}

TEST_F(DriverAccessTest, SetSampleRateStopsWaitsSetsAndRestartsEvenWhenTheStopFails)
{
    Scripted().failCode[IOCTL_ZEL_USB_STOP_ALL_DEVICES] = ZEL_USB_STATUS_FAILURE;
    InApp([&] {
        CZeluUsbDriver driver;
        ASSERT_EQ(driver.OpenControlDevice(ZEL_USB_INTERFACE_STRING), 0u);
        control->ClearLog();
        // Time is the simulated machine's, so the wait does not depend on the speed of the
        // computer running the test.
        const platform::Time start = machine.Now();
        EXPECT_EQ(driver.SetSampleRate(96000), 0u);
        // A lower bound, because the requests themselves may take machine time on top of the
        // settling time.
        EXPECT_GE(machine.Now() - start, platform::Milliseconds(CZeluUsbDriver::kStopSettleMilliseconds));
        // The client counts are asked for first, while nothing has been changed yet. The failed
        // stop ends nothing: the rate is still set, and the restart still follows.
        EXPECT_EQ(control->Codes(),
                  (std::vector<uint32_t>{IOCTL_ZEL_USB_GET_CLIENT_COUNTS, IOCTL_ZEL_USB_STOP_ALL_DEVICES,
                                         IOCTL_ZEL_USB_SET_SAMPLE_RATE, IOCTL_ZEL_USB_RESTART_ALL_DEVICES}));
        // Entry 2 of the log is the set request, after the client counts and the stop. The bytes
        // are copied into a record because the log keeps them raw.
        const ZEL_USB_SAMPLE_RATE sent = [&] {
            ZEL_USB_SAMPLE_RATE r{};
            std::memcpy(&r, Scripted().log[2].input.data(), sizeof(r));
            return r;
        }();
        EXPECT_EQ(sent.Reserved, 0u);
        EXPECT_EQ(sent.SampleRate, 96000u);
        // The result is the set request's, whatever the restart answers.
        Scripted().failCode.clear();
        // The set and the restart fail with different codes, so the returned one shows which of
        // them decides.
        Scripted().failCode[IOCTL_ZEL_USB_SET_SAMPLE_RATE] = ZEL_USB_STATUS_UNSUPPORTED_SAMPLE_RATE;
        Scripted().failCode[IOCTL_ZEL_USB_RESTART_ALL_DEVICES] = ZEL_USB_STATUS_FAILURE;
        EXPECT_EQ(driver.SetSampleRate(12345), ZEL_USB_STATUS_UNSUPPORTED_SAMPLE_RATE);
    });
}

// The stop would close the Windows-audio streams (their KS children go with it), so an open one
// refuses the change before anything is sent that changes the driver; a driver that cannot count
// them is asked as before.
TEST_F(DriverAccessTest, SetSampleRateStopsNothingWhileAnAvStreamStreamIsOpen)
{
    struct Case {
        const char* what;
        uint32_t avsStreams;
        uint32_t countsStatus;  // 0: the driver answers the counts
        uint32_t result;
        // The whole expected sequence; a refused change ends after the count request, with no stop
        // and no restart.
        std::vector<uint32_t> codes;
    } const cases[] = {
        {"one stream open", 1, 0, ZEL_USB_STATUS_STREAMING_IN_PROGRESS, {IOCTL_ZEL_USB_GET_CLIENT_COUNTS}},
        {"none open", 0, 0, 0,
         {IOCTL_ZEL_USB_GET_CLIENT_COUNTS, IOCTL_ZEL_USB_STOP_ALL_DEVICES, IOCTL_ZEL_USB_SET_SAMPLE_RATE,
          IOCTL_ZEL_USB_RESTART_ALL_DEVICES}},
        {"counts unreadable", 1, ZEL_USB_STATUS_UNKNOWN_IOCTL, 0,
         {IOCTL_ZEL_USB_GET_CLIENT_COUNTS, IOCTL_ZEL_USB_STOP_ALL_DEVICES, IOCTL_ZEL_USB_SET_SAMPLE_RATE,
          IOCTL_ZEL_USB_RESTART_ALL_DEVICES}},
    };
    InApp([&] {
        CZeluUsbDriver driver;
        ASSERT_EQ(driver.OpenControlDevice(ZEL_USB_INTERFACE_STRING), 0u);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            // The unreadable case also has one stream open, yet the change goes through: when the
            // count request fails, the number of streams plays no part.
            Scripted().clientCounts.AvsStreams = c.avsStreams;
            // Drops the previous case's refusal before the present case sets its own, if it has
            // one.
            Scripted().failCode.clear();
            if (c.countsStatus)
                Scripted().failCode[IOCTL_ZEL_USB_GET_CLIENT_COUNTS] = c.countsStatus;
            control->ClearLog();
            EXPECT_EQ(driver.SetSampleRate(96000), c.result);
            EXPECT_EQ(control->Codes(), c.codes);
        }
    });
}

TEST_F(DriverAccessTest, TheCacheReadsNoMoreRecordsThanTheListsHoldAndSkipsUnreadableOnes)
{
    for (uint32_t i = 0; i < ZEL_USB_MAX_DEVICES; ++i)
        Scripted().devices.push_back(DeviceRecord(100 + i, i, "Device"));
    // The list claims 1000 devices while its record has room for ZEL_USB_MAX_DEVICES; trusting the
    // claim would read past the record's end.
    Scripted().listedDeviceCount = 1000;
    for (uint32_t i = 0; i < ZEL_USB_MAX_CHANNELS_PER_DIRECTION; ++i) {
        Scripted().inputs.push_back(ChannelRecord(0x1000 + i, 100, ZEL_USB_DIRECTION_INPUT, "In"));
        Scripted().outputs.push_back(ChannelRecord(0x2000 + i, 100, ZEL_USB_DIRECTION_OUTPUT, "Out"));
    }
    Scripted().listedInputCount = 257;
    // As a signed number this count would be -16 and pass a check against the upper limit; it has
    // to be compared unsigned to be cut to the maximum.
    Scripted().listedOutputCount = 0xFFFFFFF0;
    // Id 101 is the second device of the list.
    Scripted().failId[101] = ZEL_USB_STATUS_NOT_FOUND;
    InApp([&] {
        CDrv drv;
        ASSERT_EQ(drv.OpenControlDevice(ZEL_USB_INTERFACE_STRING), 0u);
        control->ClearLog();
        // One unreadable device makes the result its status, although the others are loaded; a
        // result other than 0 does not mean an empty cache.
        EXPECT_EQ(drv.ReloadDevices(), ZEL_USB_STATUS_NOT_FOUND);
        // One request for the list and one for each device it holds, so reading goes on after the
        // failure at 101.
        EXPECT_EQ(Scripted().log.size(), 1u + ZEL_USB_MAX_DEVICES);
        ASSERT_EQ(drv.m_devices.GetSize(), INT_PTR(ZEL_USB_MAX_DEVICES - 1));
        EXPECT_EQ(drv.m_devices[0]->DeviceId, 100u);
        // The skipped device leaves no gap, so from there on a cache index is one less than the
        // index in the driver's list: 102 is third there and second here.
        EXPECT_EQ(drv.m_devices[1]->DeviceId, 102u);

        // The second argument picks the direction, 0 for inputs and 1 for outputs, and has to
        // match the array that is filled.
        EXPECT_EQ(drv.ReloadChannels(drv.m_inputChannels, 0), 0u);
        EXPECT_EQ(drv.m_inputChannels.GetSize(), INT_PTR(ZEL_USB_MAX_CHANNELS_PER_DIRECTION));
        EXPECT_EQ(drv.ReloadChannels(drv.m_outputChannels, 1), 0u);
        EXPECT_EQ(drv.m_outputChannels.GetSize(), INT_PTR(ZEL_USB_MAX_CHANNELS_PER_DIRECTION));
        // Output ids start at 0x2000 and input ids at 0x1000, so this shows that the outputs came
        // from their own list.
        EXPECT_EQ(drv.m_outputChannels[0]->ChannelId, 0x2000u);

        // A failed list leaves the cache empty with the list's status.
        Scripted().failCode[IOCTL_ZEL_USB_GET_DEVICE_LIST] = ZEL_USB_STATUS_NO_DEVICE;
        EXPECT_EQ(drv.ReloadDevices(), ZEL_USB_STATUS_NO_DEVICE);
        // The devices loaded before are gone as well: a failed reload does not keep old records.
        EXPECT_EQ(drv.m_devices.GetSize(), 0);
    });
}

TEST_F(DriverAccessTest, SavingSendsEveryCachedRecordAndTheHeadOfEachClockSourceRecord)
{
    Scripted().devices = {DeviceRecord(7, 0, "A"), DeviceRecord(8, 1, "B")};
    for (uint32_t id : {7u, 8u}) {
        ZEL_USB_DEVICE_SYNCH_MODE_INFO info{};
        info.DeviceId = id;
        // Gives each device a clock id of its own, 0x27 for device 7 and 0x28 for device 8, to be
        // found again in the bytes sent.
        info.CurrentClockSource.ClockId = 0x20 + id;
        info.NumberOfClockSources = 99;  // more than the record holds: not read here
        Scripted().synchModes[id] = info;
    }
    InApp([&] {
        CDrv drv;
        ASSERT_EQ(drv.OpenControlDevice(ZEL_USB_INTERFACE_STRING), 0u);
        ASSERT_EQ(drv.ReloadDevices(), 0u);
        ASSERT_EQ(drv.ReloadSynchModes(), 0u);
        control->ClearLog();
        // The swapped ranks exist in the cache alone until SaveDevices sends them.
        drv.m_devices[0]->Rank = 1;
        drv.m_devices[1]->Rank = 0;
        Scripted().failCode[IOCTL_ZEL_USB_SET_DEVICE_PROPERTIES] = ZEL_USB_STATUS_FAILURE;
        // The status of a failed record is returned after both records have been sent.
        EXPECT_EQ(drv.SaveDevices(), ZEL_USB_STATUS_FAILURE);
        EXPECT_EQ(Scripted().log.size(), 2u);  // the failure stops nothing
        Scripted().failCode.clear();
        // The cache still holds the new ranks after the failed save, so saving again is enough to
        // store them.
        EXPECT_EQ(drv.SaveDevices(), 0u);
        EXPECT_EQ(Scripted().devices[0].Rank, 1u);
        EXPECT_EQ(Scripted().devices[1].Rank, 0u);

        control->ClearLog();
        EXPECT_EQ(drv.SaveSynchModes(), 0u);
        ASSERT_EQ(Scripted().log.size(), 2u);
        for (size_t i = 0; i < 2; ++i) {
            const LoggedRequest& r = Scripted().log[i];
            EXPECT_EQ(r.code, IOCTL_ZEL_USB_SET_DEVICE_SYNCH_MODE);
            // 12 bytes are three words. The first is the device id and the third the clock id, so
            // device 7 sends 7 and 0x27; the list of clock sources is not part of the request.
            ASSERT_EQ(r.input.size(), 12u);
            uint32_t words[3];
            std::memcpy(words, r.input.data(), sizeof(words));
            EXPECT_EQ(words[0], 7u + i);
            EXPECT_EQ(words[2], 0x27u + i);
        }
    });
}

TEST(RecordBoundsTest, NamesOfFortyCharactersWithoutTerminatorAreReadWithinTheirField)
{
    // Both members are char arrays, so no padding lies between them and a read past `name` runs
    // straight into `after`.
    struct {
        char name[ZEL_USB_NAME_LENGTH];
        char after[8];
    } record;
    std::memset(record.name, 'N', sizeof(record.name));
    // Copies seven letters and their terminator. A reader that looked for a terminator beyond the
    // field would return the 40 N's followed by GARBAGE.
    std::memcpy(record.after, "GARBAGE", 8);
    EXPECT_EQ(cpl::NameText(record.name).Str(), std::string(ZEL_USB_NAME_LENGTH, 'N'));
    // The N's behind the new terminator stay in the field, so the text must end at the terminator
    // and not at the field's length.
    std::strcpy(record.name, "Line 1");
    EXPECT_EQ(cpl::NameText(record.name).Str(), "Line 1");

    ZEL_USB_SAMPLE_RATES rates{};
    // More rates than the record's array holds: the count is cut to the array's size, so that a
    // loop over it stays inside.
    rates.NumberOfSampleRates = 9;
    EXPECT_EQ(cpl::ListedRates(rates), ZEL_USB_MAX_SAMPLE_RATES);
    ZEL_USB_DEVICE_SYNCH_MODE_INFO synch{};
    synch.NumberOfClockSources = 17;
    EXPECT_EQ(cpl::ListedClockSources(synch), ZEL_USB_MAX_CLOCK_SOURCES);
    // Zero is a valid count and is passed on as it is, so callers must cope with an empty list.
    synch.NumberOfClockSources = 0;
    EXPECT_EQ(cpl::ListedClockSources(synch), 0u);
}

}  // namespace
