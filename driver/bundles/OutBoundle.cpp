#include "bundles/OutBoundle.h"

#include "codec/OutPacketCodec.h"
#include "zelusb/DirectCall.h"

namespace quel_usb {

OutBoundle::OutBoundle(ULONG type, UsbAudioDevice* device, const BoundleFeatureUnits& units)
    : Boundle(type, device, false, units), mStream(nullptr), mCodec(nullptr)
{
    mSpdifStatus.Reset();
}

OutBoundle::~OutBoundle()
{
    // The codec walks the client list at DISPATCH_LEVEL: never leave it a freed client.
    DetachFromCodec();
}

void OutBoundle::BindStream(IsoStream* stream, OutPacketCodec* codec)
{
    mStream = stream;
    mCodec = codec;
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
    return mDevice ? mStream : nullptr;
}

bool OutBoundle::AttachToCodec()
{
    if (!mDevice || !mCodec)
        return false;
    return mCodec->Attach(this);
}

void OutBoundle::DetachFromCodec()
{
    if (mDevice && mCodec)
        mCodec->Detach(this);
}

}  // namespace quel_usb
