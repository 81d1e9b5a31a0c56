// The main job: the package on the simulated default device.
#pragma once

#include <ostream>
#include <string>

namespace quelsim {

struct Options {
    bool realTime = true;   // the machine clock follows the wall clock
    double seconds = 2.0;   // how long the device runs
    std::string pictures;   // where the windows' pictures go (SVG), none when empty
    std::string wavFolder = "quelsim-wav";  // where the played and recorded audio goes, none when empty
    std::string avsInput;   // the WAV file played through the AVStream render pin; a test tone when empty
};

// Returns the process exit code: 0 when everything ran, the ASIO recording came back bit-exact, the
// AVStream recording came back bit-exact, the firmware upgrade left the device running the new image and the verifier stayed clean.
int RunDefaultScenario(const Options& options, std::ostream& out);

}  // namespace quelsim
