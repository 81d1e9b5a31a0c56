// The upgrade program as a user meets it: the real driver started by Plug and Play on a simulated
// device (vendor 0x1234, product 0x0001), the firmware library loaded by the program, firmware
// files on drive C:, and the scripted user at the dialogs, on the virtual clock.
#pragma once

#include <string>
#include <vector>

#include "ControlReading.h"
#include "DriveFiles.h"
#include "UpgradeResourceIds.h"
#include "UpgradeResources.h"
#include "ZelFwUpgradeApp.h"
#include "ZldImage.h"
#include "commctrl.h"
#include "platform/gui/ScriptedUser.h"
#include "platform/gui/WindowStation.h"
#include "platform/win32/Programs.h"
#include "usb/UsbAudioDeviceTest.h"

namespace fwupgradetest {

inline constexpr uint16_t kProductId = 0x0001;
inline constexpr char16_t kSerialNumber[] = u"QM-2024-0042";
inline constexpr char kImagePath[] = "C:\\Firmware\\quel_6_20.zld";
inline constexpr char kProgressTitle[] = "Download progress";

class UpgradeFixture : public usbtest::UsbAudioDeviceTest {
protected:
    UpgradeFixture() : user(machine) {}

    void SetUp() override
    {
        UsbAudioDeviceTest::SetUp();
        Kernel().Pnp().BindDriver(u"USB\\VID_1234&PID_0001", usbtest::kService);
        idleAfterPlug = false;
    }
    void TearDown() override
    {
        if (program && !platform::win32::HasEnded(*program)) {
            for (HWND prompt = user.OpenPrompt(); prompt; prompt = user.OpenPrompt())
                user.AnswerOpenPrompt(IDOK);
            // A download runs to its end before its dialog can be closed.
            for (int step = 0; step < 3000 && Progress() && !IsWindowEnabled(GetDlgItem(Progress(), IDCANCEL)); ++step)
                machine.RunFor(platform::Milliseconds(200));
            if (HWND progress = Progress())
                user.Click(progress, IDCANCEL);
            if (HWND dialog = Dialog())
                PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
            platform::win32::WaitForProgram(machine, *program);
        }
        UsbAudioDeviceTest::TearDown();
    }

    static devsim::DeviceDescription Description()
    {
        devsim::DeviceDescription description = devsim::DefaultDevice::Description();
        description.productId = kProductId;
        description.serialNumber = kSerialNumber;
        return description;
    }
    void PlugUpgradable() { Plug(Description()); }

    // Starts the program and lets it show its devices.
    platform::Process& Start()
    {
        program = &platform::win32::StartProgram(machine, fwupgrade::kImageName, "", &QuelUsbFwUpgradeMain);
        Settle();
        return *program;
    }
    // Lets the machine run until the program waits for the user; a started device keeps the clock
    // busy, so machine time goes on a while.
    void Settle()
    {
        machine.RunUntilIdle();
        machine.RunFor(platform::Milliseconds(kSettleMs));
        machine.RunUntilIdle();
    }

    HWND Dialog() const { return FindWindowA(nullptr, fwupgrade::kWindowTitle); }
    HWND Progress() const { return FindWindowA(nullptr, kProgressTitle); }

    // The image file: a format-1 file for the device, with the details a test may change.
    static zldimage::Spec ImageSpec(size_t dataBytes = 3000)
    {
        zldimage::Spec spec;
        spec.date = "20240115";
        spec.time = "102030";
        spec.modelId = 0x5678;
        spec.hwId = 3;
        spec.softwareVersion = 0x00060014;
        spec.vendorId = 0x123456;
        spec.infoText = "Quellmar firmware 6.20";
        spec.data.resize(dataBytes);
        for (size_t i = 0; i < spec.data.size(); ++i)
            spec.data[i] = static_cast<uint8_t>(i * 13 + 5);
        spec.suffix = true;
        spec.suffixVendor = devsim::DefaultDevice::kVendorId;
        spec.suffixProduct = kProductId;
        return spec;
    }
    static std::vector<uint8_t> WriteImage(const std::string& path, const zldimage::Spec& spec)
    {
        std::vector<uint8_t> bytes = zldimage::Build(spec);
        drivefiles::WriteFile(path, std::string(bytes.begin(), bytes.end()));
        return bytes;
    }
    // The user opens `path` through the Open button.
    void OpenFile(const std::string& path)
    {
        user.AnswerNextFileDialog(path);
        user.Click(Dialog(), IDC_OPEN_FILE);
        Settle();
    }

    // The rows of the device list, each its two column texts.
    std::vector<std::vector<std::string>> Rows() const
    {
        return testsupport::ListRows(Dialog(), IDC_DEVICE_LIST, 2);
    }
    int SelectedRow() const
    {
        return static_cast<int>(SendDlgItemMessageA(Dialog(), IDC_DEVICE_LIST, LVM_GETNEXTITEM, static_cast<WPARAM>(-1),
                                                    LVNI_SELECTED));
    }
    static std::string Text(HWND window, int id)
    {
        char text[1024] = "";
        GetDlgItemTextA(window, id, text, sizeof(text));
        return text;
    }
    bool UpgradeEnabled() const { return IsWindowEnabled(GetDlgItem(Dialog(), IDOK)); }

    // Message boxes shown since the last call, as "caption: text".
    std::vector<std::string> TakeBoxes()
    {
        std::vector<std::string> boxes;
        const auto& prompts = user.Prompts();
        for (; seenPrompts_ < prompts.size(); ++seenPrompts_)
            if (prompts[seenPrompts_].kind == platform::gui::Prompt::Kind::MessageBox)
                boxes.push_back(prompts[seenPrompts_].caption + ": " + prompts[seenPrompts_].text);
        return boxes;
    }

    static constexpr int kSettleMs = 200;

    platform::gui::ScriptedUser user;
    platform::Process* program = nullptr;

private:
    size_t seenPrompts_ = 0;
};

}  // namespace fwupgradetest
