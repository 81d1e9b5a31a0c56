// The streaming part of the main job: the device configured for a rate and its two isochronous
// streams run by the stream engine, with the steps the driver's device start runs.
#pragma once

#include <ostream>

#include "devsim/AudioDevice.h"
#include "platform/machine/Machine.h"
#include "platform/usb/HostController.h"

namespace quelsim {

class Streaming {
public:
    Streaming(platform::Machine& machine, platform::usb::UsbPort& port, devsim::AudioDevice& device);

    // Configuration, interfaces for the rate, streams configured and registered, the device's
    // channel bundles made (and listed), engine started.
    bool Start(ULONG rate, std::ostream& out);
    void Report(std::ostream& out);
    // Engine stopped, streams unregistered and released, bundles deleted.
    void Stop(std::ostream& out);

private:
    template <class F>
    void AsDriver(F body);
    void PrintBoundles(std::ostream& out);

    platform::Machine& machine_;
    platform::usb::UsbPort& port_;
    devsim::AudioDevice& device_;
    bool started_ = false;
    bool boundles_ = false;
};

}  // namespace quelsim
