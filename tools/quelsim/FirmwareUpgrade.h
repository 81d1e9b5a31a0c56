// The firmware upgrade in the main job: a firmware image file on drive C:, and the upgrade program
// driven by the user (the file opened, Upgrade confirmed, Close at the end), printing its progress
// dialog's status as the download goes. The first attempt fails (the device stays busy past the
// polling budget) and the user runs the program again, which upgrades the device; with a pictures
// folder, the pictures of the main dialog with the file's details and of the progress dialog at
// the end of the second attempt.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "devsim/AudioDevice.h"
#include "platform/machine/Machine.h"

namespace quelsim {

class FirmwareUpgrade {
public:
    FirmwareUpgrade(platform::Machine& machine, devsim::AudioDevice& device) : machine_(machine), device_(device) {}
    // True when the program reported success, ended, and the device runs the image it received,
    // byte for byte.
    bool Run(std::ostream& out, const std::string& pictures);

private:
    std::string RunProgram(std::ostream& out, const std::string& pictures, bool withPictures, uint32_t* exitCode);

    platform::Machine& machine_;
    devsim::AudioDevice& device_;
};

}  // namespace quelsim
