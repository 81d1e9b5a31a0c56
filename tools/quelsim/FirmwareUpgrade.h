// The firmware upgrade in the main job: a program's process builds a firmware image file on drive
// C:, loads the firmware library by its path, checks its API version and runs one upgrade of the
// plugged device through the exports, printing the progress as the download goes.
#pragma once

#include <ostream>

#include "devsim/AudioDevice.h"
#include "platform/machine/Machine.h"

namespace quelsim {

class FirmwareUpgrade {
public:
    FirmwareUpgrade(platform::Machine& machine, devsim::AudioDevice& device) : machine_(machine), device_(device) {}
    // True when the download ended with 0 and the device runs the image it received, byte for byte.
    bool Run(std::ostream& out);

private:
    platform::Machine& machine_;
    devsim::AudioDevice& device_;
};

}  // namespace quelsim
