// A machine with a USB host controller, a simulated audio device plugged into a port and the USB
// audio driver bound to it: Plug and Play loads the driver, adds and starts its function device.
// Tests then run the device's requests as the driver would, under its mutex.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "MachineTest.h"
#include "NtStatus.h"
#include "core/UsbAudioDriver.h"
#include "devsim/AudioDevice.h"
#include "devsim/DefaultDevice.h"
#include "devsim/DescriptorBuilder.h"
#include "devsim/DescriptorEditor.h"
#include "devsim/UsbConstants.h"
#include "framework/Guards.h"
#include "platform/kernel/Kernel.h"
#include "platform/kernel/PnpManager.h"
#include "platform/usb/HostController.h"
#include "usb/UsbAudioDevice.h"
#include "zelusb/Status.h"

namespace usbtest {

// What the bus reports for a STALL.
inline constexpr NTSTATUS kStalled = STATUS_UNSUCCESSFUL;

inline constexpr const char* kService = "quel_usb";
inline constexpr const char16_t* kHardwareId = u"USB\\VID_1234&PID_5678";
inline constexpr const char* kExitFailed = "ConfigureForSampleRate exit failed.";

using testsupport::Status;

// Cross-checks the driver's model against the device's own bytes.
inline std::vector<uint8_t> ConfigurationOf(const devsim::DeviceDescription& description)
{
    return devsim::DescriptorBuilder::Build(description).configuration;
}

class UsbAudioDeviceTest : public testsupport::MachineTest {
protected:
    explicit UsbAudioDeviceTest(unsigned processors = 0) : MachineTest(processors) {}

    void SetUp() override
    {
        Kernel().Pnp().BindDriver(kHardwareId, kService);
        controller = std::make_unique<platform::usb::HostController>(machine);
    }

    void TearDown() override
    {
        machine.RunUntilIdle();
        if (port)
            controller->Unplug(*port);  // also when the device has left already
        port = nullptr;
        machine.RunUntilIdle();
        // The last device went, so the driver was unloaded: its unload check found nothing left.
        EXPECT_EQ(Kernel().FindDriver(kService), nullptr);
        EXPECT_EQ(quel_usb::gUsbAudioDriver, nullptr);
        controller.reset();
        MachineTest::TearDown();
    }

    // Plugs a device of this description (or with these configuration bytes served instead).
    void Plug(const devsim::DeviceDescription& description, const std::vector<uint8_t>* configuration = nullptr)
    {
        device = std::make_unique<devsim::AudioDevice>(description);
        if (configuration)
            device->ReplaceConfiguration(*configuration);
        if (beforePlug)
            beforePlug(*device);
        port = &controller->Plug(*device);
        ASSERT_NE(Device(), nullptr) << "no function device on the port";
        if (idleAfterPlug)
            StopAllDevices();
        // What the start asked of the device is not the test's.
        device->ClearRequests();
    }
    // A full stop of all devices, as the stop-all code makes it, and Plug and Play has removed
    // what it reported gone: the device stays listed with its configuration selected, idle.
    void StopAllDevices()
    {
        AsDriver([&] { quel_usb::gUsbAudioDriver->StopAllDevices(quel_usb::UsbAudioDriver::kFullStart); });
        machine.RunUntilIdle();
    }
    // Unconfigures the started device (a configuration copy that cannot be allocated).
    void Unconfigure()
    {
        AsDriver([&] {
            Kernel().GetPool().FailAllocations(1, PoolTag("ZELd"));
            Device()->SetConfiguration(quel_usb::UsbAudioDevice::kConfigurationIndex);
        });
        device->ClearRequests();
    }
    void PlugDefault() { Plug(devsim::DefaultDevice::Description()); }

    // The driver's device on top of the port's stack.
    quel_usb::UsbAudioDevice* Device()
    {
        if (!port || !port->Pdo())
            return nullptr;
        PDEVICE_OBJECT top = platform::PnpManager::TopOfStack(port->Pdo());
        if (top == port->Pdo())
            return nullptr;
        return static_cast<quel_usb::UsbAudioDevice*>(static_cast<quel_usb::DeviceBase*>(top->DeviceExtension));
    }

    // Runs `body` as the driver's code under its global mutex.
    template <class F>
    void AsDriver(F body)
    {
        platform::ModuleScope scope(Kernel().FindDriver(kService)->PlatformModule);
        quel_usb::MutexGuard guard(quel_usb::gUsbAudioDriver->Mutex());
        body();
    }

    // The configuration selected and the model built, as the start sequence does.
    NTSTATUS Configure()
    {
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        AsDriver([&] {
            status = Device()->SetConfiguration(quel_usb::UsbAudioDevice::kConfigurationIndex);
            if (NT_SUCCESS(status))
                status = Device()->Function().BuildAudioFunction();
        });
        return status;
    }

    // The texts of the event-log entries written since the last call.
    std::vector<std::string> TakeLog()
    {
        std::vector<std::string> texts;
        for (const auto& entry : Kernel().GetEventLog().Entries())
            for (const auto& text : entry.strings)
                texts.push_back(testsupport::Narrow(text));
        Kernel().GetEventLog().Clear();
        return texts;
    }

    // The device's start starts all devices; with this set the plug stops them again, so the
    // test drives the steps it is about by hand.
    bool idleAfterPlug = true;
    // Runs on the device before it is plugged in (faults its start is to meet).
    std::function<void(devsim::AudioDevice&)> beforePlug;
    std::unique_ptr<devsim::AudioDevice> device;
    std::unique_ptr<platform::usb::HostController> controller;
    platform::usb::UsbPort* port = nullptr;
};

}  // namespace usbtest
