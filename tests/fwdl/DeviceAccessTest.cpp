// The device object on the real driver's device handle with the default simulated device: open by
// interface member index, descriptor and control requests with their lengths, port cycling, and
// the close and re-open around the device leaving the bus and coming back, which device-change
// tracking reports (all on the virtual clock).
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CPnPNotificator.h"
#include "DeviceFixture.h"
#include "ZeluDevice.h"
#include "ZeluDeviceSet.h"
#include "dbt.h"
#include "devsim/UsbConstants.h"
#include "platform/gui/WindowStation.h"
#include "platform/win32/System.h"
#include "zelusb/ControlCodes.h"
#include "zelusb/Records.h"
#include "zelusb/Status.h"

using namespace fwdltest;
using platform::Milliseconds;
using platform::Seconds;
using quel_fwdl::ZeluDevice;
using quel_fwdl::ZeluDeviceSet;

namespace {

constexpr uint32_t kReopenTimeoutMs = 60000;

class DeviceAccessTest : public DeviceFixture {
protected:
    void SetUp() override
    {
        DeviceFixture::SetUp();
        host->Run([&] {
            set = std::make_unique<ZeluDeviceSet>();
            zelu = std::make_unique<ZeluDevice>();
            ASSERT_EQ(set->Enumerate(ZEL_USB_INTERFACE_STRING), 0u);
        });
    }
    void TearDown() override
    {
        host->Run([&] {
            zelu.reset();
            set.reset();
        });
        DeviceFixture::TearDown();
    }

    uint32_t OpenFirst()
    {
        uint32_t result = 0;
        host->Run([&] { result = zelu->Open(0, set->List(), &kInterfaceClass); });
        return result;
    }

    // A CloseAndReopen on a thread of the program while the test moves the device and the clock.
    struct Reopen {
        uint32_t result = 1;  // until it returns
        platform::Time took = 0;
        platform::MachineThread* worker = nullptr;
    };
    void StartReopen(Reopen* reopen, bool wait, uint32_t timeoutMs)
    {
        const platform::Time start = machine.Now();
        reopen->worker = machine.GetScheduler().CreateThread("program worker", &host->Process(), false, [=, this] {
            reopen->result = zelu->CloseAndReopen(wait, timeoutMs);
            reopen->took = machine.Now() - start;
        });
    }

    // A control request as the library builds it: the header and the data to the device.
    static std::vector<uint8_t> Request(uint8_t direction, uint32_t type, uint32_t recipient, uint8_t request,
                                        uint16_t value, uint16_t index, uint16_t length, size_t dataBytes = 0)
    {
        const ZEL_USB_CONTROL_REQUEST header{direction, type, recipient, request, value, index, length};
        std::vector<uint8_t> bytes(sizeof(header) + dataBytes);
        std::memcpy(bytes.data(), &header, sizeof(header));
        return bytes;
    }

    uint8_t DfuInterface() { return *device->Layout().dfu; }

    std::unique_ptr<ZeluDeviceSet> set;
    std::unique_ptr<ZeluDevice> zelu;
};

TEST_F(DeviceAccessTest, OpenByMemberIndexFindsTheDevicesPathAndRefusesWhatItCannotOpen)
{
    ASSERT_EQ(OpenFirst(), 0u);
    host->Run([&] {
        EXPECT_TRUE(zelu->IsOpen());
        EXPECT_EQ(zelu->DevicePath().rfind("\\\\?\\usb#vid_1234&pid_5678#", 0), 0u) << zelu->DevicePath();
        EXPECT_EQ(zelu->Open(0, set->List(), &kInterfaceClass), ZEL_USB_STATUS_INVALID_STATE);

        ZeluDevice other;
        EXPECT_EQ(other.Open(0, set->List(), nullptr), ZEL_USB_STATUS_INVALID_PARAMETER);
        EXPECT_EQ(other.Open(1, set->List(), &kInterfaceClass), ZEL_USB_STATUS_NO_MORE_ITEMS);
        EXPECT_FALSE(other.IsOpen());
        EXPECT_EQ(zelu->Close(), 0u);
        EXPECT_FALSE(zelu->IsOpen());
        EXPECT_EQ(zelu->DevicePath(), "");
    });
    // A device gone since the enumeration: its path no longer opens.
    Unplug();
    host->Run([&] {
        EXPECT_EQ(zelu->Open(0, set->List(), &kInterfaceClass), ZEL_USB_STATUS_NOT_FOUND);
        EXPECT_FALSE(zelu->IsOpen());
        EXPECT_EQ(zelu->DevicePath(), "");
    });
}

TEST_F(DeviceAccessTest, DescriptorAndControlRequestsReachTheDeviceAndComeBackWithTheirLengths)
{
    ASSERT_EQ(OpenFirst(), 0u);
    host->Run([&] {
        uint8_t descriptor[ZeluDevice::kDeviceDescriptorLength + 2];
        std::memset(descriptor, 0xAA, sizeof(descriptor));
        ASSERT_EQ(zelu->GetDeviceDescriptor(descriptor), 0u);
        const std::vector<uint8_t> expected = device->DeviceDescriptorBytes();
        EXPECT_EQ(std::vector<uint8_t>(descriptor, descriptor + 18), expected);
        EXPECT_EQ(descriptor[18], 0xAA);  // nothing past the 18 bytes

        std::vector<uint8_t> configuration(255);
        uint32_t bytes = 0;
        ASSERT_EQ(zelu->GetConfigurationDescriptor(configuration.data(), 255, &bytes, 0), 0u);
        const std::vector<uint8_t> full = device->ConfigurationBytes();
        ASSERT_EQ(bytes, std::min<uint32_t>(255, static_cast<uint32_t>(full.size())));
        EXPECT_TRUE(std::equal(configuration.begin(), configuration.begin() + bytes, full.begin()));

        uint8_t languages[4] = {};
        ASSERT_EQ(zelu->GetStringDescriptor(languages, sizeof(languages), &bytes, 0, 0), 0u);
        EXPECT_EQ(bytes, 4u);
        EXPECT_EQ(languages[1], devsim::usb::kDescString);

        // A class request to the firmware interface (its 6-byte status), then a vendor request
        // that the device answers shorter than asked.
        std::vector<uint8_t> status = Request(ZEL_USB_CONTROL_DIRECTION_FROM_DEVICE, ZEL_USB_REQUEST_TYPE_CLASS,
                                              ZEL_USB_RECIPIENT_INTERFACE, devsim::dfu::kGetStatus, 0, DfuInterface(), 6);
        uint8_t answer[64];
        std::memset(answer, 0xAA, sizeof(answer));
        ASSERT_EQ(zelu->SendControlRequest(status.data(), static_cast<uint32_t>(status.size()), answer, 6, &bytes), 0u);
        EXPECT_EQ(bytes, 6u);
        EXPECT_EQ(answer[4], devsim::dfu::kStateAppIdle);
        std::vector<uint8_t> serial = Request(ZEL_USB_CONTROL_DIRECTION_FROM_DEVICE, ZEL_USB_REQUEST_TYPE_VENDOR,
                                              ZEL_USB_RECIPIENT_INTERFACE, devsim::dfu::kVendorGetSerialNumber, 0,
                                              DfuInterface(), sizeof(answer));
        ASSERT_EQ(zelu->SendControlRequest(serial.data(), static_cast<uint32_t>(serial.size()), answer, sizeof(answer),
                                           &bytes),
                  0u);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(answer), bytes), "ZM0001234");
        EXPECT_EQ(answer[bytes], 0);  // the rest of the output was zeroed before the request

        // A refused request returns nothing and leaves the output zeroed.
        std::vector<uint8_t> shortRequest = serial;
        shortRequest.resize(8);
        std::memset(answer, 0xAA, sizeof(answer));
        EXPECT_EQ(zelu->SendControlRequest(shortRequest.data(), 8, answer, sizeof(answer), &bytes),
                  ZEL_USB_STATUS_BUFFER_TOO_SMALL);
        EXPECT_EQ(bytes, 0u);
        EXPECT_EQ(answer[0], 0);
        EXPECT_EQ(answer[63], 0);
    });
    // The requests went to the device as asked.
    bool sawSerial = false;
    for (const devsim::ControlRecord& r : device->Requests())
        sawSerial |= r.setup.bRequest == devsim::dfu::kVendorGetSerialNumber && r.setup.bmRequestType == 0xC1;
    EXPECT_TRUE(sawSerial);
}

TEST_F(DeviceAccessTest, AClosedDeviceAnswersNotOpenWithTheOutputZeroed)
{
    host->Run([&] {
        uint8_t output[8];
        std::memset(output, 0xAA, sizeof(output));
        uint32_t bytes = 77;
        EXPECT_EQ(zelu->SendIoctl(IOCTL_ZEL_USB_GET_DESCRIPTOR, nullptr, 0, output, sizeof(output), &bytes),
                  ZEL_USB_STATUS_NOT_OPEN);
        EXPECT_EQ(bytes, 0u);
        EXPECT_EQ(std::vector<uint8_t>(output, output + 8), std::vector<uint8_t>(8, 0));
        EXPECT_EQ(zelu->CyclePort(), ZEL_USB_STATUS_NOT_OPEN);
        EXPECT_EQ(zelu->CloseAndReopen(false, 1000), ZEL_USB_STATUS_NOT_OPEN);
        EXPECT_EQ(zelu->StartPnPTracking(), ZEL_USB_STATUS_NOT_OPEN);
    });
}

TEST_F(DeviceAccessTest, UnplugAndReplugReachTheTrackedDeviceAndItReopensWithinItsTimeout)
{
    ASSERT_EQ(OpenFirst(), 0u);
    host->Run([&] {
        ASSERT_EQ(zelu->StartPnPTracking(), 0u);
        EXPECT_EQ(zelu->StartPnPTracking(), ZEL_USB_STATUS_ALREADY_SET);
        EXPECT_TRUE(zelu->IsTracking());
    });
    Reopen reopen;
    StartReopen(&reopen, true, kReopenTimeoutMs);
    machine.RunFor(Seconds(2));
    EXPECT_EQ(reopen.result, 1u);  // waiting for the removal
    Unplug();
    machine.RunFor(Seconds(3));
    EXPECT_EQ(reopen.result, 1u);  // and now for the arrival
    Replug();
    Join(reopen.worker);
    EXPECT_EQ(reopen.result, 0u);
    EXPECT_LT(reopen.took, Seconds(6));
    host->Run([&] {
        EXPECT_TRUE(zelu->IsOpen());
        EXPECT_TRUE(zelu->IsTracking());  // the re-open keeps tracking, path and class
        uint8_t descriptor[ZeluDevice::kDeviceDescriptorLength];
        EXPECT_EQ(zelu->GetDeviceDescriptor(descriptor), 0u);
        zelu->Close();
        EXPECT_FALSE(zelu->IsTracking());
        EXPECT_EQ(platform::win32::DeviceNotificationCount(machine), 0u);
    });
}

TEST_F(DeviceAccessTest, ADeviceThatNeverReturnsEndsTheReopenAtItsTimeoutAlsoAcrossATickCountWrap)
{
    for (uint32_t boot : {0u, 0xFFFFFFFFu - 20000}) {
        SCOPED_TRACE(boot);
        platform::win32::SetTickCountAtBoot(machine, boot - static_cast<uint32_t>(machine.Now() / platform::kTicksPerMillisecond));
        if (!port)
            Replug();
        host->Run([&] { ASSERT_EQ(set->Enumerate(ZEL_USB_INTERFACE_STRING), 0u); });
        ASSERT_EQ(OpenFirst(), 0u);
        host->Run([&] { ASSERT_EQ(zelu->StartPnPTracking(), 0u); });
        Reopen reopen;
        StartReopen(&reopen, true, kReopenTimeoutMs);
        machine.RunFor(Seconds(1));
        Unplug();
        Join(reopen.worker);
        EXPECT_EQ(reopen.result, ZEL_USB_STATUS_TIMEOUT);
        EXPECT_EQ(reopen.took, Milliseconds(kReopenTimeoutMs));
        host->Run([&] {
            EXPECT_FALSE(zelu->IsOpen());  // closed for good, tracking off
            EXPECT_FALSE(zelu->IsTracking());
            EXPECT_EQ(zelu->DevicePath(), "");
        });
    }
}

TEST_F(DeviceAccessTest, AReopenWithoutWaitingRetriesEveryHundredMillisecondsUntilItsTimeout)
{
    ASSERT_EQ(OpenFirst(), 0u);
    Unplug();
    host->Run([&] {
        const DWORD start = GetTickCount();
        EXPECT_EQ(zelu->CloseAndReopen(false, 1050), ZEL_USB_STATUS_TIMEOUT);
        EXPECT_EQ(GetTickCount() - start, 1100u);  // the try at 1100 ms is the first past the time-out
    });
    Replug();
    host->Run([&] { ASSERT_EQ(set->Enumerate(ZEL_USB_INTERFACE_STRING), 0u); });
    ASSERT_EQ(OpenFirst(), 0u);
    // The device comes back after 450 ms: the try at 500 ms opens it.
    Unplug();
    Reopen reopen;
    StartReopen(&reopen, false, 1050);
    machine.RunFor(Milliseconds(450));
    Replug();
    Join(reopen.worker);
    EXPECT_EQ(reopen.result, 0u);
    EXPECT_EQ(reopen.took, Milliseconds(500));
    // Waiting without tracking closes the device.
    host->Run([&] {
        EXPECT_EQ(zelu->CloseAndReopen(true, 1000), ZEL_USB_STATUS_NOT_TRACKING);
        EXPECT_FALSE(zelu->IsOpen());
    });
}

TEST_F(DeviceAccessTest, OnlyTheOpenDevicesOwnPathSetsTheTrackingEvents)
{
    ASSERT_EQ(OpenFirst(), 0u);
    host->Run([&] {
        ASSERT_EQ(zelu->StartPnPTracking(), 0u);
        HWND window = FindWindowA(quel_fwdl::CPnPNotificator::kWindowClass, quel_fwdl::CPnPNotificator::kWindowTitle);
        ASSERT_NE(window, nullptr);
        // Another device of the class leaves: nothing to wait for.
        const std::string other = "\\\\?\\USB#VID_1234&PID_5678#OTHER#{49f4a1ff-55dd-4d45-9743-7b623eff0361}";
        std::vector<uint8_t> broadcast(offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name) + other.size() + 1);
        auto* record = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_A*>(broadcast.data());
        record->dbcc_size = static_cast<DWORD>(broadcast.size());
        record->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        std::memcpy(record->dbcc_name, other.c_str(), other.size() + 1);
        SendMessageA(window, WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, reinterpret_cast<LPARAM>(record));
        const DWORD start = GetTickCount();
        EXPECT_EQ(zelu->CloseAndReopen(true, 2000), ZEL_USB_STATUS_TIMEOUT);
        EXPECT_EQ(GetTickCount() - start, 2000u);
        // Closed by the time-out, so tracking is off and stopping it again is harmless.
        zelu->StopPnPTracking();
    });
}

TEST_F(DeviceAccessTest, TrackingThatCannotStartItsWindowInTimeFails)
{
    ASSERT_EQ(OpenFirst(), 0u);
    platform::gui::WindowStation::Current().DelayNextWindowCreation(Seconds(15));
    host->Run([&] {
        ASSERT_TRUE(quel_fwdl::gLogger.EnableFileLogging((kLogFolder + "t.log").c_str(), 5000000, false));
        EXPECT_EQ(zelu->StartPnPTracking(), ZEL_USB_STATUS_FAILURE);
        EXPECT_FALSE(zelu->IsTracking());
        zelu->StopPnPTracking();  // ends the late thread; tracking was off, so no error
        zelu->StopPnPTracking();
    });
    const std::string log = ReadFile(kLogFolder + "t.log");
    EXPECT_NE(log.find("ERROR: StartPnPTracking: Initialize failed.\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("StopPnPTracking"), std::string::npos) << log;
}

}  // namespace
