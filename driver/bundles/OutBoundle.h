// A playback bundle: its channels are slots of the device's playback stream, it attaches to that
// stream's playback codec, and it keeps the IEC 60958 channel status of its S/PDIF data.
#pragma once

#include "bundles/Boundle.h"
#include "codec/SpdifChannelStatus.h"

namespace quel_usb {

class OutPacketCodec;

class OutBoundle : public Boundle {
public:
    OutBoundle(ULONG type, UsbAudioDevice* device, const BoundleFeatureUnits& units);
    ~OutBoundle() override;

    // Marks the channel status non-audio for format 3 and audio for every other, then starts the
    // handle as every bundle does.
    bool ActivateClient(AvsStreamHandle* handle, ULONG sampleFormat) override;
    bool AttachToCodec() override;
    void DetachFromCodec() override;
    IsoStream* GetIsoStream() override;

    // Set by whoever configures the device's playback stream: the stream and its codec. Null
    // pointers unbind the bundle (it then cannot attach).
    void BindStream(IsoStream* stream, OutPacketCodec* codec);

    SpdifChannelStatus& ChannelStatus() { return mSpdifStatus; }

private:
    IsoStream* mStream;
    OutPacketCodec* mCodec;
    SpdifChannelStatus mSpdifStatus;
};

}  // namespace quel_usb
