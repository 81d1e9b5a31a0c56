// quelsim: boots a simulated machine, plugs the simulated USB audio device and runs the package on it.
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "Scenario.h"

int main(int argc, char** argv)
{
    quelsim::Options options;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--virtual")) {
            options.realTime = false;
        } else if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) {
            options.seconds = std::atof(argv[++i]);
        } else if (!std::strcmp(argv[i], "--pictures") && i + 1 < argc) {
            options.pictures = argv[++i];
        } else if (!std::strcmp(argv[i], "--avs-wav") && i + 1 < argc) {
            options.avsInput = argv[++i];
        } else if (!std::strcmp(argv[i], "--wav") && i + 1 < argc) {
            options.wavFolder = argv[++i];
        } else {
            std::cerr << "usage: quelsim [--virtual] [--seconds N] [--pictures DIR] [--wav DIR] [--avs-wav FILE]\n"
                         "  --virtual       run the machine clock as fast as the work allows\n"
                         "  --seconds N     how long the device runs (machine time, default 2)\n"
                         "  --pictures DIR  write an SVG picture of each window the programs show into DIR\n"
                         "  --wav DIR       write the audio the ASIO host played and recorded into DIR\n"
                         "                  (default quelsim-wav; empty for none)\n"
                         "  --avs-wav FILE  play FILE (PCM WAV) through the AVStream render pin instead of\n"
                         "                  the test tone\n";
            return 2;
        }
    }
    return quelsim::RunDefaultScenario(options, std::cout);
}
