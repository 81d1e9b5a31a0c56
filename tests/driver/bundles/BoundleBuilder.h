// Bundles as the device's bundle creation makes them: channels with the settings of the bundle
// type, consecutive slots from the first one, the given hardware names, then the bundle id.
// Runs as driver code (inside AsDriver).
#pragma once

#include <string>
#include <vector>

#include "bundles/BoundleChannel.h"
#include "bundles/BoundleCreator.h"
#include "bundles/InBoundle.h"
#include "bundles/OutBoundle.h"

namespace bundletest {

template <class B>
B* MakeBoundle(ULONG type, quel_usb::UsbAudioDevice* device, const std::vector<std::string>& names, ULONG firstSlot,
               quel_usb::BoundleFeatureUnits units = {})
{
    const bool capture = std::is_same_v<B, quel_usb::InBoundle>;
    B* boundle = new B(type, device, units);
    for (size_t i = 0; i < names.size(); ++i) {
        auto* channel = new quel_usb::BoundleChannel(device, capture);
        quel_usb::BoundleCreator::ApplyChannelSettings(channel, type);
        channel->SetSlotIndex(firstSlot + static_cast<ULONG>(i));
        channel->SetHardwareName(names[i].c_str());
        boundle->AddChannel(channel);
    }
    boundle->AssignId();
    return boundle;
}

// n channels named "<prefix> 1" ... "<prefix> n".
inline std::vector<std::string> Names(const std::string& prefix, int n)
{
    std::vector<std::string> names;
    for (int i = 1; i <= n; ++i)
        names.push_back(prefix + " " + std::to_string(i));
    return names;
}

}  // namespace bundletest
