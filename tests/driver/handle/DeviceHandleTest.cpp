// The USB audio device's own handle, end to end from a user process: the firmware library's
// way to a device, opened by its device-interface path, with the device-handle codes' size rules,
// the class and vendor requests and descriptor reads they pass to the device, the message reads
// that stay pending until cancelled, and the firmware-download mode that has no control device.
#include <cstring>
#include <string>
#include <vector>

#include "control/ControlClient.h"
#include "handle/MessageQueue.h"
#include "platform/kernel/DeviceInterfaces.h"
#include "platform/kernel/Pool.h"
#include "usb/UsbAudioDeviceTest.h"
#include "usbioctl.h"
#include "zelusb/ControlCodes.h"

namespace {

using controltest::Ioctl;
using controltest::Result;
using devsim::ControlRecord;
using usbtest::Status;

const std::u16string kServiceKey = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\quel_usb";
const GUID kInterfaceClass = {0x49F4A1FF, 0x55DD, 0x4d45, {0x97, 0x43, 0x7B, 0x62, 0x3E, 0xFF, 0x03, 0x61}};
constexpr ULONG kHeader = sizeof(ZEL_USB_CONTROL_REQUEST);
// A vendor request that the tests' device answers (the default device answers none).
constexpr UCHAR kVendorRequest = 0x90;

// A configuration with only a firmware-upgrade interface: the device starts in firmware-download
// mode.
std::vector<uint8_t> FirmwareConfiguration()
{
    return {9, 2, 18, 0, 1, 1, 0, 0x80, 50,  // configuration, wTotalLength 18
            9, 4, 0, 0, 0, 0xFE, 1, 2, 0};    // interface 0: application specific, firmware upgrade
}

ZEL_USB_CONTROL_REQUEST Header(UCHAR direction, ULONG type, ULONG recipient, USHORT wLength)
{
    return ZEL_USB_CONTROL_REQUEST{direction, type, recipient, kVendorRequest, 0x0102, 0x0304, wLength};
}

// The header and the data behind it, as the firmware library builds a request.
std::vector<UCHAR> RequestBytes(const ZEL_USB_CONTROL_REQUEST& header, ULONG totalLength)
{
    std::vector<UCHAR> bytes(totalLength);
    std::memcpy(bytes.data(), &header, std::min<ULONG>(kHeader, totalLength));
    for (ULONG i = kHeader; i < totalLength; ++i)
        bytes[i] = static_cast<UCHAR>(i - kHeader + 1);
    return bytes;
}

class DeviceHandleTest : public controltest::ControlClientTest<usbtest::UsbAudioDeviceTest> {
protected:
    // The device's interface is enabled by the start of all devices: it stays as its start left it.
    DeviceHandleTest() { idleAfterPlug = false; }

    // The device's interface path, as the device-setup functions give it to user mode.
    std::string HandlePath()
    {
        for (const platform::DeviceInterface& i : Kernel().Pnp().Interfaces().List(&kInterfaceClass))
            if (i.enabled && i.pdo == port->Pdo())
                return testsupport::Narrow(platform::DeviceInterfaceList::UserModePath(i.symbolicLink));
        ADD_FAILURE() << "no enabled interface of the device";
        return {};
    }

    // Opened as the firmware library opens it (overlapped), or for synchronous requests.
    HANDLE Open(bool overlapped = false, const std::string& suffix = "")
    {
        HANDLE handle = INVALID_HANDLE_VALUE;
        const std::string path = HandlePath() + suffix;
        InApp([&] {
            handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, overlapped ? FILE_FLAG_OVERLAPPED : 0, nullptr);
            openError = handle == INVALID_HANDLE_VALUE ? GetLastError() : 0;
        });
        return handle;
    }

    Result Call(HANDLE handle, ULONG code, const void* input, ULONG inputLength, void* output, ULONG outputLength)
    {
        Result result{};
        InApp([&] { result = Ioctl(handle, code, input, inputLength, output, outputLength); });
        return result;
    }

    // Answers the vendor request: IN with `answer`, OUT taking all the data.
    void AnswerWith(std::vector<UCHAR> answer)
    {
        device->SetRequestHandler([answer](const devsim::SetupPacket& setup,
                                           std::span<uint8_t> data) -> std::optional<devsim::ControlReply> {
            if (setup.bRequest != kVendorRequest)
                return std::nullopt;
            if (!devsim::IsIn(setup))
                return devsim::ControlReply{devsim::WireStatus::Ok, data.size()};
            const size_t n = std::min(answer.size(), data.size());
            std::memcpy(data.data(), answer.data(), n);
            return devsim::ControlReply{devsim::WireStatus::Ok, n};
        });
    }

    std::vector<ControlRecord> TakeRequests()
    {
        std::vector<ControlRecord> records = device->Requests();
        device->ClearRequests();
        return records;
    }

    ULONG HandleCount()
    {
        ULONG count = 0;
        AsDriver([&] { count = Device()->HandleCount(); });
        return count;
    }

    DWORD openError = 0;
};

TEST_F(DeviceHandleTest, TheHandleOpensOnTheDeviceInterfaceWhileTheDeviceIsStartedAndServesAgainAfterARestart)
{
    PlugDefault();
    // Nothing may follow the device's name.
    EXPECT_EQ(Open(false, "\\firmware"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(openError, DWORD(ERROR_ACCESS_DENIED));
    // A client that cannot be allocated fails the open.
    Kernel().GetPool().FailAllocations(1, PoolTag("wen_"));
    EXPECT_EQ(Open(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(openError, DWORD(ERROR_NO_SYSTEM_RESOURCES));
    EXPECT_EQ(HandleCount(), 0u);

    HANDLE handle = Open();
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    EXPECT_EQ(HandleCount(), 1u);
    ZEL_USB_DRIVER_INFO info{};
    EXPECT_TRUE(Call(handle, IOCTL_ZEL_USB_GET_DRIVER_INFO, nullptr, 0, &info, sizeof(info)).ok);

    // A stopped device answers its open handle with "no device", and serves it again once started.
    ASSERT_EQ(Kernel().Pnp().Stop(port->Pdo()), STATUS_SUCCESS);
    Result stopped = Call(handle, IOCTL_ZEL_USB_GET_DRIVER_INFO, nullptr, 0, &info, sizeof(info));
    EXPECT_FALSE(stopped.ok);
    EXPECT_EQ(stopped.error, DWORD(ZEL_USB_STATUS_NO_DEVICE));
    ASSERT_EQ(Kernel().Pnp().Start(port->Pdo()), STATUS_SUCCESS);
    machine.RunUntilIdle();
    Result again = Call(handle, IOCTL_ZEL_USB_GET_DRIVER_INFO, nullptr, 0, &info, sizeof(info));
    EXPECT_TRUE(again.ok);
    EXPECT_EQ(again.bytes, sizeof(info));

    Close(handle);
    EXPECT_EQ(HandleCount(), 0u);
}

TEST_F(DeviceHandleTest, ControlRequestsNeedTheirDataAndRoomAndRefuseBadRequestsBeforeTheBus)
{
    PlugDefault();
    const std::vector<UCHAR> kAnswer = {0xA1, 0xA2, 0xA3, 0xA4};
    AnswerWith(kAnswer);
    HANDLE handle = Open();
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    struct Case {
        const char* name;
        ZEL_USB_CONTROL_REQUEST header;
        ULONG inputLength;
        ULONG outputLength;
        uint32_t error;   // 0: succeeds
        DWORD bytes;      // returned on success
        bool sent;
    } cases[] = {
        {"OUT, a byte of its data missing", Header(0, ZEL_USB_REQUEST_TYPE_CLASS, ZEL_USB_RECIPIENT_INTERFACE, 6), 21,
         0, ZEL_USB_STATUS_BUFFER_TOO_SMALL, 0, false},
        {"OUT with all its data", Header(0, ZEL_USB_REQUEST_TYPE_CLASS, ZEL_USB_RECIPIENT_INTERFACE, 6), 22, 0, 0, 0,
         true},
        {"OUT, the bytes sent are not returned past an output of 2",
         Header(0, ZEL_USB_REQUEST_TYPE_VENDOR, ZEL_USB_RECIPIENT_DEVICE, 6), 22, 2, 0, 2, true},
        {"IN answered short", Header(1, ZEL_USB_REQUEST_TYPE_VENDOR, ZEL_USB_RECIPIENT_DEVICE, 8), 16, 8, 0, 4, true},
        {"IN into more room than asked", Header(0x80, ZEL_USB_REQUEST_TYPE_VENDOR, ZEL_USB_RECIPIENT_OTHER, 2), 16, 64,
         0, 2, true},
        {"IN larger than the output", Header(1, ZEL_USB_REQUEST_TYPE_VENDOR, ZEL_USB_RECIPIENT_DEVICE, 64), 16, 4,
         ZEL_USB_STATUS_BUFFER_TOO_SMALL, 0, false},
        {"IN one byte larger than the output", Header(1, ZEL_USB_REQUEST_TYPE_CLASS, ZEL_USB_RECIPIENT_ENDPOINT, 8), 16,
         7, ZEL_USB_STATUS_BUFFER_TOO_SMALL, 0, false},
        {"a header of 15 bytes", Header(1, ZEL_USB_REQUEST_TYPE_VENDOR, ZEL_USB_RECIPIENT_DEVICE, 0), 15, 0,
         ZEL_USB_STATUS_BUFFER_TOO_SMALL, 0, false},
        {"request type 0", Header(1, 0, ZEL_USB_RECIPIENT_DEVICE, 8), 16, 8, ZEL_USB_STATUS_INVALID_REQUEST, 0, false},
        {"request type 3", Header(0, 3, ZEL_USB_RECIPIENT_DEVICE, 0), 16, 0, ZEL_USB_STATUS_INVALID_REQUEST, 0, false},
        {"recipient 4", Header(1, ZEL_USB_REQUEST_TYPE_VENDOR, 4, 8), 16, 8, ZEL_USB_STATUS_INVALID_REQUEST, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<UCHAR> input = RequestBytes(c.header, c.inputLength);
        // Guard bytes: what the request does not return stays as the caller left it.
        std::vector<UCHAR> output(c.outputLength + 8, 0xEE);
        Result r = Call(handle, IOCTL_ZEL_USB_CONTROL_REQUEST, input.data(), c.inputLength, output.data(),
                        c.outputLength);
        std::vector<ControlRecord> requests = TakeRequests();
        EXPECT_EQ(r.ok, c.error == 0);
        EXPECT_EQ(r.error, DWORD(c.error));
        EXPECT_EQ(r.bytes, c.error ? 0u : c.bytes);
        for (size_t i = c.error ? 0 : c.bytes; i < output.size(); ++i)
            EXPECT_EQ(output[i], 0xEE) << "byte " << i;
        ASSERT_EQ(requests.size(), c.sent ? 1u : 0u);
        if (!c.sent)
            continue;
        const devsim::SetupPacket& setup = requests[0].setup;
        EXPECT_EQ(setup.bRequest, kVendorRequest);
        EXPECT_EQ(setup.wValue, 0x0102);
        EXPECT_EQ(setup.wIndex, 0x0304);
        EXPECT_EQ(setup.wLength, c.header.wLength);
        if (c.header.Direction == 0) {
            EXPECT_EQ(requests[0].data, std::vector<uint8_t>(input.begin() + kHeader, input.end()));
        } else {
            EXPECT_EQ(std::vector<UCHAR>(output.begin(), output.begin() + c.bytes),
                      std::vector<UCHAR>(kAnswer.begin(), kAnswer.begin() + c.bytes));
        }
    }
    Close(handle);
}

TEST_F(DeviceHandleTest, DescriptorReadsReturnWhatTheDeviceSentUpToTheOutput)
{
    PlugDefault();
    HANDLE handle = Open();
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    const std::vector<uint8_t> deviceBytes = device->DeviceDescriptorBytes();
    const std::vector<uint8_t> configuration = device->ConfigurationBytes();
    ASSERT_GT(configuration.size(), 255u);  // the default device's set is longer than one read
    struct Case {
        const char* name;
        ZEL_USB_DESCRIPTOR_REQUEST request;
        ULONG inputLength;
        ULONG outputLength;
        uint32_t error;
        std::vector<uint8_t> expected;
        bool sent;
    } cases[] = {
        {"the device descriptor", {ZEL_USB_RECIPIENT_DEVICE, 1, 0, 0}, 8, 18, 0, deviceBytes, true},
        {"the configuration, cut at 255", {ZEL_USB_RECIPIENT_DEVICE, 2, 0, 0}, 8, 255, 0,
         std::vector<uint8_t>(configuration.begin(), configuration.begin() + 255), true},
        {"the configuration header", {ZEL_USB_RECIPIENT_DEVICE, 2, 0, 0}, 8, 9, 0,
         std::vector<uint8_t>(configuration.begin(), configuration.begin() + 9), true},
        {"recipient 3", {ZEL_USB_RECIPIENT_OTHER, 1, 0, 0}, 8, 18, ZEL_USB_STATUS_INVALID_REQUEST, {}, false},
        {"a request of 7 bytes", {ZEL_USB_RECIPIENT_DEVICE, 1, 0, 0}, 7, 18, ZEL_USB_STATUS_BUFFER_TOO_SMALL, {},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<UCHAR> output(c.outputLength, 0xEE);
        Result r = Call(handle, IOCTL_ZEL_USB_GET_DESCRIPTOR, &c.request, c.inputLength, output.data(),
                        c.outputLength);
        EXPECT_EQ(r.error, DWORD(c.error));
        EXPECT_EQ(TakeRequests().size(), c.sent ? 1u : 0u);
        if (c.error)
            continue;
        EXPECT_EQ(r.bytes, c.expected.size());
        EXPECT_EQ(std::vector<uint8_t>(output.begin(), output.begin() + r.bytes), c.expected);
    }
    Close(handle);
}

TEST_F(DeviceHandleTest, RecordCodesNeedTheirExactOutputAndOtherCodesAreUnknown)
{
    PlugDefault();
    HANDLE handle = Open();
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    std::vector<UCHAR> room(600, 0);
    for (ULONG length : {0u, 11u, 13u}) {
        SCOPED_TRACE(length);
        Result r = Call(handle, IOCTL_ZEL_USB_GET_DRIVER_INFO, nullptr, 0, room.data(), length);
        EXPECT_EQ(r.error, DWORD(ZEL_USB_STATUS_WRONG_BUFFER_SIZE));
    }
    ZEL_USB_DRIVER_INFO info{};
    Result r = Call(handle, IOCTL_ZEL_USB_GET_DRIVER_INFO, nullptr, 0, &info, sizeof(info));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.bytes, 12u);
    EXPECT_EQ(info.InterfaceMajorVersion, 3);
    EXPECT_EQ(info.DriverMinorVersion, 19);

    for (ULONG length : {511u, 513u}) {
        SCOPED_TRACE(length);
        r = Call(handle, IOCTL_ZEL_USB_GET_THIS_DEVICE_PROPERTIES, nullptr, 0, room.data(), length);
        EXPECT_EQ(r.error, DWORD(ZEL_USB_STATUS_WRONG_BUFFER_SIZE));
    }
    ZEL_USB_DEVICE_PROPERTIES properties;
    std::memset(&properties, 0xEE, sizeof(properties));
    r = Call(handle, IOCTL_ZEL_USB_GET_THIS_DEVICE_PROPERTIES, nullptr, 0, &properties, sizeof(properties));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.bytes, 512u);
    EXPECT_EQ(properties.DeviceId, Device()->DeviceId());
    EXPECT_EQ(properties.VendorId, 0x1234u);
    EXPECT_STREQ(properties.Nickname, Device()->Nickname());
    TakeRequests();  // the properties read the product and maker strings

    // Control-device codes (but the driver information) are not the handle's, nor is the handle's
    // code space beyond its own codes.
    ZEL_USB_DEVICE_LIST list{};
    r = Call(handle, IOCTL_ZEL_USB_GET_DEVICE_LIST, nullptr, 0, &list, sizeof(list));
    EXPECT_EQ(r.error, DWORD(ZEL_USB_STATUS_UNKNOWN_IOCTL));
    r = Call(handle, 0x8089201C, nullptr, 0, nullptr, 0);
    EXPECT_EQ(r.error, DWORD(ZEL_USB_STATUS_UNKNOWN_IOCTL));
    // And the handle's codes are not the control device's.
    InApp([&] {
        HANDLE control = controltest::OpenControl();
        ASSERT_NE(control, INVALID_HANDLE_VALUE);
        EXPECT_EQ(Ioctl(control, IOCTL_ZEL_USB_CYCLE_PORT).error, DWORD(ZEL_USB_STATUS_UNKNOWN_IOCTL));
        CloseHandle(control);
    });
    EXPECT_TRUE(TakeRequests().empty());
    Close(handle);
}

TEST_F(DeviceHandleTest, MessageSlotsTakeOneToAHundredAndASecondCallReplacesThem)
{
    PlugDefault();
    HANDLE handle = Open();
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    platform::Pool& pool = Kernel().GetPool();
    const ULONG tag = PoolTag("ZELd");
    const size_t before = pool.BlocksInUse(tag);
    auto setSlots = [&](ULONG count, ULONG inputLength = sizeof(ULONG)) {
        return Call(handle, IOCTL_ZEL_USB_SET_MESSAGE_SLOTS, &count, inputLength, nullptr, 0);
    };
    EXPECT_EQ(setSlots(0).error, DWORD(ZEL_USB_STATUS_INVALID_PARAMETER));
    EXPECT_EQ(setSlots(101).error, DWORD(ZEL_USB_STATUS_INVALID_PARAMETER));
    EXPECT_EQ(setSlots(5, 3).error, DWORD(ZEL_USB_STATUS_BUFFER_TOO_SMALL));
    EXPECT_EQ(pool.BlocksInUse(tag), before);
    EXPECT_TRUE(setSlots(100).ok);
    EXPECT_EQ(pool.BlocksInUse(tag), before + 100);
    EXPECT_TRUE(setSlots(3).ok);
    EXPECT_EQ(pool.BlocksInUse(tag), before + 3);
    // A slot that cannot be allocated leaves none.
    pool.FailAllocations(1, tag, 4);
    EXPECT_EQ(setSlots(10).error, DWORD(ZEL_USB_STATUS_NO_MEMORY));
    EXPECT_EQ(pool.BlocksInUse(tag), before);
    EXPECT_TRUE(setSlots(1).ok);
    // The handle's close frees them.
    Close(handle);
    EXPECT_EQ(pool.BlocksInUse(tag), before);
}

TEST_F(DeviceHandleTest, AMessageReadPendsUntilItIsCancelledOrItsHandleCloses)
{
    PlugDefault();
    HANDLE handle = Open(true);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    ULONG slots = 4;
    InApp([&] {
        OVERLAPPED overlapped{};
        overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        DWORD bytes = 0;
        ASSERT_TRUE(DeviceIoControl(handle, IOCTL_ZEL_USB_SET_MESSAGE_SLOTS, &slots, sizeof(slots), nullptr, 0, &bytes,
                                    &overlapped) ||
                    (GetLastError() == ERROR_IO_PENDING && GetOverlappedResult(handle, &overlapped, &bytes, TRUE)));
        CloseHandle(overlapped.hEvent);
    });

    struct Read {
        OVERLAPPED overlapped{};
        UCHAR message[64];
    };
    // In the calling thread of the process.
    auto read = [&](Read& r) {
        r.overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        DWORD bytes = 0;
        EXPECT_FALSE(DeviceIoControl(handle, IOCTL_ZEL_USB_READ_MESSAGE, nullptr, 0, r.message, sizeof(r.message),
                                     &bytes, &r.overlapped));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_IO_PENDING));
    };
    auto startRead = [&](Read& r) { InApp([&] { read(r); }); };
    // The read's outcome once it has completed: the Win32 error of its status.
    auto finish = [&](Read& read) {
        DWORD error = 0;
        InApp([&] {
            DWORD bytes = 99;
            EXPECT_EQ(WaitForSingleObject(read.overlapped.hEvent, 0), WAIT_OBJECT_0);
            EXPECT_FALSE(GetOverlappedResult(handle, &read.overlapped, &bytes, FALSE));
            error = GetLastError();
            EXPECT_EQ(bytes, 0u);
            CloseHandle(read.overlapped.hEvent);
        });
        return error;
    };

    // Nothing produces messages: the read is still waiting seconds later, until its thread cancels
    // its requests.
    Read first;
    InApp([&] {
        read(first);
        EXPECT_EQ(WaitForSingleObject(first.overlapped.hEvent, 3000), DWORD(WAIT_TIMEOUT));
        EXPECT_EQ(static_cast<NTSTATUS>(first.overlapped.Internal), STATUS_PENDING);
        EXPECT_TRUE(CancelIo(handle));
    });
    EXPECT_EQ(static_cast<NTSTATUS>(first.overlapped.Internal), STATUS_CANCELLED);
    EXPECT_EQ(finish(first), DWORD(ERROR_OPERATION_ABORTED));

    // The handle's own cancel code completes every pending read.
    Read second, third;
    startRead(second);
    startRead(third);
    InApp([&] {
        OVERLAPPED overlapped{};
        overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        DWORD bytes = 0;
        EXPECT_TRUE(DeviceIoControl(handle, IOCTL_ZEL_USB_CANCEL_MESSAGE_READS, nullptr, 0, nullptr, 0, &bytes,
                                    &overlapped));
        CloseHandle(overlapped.hEvent);
    });
    EXPECT_EQ(finish(second), DWORD(ERROR_OPERATION_ABORTED));
    EXPECT_EQ(finish(third), DWORD(ERROR_OPERATION_ABORTED));

    // So does closing the handle.
    Read last;
    startRead(last);
    Close(handle);
    EXPECT_EQ(static_cast<NTSTATUS>(last.overlapped.Internal), STATUS_CANCELLED);
    EXPECT_EQ(finish(last), DWORD(ERROR_OPERATION_ABORTED));
    EXPECT_EQ(HandleCount(), 0u);
}

TEST_F(DeviceHandleTest, AHandleStillOpenWhenTheDeviceLeavesHasItsReadCancelledAndLeavesNothingBehind)
{
    PlugDefault();
    HANDLE handle = Open(true);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    OVERLAPPED overlapped{};
    UCHAR message[64];
    InApp([&] {
        overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        DWORD bytes = 0;
        EXPECT_FALSE(DeviceIoControl(handle, IOCTL_ZEL_USB_READ_MESSAGE, nullptr, 0, message, sizeof(message), &bytes,
                                     &overlapped));
    });
    controller->Unplug(*port);
    port = nullptr;
    machine.RunUntilIdle();
    // Plug and Play removes the device only once its last file is closed: the driver stays.
    EXPECT_NE(quel_usb::gUsbAudioDriver, nullptr);
    InApp([&] {
        EXPECT_TRUE(CloseHandle(handle));
        CloseHandle(overlapped.hEvent);
    });
    machine.RunUntilIdle();
    EXPECT_EQ(static_cast<NTSTATUS>(overlapped.Internal), STATUS_CANCELLED);
    // The driver is gone after the close (its unload found no block left).
    EXPECT_EQ(quel_usb::gUsbAudioDriver, nullptr);
}

TEST_F(DeviceHandleTest, ARequestTheDeviceNeverAnswersTimesOutEvenWithARequestTimeoutOfZero)
{
    // 0 would mean "wait for ever"; the driver waits its default time-out instead, so a device
    // that does not answer holds the driver's mutex no longer than that.
    Registry().SetDword(kServiceKey, u"RequestTimeout[ms]", 0);
    PlugDefault();
    AnswerWith({1, 2, 3, 4});
    HANDLE handle = Open();
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    const ULONG timeoutMs = quel_usb::gUsbAudioDriver->RequestTimeoutInUse();
    EXPECT_EQ(timeoutMs, 1000u);
    // Only the vendor request is held; the streams go on.
    port->Hub().HoldRequests([](const IO_STACK_LOCATION& stack) {
        if (stack.MajorFunction != IRP_MJ_INTERNAL_DEVICE_CONTROL ||
            stack.Parameters.DeviceIoControl.IoControlCode != IOCTL_INTERNAL_USB_SUBMIT_URB)
            return false;
        return static_cast<PURB>(stack.Parameters.Others.Argument1)->UrbHeader.Function == URB_FUNCTION_VENDOR_DEVICE;
    });
    const ZEL_USB_CONTROL_REQUEST header = Header(1, ZEL_USB_REQUEST_TYPE_VENDOR, ZEL_USB_RECIPIENT_DEVICE, 4);
    UCHAR answer[4] = {};
    const platform::Time before = machine.Now();
    Result r = Call(handle, IOCTL_ZEL_USB_CONTROL_REQUEST, &header, kHeader, answer, sizeof(answer));
    EXPECT_EQ(r.error, DWORD(ERROR_SEM_TIMEOUT));
    EXPECT_EQ(machine.Now() - before, platform::Milliseconds(timeoutMs));
    EXPECT_EQ(port->Hub().HeldCount(), 0u);
    // The mutex is free again: the next request is served.
    port->Hub().HoldRequests(nullptr);
    r = Call(handle, IOCTL_ZEL_USB_CONTROL_REQUEST, &header, kHeader, answer, sizeof(answer));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.bytes, 4u);
    Close(handle);
}

TEST_F(DeviceHandleTest, CyclingThePortMakesTheDeviceComeBackWithANewInterface)
{
    PlugDefault();
    HANDLE handle = Open();
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(Call(handle, IOCTL_ZEL_USB_CYCLE_PORT, nullptr, 0, nullptr, 0).ok);
    machine.RunUntilIdle();
    machine.RunFor(platform::usb::kMicroframe * 8 * 100);  // the new stack's start, 100 ms
    machine.RunUntilIdle();
    EXPECT_EQ(port->CycleCount(), 1);
    // The old handle's device object went with its stack; the device is opened again.
    InApp([&] { CloseHandle(handle); });
    handle = Open();
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    ZEL_USB_DRIVER_INFO info{};
    EXPECT_TRUE(Call(handle, IOCTL_ZEL_USB_GET_DRIVER_INFO, nullptr, 0, &info, sizeof(info)).ok);
    Close(handle);
}

TEST_F(DeviceHandleTest, AFirmwareModeDeviceAnswersItsHandleWithoutAControlDevice)
{
    auto bytes = FirmwareConfiguration();
    Plug(devsim::DefaultDevice::Description(), &bytes);
    ASSERT_TRUE(Device()->IsFirmwareDownloadMode());
    EXPECT_FALSE(Control().IsEnabled());
    InApp([&] { EXPECT_EQ(controltest::OpenControl(), INVALID_HANDLE_VALUE); });

    HANDLE handle = Open(true);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    InApp([&] {
        OVERLAPPED overlapped{};
        overlapped.hEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        // As the firmware library sends its requests: overlapped, waited for.
        auto send = [&](ULONG code, const void* in, ULONG inLength, void* out, ULONG outLength, DWORD* bytes) {
            if (DeviceIoControl(handle, code, const_cast<void*>(in), inLength, out, outLength, bytes, &overlapped))
                return true;
            return GetLastError() == ERROR_IO_PENDING && GetOverlappedResult(handle, &overlapped, bytes, TRUE) != 0;
        };
        ZEL_USB_DEVICE_PROPERTIES properties{};
        DWORD count = 0;
        ASSERT_TRUE(send(IOCTL_ZEL_USB_GET_THIS_DEVICE_PROPERTIES, nullptr, 0, &properties, sizeof(properties), &count));
        EXPECT_EQ(count, 512u);
        EXPECT_EQ(properties.DeviceId, Device()->DeviceId());
        EXPECT_EQ(properties.VendorId, 0x1234u);
        EXPECT_EQ(properties.ProductId, 0x5678u);
        // The identity, nickname and rank the start read before it found the mode.
        EXPECT_STREQ(properties.Nickname, Device()->Nickname());
        EXPECT_NE(properties.Nickname[0], 0);
        EXPECT_EQ(properties.Rank, Device()->Rank());
        EXPECT_STREQ(properties.SerialNumber, "5&2c8d7f1&0&1");

        const ZEL_USB_DESCRIPTOR_REQUEST deviceDescriptor{ZEL_USB_RECIPIENT_DEVICE, 1, 0, 0};
        UCHAR descriptor[18] = {};
        ASSERT_TRUE(send(IOCTL_ZEL_USB_GET_DESCRIPTOR, &deviceDescriptor, sizeof(deviceDescriptor), descriptor,
                         sizeof(descriptor), &count));
        EXPECT_EQ(count, 18u);
        EXPECT_EQ(std::vector<uint8_t>(descriptor, descriptor + 18), device->DeviceDescriptorBytes());
        const ZEL_USB_DESCRIPTOR_REQUEST configuration{ZEL_USB_RECIPIENT_DEVICE, 2, 0, 0};
        UCHAR set[255] = {};
        ASSERT_TRUE(send(IOCTL_ZEL_USB_GET_DESCRIPTOR, &configuration, sizeof(configuration), set, sizeof(set), &count));
        EXPECT_EQ(std::vector<uint8_t>(set, set + count), bytes);
        CloseHandle(overlapped.hEvent);
    });
    Close(handle);
}

}  // namespace
