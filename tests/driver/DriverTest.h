// A machine with the USB audio driver loaded, and helpers to run driver code as the driver.
#pragma once

#include "MachineTest.h"
#include "core/UsbAudioDriver.h"

namespace testsupport {

inline const std::u16string kServiceKey = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\quel_usb";
inline const std::u16string kSettingsKey = kServiceKey + u"\\ConfigDB\\Settings";
inline const std::u16string kDevicesKey = kServiceKey + u"\\ConfigDB\\Devices";

class DriverTest : public MachineTest {
protected:
    explicit DriverTest(unsigned processors = 0) : MachineTest(processors) {}

    void SetUp() override { LoadDriver(); }

    void LoadDriver()
    {
        ASSERT_EQ(Kernel().LoadDriver("quel_usb"), STATUS_SUCCESS);
        driverObject = Kernel().FindDriver("quel_usb");
        driver = quel_usb::gUsbAudioDriver;
        ASSERT_NE(driver, nullptr);
    }

    void UnloadDriver()
    {
        Kernel().UnloadDriver("quel_usb");
        driver = nullptr;
    }

    void TearDown() override
    {
        if (driver)
            UnloadDriver();
        MachineTest::TearDown();
    }

    // Runs `body` as driver code under the driver's mutex, as a device start would.
    template <class F>
    void AsDriver(F body)
    {
        platform::ModuleScope scope(driverObject->PlatformModule);
        quel_usb::MutexGuard guard(driver->Mutex());
        body();
    }

    PDRIVER_OBJECT driverObject = nullptr;
    quel_usb::UsbAudioDriver* driver = nullptr;
};

}  // namespace testsupport
