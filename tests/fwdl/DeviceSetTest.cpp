// Enumeration of a device-interface class through the device-setup functions, on the real driver
// with the default simulated device.
#include <string>

#include "DeviceFixture.h"
#include "ZeluDeviceSet.h"
#include "platform/win32/System.h"
#include "setupapi.h"
#include "zelusb/Status.h"

using namespace fwdltest;
using quel_fwdl::gSetupApi;
using quel_fwdl::ZeluDeviceSet;

namespace {

class DeviceSetTest : public DeviceFixture {};

// The path of the interface with member index 0 of the set's class, as the system gives it.
std::string FirstPath(const ZeluDeviceSet& set)
{
    SP_DEVICE_INTERFACE_DATA deviceInterface{};
    deviceInterface.cbSize = sizeof(deviceInterface);
    if (!gSetupApi.EnumDeviceInterfaces(set.List(), nullptr, &set.InterfaceClass(), 0, &deviceInterface))
        return "<none>";
    DWORD required = 0;
    EXPECT_FALSE(gSetupApi.GetDeviceInterfaceDetail(set.List(), &deviceInterface, nullptr, 0, &required, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    std::string buffer(required, '\0');
    auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buffer.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    EXPECT_TRUE(gSetupApi.GetDeviceInterfaceDetail(set.List(), &deviceInterface, detail, required, nullptr, nullptr));
    return detail->DevicePath;
}

TEST_F(DeviceSetTest, TheDefaultDevicesInterfaceClassListsItWithItsPath)
{
    host->Run([&] {
        ZeluDeviceSet set;
        ASSERT_EQ(set.Enumerate(ZEL_USB_INTERFACE_STRING), 0u);
        EXPECT_EQ(set.DeviceCount(), 1u);
        EXPECT_TRUE(set.InterfaceClass() == kInterfaceClass);
        const std::string path = FirstPath(set);
        EXPECT_EQ(path.rfind("\\\\?\\usb#vid_1234&pid_5678#", 0), 0u) << path;
        EXPECT_EQ(path.substr(path.size() - 38), "{49f4a1ff-55dd-4d45-9743-7b623eff0361}") << path;
        EXPECT_EQ(platform::win32::DeviceInfoSetCount(machine), 1u);

        // A new enumeration replaces the list; Clear empties the set.
        ASSERT_EQ(set.Enumerate(kInterfaceClass), 0u);
        EXPECT_EQ(platform::win32::DeviceInfoSetCount(machine), 1u);
        EXPECT_EQ(set.Clear(), 0u);
        EXPECT_EQ(set.DeviceCount(), 0u);
        EXPECT_EQ(set.List(), INVALID_HANDLE_VALUE);
        EXPECT_EQ(platform::win32::DeviceInfoSetCount(machine), 0u);
    });
}

TEST_F(DeviceSetTest, ClassTextsThatAreNotABracedClassIdAndAbsentDevicesAreToldApart)
{
    host->Run([&] {
        ZeluDeviceSet set;
        EXPECT_EQ(set.Enumerate(static_cast<const char*>(nullptr)), ZEL_USB_STATUS_INVALID_REQUEST);
        EXPECT_EQ(set.Enumerate("49F4A1FF-55DD-4d45-9743-7B623EFF0361"), ZEL_USB_STATUS_FAILURE);
        EXPECT_EQ(set.Enumerate("{49F4A1FF-55DD-4d45-9743-7B623EFF0361"), ZEL_USB_STATUS_FAILURE);
        EXPECT_EQ(set.DeviceCount(), 0u);
        // A class without a present device: success, no device.
        ASSERT_EQ(set.Enumerate("{00000000-1111-2222-3333-444444444444}"), 0u);
        EXPECT_EQ(set.DeviceCount(), 0u);
        EXPECT_NE(set.List(), INVALID_HANDLE_VALUE);
    });
    Unplug();
    host->Run([&] {
        ZeluDeviceSet set;
        ASSERT_EQ(set.Enumerate(ZEL_USB_INTERFACE_STRING), 0u);
        EXPECT_EQ(set.DeviceCount(), 0u);  // gone from the bus: not present
    });
    Replug();
    host->Run([&] {
        ZeluDeviceSet set;
        ASSERT_EQ(set.Enumerate(ZEL_USB_INTERFACE_STRING), 0u);
        EXPECT_EQ(set.DeviceCount(), 1u);
    });
}

TEST_F(DeviceSetTest, ASetupLibraryWithoutOneOfItsFiveEntryPointsIsNotUsed)
{
    platform::win32::HideLibraryExport(machine, "setupapi", "SetupDiGetDeviceInterfaceDetailA");
    host->Run([&] {
        ZeluDeviceSet set;
        EXPECT_EQ(set.Enumerate(ZEL_USB_INTERFACE_STRING), ZEL_USB_STATUS_FAILURE);
        EXPECT_EQ(gSetupApi.module, nullptr);
        EXPECT_EQ(gSetupApi.GetClassDevs, nullptr);
        // Released again: the process holds no load of it but the one made here.
        HMODULE again = LoadLibraryA("setupapi.dll");
        EXPECT_TRUE(FreeLibrary(again));
        EXPECT_FALSE(FreeLibrary(again));
    });
}

}  // namespace
