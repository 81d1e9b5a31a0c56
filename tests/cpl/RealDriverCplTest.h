// The control panel on the real driver with the default simulated device, which Plug and Play
// starts streaming, and a client process that talks to the driver beside the panel.
#pragma once

#include <functional>

#include "CplProgram.h"
#include "ZeluUsbDriver.h"
#include "usb/UsbAudioDeviceTest.h"

namespace cpltest {

class RealDriverCplTest : public usbtest::UsbAudioDeviceTest {
protected:
    void SetUp() override
    {
        UsbAudioDeviceTest::SetUp();
        // Plug and Play starts the driver, which starts all devices and enables the control device.
        idleAfterPlug = false;
    }
    void TearDown() override
    {
        if (program && !platform::win32::HasEnded(*program)) {
            EXPECT_EQ(cpl.Quit(*program), 0u);
        }
        if (client)  // the driver access lives and ends in its process
            machine.RunInProcess(*client, "client", [&] { clientDriver.reset(); });
        UsbAudioDeviceTest::TearDown();
    }

    // Plugs the default device and starts the panel, without options or with `arguments`.
    void PlugAndStart(const std::string& arguments = "")
    {
        PlugDefault();
        machine.RunUntilIdle();
        program = &cpl.Start(arguments);
    }
    // Runs `body` in the client process with its own driver access, opened at the first call.
    void InClient(const std::function<void(CZeluUsbDriver&)>& body)
    {
        if (!client)
            client = &machine.CreateProcess("Client.exe");
        machine.RunInProcess(*client, "client", [&] {
            if (!clientDriver)
                clientDriver = std::make_unique<CZeluUsbDriver>();
            if (!clientDriver->IsOpen()) {
                ASSERT_EQ(clientDriver->OpenControlDevice(ZEL_USB_INTERFACE_STRING), 0u);
            }
            body(*clientDriver);
        });
    }

    CplProgram cpl{machine};
    platform::Process* program = nullptr;
    platform::Process* client = nullptr;
    std::unique_ptr<CZeluUsbDriver> clientDriver;
};

}  // namespace cpltest
