#include "bundles/InBoundle.h"

#include "usb/UsbAudioDevice.h"

namespace quel_usb {

InBoundle::InBoundle(ULONG type, UsbAudioDevice* device, const BoundleFeatureUnits& units)
    : Boundle(type, device, true, units)
{
}

InBoundle::~InBoundle()
{
    // The codec walks the client list, and the clients' lists, at DISPATCH_LEVEL: never leave
    // them a freed bundle.
    ReleaseAttachments();
}

IsoStream* InBoundle::GetIsoStream()
{
    return mDevice ? &mDevice->CaptureStream() : nullptr;
}

bool InBoundle::AttachToCodec()
{
    if (!mDevice)
        return false;
    return mDevice->CaptureStream().Codec().Attach(this);
}

void InBoundle::DetachFromCodec()
{
    // From the codec the client is attached to, whether or not the device is still known.
    if (auto* codec = static_cast<InPacketCodec*>(mCodecClient.codec))
        codec->Detach(this);
}

}  // namespace quel_usb
