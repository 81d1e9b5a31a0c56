// The real driver started by Plug and Play on the default simulated device, and the upgrade
// program's process with the firmware library loaded.
#pragma once

#include <memory>
#include <string>

#include "FwdlHost.h"
#include "usb/UsbAudioDeviceTest.h"
#include "zelusb/Interface.h"

namespace fwdltest {

inline constexpr GUID kInterfaceClass = {0x49F4A1FF, 0x55DD, 0x4d45, {0x97, 0x43, 0x7B, 0x62, 0x3E, 0xFF, 0x03, 0x61}};

class DeviceFixture : public usbtest::UsbAudioDeviceTest {
protected:
    DeviceFixture() = default;

    void SetUp() override
    {
        UsbAudioDeviceTest::SetUp();
        idleAfterPlug = false;  // the driver's own start: its interfaces are enabled after start-all
        PlugDefault();
        host = std::make_unique<LibraryHost>(machine);
        host->Load();
    }
    void TearDown() override
    {
        host->Unload();
        UsbAudioDeviceTest::TearDown();
    }

    // The device leaves the bus, and comes back on the same port.
    void Unplug()
    {
        controller->Unplug(*port);
        port = nullptr;
        machine.RunUntilIdle();
    }
    void Replug()
    {
        port = &controller->Plug(*device);
        machine.RunUntilIdle();
    }

    std::unique_ptr<LibraryHost> host;
};

}  // namespace fwdltest
