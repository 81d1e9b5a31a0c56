#include "bundles/InBoundle.h"

#include "codec/InPacketCodec.h"

namespace quel_usb {

InBoundle::InBoundle(ULONG type, UsbAudioDevice* device, const BoundleFeatureUnits& units)
    : Boundle(type, device, true, units), mStream(nullptr), mCodec(nullptr)
{
}

InBoundle::~InBoundle()
{
    // The codec walks the client list, and the clients' lists, at DISPATCH_LEVEL: never leave
    // them a freed bundle.
    ReleaseAttachments();
}

void InBoundle::BindStream(IsoStream* stream, InPacketCodec* codec)
{
    mStream = stream;
    mCodec = codec;
}

IsoStream* InBoundle::GetIsoStream()
{
    return mDevice ? mStream : nullptr;
}

bool InBoundle::AttachToCodec()
{
    if (!mDevice || !mCodec)
        return false;
    return mCodec->Attach(this);
}

void InBoundle::DetachFromCodec()
{
    // From the codec the client is attached to, whether or not the device is still known.
    if (auto* codec = static_cast<InPacketCodec*>(mCodecClient.codec))
        codec->Detach(this);
}

}  // namespace quel_usb
