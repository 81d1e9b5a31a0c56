/*
 * Creates the filter object when KS opens a filter and ties its life to that filter through the
 * filter's object bag. The constructor links it into the device's list and the destructor unlinks
 * it, so deleting it after a failed bag insertion also takes it off the list.
 */
#include "AvsFilterControls.h"

#include "AvsDevice.h"

namespace quel_avs {

AvsFilterControls::AvsFilterControls(PKSFILTER filter, AvsDevice* device, const ZEL_USB_SOUND_DEVICE* soundDevice)
    : mKsFilter(filter), mChannels(soundDevice->Channels), mDevice(device), mSoundDevice(soundDevice)
{
    // The pin list must be valid before LinkFilter, which makes the object visible to walkers of
    // the device's list.
    InitializeListHead(&mPins);
    device->LinkFilter(this);
}

AvsFilterControls::~AvsFilterControls() { mDevice->UnlinkFilter(this); }

NTSTATUS AvsFilterControls::DispatchCreate(PKSFILTER filter, PIRP)
{
    PKSFILTERFACTORY factory = KsFilterGetParentFilterFactory(filter);
    auto* device = static_cast<AvsDevice*>(KsFilterFactoryGetParentDevice(factory)->Context);
    auto* soundDevice = static_cast<const ZEL_USB_SOUND_DEVICE*>(factory->Context);
    auto* controls = new AvsFilterControls(filter, device, soundDevice);
    if (!controls)
        return STATUS_INSUFFICIENT_RESOURCES;
    NTSTATUS status = KsAddItemToObjectBag(filter->Bag, static_cast<AvsPoolObject*>(controls), &FreeObject);
    if (!NT_SUCCESS(status)) {
        delete controls;
        return status;
    }
    filter->Context = controls;
    return STATUS_SUCCESS;
}

}  // namespace quel_avs
