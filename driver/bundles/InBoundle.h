// A capture bundle: its channels are slots of the device's capture stream, and it attaches to
// that stream's capture codec.
#pragma once

#include "bundles/Boundle.h"

namespace quel_usb {

class InPacketCodec;

class InBoundle : public Boundle {
public:
    InBoundle(ULONG type, UsbAudioDevice* device, const BoundleFeatureUnits& units);
    ~InBoundle() override;

    bool AttachToCodec() override;
    void DetachFromCodec() override;
    IsoStream* GetIsoStream() override;

    // Set by whoever configures the device's capture stream: the stream and its codec. Null
    // pointers unbind the bundle (it then cannot attach).
    void BindStream(IsoStream* stream, InPacketCodec* codec);

private:
    IsoStream* mStream;
    InPacketCodec* mCodec;
};

}  // namespace quel_usb
