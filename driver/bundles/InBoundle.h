// A capture bundle: its channels are slots of the device's capture stream, and it attaches to
// that stream's capture codec.
#pragma once

#include "bundles/Boundle.h"

namespace quel_usb {

class InBoundle : public Boundle {
public:
    InBoundle(ULONG type, UsbAudioDevice* device, const BoundleFeatureUnits& units);
    ~InBoundle() override;

    bool AttachToCodec() override;
    void DetachFromCodec() override;
    // The device's capture stream.
    IsoStream* GetIsoStream() override;
};

}  // namespace quel_usb
