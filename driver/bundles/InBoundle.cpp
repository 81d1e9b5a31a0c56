#include "bundles/InBoundle.h"

#include "usb/UsbAudioDevice.h"

namespace quel_usb {

InBoundle::InBoundle(ULONG type, UsbAudioDevice* device, const BoundleFeatureUnits& units)
    : Boundle(type, device, true, units)
{
}

InBoundle::~InBoundle()
{
    // The codec walks the client list at DISPATCH_LEVEL: never leave it a freed client.
    DetachFromCodec();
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
    if (mDevice)
        mDevice->CaptureStream().Codec().Detach(this);
}

}  // namespace quel_usb
