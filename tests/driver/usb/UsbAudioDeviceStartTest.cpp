// The USB audio device's Plug and Play life on the simulated bus: plug, start, stop, unplug.
#include <string>
#include <vector>

#include "UsbAudioDeviceTest.h"
#include "control/ControlClient.h"
#include "kschild/KsChildDevice.h"
#include "platform/kernel/ObjectManager.h"
#include "platform/kernel/PortDevice.h"
#include "util/RegistryKey.h"
#include "zelusb/ControlCodes.h"
#include "zelusb/Events.h"

namespace usbtest {
namespace {

using quel_usb::UsbAudioDevice;

// Holds the driver-wide values such as VendorSpecificInterfaceGuid. Under ConfigDB\Devices lie the
// rank counters and, below them, one key for each device, made of its id text and its instance id.
const std::u16string kServiceKey = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\quel_usb";
const std::u16string kDevicesKey = kServiceKey + u"\\ConfigDB\\Devices";
const std::u16string kDefaultInstance = u"5&2c8d7f1&0&1";
// The same GUID twice: the text goes into the registry for the driver to parse, the binary form
// names the class whose registration a test refuses. They have to be changed together.
const char* kVendorGuid = "{0C7A2B4E-1D3F-4E55-9A6B-7C8D9E0F1A2B}";
const GUID kVendorClass = {0x0C7A2B4E, 0x1D3F, 0x4E55, {0x9A, 0x6B, 0x7C, 0x8D, 0x9E, 0x0F, 0x1A, 0x2B}};
// Has to equal the class the driver registers as its first interface, or the refusal injected for
// it would meet no registration.
const GUID kDefaultInterfaceClass = {0x49F4A1FF, 0x55DD, 0x4d45, {0x97, 0x43, 0x7B, 0x62, 0x3E, 0xFF, 0x03, 0x61}};

// Compares whole entries, not parts of them. It serves the tests that ask about one message and
// leave open what else was logged.
bool Contains(const std::vector<std::string>& log, const std::string& text)
{
    for (const auto& entry : log)
        if (entry == text)
            return true;
    return false;
}

// Puts the control-handle helpers on top of the device fixture, so a test can drive Plug and Play,
// the driver's own calls and an application's handle side by side.
class UsbAudioDeviceStartTest : public controltest::ControlClientTest<UsbAudioDeviceTest> {
protected:
    // The start is what these tests are about: the device stays as its start left it.
    UsbAudioDeviceStartTest() { idleAfterPlug = false; }

    // Valid only while the driver is loaded: gUsbAudioDriver is null once the last device has gone
    // with nothing else holding the driver.
    quel_usb::UsbAudioDriver& Driver() { return *quel_usb::gUsbAudioDriver; }

    // A second port with its own device, enumerated by Plug and Play.
    platform::usb::UsbPort& PlugAnother(devsim::AudioDevice& other)
    {
        // Another instance id and port number than the default device's, so the second device gets
        // a node and a registry key of its own. The caller owns `other` and unplugs it before it
        // goes out of scope.
        platform::PortDevice::Config config;
        config.instanceId = u"5&2c8d7f1&0&2";
        config.portNumber = 2;
        return controller->Plug(other, config);
    }

    // Gives null when the port has no device object or when nothing is attached above it, as after
    // a failed start that took the stack down.
    static UsbAudioDevice* DeviceOn(platform::usb::UsbPort& p)
    {
        if (!p.Pdo())
            return nullptr;
        PDEVICE_OBJECT top = platform::PnpManager::TopOfStack(p.Pdo());
        if (top == p.Pdo())
            return nullptr;
        // The extension is an untyped pointer to the DeviceBase part. It has to be cast back to
        // that type first, so that the step to UsbAudioDevice can adjust the address if the base
        // does not lie at its start.
        return static_cast<UsbAudioDevice*>(static_cast<quel_usb::DeviceBase*>(top->DeviceExtension));
    }

    // Walks the driver's own list, so a device listed twice would count as two. It needs a loaded
    // driver.
    size_t Listed()
    {
        size_t n = 0;
        AsDriver([&] {
            for (UsbAudioDevice* d = Driver().DeviceList().First(); d; d = Driver().DeviceList().Next(d))
                ++n;
        });
        return n;
    }
};

TEST_F(UsbAudioDeviceStartTest, TheDefaultDeviceStartsListedWithItsInterfacesValuesAndRank)
{
    // The start takes the class of the second interface from this value, so it must be there
    // before the plug.
    Registry().SetString(kServiceKey, u"VendorSpecificInterfaceGuid", testsupport::U16(kVendorGuid));
    PlugDefault();
    UsbAudioDevice* d = Device();
    EXPECT_TRUE(d->IsStarted());
    EXPECT_FALSE(d->IsFirmwareDownloadMode());
    EXPECT_TRUE(d->IsListed());
    EXPECT_EQ(Listed(), 1u);
    EXPECT_EQ(d->Rank(), 0u);
    EXPECT_TRUE(Control().IsEnabled());
    EXPECT_TRUE(d->IsUsbConfigured());
    // Both interfaces registered, and enabled once the start of all devices made the KS child.
    EXPECT_NE(d->FirstInterfaceName()->Buffer, nullptr);
    // Set only because the vendor GUID was stored above; the first interface needs no such value.
    EXPECT_NE(d->SecondInterfaceName()->Buffer, nullptr);
    EXPECT_TRUE(d->IsFirstInterfaceEnabled());
    EXPECT_TRUE(d->IsSecondInterfaceEnabled());
    EXPECT_EQ(d->ChildState(), UsbAudioDevice::kChildCreated);
    EXPECT_STREQ(d->DeviceIdText(), "VID_1234&PID_5678");
    EXPECT_EQ(std::u16string(d->InstanceId()), kDefaultInstance);
    EXPECT_EQ(std::u16string(d->ChildInstanceId()), kDefaultInstance);
    EXPECT_STREQ(d->SerialNumberText(), "5&2c8d7f1&0&1");
    EXPECT_NE(d->ProductString()[0], 0);
    // With no nickname stored yet, the product string serves as one and is saved under the
    // device's key, as checked below.
    EXPECT_STREQ(d->Nickname(), d->ProductString());

    const std::u16string key = kDevicesKey + u"\\VID_1234&PID_5678\\" + kDefaultInstance;
    EXPECT_EQ(Registry().GetString(key, u"SerialNumber"), kDefaultInstance);
    EXPECT_EQ(Registry().GetString(key, u"Nickname"), testsupport::U16(d->ProductString()));
    EXPECT_EQ(Registry().GetDword(key, u"ClockSourceIndex"), 1u);
    // The registry starts without rank values, so the device takes rank 0, the next one to give
    // becomes 1, and the rank is stamped with generation 1.
    EXPECT_EQ(Registry().GetDword(key, u"Rank"), 0u);
    EXPECT_EQ(Registry().GetDword(key, u"RankGeneration"), 1u);
    EXPECT_EQ(Registry().GetDword(kDevicesKey, u"RankNextValue"), 1u);
    // The latencies in the hardware key, created with the driver's values.
    AsDriver([&] {
        quel_usb::RegistryKey hardware;
        // The hardware key is another key than the one under ConfigDB and is opened through the
        // device, hence inside AsDriver.
        ASSERT_EQ(d->OpenHardwareKey(hardware), STATUS_SUCCESS);
        ULONG input = 0, output = 0;
        EXPECT_EQ(hardware.ReadDword("DeviceInputLatency[us]", &input), STATUS_SUCCESS);
        EXPECT_EQ(hardware.ReadDword("DeviceOutputLatency[us]", &output), STATUS_SUCCESS);
        EXPECT_EQ(input, 3500u);
        EXPECT_EQ(output, 3500u);
    });
    // A start without trouble writes nothing, so each line in the logs of the tests below stands
    // for a failure.
    EXPECT_EQ(TakeLog(), std::vector<std::string>{});
}

TEST_F(UsbAudioDeviceStartTest, AnInterfaceThatCannotBeRegisteredIsLoggedAndTheDeviceStartsWithout)
{
    struct Case {
        const char* name;
        GUID refused;
        const char* log;
        bool first, second;  // the names the device keeps
    } cases[] = {
        {"default", kDefaultInterfaceClass, "Unable to register default device interface.", false, true},
        {"vendor-specific", kVendorClass, "Unable to register vendor-specific device interface.", true, false},
    };
    Registry().SetString(kServiceKey, u"VendorSpecificInterfaceGuid", testsupport::U16(kVendorGuid));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Refuses the next registration of this class only. The other class still registers, which
        // is why exactly one name is missing in each case.
        Kernel().Pnp().Interfaces().FailNextRegistration(c.refused, STATUS_INSUFFICIENT_RESOURCES);
        PlugDefault();
        // The whole log is compared: a refusal gives one line and leads to no further failure.
        EXPECT_EQ(TakeLog(), std::vector<std::string>{c.log});
        EXPECT_TRUE(Device()->IsStarted());
        EXPECT_TRUE(Device()->IsListed());
        // A name without a buffer is how the device shows that it has no such interface.
        EXPECT_EQ(Device()->FirstInterfaceName()->Buffer != nullptr, c.first);
        EXPECT_EQ(Device()->SecondInterfaceName()->Buffer != nullptr, c.second);
        // The device has to be gone before the next plug, since a second one is refused while the
        // first is listed.
        controller->Unplug(*port);
        port = nullptr;
        machine.RunUntilIdle();
    }
}

// A stored rank is kept when its generation equals RankGenerationCount and it is not 0xFFFFFFFF.
// Otherwise the device takes RankNextValue and moves that on by one: with 7 stored there, it gets
// rank 7 and leaves 8. A kept rank, 5 here, leaves the 7 alone.
TEST_F(UsbAudioDeviceStartTest, AStoredRankOfTheCurrentGenerationStandsAnOldOrUnassignedOneIsReplaced)
{
    const std::u16string key = kDevicesKey + u"\\VID_1234&PID_5678\\" + kDefaultInstance;
    struct Case {
        const char* name;
        ULONG rank;
        ULONG generation;
        ULONG expectRank;
        ULONG expectNext;
    } cases[] = {
        {"current generation", 5, 3, 5, 7},
        {"older generation", 5, 2, 7, 8},
        {"unassigned", 0xFFFFFFFF, 3, 7, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All four values are written at each turn because the start before may have changed the
        // rank, its generation and the next value.
        Registry().SetDword(kDevicesKey, u"RankGenerationCount", 3);
        Registry().SetDword(kDevicesKey, u"RankNextValue", 7);
        Registry().SetDword(key, u"Rank", c.rank);
        Registry().SetDword(key, u"RankGeneration", c.generation);
        PlugDefault();
        EXPECT_EQ(Device()->Rank(), c.expectRank);
        EXPECT_EQ(Registry().GetDword(key, u"Rank"), c.expectRank);
        // A replaced rank is stamped with the current generation as well, so the next start would
        // keep it.
        EXPECT_EQ(Registry().GetDword(key, u"RankGeneration"), 3u);
        EXPECT_EQ(Registry().GetDword(kDevicesKey, u"RankNextValue"), c.expectNext);
        controller->Unplug(*port);
        port = nullptr;
        machine.RunUntilIdle();
    }
}

// The text is what follows the backslash, with blanks and tabs turned into underscores: "A B\tC"
// becomes "A_B_C". Without a backslash, or with nothing after it, the fixed fallback is used.
TEST_F(UsbAudioDeviceStartTest, TheDeviceIdTextIsWhatFollowsTheBusPrefixOrTheFallback)
{
    struct Case {
        std::u16string id;
        const char* text;
    } cases[] = {
        {u"USB\\VID_1234&PID_5678", "VID_1234&PID_5678"},
        {u"NOPREFIX", "zelmarco_XX__Varnesia&Unknown"},
        {u"USB\\", "zelmarco_XX__Varnesia&Unknown"},
        {u"USB\\A B\tC", "A_B_C"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Plugged by hand, since the device id has to be set in the port's configuration. The old
        // device is destroyed here, which is allowed only because the turn before unplugged it and
        // ran until idle.
        device = std::make_unique<devsim::AudioDevice>(devsim::DefaultDevice::Description());
        platform::PortDevice::Config config;
        config.deviceId = c.id;
        // The hardware id stays the same in each case, so the driver is still found for a device
        // id as odd as "NOPREFIX".
        config.hardwareIds = {kHardwareId};
        port = &controller->Plug(*device, config);
        ASSERT_NE(Device(), nullptr);
        EXPECT_STREQ(Device()->DeviceIdText(), c.text);
        // The same text names the device's key, so it must be fit for a key name: that is what the
        // replaced characters and the fallback are for.
        EXPECT_TRUE(Registry().KeyExists(kDevicesKey + u"\\" + testsupport::U16(c.text) + u"\\" + kDefaultInstance));
        controller->Unplug(*port);
        port = nullptr;
        machine.RunUntilIdle();
    }
}

TEST_F(UsbAudioDeviceStartTest, ASecondDeviceIsRefusedWhileOneIsListed)
{
    PlugDefault();
    // Drops what the first start wrote, so the message below belongs to the second device.
    TakeLog();
    devsim::AudioDevice other(devsim::DefaultDevice::Description());
    platform::usb::UsbPort& second = PlugAnother(other);
    machine.RunUntilIdle();
    EXPECT_TRUE(Contains(TakeLog(), "Only one instance supported."));
    // Looked up while the second device is still plugged, as the node goes with it.
    platform::DeviceNode* node = Kernel().Pnp().NodeOf(second.Pdo());
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->state, platform::DeviceNodeState::StartFailed);
    EXPECT_EQ(node->problem, STATUS_UNSUCCESSFUL);
    UsbAudioDevice* refused = DeviceOn(second);
    // The refused start may have taken the stack down already, and then there is no device left to
    // ask.
    if (refused) {
        EXPECT_FALSE(refused->IsListed());
    }
    EXPECT_EQ(Listed(), 1u);
    EXPECT_TRUE(Device()->IsListed());
    // `other` lives on this function's stack, so its port is emptied before the test returns.
    controller->Unplug(second);
    machine.RunUntilIdle();
}

// A configuration with only a firmware-upgrade interface: no audio control.
std::vector<uint8_t> FirmwareConfiguration()
{
    // The total length is 9 for the header and 9 for the interface, low byte first. A descriptor
    // added here has to be counted in it, or the driver's scan would end before reaching it. The
    // scan looks for an audio-control interface; finding none makes the device one in firmware
    // mode.
    return {9, 2, 18, 0, 1, 1, 0, 0x80, 50,  // configuration, wTotalLength 18
            9, 4, 0, 0, 0, 0xFE, 1, 2, 0};    // interface 0: application specific, firmware upgrade
}

TEST_F(UsbAudioDeviceStartTest, AFirmwareModeDeviceHasItsInterfacesEnabledAndIsNotListed)
{
    auto bytes = FirmwareConfiguration();
    // The bytes take the place of the configuration that the description would give; the rest of
    // the device stays the default one.
    Plug(devsim::DefaultDevice::Description(), &bytes);
    UsbAudioDevice* d = Device();
    EXPECT_TRUE(d->IsFirmwareDownloadMode());
    EXPECT_TRUE(d->IsFirstInterfaceEnabled());
    EXPECT_FALSE(d->IsListed());
    // The start ends early in this mode: the interfaces are enabled, but the device is neither
    // configured nor listed, and the control device is not turned on for it.
    EXPECT_FALSE(Control().IsEnabled());
    EXPECT_FALSE(d->IsUsbConfigured());

    // It does not count: a device that can play starts beside it.
    devsim::AudioDevice other(devsim::DefaultDevice::Description());
    platform::usb::UsbPort& second = PlugAnother(other);
    machine.RunUntilIdle();
    ASSERT_NE(DeviceOn(second), nullptr);
    EXPECT_TRUE(DeviceOn(second)->IsListed());
    // The check for a single instance looks at listed devices, and the first one is not listed.
    EXPECT_FALSE(Contains(TakeLog(), "Only one instance supported."));
    controller->Unplug(second);
    machine.RunUntilIdle();
}

// Each set breaks the walk from descriptor to descriptor before an audio-control interface is
// found, so the device counts as being in firmware mode. A length of 0 would never move the walk
// on, and a length of 1 would lead into the middle of a descriptor. In the third set 14 - 9 = 5
// bytes are left for an interface that claims 9.
TEST_F(UsbAudioDeviceStartTest, TheFirmwareModeScanStopsAtAMalformedDescriptor)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        // An audio-control interface hides behind a descriptor of length 0: never reached.
        {"zero length", {9, 2, 27, 0, 1, 1, 0, 0x80, 50, 0, 4, 0, 0, 0, 0xFE, 1, 2, 0, 9, 4, 0, 0, 0, 1, 1, 0x20, 0}},
        {"length 1", {9, 2, 27, 0, 1, 1, 0, 0x80, 50, 1, 4, 0, 0, 0, 0xFE, 1, 2, 0, 9, 4, 0, 0, 0, 1, 1, 0x20, 0}},
        // The interface runs past the end of the set.
        {"past the end", {9, 2, 14, 0, 1, 1, 0, 0x80, 50, 9, 4, 0, 0, 0}},
        // The total length is shorter than the header itself.
        {"total below the header", {9, 2, 5, 0, 1, 1, 0, 0x80, 50}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = c.bytes;
        Plug(devsim::DefaultDevice::Description(), &bytes);
        EXPECT_TRUE(Device()->IsFirmwareDownloadMode());
        EXPECT_FALSE(Device()->IsListed());
        controller->Unplug(*port);
        port = nullptr;
        machine.RunUntilIdle();
    }
}

TEST_F(UsbAudioDeviceStartTest, RemovingTheLastDeviceDisablesTheControlDeviceAlsoInFirmwareMode)
{
    auto bytes = FirmwareConfiguration();
    Plug(devsim::DefaultDevice::Description(), &bytes);
    devsim::AudioDevice other(devsim::DefaultDevice::Description());
    platform::usb::UsbPort& second = PlugAnother(other);
    machine.RunUntilIdle();
    // Turned on by the second device, since a device in firmware mode does not do so itself.
    // Without this the checks below would prove nothing.
    ASSERT_TRUE(Control().IsEnabled());
    controller->Unplug(second);
    machine.RunUntilIdle();
    // The firmware-mode device is still there: the control device stays for it.
    ASSERT_NE(quel_usb::gUsbAudioDriver, nullptr);
    // The second device was the only one listed, so an empty list alone is not what turns the
    // control device off.
    EXPECT_TRUE(Control().IsEnabled());

    // The firmware-mode device goes last: the control device goes with it. Its removal is run
    // here as Plug and Play runs it, since the unload that follows would hide what it did.
    bool disabledAtRemoval = false;
    // The state is read in the same call, right after RemoveDevice, while the driver object still
    // exists to be asked.
    AsDriver([&] {
        Device()->RemoveDevice();
        disabledAtRemoval = !Control().IsEnabled();
    });
    EXPECT_TRUE(disabledAtRemoval);
}

TEST_F(UsbAudioDeviceStartTest, SurpriseRemovalQueuesEvent3AndLeavesTheListEmpty)
{
    PlugDefault();
    // Opened before the removal, since an event is queued only for handles that are there to
    // receive it.
    HANDLE handle = OpenListeningHandle();
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    UsbAudioDevice* d = Device();
    Kernel().Pnp().SurpriseRemove(port->Pdo());
    machine.RunUntilIdle();
    // Exactly one event, although the removal both stops the device and takes it off the list.
    EXPECT_EQ(TakeEvents(handle), std::vector<ULONG>{ZEL_USB_EVENT_CONFIGURATION_CHANGED});
    // Listed() goes through the driver object, so this also needs the driver to outlast its device
    // while the handle is open.
    EXPECT_EQ(Listed(), 0u);
    (void)d;
    // The handle still answers.
    InApp([&] {
        ZEL_USB_DRIVER_INFO info{};
        EXPECT_TRUE(controltest::Get(handle, IOCTL_ZEL_USB_GET_DRIVER_INFO, &info).ok);
    });
    Close(handle);
}

// Two devices served together (the test lists the first again beside the second, which Plug and
// Play alone never does): the surprise removal of one starts the other again.
TEST_F(UsbAudioDeviceStartTest, AfterOneDevicesSurpriseRemovalTheOtherStreamsAgain)
{
    PlugDefault();
    UsbAudioDevice* first = Device();
    // The streams are stopped before the device is taken off the list, so nothing runs for a
    // device the driver no longer lists.
    StopAllDevices();
    // With the list empty, the start of the second device is not refused as a second instance.
    AsDriver([&] { Driver().DeviceList().Remove(first); });
    devsim::AudioDevice other(devsim::DefaultDevice::Description());
    platform::usb::UsbPort& second = PlugAnother(other);
    machine.RunUntilIdle();
    UsbAudioDevice* served = DeviceOn(second);
    ASSERT_NE(served, nullptr);
    NTSTATUS started = STATUS_UNSUCCESSFUL;
    AsDriver([&] {
        // The second device runs since its start. It is stopped before the list grows, and then
        // both are started together with the same kind of start.
        Driver().StopAllDevices(quel_usb::UsbAudioDriver::kFullStart);
        Driver().DeviceList().Append(first);
        started = Driver().StartAllDevices(quel_usb::UsbAudioDriver::kFullStart);
    });
    ASSERT_EQ(started, STATUS_SUCCESS);
    // Counts the data packets that reached the simulated device, so it shows real traffic and not
    // just the driver's idea of running.
    auto played = [&](devsim::AudioDevice& d) {
        return d.PlaybackRecord(devsim::DefaultDevice::kPlaybackEndpoint).stats.dataPackets;
    };
    const auto before = played(other);
    machine.RunFor(platform::Milliseconds(20));
    ASSERT_GT(played(other), before);
    ASSERT_GT(played(*device), 0u);

    // `port` is the first device's, so `served` is the one that has to go on.
    Kernel().Pnp().SurpriseRemove(port->Pdo());
    machine.RunUntilIdle();
    EXPECT_EQ(Listed(), 1u);
    bool running = false;
    AsDriver([&] {
        // The streams' state is read under the driver's spin lock, which guards it against the
        // code that completes transfers.
        quel_usb::SpinLockGuard lock(Driver().SpinLock());
        running = served->CaptureStream().IsRunning() && served->PlaybackStream().IsRunning();
    });
    EXPECT_TRUE(running);
    // A new count taken after the removal: growth from here on can only come from the streams that
    // were started again.
    const auto after = played(other);
    machine.RunFor(platform::Milliseconds(20));
    EXPECT_GT(played(other), after);
    controller->Unplug(second);
    machine.RunUntilIdle();
}

// A device whose stop left it listed (as a stop of all devices does) starts again as the one
// served, listed once.
TEST_F(UsbAudioDeviceStartTest, TheListedDeviceItselfStartsAgainAsTheOneServed)
{
    PlugDefault();
    StopAllDevices();
    TakeLog();
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    // StartDevice is called directly, because a stop through Plug and Play would take the device
    // off the list first. The check for a single instance must not count the device that is
    // starting, and the list must not take it a second time.
    AsDriver([&] { status = Device()->StartDevice(); });
    EXPECT_EQ(status, STATUS_SUCCESS);
    EXPECT_FALSE(Contains(TakeLog(), "Only one instance supported."));
    EXPECT_EQ(Listed(), 1u);
    bool running = false;
    AsDriver([&] {
        quel_usb::SpinLockGuard lock(Driver().SpinLock());
        running = Device()->CaptureStream().IsRunning() && Device()->PlaybackStream().IsRunning();
    });
    EXPECT_TRUE(running);
}

TEST_F(UsbAudioDeviceStartTest, AStopFollowedByAStartServesTheDeviceAgain)
{
    PlugDefault();
    // Opened before the stop, so its queue covers both the stop and the start that follows.
    HANDLE handle = OpenListeningHandle();
    TakeLog();
    ASSERT_EQ(Kernel().Pnp().Stop(port->Pdo()), STATUS_SUCCESS);
    // A stop through Plug and Play takes the device off the list, unlike the stop of all devices
    // in the test above.
    EXPECT_FALSE(Device()->IsListed());
    ASSERT_EQ(Kernel().Pnp().Start(port->Pdo()), STATUS_SUCCESS);
    EXPECT_TRUE(Device()->IsListed());
    EXPECT_EQ(Listed(), 1u);
    EXPECT_FALSE(Contains(TakeLog(), "Only one instance supported."));
    // The start of all devices ran again, then the device's own start told its news.
    EXPECT_EQ(TakeEvents(handle),
              (std::vector<ULONG>{ZEL_USB_EVENT_DEVICES_STARTED, ZEL_USB_EVENT_CONFIGURATION_CHANGED}));
    Close(handle);
}

// Takes the place of the bus interface's IsDeviceHighSpeed function, so it has the same signature
// and ignores the context.
BOOLEAN NotHighSpeed(PVOID) { return FALSE; }

// Each failure meets a start after a PnP stop: the device was served once, its faults are new.
TEST_F(UsbAudioDeviceStartTest, StartFailuresAtEachStepWithTheirLogTextAndOutcome)
{
    enum class Fault { NoBusInterface, OnlyVersionZero, NotHighSpeed, ConfigurationUnreadable };
    struct Case {
        const char* name;
        Fault fault;
        NTSTATUS status;
        const char* log;  // null: nothing logged
    } cases[] = {
        {"bus interface query", Fault::NoBusInterface, STATUS_NOT_SUPPORTED, "GetDirectCallInterfaces failed."},
        {"version 0 only", Fault::OnlyVersionZero, STATUS_NOT_SUPPORTED, "USB bus interface version 1 not available."},
        {"not high speed", Fault::NotHighSpeed, STATUS_UNSUCCESSFUL, nullptr},
        {"configuration read", Fault::ConfigurationUnreadable, kStalled, "Get DFU Mode failed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlugDefault();
        // Set after the first plug, so only the second start meets it. The handler holds
        // references to this turn's case, so the port is unplugged before the turn ends.
        port->Hub().SetQueryInterfaceHandler([&](PDEVICE_OBJECT, PIRP irp) {
            auto& q = IoGetCurrentIrpStackLocation(irp)->Parameters.QueryInterface;
            if (c.fault == Fault::NoBusInterface ||
                (c.fault == Fault::OnlyVersionZero && q.Version != USB_BUSIF_USBDI_VERSION_0)) {
                // The request is completed with the status it came with, as a bus driver does for
                // a query it does not know; a Plug and Play request starts out as
                // STATUS_NOT_SUPPORTED. The status is read first, because the IRP must not be
                // touched after its completion.
                NTSTATUS status = irp->IoStatus.Status;
                IoCompleteRequest(irp, IO_NO_INCREMENT);
                return status;
            }
            port->QueryInterface(irp);
            // The port has to fill in the interface first; a pointer set before that would be
            // overwritten.
            if (c.fault == Fault::NotHighSpeed)
                reinterpret_cast<PUSB_BUS_INTERFACE_USBDI_V1>(q.Interface)->IsDeviceHighSpeed = &NotHighSpeed;
            return irp->IoStatus.Status;
        });
        if (c.fault == Fault::ConfigurationUnreadable)
            device->Inject(devsim::ControlFault{devsim::RequestMatch::Descriptor(devsim::usb::kDescConfiguration),
                                               devsim::ControlAction::Stall});
        ASSERT_EQ(Kernel().Pnp().Stop(port->Pdo()), STATUS_SUCCESS);
        // Drops the lines of the first start and of the stop, so the log below is the failed
        // start's alone.
        TakeLog();
        EXPECT_EQ(Kernel().Pnp().Start(port->Pdo()), c.status);
        machine.RunUntilIdle();
        // Taken once into a variable, because TakeLog hands the lines over and leaves the log
        // empty.
        auto log = TakeLog();
        if (c.log)
            EXPECT_EQ(log, std::vector<std::string>{c.log});
        else
            EXPECT_EQ(log, std::vector<std::string>{});
        // A failed start takes the stack down; with it went the last device, and the driver.
        EXPECT_EQ(quel_usb::gUsbAudioDriver, nullptr);
        controller->Unplug(*port);
        port = nullptr;
        machine.RunUntilIdle();
    }
}

// Between the query and its cancellation the device turns its own requests away before they reach
// the bus, which is why the simulated device sees none. The cancellation makes the same call work
// again.
TEST_F(UsbAudioDeviceStartTest, RequestsAreRefusedOnceRemovalIsPending)
{
    PlugDefault();
    UsbAudioDevice* d = Device();
    ASSERT_EQ(Kernel().Pnp().SendPnp(d->GetDeviceObject(), IRP_MN_QUERY_REMOVE_DEVICE).status, STATUS_SUCCESS);
    AsDriver([&] { EXPECT_EQ(d->GetDeviceDescriptor(), STATUS_DEVICE_NOT_CONNECTED); });
    EXPECT_TRUE(device->Requests().empty());
    ASSERT_EQ(Kernel().Pnp().SendPnp(d->GetDeviceObject(), IRP_MN_CANCEL_REMOVE_DEVICE).status, STATUS_SUCCESS);
    AsDriver([&] { EXPECT_EQ(d->GetDeviceDescriptor(), STATUS_SUCCESS); });
}

TEST_F(UsbAudioDeviceStartTest, TheKsChildTakesItsIdFromTheHardwareKeyOrTheDeviceIdText)
{
    // Without the child that the start made: each case makes one of its own.
    idleAfterPlug = true;
    PlugDefault();
    struct Case {
        const char* name;
        bool present;
        const char* value;
        std::u16string expect;
    } cases[] = {
        {"absent", false, "", u"VID_1234&PID_5678&AVS"},
        {"empty", true, "", u"ZELUSB_AVS"},
        {"named", true, "MY_AVS", u"MY_AVS"},
    };
    // The order of the cases matters: nothing deletes ChildDeviceId again, so the one without the
    // value must run before those that write it. An absent value gives the device id text with
    // "&AVS" added; an empty one gives a fixed id instead.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AsDriver([&] {
            UsbAudioDevice* d = Device();
            quel_usb::RegistryKey key;
            ASSERT_EQ(d->OpenHardwareKey(key), STATUS_SUCCESS);
            if (c.present)
                key.WriteValue("ChildDeviceId", c.value, REG_SZ);
            ASSERT_EQ(d->CreateKsChildDevice(), STATUS_SUCCESS);
            quel_usb::ChildDevice* child = d->FirstChild();
            // New children go to the end, and those of earlier turns are still there, so the walk
            // stops at the last one: the child just made.
            while (d->NextChild(child))
                child = d->NextChild(child);
            ASSERT_NE(child, nullptr);
            EXPECT_EQ(std::u16string(child->DeviceId()), c.expect);
            EXPECT_EQ(std::u16string(child->Enumerator()), u"ZELUSB_ENUM");
        });
    }
}

// A disabled child is a setting and not a failure, so the call succeeds and only the count shows
// that nothing was made.
TEST_F(UsbAudioDeviceStartTest, AKsChildThatIsDisabledIsNotCreatedAndThatIsSuccess)
{
    PlugDefault();
    AsDriver([&] {
        UsbAudioDevice* d = Device();
        quel_usb::RegistryKey key;
        ASSERT_EQ(d->OpenHardwareKey(key), STATUS_SUCCESS);
        key.WriteDword("ChildEnable", 0);
        // Counted instead of taken as 0, because the start has already made a child.
        const ULONG children = d->ChildCount();
        EXPECT_EQ(d->CreateKsChildDevice(), STATUS_SUCCESS);
        EXPECT_EQ(d->ChildCount(), children);

        // Enabled again, the child takes the enumerator and description the key names.
        key.WriteDword("ChildEnable", 1);
        key.WriteValue("ChildDeviceEnumerator", "MY_ENUM", REG_SZ);
        key.WriteValue("ChildDeviceDescription", "My Audio", REG_SZ);
        ASSERT_EQ(d->CreateKsChildDevice(), STATUS_SUCCESS);
        EXPECT_EQ(d->ChildCount(), children + 1);
        quel_usb::ChildDevice* child = d->FirstChild();
        // The new child is the last in the list; the first is the one the start made with the
        // default names.
        while (d->NextChild(child))
            child = d->NextChild(child);
        EXPECT_EQ(std::u16string(child->Enumerator()), u"MY_ENUM");
        EXPECT_EQ(std::u16string(child->Description()), u"My Audio");
    });
}
TEST_F(UsbAudioDeviceStartTest, AKsChildReportedGoneLeavesPlugAndPlayAndTheDevice)
{
    PlugDefault();
    UsbAudioDevice* d = Device();
    // The child the start made.
    ASSERT_EQ(d->ChildCount(), 1u);
    // Plug and Play names the node by enumerator, device id and instance id. The child takes the
    // parent's instance id as its own.
    const std::u16string path = u"ZELUSB_ENUM\\VID_1234&PID_5678&AVS\\" + kDefaultInstance;
    ASSERT_NE(Kernel().Pnp().FindNode(path), nullptr);
    AsDriver([&] { d->RemoveKsChildDevice(); });
    // The driver only reports the child as gone; Plug and Play removes the node afterwards, so the
    // queued work has to run before the checks.
    machine.RunUntilIdle();
    EXPECT_EQ(d->ChildCount(), 0u);
    EXPECT_EQ(Kernel().Pnp().FindNode(path), nullptr);
}

// ---- failures after the firmware check: logged, and the Plug and Play start still succeeds ----

class UsbAudioDeviceStartFailureTest : public UsbAudioDeviceStartTest {
protected:
    // The device was served once and stopped; `inject` breaks the next start, which succeeds with
    // `log` written, listed or not, and no event for the handle that listened across it.
    void ExpectRestartFails(const std::function<void()>& inject, const std::vector<std::string>& log, bool listed)
    {
        // Opened before the stop. It has to hear what happens across it, and it keeps the control
        // device in use while no device is listed.
        HANDLE handle = OpenListeningHandle();
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        ASSERT_EQ(Kernel().Pnp().Stop(port->Pdo()), STATUS_SUCCESS);
        // What the first start and the stop left is dropped, so the empty list below speaks of the
        // failed start only.
        TakeEvents(handle);
        TakeLog();
        // The fault is set between stop and start: set earlier, it could hit the stop, and set
        // later it would miss the start.
        inject();
        // Plug and Play is told of success even so, and the device stays in place. The log, the
        // list and the missing event are what show the failure.
        EXPECT_EQ(Kernel().Pnp().Start(port->Pdo()), STATUS_SUCCESS);
        machine.RunUntilIdle();
        EXPECT_EQ(TakeLog(), log);
        EXPECT_TRUE(Device()->IsStarted());
        EXPECT_EQ(Device()->IsListed(), listed);
        EXPECT_EQ(TakeEvents(handle), std::vector<ULONG>{});
        // The control device stays for the handles, as it does until the last device goes.
        EXPECT_TRUE(Control().IsEnabled());
        Close(handle);
    }
};

TEST_F(UsbAudioDeviceStartFailureTest, ASelectionOfTheConfigurationThatFailsLeavesTheDeviceIdle)
{
    PlugDefault();
    ExpectRestartFails(
        [&] {
            // The stall hits the request that selects the configuration, which comes before the
            // device is listed. So it ends unlisted and not configured.
            device->Inject(devsim::ControlFault{devsim::RequestMatch::Standard(devsim::usb::kSetConfiguration),
                                                devsim::ControlAction::Stall});
        },
        {"SetConfiguration failed."}, false);
    EXPECT_FALSE(Device()->IsUsbConfigured());
}

TEST_F(UsbAudioDeviceStartFailureTest, AStartAllThatFailsLeavesTheDeviceListedWithoutEvent3)
{
    PlugDefault();
    // Discovery cannot find the current clock: the selector does not answer.
    ExpectRestartFails(
        [&] {
            // Two lines are logged, the inner failure first and then that of the caller. The
            // device was put on the list before the start of all devices ran, and it stays there
            // when that fails.
            device->Inject(devsim::ControlFault{
                devsim::RequestMatch::Uac2(devsim::uac2::kCur, devsim::DefaultDevice::kClockSelector),
                devsim::ControlAction::Stall});
        },
        {"DiscoverAllDevices failed.", "StartAllDevices failed."}, true);
}

TEST_F(UsbAudioDeviceStartFailureTest, AControlDeviceThatCannotBeEnabledLeavesTheDeviceUnlisted)
{
    // Another driver holds every name the control device could take.
    std::vector<platform::ObjectHeader*> holders;
    // Takes the numbers 0 to 256, so 257 names, before the plug, since the control device looks
    // for a free one during the start. A single name left free would let it succeed.
    for (int n = 0; n <= 256; ++n) {
        auto* holder = new platform::ObjectHeader(platform::ObjectKind::Other);
        machine.Objects().Register(holder);
        const std::u16string name =
            u"\\Device\\" + std::u16string(ZEL_USB_INTERFACE_STRING_W) + u"#" + testsupport::U16(std::to_string(n));
        ASSERT_EQ(machine.Objects().InsertName(holder, name), STATUS_SUCCESS);
        holders.push_back(holder);
    }
    PlugDefault();
    EXPECT_EQ(TakeLog(),
              (std::vector<std::string>{"Unable to create static device object.", "mStaticDevice.Enable failed."}));
    EXPECT_TRUE(Device()->IsStarted());
    // The configuration is selected before the control device is enabled, so it stands even though
    // the device never reaches the list.
    EXPECT_TRUE(Device()->IsUsbConfigured());
    EXPECT_FALSE(Device()->IsListed());
    EXPECT_EQ(Listed(), 0u);
    EXPECT_FALSE(Control().IsEnabled());
    // The name is taken out while the object still exists; then the reference that came with its
    // creation is given up.
    for (platform::ObjectHeader* holder : holders) {
        machine.Objects().RemoveName(holder);
        machine.Objects().Dereference(holder);
    }
}

TEST_F(UsbAudioDeviceStartFailureTest, SurpriseRemovalMidStreamLeavesHandlesAnsweringAndNothingBehind)
{
    PlugDefault();
    // An ASIO client with its counter pair locked and mapped by the driver.
    HANDLE handle = OpenListeningHandle();
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    ZEL_USB_BUFFER_SWITCH_COUNTERS* counters = nullptr;
    // Runs as the application, so that the memory and the event belong to its process, as they
    // would for a real client.
    InApp([&] {
        counters = static_cast<ZEL_USB_BUFFER_SWITCH_COUNTERS*>(VirtualAlloc(nullptr, 8, MEM_COMMIT, PAGE_READWRITE));
        HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        EXPECT_TRUE(controltest::Ioctl(handle, IOCTL_ZEL_USB_REGISTER_ASIO_CLIENT).ok);
        EXPECT_TRUE(controltest::Send(handle, IOCTL_ZEL_USB_REGISTER_BUFFER_SWITCH,
                                      ZEL_USB_BUFFER_SWITCH{counters, event, 1024})
                        .ok);
        // The application's handle is closed at once, so from here on the registration has to hold
        // the event by its own reference.
        CloseHandle(event);
    });
    // Gives the streams time to run, so the removal meets transfers under way; the check below
    // makes sure of it.
    machine.RunFor(platform::Milliseconds(20));
    bool running = false;
    AsDriver([&] {
        quel_usb::SpinLockGuard lock(Driver().SpinLock());
        running = Device()->CaptureStream().IsRunning() && Device()->PlaybackStream().IsRunning();
    });
    ASSERT_TRUE(running);
    // Empties the queue, so the single event expected after the removal cannot be an older one.
    TakeEvents(handle);

    Kernel().Pnp().SurpriseRemove(port->Pdo());
    machine.RunUntilIdle();
    EXPECT_EQ(TakeEvents(handle), std::vector<ULONG>{ZEL_USB_EVENT_CONFIGURATION_CHANGED});
    EXPECT_EQ(Listed(), 0u);
    InApp([&] {
        ZEL_USB_DRIVER_INFO info{};
        EXPECT_TRUE(controltest::Get(handle, IOCTL_ZEL_USB_GET_DRIVER_INFO, &info).ok);
    });
    // The handle's close lets the mapping go; the unload that follows finds no pool block, IRP or
    // locked page of the driver's (TearDown).
    Close(handle);
    // Freed after the close, since until then the driver keeps these pages locked and mapped.
    InApp([&] { EXPECT_TRUE(VirtualFree(counters, 0, MEM_RELEASE)); });
}

}  // namespace
}  // namespace usbtest
