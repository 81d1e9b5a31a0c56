// A machine with the scriptable control device serving one ranked device with a stereo pair each
// way, and the control panel's programs (the one a test started is quit at its end).
#pragma once

#include <memory>

#include "CplProgram.h"
#include "MachineTest.h"
#include "ScriptedControlDevice.h"

namespace cpltest {

class ScriptedCplTest : public testsupport::MachineTest {
protected:
    void SetUp() override
    {
        control = std::make_unique<ScriptedControlDevice>(Kernel());
        Scripted().devices = {DeviceRecord(7, 0, "Studio Interface")};
        Scripted().inputs = {ChannelRecord(0x101, 7, ZEL_USB_DIRECTION_INPUT, "In 1"),
                             ChannelRecord(0x102, 7, ZEL_USB_DIRECTION_INPUT, "In 2")};
        Scripted().outputs = {ChannelRecord(0x201, 7, ZEL_USB_DIRECTION_OUTPUT, "Out 1"),
                              ChannelRecord(0x202, 7, ZEL_USB_DIRECTION_OUTPUT, "Out 2")};
        ZEL_USB_DEVICE_SYNCH_MODE_INFO synch{};
        synch.DeviceId = 7;
        Scripted().synchModes[7] = synch;
    }
    void TearDown() override
    {
        if (program && !platform::win32::HasEnded(*program)) {
            EXPECT_EQ(cpl.Quit(*program), 0u);
        }
        machine.RunUntilIdle();
        control.reset();
        MachineTest::TearDown();
    }

    std::unique_ptr<ScriptedControlDevice> control;
    CplProgram cpl{machine};
    platform::Process* program = nullptr;  // the instance a test started, quit at the end
};

}  // namespace cpltest
