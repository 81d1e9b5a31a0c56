// A playback bundle: its channels are slots of the device's playback stream, it attaches to that
// stream's playback codec, and it keeps the IEC 60958 channel status of its S/PDIF data.
#pragma once

#include "bundles/Boundle.h"
#include "codec/SpdifChannelStatus.h"

namespace quel_usb {

class OutBoundle : public Boundle {
public:
    OutBoundle(ULONG type, UsbAudioDevice* device, const BoundleFeatureUnits& units);
    ~OutBoundle() override;

    // Marks the channel status non-audio for format 3 and audio for every other, then starts the
    // handle as every bundle does.
    bool ActivateClient(AvsStreamHandle* handle, ULONG sampleFormat) override;
    bool AttachToCodec() override;
    void DetachFromCodec() override;
    // The device's playback stream.
    IsoStream* GetIsoStream() override;

    SpdifChannelStatus& ChannelStatus() { return mSpdifStatus; }

private:
    SpdifChannelStatus mSpdifStatus;
};

}  // namespace quel_usb
