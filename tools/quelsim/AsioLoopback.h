// The ASIO part of the main job: a host program loads the ASIO driver, plays the loopback signal
// through the device's loopback for a while and records the inputs; then the played and the
// recorded channels go to WAV files, and the round trip measured from the impulse is printed
// beside the latencies the driver reports, with the buffer switches, misses and drop-outs.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "ControlPanel.h"
#include "devsim/AudioDevice.h"
#include "platform/machine/Machine.h"

namespace quelsim {

struct AsioLoopbackOptions {
    int32_t bufferSize = 256;  // samples per ASIO buffer half, set by the user on the control panel
    double seconds = 2.0;      // machine time of streaming
    std::string wavFolder;     // where the WAV files go; none when empty
};

class AsioLoopback {
public:
    AsioLoopback(platform::Machine& machine, devsim::AudioDevice& device);

    // Runs the whole scenario; false, with the reason printed, when a step failed, the recording
    // is not bit-exact or a buffer switch was missed.
    // The user sets the buffer size on `panel`'s Settings page.
    bool Run(const AsioLoopbackOptions& options, ControlPanel& panel, std::ostream& out);

private:
    platform::Machine& machine_;
    devsim::AudioDevice& device_;
};

}  // namespace quelsim
