// The firmware library loaded by the upgrade program's process as the program loads it (by its
// path, exports found by name), on the real driver with the simulated device; and firmware image
// files on drive C:.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "DeviceFixture.h"
#include "ZeluFwdl.h"
#include "ZldImage.h"
#include "devsim/DefaultDevice.h"
#include "devsim/UsbConstants.h"

namespace fwdltest {

inline const std::string kFirmwareFolder = "C:\\Firmware\\";
inline const char kInterfaceText[] = "{49F4A1FF-55DD-4d45-9743-7B623EFF0361}";

// The exports as the program finds them.
struct FwdlApi {
    decltype(&ZELUFWDL_GetApiVersion) GetApiVersion = nullptr;
    decltype(&ZELUFWDL_EnableLogging) EnableLogging = nullptr;
    decltype(&ZELUFWDL_GetZldFileInfo) GetZldFileInfo = nullptr;
    decltype(&ZELUFWDL_EnumerateDevices) EnumerateDevices = nullptr;
    decltype(&ZELUFWDL_GetDeviceInfo) GetDeviceInfo = nullptr;
    decltype(&ZELUFWDL_OpenDevice) OpenDevice = nullptr;
    decltype(&ZELUFWDL_StartDownload) StartDownload = nullptr;
    decltype(&ZELUFWDL_SetTimeout) SetTimeout = nullptr;
    decltype(&ZELUFWDL_GetDownloadStatus) GetDownloadStatus = nullptr;
    decltype(&ZELUFWDL_SetSerialNumber) SetSerialNumber = nullptr;
    decltype(&ZELUFWDL_GetSerialNumber) GetSerialNumber = nullptr;
    decltype(&ZELUFWDL_CloseDevice) CloseDevice = nullptr;
};

template <class F>
void Find(HMODULE module, const char* name, F* function)
{
    *function = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    ASSERT_NE(*function, nullptr) << name;
}

class ApiFixture : public DeviceFixture {
protected:
    void SetUp() override
    {
        DeviceFixture::SetUp();
        LoadLibrary();
    }
    void TearDown() override
    {
        FreeTheLibrary();
        DeviceFixture::TearDown();
    }

    void LoadLibrary()
    {
        host->Run([&] {
            module = LoadLibraryA(kLibraryPath.c_str());
            ASSERT_NE(module, nullptr);
            Find(module, "ZELUFWDL_GetApiVersion", &api.GetApiVersion);
            Find(module, "ZELUFWDL_EnableLogging", &api.EnableLogging);
            Find(module, "ZELUFWDL_GetZldFileInfo", &api.GetZldFileInfo);
            Find(module, "ZELUFWDL_EnumerateDevices", &api.EnumerateDevices);
            Find(module, "ZELUFWDL_GetDeviceInfo", &api.GetDeviceInfo);
            Find(module, "ZELUFWDL_OpenDevice", &api.OpenDevice);
            Find(module, "ZELUFWDL_StartDownload", &api.StartDownload);
            Find(module, "ZELUFWDL_SetTimeout", &api.SetTimeout);
            Find(module, "ZELUFWDL_GetDownloadStatus", &api.GetDownloadStatus);
            Find(module, "ZELUFWDL_SetSerialNumber", &api.SetSerialNumber);
            Find(module, "ZELUFWDL_GetSerialNumber", &api.GetSerialNumber);
            Find(module, "ZELUFWDL_CloseDevice", &api.CloseDevice);
        });
    }
    void FreeTheLibrary()
    {
        if (!module)
            return;
        host->Run([&] { EXPECT_TRUE(FreeLibrary(module)); });
        module = nullptr;
    }

    // Runs `body` on a thread of the program while the machine (bus, Plug and Play, the
    // library's own threads) runs on, and waits for it.
    template <class F>
    void OnProgramThread(F body)
    {
        Join(machine.GetScheduler().CreateThread("program", &host->Process(), false, body));
    }

    // Enumerates the device class and opens device 0.
    void EnumerateAndOpen()
    {
        host->Run([&] {
            unsigned count = 0;
            ASSERT_EQ(api.EnumerateDevices(kInterfaceText, &count), 0u);
            ASSERT_EQ(count, 1u);
            ASSERT_EQ(api.OpenDevice(0), 0u);
        });
    }

    // The device plugged anew with another description (same identity, other DFU details).
    void ReplugWith(const devsim::DeviceDescription& description)
    {
        Unplug();
        device = std::make_unique<devsim::AudioDevice>(description);
        Replug();
    }

    // A firmware file on drive C:; its Windows path.
    std::string WriteImage(const std::vector<uint8_t>& bytes, const std::string& name = "image.zld")
    {
        WriteFile(kFirmwareFolder + name, std::string(bytes.begin(), bytes.end()));
        return kFirmwareFolder + name;
    }

    // The DFU download requests the device received, in order.
    std::vector<devsim::ControlRecord> Downloads()
    {
        std::vector<devsim::ControlRecord> found;
        for (const auto& r : device->Requests())
            if (IsDownload(r))
                found.push_back(r);
        return found;
    }
    // A DFU download request (the audio function's class requests that share its number name an
    // entity in wIndex).
    static bool IsDownload(const devsim::ControlRecord& r)
    {
        return devsim::TypeOf(r.setup) == devsim::usb::kTypeClass && !devsim::IsIn(r.setup) &&
               r.setup.bRequest == devsim::dfu::kDnload && r.setup.wIndex == 0;
    }

    HMODULE module = nullptr;
    FwdlApi api;
};

}  // namespace fwdltest
