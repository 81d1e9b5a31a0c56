// quelsim: boots a simulated machine, plugs the simulated USB audio device and runs the package on it.
#include <iostream>

#include <CLI/CLI.hpp>

#include "Scenario.h"

namespace {
// The longest run the option takes: an hour of machine time.
constexpr double kMaxSeconds = 3600.0;
// The ASIO host's shortest run: the impulse and the signal's tail must come back before the stop.
constexpr double kMinSeconds = 1.0;
}  // namespace

int main(int argc, char** argv)
{
    quelsim::Options options;
    CLI::App app{"quelsim: boots a simulated Windows machine, plugs the simulated USB audio device and runs the "
                 "driver package on it (the main job)",
                 "quelsim"};
    bool virtualClock = false;
    app.add_flag("--virtual", virtualClock, "run the machine clock as fast as the work allows (default: real time)");
    app.add_option("--seconds", options.seconds, "how long the device streams for each client, in machine time")
        ->capture_default_str()
        ->check(CLI::Range(kMinSeconds, kMaxSeconds));
    app.add_option("--pictures", options.pictures, "write an SVG picture of each window the programs show into DIR")
        ->type_name("DIR");
    app.add_option("--wav", options.wavFolder,
                   "write the audio the ASIO host and the Windows-audio client played and recorded into DIR (empty for none)")
        ->capture_default_str()
        ->type_name("DIR");
    app.add_option("--avs-wav", options.avsInput,
                   "play FILE (a WAV file: 16-, 24- or 32-bit PCM or float, mono or stereo, at the device's rate) "
                   "through the AVStream render pin instead of the test tone")
        ->type_name("FILE")
        ->check(CLI::ExistingFile);
    CLI11_PARSE(app, argc, argv);
    options.realTime = !virtualClock;
    return quelsim::RunDefaultScenario(options, std::cout);
}
