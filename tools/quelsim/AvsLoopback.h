// The Windows-audio part of the main job: a client program opens the render pin of the device's
// first PCM render sound device and the capture pin of its first PCM capture sound device through
// Kernel Streaming, negotiates their formats, and plays a WAV file (a test tone by default) while
// it records the device's loopback; the recording goes to a WAV file and is compared with what was
// played. The pins' positions and the frames completed by their free run are printed.
#pragma once

#include <ostream>
#include <string>

#include "devsim/AudioDevice.h"
#include "platform/machine/Machine.h"

namespace quelsim {

struct AvsLoopbackOptions {
    double seconds = 2.0;   // machine time of streaming
    std::string input;      // the WAV file played; a test tone when empty
    std::string wavFolder;  // where the played and recorded audio goes; none when empty
};

class AvsLoopback {
public:
    AvsLoopback(platform::Machine& machine, devsim::AudioDevice& device);

    // False, with the reason printed, when a step failed or the recording did not bring back what
    // was played bit for bit.
    bool Run(const AvsLoopbackOptions& options, std::ostream& out);

private:
    platform::Machine& machine_;
    devsim::AudioDevice& device_;
};

}  // namespace quelsim
