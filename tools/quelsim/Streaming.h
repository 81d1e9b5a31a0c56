// The streaming part of the main job: the driver started the device's streams itself when Plug
// and Play started the device; this finds them running and reads what they counted.
#pragma once

#include <ostream>

#include "devsim/AudioDevice.h"
#include "platform/machine/Machine.h"
#include "platform/usb/HostController.h"

namespace quelsim {

class Streaming {
public:
    Streaming(platform::Machine& machine, platform::usb::UsbPort& port, devsim::AudioDevice& device);

    // The streams the device's start set running, the rate it chose and the channel bundles it
    // made (listed); a test signal on the device's capture channels. False, with the reason
    // printed, when the start did not get that far.
    bool Start(std::ostream& out);
    void Report(std::ostream& out);

private:
    template <class F>
    void AsDriver(F body);
    void PrintBoundles(std::ostream& out);

    platform::Machine& machine_;
    platform::usb::UsbPort& port_;
    devsim::AudioDevice& device_;
    bool started_ = false;
};

}  // namespace quelsim
