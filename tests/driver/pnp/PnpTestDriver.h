// A small function driver built on the driver's Plug and Play bases, loaded by the machine's Plug
// and Play manager for the port device of a test. Its devices log each virtual operation with the
// state they see; settings steer their answers.
#pragma once

#include <string>
#include <vector>

#include "MachineTest.h"
#include "core/UsbAudioDriver.h"
#include "platform/kernel/PnpManager.h"
#include "platform/kernel/PortDevice.h"
#include "pnp/ChildDevice.h"
#include "pnp/FunctionDevice.h"

namespace pnptest {

inline constexpr const char* kService = "quel_usb_pnptest";
inline constexpr const char16_t* kHardwareId = u"USB\\VID_1234&PID_5678";
inline constexpr const char16_t* kInstanceText = u"ABC123";

// {3C0E4B38-6F21-4C55-9A4E-5F3E0A1D2B77}: the test device's interface class.
inline constexpr GUID kTestInterfaceClass = {0x3c0e4b38, 0x6f21, 0x4c55, {0x9a, 0x4e, 0x5f, 0x3e, 0x0a, 0x1d, 0x2b, 0x77}};
// {8A1C2D3E-4F50-4617-8293-A4B5C6D7E8F9}: an interface the test child answers, version 1.
inline constexpr GUID kTestChildInterface = {0x8a1c2d3e, 0x4f50, 0x4617, {0x82, 0x93, 0xa4, 0xb5, 0xc6, 0xd7, 0xe8, 0xf9}};

struct Settings {
    NTSTATUS attachStatus = STATUS_SUCCESS;
    NTSTATUS startStatus = STATUS_SUCCESS;
    NTSTATUS queryStopStatus = STATUS_SUCCESS;
    NTSTATUS queryRemoveStatus = STATUS_SUCCESS;
    bool canPowerDown = true;
    bool createChildOnStart = false;
    bool childIsKsChild = false;  // the driver's KS child device instead of the test child
    std::string childEnumerator = "ZELUSB_ENUM";
    std::string childId = "ZELUSB_AVS";
    std::string childDescription = "USB WDM Audio Device";
};

// One virtual operation as the device saw it.
struct Event {
    std::string what;
    ULONG pnpState;
    bool started;
    KIRQL irql;
    ULONG value;             // the power state argument, or the device power state
    DEVICE_POWER_STATE portPower;  // the port's device power state at that moment
};

inline Settings gSettings;
inline std::vector<Event> gEvents;
inline platform::PortDevice* gPort = nullptr;

std::vector<std::string> EventNames();

class TestChildDevice : public quel_usb::ChildDevice {
public:
    explicit TestChildDevice(quel_usb::FunctionDevice* parent) : ChildDevice(parent) {}
    ~TestChildDevice() override;
    NTSTATUS OnQueryInterface(const GUID* type, USHORT size, USHORT version, PINTERFACE iface) override;
};

class TestFunctionDevice : public quel_usb::FunctionDevice {
public:
    TestFunctionDevice() { SetChildInstanceId(kInstanceText); }
    ~TestFunctionDevice() override;

    NTSTATUS OnAttached() override;
    NTSTATUS StartDevice() override;
    NTSTATUS QueryStopDevice() override;
    void CancelStopDevice() override { Log("CancelStopDevice"); }
    void StopDevice() override { Log("StopDevice"); }
    NTSTATUS QueryRemoveDevice() override;
    void CancelRemoveDevice() override { Log("CancelRemoveDevice"); }
    void RemoveDevice() override { Log("RemoveDevice", mDevicePowerState); }
    void SurpriseRemoval() override { Log("SurpriseRemoval"); }
    void OnPowerUp() override { Log("OnPowerUp", mDevicePowerState); }
    void OnPowerDown(DEVICE_POWER_STATE state) override { Log("OnPowerDown", state); }
    bool CanPowerDown(DEVICE_POWER_STATE state) override;

    void Log(const char* what, ULONG value = 0);
};

// The test device served by the top of the port's stack.
inline TestFunctionDevice* DeviceOf(platform::PortDevice& port)
{
    PDEVICE_OBJECT top = platform::PnpManager::TopOfStack(port.Pdo());
    return top == port.Pdo() ? nullptr : static_cast<TestFunctionDevice*>(top->DeviceExtension);
}

// A machine with the test driver bound to the port's hardware id and a port ready to plug.
class PnpScenarioTest : public testsupport::MachineTest {
protected:
    explicit PnpScenarioTest(unsigned processors = 0) : MachineTest(processors) {}

    void SetUp() override
    {
        gSettings = Settings{};
        gEvents.clear();
        gPort = &port;
        Pnp().BindDriver(kHardwareId, kService);
    }

    void TearDown() override
    {
        if (port.IsPlugged())
            Pnp().Unplug(port);
        // Removal unloads the driver: its unload check has looked for leaked blocks and objects.
        EXPECT_EQ(Kernel().FindDriver(kService), nullptr);
        EXPECT_EQ(quel_usb::gUsbAudioDriver, nullptr);
        gPort = nullptr;
        MachineTest::TearDown();
    }

    platform::PnpManager& Pnp() { return Kernel().Pnp(); }
    TestFunctionDevice* Device() { return DeviceOf(port); }
    PDRIVER_OBJECT Driver() { return Kernel().FindDriver(kService); }

    // Runs `body` as the driver's code.
    template <class F>
    void AsDriver(F body)
    {
        platform::ModuleScope scope(Driver()->PlatformModule);
        body();
    }
    template <class F>
    void AsDriverLocked(F body)
    {
        platform::ModuleScope scope(Driver()->PlatformModule);
        quel_usb::MutexGuard guard(quel_usb::gUsbAudioDriver->Mutex());
        body();
    }

    platform::PortDevice port;
};

}  // namespace pnptest
