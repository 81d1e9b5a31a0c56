#include "bundles/InBoundle.h"

#include "codec/InPacketCodec.h"

namespace quel_usb {

InBoundle::InBoundle(ULONG type, UsbAudioDevice* device, const BoundleFeatureUnits& units)
    : Boundle(type, device, true, units), mStream(nullptr), mCodec(nullptr)
{
}

InBoundle::~InBoundle()
{
    // The codec walks the client list at DISPATCH_LEVEL: never leave it a freed client.
    DetachFromCodec();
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
    if (mDevice && mCodec)
        mCodec->Detach(this);
}

}  // namespace quel_usb
