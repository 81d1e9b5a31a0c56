// The control device from a client process: when it can be opened, its name and links, the
// dispatcher's length rules, the notification queue with its event, and the buffer-switch
// registration's checks and figures.
#include <cstring>
#include <vector>

#include "ControlClient.h"
#include "DriverTest.h"
#include "control/StaticDeviceClient.h"
#include "platform/kernel/UserIo.h"
#include "platform/win32/Win32Errors.h"

using namespace controltest;
using quel_usb::StaticDevice;

namespace {

// Type matches the `DWORD` in `Result::error`, so the comparisons below need no cast.
constexpr DWORD kInvalidParameter = ERROR_INVALID_PARAMETER;
// The device's kernel name up to its number. A test appends the digit it expects, "0" for the
// first free name or "1" when that one is taken.
const std::u16string kDeviceName = u"\\Device\\" + std::u16string(ZEL_USB_INTERFACE_STRING_W) + u"#";

class ControlDeviceTest : public ControlClientTest<testsupport::DriverTest> {
protected:
    // Copies the driver's counted string into one that compares by value. `Length` counts bytes,
    // hence the division, and the explicit length means no terminator is needed. A null buffer, as
    // with no name set, gives an empty string.
    std::u16string DeviceName()
    {
        PCUNICODE_STRING name = Control().DeviceName();
        return name->Buffer ? std::u16string(name->Buffer, name->Length / sizeof(WCHAR)) : u"";
    }
};

TEST_F(ControlDeviceTest, OpensOnlyWhileEnabledAndNeverWithAPathBehindTheDevice)
{
    // Before the first enable there is no link to resolve, so the open ends as a missing file. The
    // last error is read straight after the call it belongs to, before another call can replace
    // it.
    InApp([&] {
        EXPECT_EQ(OpenControl(), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    });
    ASSERT_EQ(Enable(), STATUS_SUCCESS);
    EXPECT_EQ(DeviceName(), kDeviceName + u"0");
    // Declared outside the lambda because the handle must live through several client steps. A
    // failing `ASSERT_NE` inside a lambda leaves only that lambda, not the test.
    HANDLE handle = nullptr;
    InApp([&] {
        // The link exists now, so this name resolves and the refusal concerns the rest of the
        // path. That is why the error is access denied here and not file not found as before.
        EXPECT_EQ(OpenControl("\\more"), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        handle = OpenControl();
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    });
    // Two opens were tried and one succeeded: a refused open must not stay in the count.
    EXPECT_EQ(Control().ClientCount(), 1u);

    // Disabled with a handle open: the link goes, the device object stays and serves the handle,
    // and an open by the device's own name is refused.
    Disable();
    PDEVICE_OBJECT kept = Control().GetDeviceObject();
    ASSERT_NE(kept, nullptr);
    InApp([&] {
        EXPECT_EQ(OpenControl(), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
        HANDLE direct = nullptr;
        // This goes round the missing link by using the kernel name. The name still resolves
        // because the object is still there, so the refusal has to come from the open itself.
        EXPECT_EQ(platform::IoOpenDeviceFile(kDeviceName + u"0", GENERIC_READ, true, &direct), STATUS_UNSUCCESSFUL);
        ZEL_USB_DRIVER_INFO info{};
        EXPECT_TRUE(Get(handle, IOCTL_ZEL_USB_GET_DRIVER_INFO, &info).ok);
    });

    // A later enable takes the same object again.
    ASSERT_EQ(Enable(), STATUS_SUCCESS);
    // The same pointer shows that the enable made no second object beside the one the old handle
    // still uses.
    EXPECT_EQ(Control().GetDeviceObject(), kept);
    InApp([&] {
        HANDLE second = OpenControl();
        ASSERT_NE(second, INVALID_HANDLE_VALUE);
        EXPECT_TRUE(CloseHandle(second));
        EXPECT_TRUE(CloseHandle(handle));
    });
    // Both handles must be closed before the disable below. With no client left, that disable
    // gives up the device object, whereas the first one had to keep it for the open handle.
    EXPECT_EQ(Control().ClientCount(), 0u);
    Disable();
    EXPECT_EQ(Control().GetDeviceObject(), nullptr);
}

TEST_F(ControlDeviceTest, TheNameTakesTheFirstFreeNumberAndTheLinksFollowTheSettings)
{
    // Takes number 0 before the enable, so the driver meets a name collision and has to go on to
    // 1. `name` only points into `taken`, which therefore has to outlive the create call.
    PDEVICE_OBJECT squatter = nullptr;
    AsDriver([&] {
        UNICODE_STRING name;
        const std::u16string taken = kDeviceName + u"0";
        RtlInitUnicodeString(&name, taken.c_str());
        ASSERT_EQ(IoCreateDevice(driverObject, 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &squatter), STATUS_SUCCESS);
    });
    // Both settings are written before the enable, whose links are expected to follow them: no
    // default link, and one named by the vendor's string.
    Registry().SetDword(testsupport::kServiceKey, u"RegisterDefaultDeviceInterface", 0);
    Registry().SetString(testsupport::kServiceKey, u"VendorSpecificInterfaceGuid", u"VendorControl");
    ASSERT_EQ(Enable(), STATUS_SUCCESS);
    EXPECT_EQ(DeviceName(), kDeviceName + u"1");
    InApp([&] {
        EXPECT_EQ(OpenControl(), INVALID_HANDLE_VALUE);
        HANDLE handle = CreateFileA("\\\\.\\VendorControl", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        EXPECT_TRUE(CloseHandle(handle));
    });
    Disable();
    // The squatter belongs to the test, not to the control device, so the disable does not remove
    // it and the test deletes it itself.
    AsDriver([&] { IoDeleteDevice(squatter); });
}

TEST_F(ControlDeviceTest, EachCodeNeedsItsExactLengthsWhileAnUncheckedInputIsNotLookedAt)
{
    ASSERT_EQ(Enable(), STATUS_SUCCESS);
    InApp([&] {
        HANDLE handle = OpenControl();
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        UCHAR record[16];
        // The fill makes writes visible: a byte that still reads 0x77 was not touched by the
        // request.
        std::memset(record, 0x77, sizeof(record));
        Result r = Ioctl(handle, IOCTL_ZEL_USB_GET_DRIVER_INFO, nullptr, 0, record, 12);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.bytes, 12u);
        // Thirteen bytes are compared for a twelve-byte answer. The last must still be 0x77, which
        // shows that nothing was written past the length given.
        EXPECT_EQ(std::vector<UCHAR>(record, record + 13),
                  (std::vector<UCHAR>{3, 0, 6, 19, 0, 0, 0, 0, 0, 0, 0, 0, 0x77}));

        // One byte short and one byte long: the length must match exactly, so a larger buffer is
        // refused too. `Ioctl` presets the byte count to 0xFFFFFFFF, so the 0 expected below was
        // really written by the call.
        for (ULONG length : {11u, 13u}) {
            std::memset(record, 0x77, sizeof(record));
            r = Ioctl(handle, IOCTL_ZEL_USB_GET_DRIVER_INFO, nullptr, 0, record, length);
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.error, kInvalidParameter);
            EXPECT_EQ(r.bytes, 0u);
            EXPECT_EQ(record[0], 0x77);
        }
        // This code takes no input, and eight stray bytes do not make it fail.
        const UCHAR input[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        r = Ioctl(handle, IOCTL_ZEL_USB_GET_DRIVER_INFO, input, sizeof(input), record, 12);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.bytes, 12u);

        // Codes of the other device object, the debug build's trace codes, unknown codes.
        for (ULONG code : {IOCTL_ZEL_USB_GET_DESCRIPTOR, IOCTL_ZEL_USB_GET_THIS_DEVICE_PROPERTIES,
                           IOCTL_ZEL_USB_GET_TRACE_MASK, IOCTL_ZEL_USB_SET_DEFAULT_TRACE_MASK, 0x80892FFCu}) {
            r = Ioctl(handle, code, nullptr, 0, record, 12);
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.error, ZEL_USB_STATUS_UNKNOWN_IOCTL) << std::hex << code;
        }

        // A record with a pointer-sized field has one size per width: the other width's is refused.
        const ULONG otherWidth = sizeof(void*) == 8 ? 12 : 20;
        // The buffer holds the larger of the two sizes. The record has two pointer-sized fields
        // and a 32-bit count: 8 + 8 + 4 = 20 bytes in a 64-bit build, 4 + 4 + 4 = 12 in a 32-bit
        // one. Each build sends the size of the other.
        UCHAR other[20] = {};
        r = Ioctl(handle, IOCTL_ZEL_USB_REGISTER_BUFFER_SWITCH, other, otherWidth);
        EXPECT_EQ(r.error, kInvalidParameter);
        r = Ioctl(handle, IOCTL_ZEL_USB_REGISTER_NOTIFICATION_EVENT, other, sizeof(void*) == 8 ? 4 : 8);
        EXPECT_EQ(r.error, kInvalidParameter);

        // A getter's unused blocks reach the caller as zeros.
        auto statistics = std::make_unique<ZEL_USB_ISO_STATISTICS>();
        // Filled with a non-zero pattern first, as otherwise zeros left over from the allocation
        // would pass for zeros the driver delivered.
        std::memset(statistics.get(), 0x77, sizeof(*statistics));
        r = Get(handle, IOCTL_ZEL_USB_GET_ISO_STATISTICS, statistics.get());
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.bytes, sizeof(ZEL_USB_ISO_STATISTICS));
        const auto* bytes = reinterpret_cast<const UCHAR*>(statistics.get());
        EXPECT_EQ(std::vector<UCHAR>(bytes, bytes + sizeof(*statistics)), std::vector<UCHAR>(sizeof(*statistics), 0));
        EXPECT_TRUE(CloseHandle(handle));
    });
    Disable();
}

TEST_F(ControlDeviceTest, NothingQueuesBeforeARegistrationOrAReadAndTheNewest32Stay)
{
    ASSERT_EQ(Enable(), STATUS_SUCCESS);
    HANDLE handle = nullptr;
    InApp([&] { handle = OpenControl(); });
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    // Each event carries its index in `Value1`, so the reader can tell which ones survived. The
    // notification reports success even when no handle takes the event.
    auto offer = [&](ULONG count) {
        AsDriver([&] {
            for (ULONG i = 0; i < count; ++i)
                EXPECT_EQ(Control().NotifyClients(ZEL_USB_EVENT_CONFIGURATION_CHANGED, i, 0,
                                                  StaticDevice::kNotifyAllClients),
                          STATUS_SUCCESS);
        });
    };
    // The handle is open but has neither registered an event nor read yet, so all 40 are dropped.
    // The failing read that follows finds nothing, but it switches queueing on for the next batch.
    offer(40);
    InApp([&] {
        ZEL_USB_EVENT event{};
        Result r = Get(handle, IOCTL_ZEL_USB_GET_NOTIFICATION, &event);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, ZEL_USB_STATUS_NO_MORE_ITEMS);
        EXPECT_EQ(r.bytes, 0u);
    });
    offer(40);
    InApp([&] {
        // The queue holds 32, so of the 40 events offered the oldest 40 - 32 = 8 are pushed out.
        // Indexes 8 to 39 remain and come out oldest first.
        for (ULONG i = 8; i < 40; ++i) {
            ZEL_USB_EVENT event{};
            Result r = Get(handle, IOCTL_ZEL_USB_GET_NOTIFICATION, &event);
            ASSERT_TRUE(r.ok);
            EXPECT_EQ(r.bytes, sizeof(ZEL_USB_EVENT));
            EXPECT_EQ(event.Code, ZEL_USB_EVENT_CONFIGURATION_CHANGED);
            EXPECT_EQ(event.Value1, i);
            EXPECT_EQ(event.Value2, 0u);
        }
        ZEL_USB_EVENT event{};
        // The 33rd read finds the queue empty, so no event of the first batch was kept either.
        EXPECT_EQ(Get(handle, IOCTL_ZEL_USB_GET_NOTIFICATION, &event).error, ZEL_USB_STATUS_NO_MORE_ITEMS);
        EXPECT_TRUE(CloseHandle(handle));
    });
    Disable();
}

TEST_F(ControlDeviceTest, TheEventIsSetAfterQueueingAndEachHandleKeepsItsOwnQueue)
{
    ASSERT_EQ(Enable(), STATUS_SUCCESS);
    HANDLE panel = nullptr, asio = nullptr, panelEvent = nullptr, asioEvent = nullptr;
    InApp([&] {
        panel = OpenControl();
        asio = OpenControl();
        // Both events are auto-reset and start unset. A successful wait consumes the signal, so
        // each later wait tells of a new notification and not of an old one.
        panelEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        asioEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        EXPECT_TRUE(Send(panel, IOCTL_ZEL_USB_REGISTER_NOTIFICATION_EVENT, ZEL_USB_NOTIFICATION_EVENT{panelEvent}).ok);
        // A handle holds one event at a time. Even the same event is refused until the first
        // registration is taken back.
        EXPECT_EQ(Send(panel, IOCTL_ZEL_USB_REGISTER_NOTIFICATION_EVENT, ZEL_USB_NOTIFICATION_EVENT{panelEvent}).error,
                  ZEL_USB_STATUS_ALREADY_SET);
        // A handle that is no event: the control device's own, and one never opened.
        for (HANDLE bad : {asio, reinterpret_cast<HANDLE>(0x7770)})
            EXPECT_EQ(Send(asio, IOCTL_ZEL_USB_REGISTER_NOTIFICATION_EVENT, ZEL_USB_NOTIFICATION_EVENT{bad}).error,
                      static_cast<DWORD>(ERROR_INVALID_HANDLE));
        // This registration puts the handle in the group that `kNotifyAsioClients` addresses. The
        // panel's handle stays outside it.
        EXPECT_TRUE(Ioctl(asio, IOCTL_ZEL_USB_REGISTER_ASIO_CLIENT).ok);
        // Succeeds after two refused attempts on this handle, so a refusal must not leave the slot
        // occupied.
        EXPECT_TRUE(Send(asio, IOCTL_ZEL_USB_REGISTER_NOTIFICATION_EVENT, ZEL_USB_NOTIFICATION_EVENT{asioEvent}).ok);
    });

    EXPECT_EQ(Notify(ZEL_USB_EVENT_ASIO_BUFFER_SIZE_CHANGED, StaticDevice::kNotifyAsioClients), STATUS_SUCCESS);
    InApp([&] {
        // A timeout of 0 only samples the state: the event has to be set already when the
        // notification has returned.
        EXPECT_EQ(WaitForSingleObject(asioEvent, 0), static_cast<DWORD>(WAIT_OBJECT_0));
        EXPECT_EQ(WaitForSingleObject(panelEvent, 0), static_cast<DWORD>(WAIT_TIMEOUT));
        ZEL_USB_EVENT event{};
        ASSERT_TRUE(Get(asio, IOCTL_ZEL_USB_GET_NOTIFICATION, &event).ok);
        EXPECT_EQ(event.Code, ZEL_USB_EVENT_ASIO_BUFFER_SIZE_CHANGED);
        // The mask governs the queue as well as the event, so the panel has nothing to read.
        EXPECT_EQ(Get(panel, IOCTL_ZEL_USB_GET_NOTIFICATION, &event).error, ZEL_USB_STATUS_NO_MORE_ITEMS);
        // Unregistered, the panel's queue still collects; a new event can be registered.
        EXPECT_TRUE(Ioctl(panel, IOCTL_ZEL_USB_UNREGISTER_NOTIFICATION_EVENT).ok);
    });
    EXPECT_EQ(Notify(ZEL_USB_EVENT_DEVICES_STARTED), STATUS_SUCCESS);
    InApp([&] {
        // The panel's event stays unset because it was unregistered, yet the loop below still
        // finds the notification in the panel's queue.
        EXPECT_EQ(WaitForSingleObject(panelEvent, 0), static_cast<DWORD>(WAIT_TIMEOUT));
        // The earlier wait reset this event, so the signal comes from the second notification.
        EXPECT_EQ(WaitForSingleObject(asioEvent, 0), static_cast<DWORD>(WAIT_OBJECT_0));
        for (HANDLE handle : {panel, asio}) {
            ZEL_USB_EVENT event{};
            ASSERT_TRUE(Get(handle, IOCTL_ZEL_USB_GET_NOTIFICATION, &event).ok);
            EXPECT_EQ(event.Code, ZEL_USB_EVENT_DEVICES_STARTED);
        }
        EXPECT_TRUE(Send(panel, IOCTL_ZEL_USB_REGISTER_NOTIFICATION_EVENT, ZEL_USB_NOTIFICATION_EVENT{panelEvent}).ok);
        for (HANDLE handle : {panel, asio, panelEvent, asioEvent})
            EXPECT_TRUE(CloseHandle(handle));
    });
    Disable();
}

TEST_F(ControlDeviceTest, AsioClientHandlesCountOnceAndLeaveWithTheirHandle)
{
    ASSERT_EQ(Enable(), STATUS_SUCCESS);
    // The figure is compared with its value at the start, so the test does not depend on it being
    // 0.
    const ULONG before = Figures().AsioClientRegistrations;
    InApp([&] {
        HANDLE handle = OpenControl();
        EXPECT_TRUE(Ioctl(handle, IOCTL_ZEL_USB_REGISTER_ASIO_CLIENT).ok);
        EXPECT_TRUE(Ioctl(handle, IOCTL_ZEL_USB_REGISTER_ASIO_CLIENT).ok);
        // Registering twice on one handle succeeds both times but adds only 1.
        EXPECT_EQ(Figures().AsioClientRegistrations, before + 1);
        EXPECT_EQ(driver->AsioClientHandles(), 1u);
        EXPECT_TRUE(CloseHandle(handle));
    });
    // No unregister code was sent: closing the handle alone takes the registration back. The
    // figure therefore counts current registrations, not a running total.
    EXPECT_EQ(Figures().AsioClientRegistrations, before);
    EXPECT_EQ(driver->AsioClientHandles(), 0u);
    Disable();
}

// The client's counter pair and buffer event, in its own memory and handle table.
struct SwitchResources {
    ZEL_USB_BUFFER_SWITCH_COUNTERS* counters;
    HANDLE event;
    // Builds a record around the same counters and event, so that a test varies just the period
    // length or then spoils a single field.
    ZEL_USB_BUFFER_SWITCH Record(ULONG samples) const { return ZEL_USB_BUFFER_SWITCH{counters, event, samples}; }
};

// Must run inside `InApp`, since the page and the event handle belong to the process that is
// current. The caller owns both and releases them with `VirtualFree` and `CloseHandle`.
SwitchResources MakeSwitchResources()
{
    return SwitchResources{static_cast<ZEL_USB_BUFFER_SWITCH_COUNTERS*>(
                               VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE)),
                           CreateEventA(nullptr, FALSE, FALSE, nullptr)};
}

TEST_F(ControlDeviceTest, TheBufferSwitchRegistrationChecksItsRecordAndFiguresItsPeriodWithoutOverflow)
{
    ASSERT_EQ(Enable(), STATUS_SUCCESS);
    InApp([&] {
        HANDLE handle = OpenControl();
        SwitchResources resources = MakeSwitchResources();
        ASSERT_NE(resources.counters, nullptr);

        // No rate is current yet: the period has no duration (and nothing divides by 0).
        ASSERT_TRUE(Send(handle, IOCTL_ZEL_USB_REGISTER_BUFFER_SWITCH, resources.Record(1024)).ok);
        EXPECT_EQ(Figures().AsioPeriodSamples, 1024u);
        EXPECT_EQ(Figures().AsioPeriodMicroseconds, 0u);
        EXPECT_EQ(Send(handle, IOCTL_ZEL_USB_REGISTER_BUFFER_SWITCH, resources.Record(1024)).error,
                  ZEL_USB_STATUS_ALREADY_SET);
        // One region, not two: the accepted registration locks the counters, and the refused
        // second one adds no lock.
        EXPECT_EQ(app->Memory().LockedRegions(), 1u);
        EXPECT_TRUE(Ioctl(handle, IOCTL_ZEL_USB_UNREGISTER_BUFFER_SWITCH).ok);
        EXPECT_EQ(app->Memory().LockedRegions(), 0u);

        // The longest period at 48 kHz: 32768 x 1,000,000 does not fit 32 bits.
        AsDriver([&] { ASSERT_EQ(driver->SetSampleRateGeometry(48000), STATUS_SUCCESS); });
        ASSERT_TRUE(Send(handle, IOCTL_ZEL_USB_REGISTER_BUFFER_SWITCH, resources.Record(32768)).ok);
        // 32768 x 1,000,000 / 48000 = 682666.67, cut to 682666. Were the product held in 32 bits,
        // it would wrap to 2703228928 and give 56317.
        EXPECT_EQ(Figures().AsioPeriodMicroseconds, 682666u);
        EXPECT_TRUE(Ioctl(handle, IOCTL_ZEL_USB_UNREGISTER_BUFFER_SWITCH).ok);

        // Refused records leave nothing locked or referenced behind.
        EXPECT_EQ(Send(handle, IOCTL_ZEL_USB_REGISTER_BUFFER_SWITCH, resources.Record(0)).error,
                  ZEL_USB_STATUS_INVALID_PARAMETER);
        ZEL_USB_BUFFER_SWITCH badEvent = resources.Record(256);
        // A valid handle of this process, but to the control device and not to an event, so the
        // object's type is what gets it refused.
        badEvent.BufferEvent = handle;
        EXPECT_EQ(Send(handle, IOCTL_ZEL_USB_REGISTER_BUFFER_SWITCH, badEvent).error,
                  static_cast<DWORD>(ERROR_INVALID_HANDLE));
        // Counters at an address the process does not own.
        auto* gone = static_cast<ZEL_USB_BUFFER_SWITCH_COUNTERS*>(
            VirtualAlloc(nullptr, 4096, MEM_COMMIT, PAGE_READWRITE));
        // Allocating and releasing at once yields an address that was valid and is now unmapped,
        // without guessing one.
        ASSERT_TRUE(VirtualFree(gone, 0, MEM_RELEASE));
        ZEL_USB_BUFFER_SWITCH unmapped = resources.Record(256);
        unmapped.Counters = gone;
        Result r = Send(handle, IOCTL_ZEL_USB_REGISTER_BUFFER_SWITCH, unmapped);
        EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_INVALID_USER_BUFFER));
        // Ties the error the client sees to the kernel status it is translated from.
        EXPECT_EQ(platform::win32::Win32ErrorFromStatus(STATUS_INVALID_USER_BUFFER), r.error);
        // Checked after all three refusals, so a lock taken before a later check failed would show
        // here.
        EXPECT_EQ(app->Memory().LockedRegions(), 0u);
        EXPECT_EQ(Ioctl(handle, IOCTL_ZEL_USB_START_ASIO_STREAMING).error, ZEL_USB_STATUS_NOT_SUPPORTED);

        EXPECT_TRUE(Send(handle, IOCTL_ZEL_USB_REGISTER_BUFFER_SWITCH, resources.Record(256)).ok);
        // Closed with the registration still in place: the close must unlock the counters by
        // itself. Only then are the event and the page released, when the driver no longer holds
        // them.
        EXPECT_TRUE(CloseHandle(handle));
        EXPECT_EQ(app->Memory().LockedRegions(), 0u);
        EXPECT_TRUE(CloseHandle(resources.event));
        EXPECT_TRUE(VirtualFree(resources.counters, 0, MEM_RELEASE));
    });
    Disable();
}

// The start after a wake runs as a work item on the control device: an unload before it ran
// takes it back, so it never runs on a driver that is gone.
TEST_F(ControlDeviceTest, AnUnloadWithTheDeviceStartStillQueuedTakesItBack)
{
    ASSERT_EQ(Enable(), STATUS_SUCCESS);
    bool queued = false;
    AsDriver([&] { queued = driver->QueueStartAll(); });
    ASSERT_TRUE(queued);
    // Confirms that the start is still pending. Had it already run, the unload below would have
    // nothing to take back and the test would prove nothing.
    EXPECT_FALSE(driver->StartWorkItem().IsIdle());
    UnloadDriver();
    // Runs whatever work is left after the unload. A start item still queued would execute here,
    // on a driver that is gone.
    machine.RunUntilIdle();
}

TEST_F(ControlDeviceTest, AHandleStillOpenAtUnloadLeavesNothingOfTheDriverBehind)
{
    ASSERT_EQ(Enable(), STATUS_SUCCESS);
    HANDLE handle = nullptr;
    // Kept outside the lambda because the event and the page are released only after the unload.
    SwitchResources resources{};
    InApp([&] {
        handle = OpenControl();
        resources = MakeSwitchResources();
        EXPECT_TRUE(Ioctl(handle, IOCTL_ZEL_USB_REGISTER_ASIO_CLIENT).ok);
        EXPECT_TRUE(Send(handle, IOCTL_ZEL_USB_REGISTER_NOTIFICATION_EVENT,
                         ZEL_USB_NOTIFICATION_EVENT{resources.event}).ok);
        EXPECT_TRUE(Send(handle, IOCTL_ZEL_USB_REGISTER_BUFFER_SWITCH, resources.Record(512)).ok);
    });
    // Nobody reads this event, so the handle still has an entry queued, besides its three
    // registrations, when the driver unloads.
    EXPECT_EQ(Notify(ZEL_USB_EVENT_DEVICES_STARTED), STATUS_SUCCESS);
    EXPECT_EQ(app->Memory().LockedRegions(), 1u);

    // The unload's checks find no pool block, device object or lock of the driver left.
    UnloadDriver();
    // The lock goes with the driver although the client has not closed its handle yet.
    EXPECT_EQ(app->Memory().LockedRegions(), 0u);
    InApp([&] {
        // The close must succeed even though the driver behind the handle is already unloaded.
        EXPECT_TRUE(CloseHandle(handle));
        EXPECT_TRUE(CloseHandle(resources.event));
        EXPECT_TRUE(VirtualFree(resources.counters, 0, MEM_RELEASE));
    });
    // The control handle and the event were the client's handles here. A count of 0 shows that
    // both are gone from its table and that nothing else was left in it.
    EXPECT_EQ(app->Handles().Count(), 0u);
}

}  // namespace
