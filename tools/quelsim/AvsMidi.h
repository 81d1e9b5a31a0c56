// The MIDI part of the Windows-audio program: it opens the device's first MIDI-out and MIDI-in
// sound devices' streaming pins through Kernel Streaming, writes a few events to the output pin
// (they leave on the device's MIDI OUT cable) and reads the messages the device's MIDI IN cable
// sends back through the input pin; both are printed.
#pragma once

#include <ostream>

#include "devsim/AudioDevice.h"
#include "platform/machine/Machine.h"

namespace quelsim {

class AvsMidi {
public:
    AvsMidi(platform::Machine& machine, devsim::AudioDevice& device);

    // False, with the reason printed, when a step failed or a byte went missing.
    bool Run(std::ostream& out);

private:
    platform::Machine& machine_;
    devsim::AudioDevice& device_;
};

}  // namespace quelsim
