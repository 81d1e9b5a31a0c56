#include "bundles/OutBoundle.h"

#include "usb/UsbAudioDevice.h"
#include "zelusb/DirectCall.h"

namespace quel_usb {

OutBoundle::OutBoundle(ULONG type, UsbAudioDevice* device, const BoundleFeatureUnits& units)
    : Boundle(type, device, false, units)
{
    mSpdifStatus.Reset();
}

OutBoundle::~OutBoundle()
{
    // The codec walks the client list, and the clients' lists, at DISPATCH_LEVEL: never leave
    // them a freed bundle.
    ReleaseAttachments();
}

bool OutBoundle::ActivateClient(AvsStreamHandle* handle, ULONG sampleFormat)
{
    if (sampleFormat == ZEL_USB_SAMPLE_FORMAT_NON_AUDIO)
        mSpdifStatus.SetNonAudio();
    else
        mSpdifStatus.ClearNonAudio();
    return Boundle::ActivateClient(handle, sampleFormat);
}

IsoStream* OutBoundle::GetIsoStream()
{
    return mDevice ? &mDevice->PlaybackStream() : nullptr;
}

bool OutBoundle::AttachToCodec()
{
    if (!mDevice)
        return false;
    return mDevice->PlaybackStream().Codec().Attach(this);
}

void OutBoundle::DetachFromCodec()
{
    // From the codec the client is attached to, whether or not the device is still known.
    if (auto* codec = static_cast<OutPacketCodec*>(mCodecClient.codec))
        codec->Detach(this);
}

}  // namespace quel_usb
