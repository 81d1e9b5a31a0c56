#include "AvsFilterFactory.h"

#include "AvsDevice.h"
#include "AvsPoolTags.h"
#include "ksmedia.h"

namespace quel_avs {

namespace {

const GUID kCaptureCategories[] = {KSCATEGORY_AUDIO, KSCATEGORY_CAPTURE};
const GUID kRenderCategories[] = {KSCATEGORY_AUDIO, KSCATEGORY_RENDER};

}  // namespace

AvsFilterFactory::AvsFilterFactory(AvsDevice* device, const ZEL_USB_SOUND_DEVICE& soundDevice) : mDevice(device)
{
    RtlCopyMemory(&mSoundDevice, &soundDevice, sizeof(mSoundDevice));
}

AvsFilterFactory::~AvsFilterFactory()
{
    if (mKsFactory) {
        PDEVICE_OBJECT fdo = mDevice->KsDevice()->FunctionalDeviceObject;
        KsFreeObjectCreateItemsByContext(static_cast<PKSDEVICE_EXTENSION>(fdo->DeviceExtension)->DeviceHeader,
                                         mKsFactory);
        mKsFactory = nullptr;
    }
    if (mPinDescriptors)
        ExFreePoolWithTag(mPinDescriptors, kObjectPoolTag);
}

NTSTATUS AvsFilterFactory::BuildDescriptor()
{
    RtlZeroMemory(&mFilterDescriptor, sizeof(mFilterDescriptor));
    mFilterDescriptor.Version = KSFILTER_DESCRIPTOR_VERSION;
    mFilterDescriptor.Flags = 0;
    mFilterDescriptor.PinDescriptorsCount = mPinFactoryCount;
    mFilterDescriptor.PinDescriptorSize = sizeof(KSPIN_DESCRIPTOR_EX);
    if (mPinFactoryCount) {
        SIZE_T bytes = SIZE_T(mPinFactoryCount) * sizeof(KSPIN_DESCRIPTOR_EX);
        mPinDescriptors = static_cast<PKSPIN_DESCRIPTOR_EX>(ExAllocatePoolWithTag(NonPagedPoolNx, bytes, kObjectPoolTag));
        if (!mPinDescriptors)
            return STATUS_INSUFFICIENT_RESOURCES;
        RtlZeroMemory(mPinDescriptors, bytes);
    }
    mFilterDescriptor.PinDescriptors = mPinDescriptors;
    mFilterDescriptor.NodeDescriptorSize = sizeof(KSNODE_DESCRIPTOR);
    return STATUS_SUCCESS;
}

VOID AvsFilterFactory::SetFilterNames(const GUID* categories, ULONG count, const GUID* referenceGuid)
{
    mFilterDescriptor.CategoriesCount = count;
    mFilterDescriptor.Categories = categories;
    mFilterDescriptor.ReferenceGuid = referenceGuid;
}

NTSTATUS AvsFilterFactory::CreateKsFactory(PCWSTR referenceString)
{
    PKSDEVICE ksDevice = mDevice->KsDevice();
    KsAcquireDevice(ksDevice);
    NTSTATUS status = KsCreateFilterFactory(ksDevice->FunctionalDeviceObject, &mFilterDescriptor, referenceString,
                                            nullptr, 0, nullptr, nullptr, &mKsFactory);
    if (NT_SUCCESS(status)) {
        mKsFactory->Context = &mSoundDevice;
        status = KsAddItemToObjectBag(mKsFactory->Bag, static_cast<AvsPoolObject*>(this), &FreeObject);
    }
    KsReleaseDevice(ksDevice);
    return status;
}

NTSTATUS AvsPcmCaptureFilterFactory::BuildTopology(PCWSTR referenceString, ULONG)
{
    NTSTATUS status = BuildDescriptor();
    if (!NT_SUCCESS(status))
        return status;
    SetFilterNames(kCaptureCategories, ARRAYSIZE(kCaptureCategories), nullptr);
    return CreateKsFactory(referenceString);
}

NTSTATUS AvsPcmRenderFilterFactory::BuildTopology(PCWSTR referenceString, ULONG)
{
    NTSTATUS status = BuildDescriptor();
    if (!NT_SUCCESS(status))
        return status;
    SetFilterNames(kRenderCategories, ARRAYSIZE(kRenderCategories), &KSNAME_Filter);
    return CreateKsFactory(referenceString);
}

NTSTATUS AvsSpdifRenderFilterFactory::BuildTopology(PCWSTR referenceString, ULONG)
{
    NTSTATUS status = BuildDescriptor();
    if (!NT_SUCCESS(status))
        return status;
    SetFilterNames(kRenderCategories, ARRAYSIZE(kRenderCategories), &KSNAME_Filter);
    return CreateKsFactory(referenceString);
}

NTSTATUS AvsMidiFilterFactory::BuildTopology(PCWSTR referenceString, bool input)
{
    NTSTATUS status = BuildDescriptor();
    if (!NT_SUCCESS(status))
        return status;
    if (input)
        SetFilterNames(kCaptureCategories, ARRAYSIZE(kCaptureCategories), nullptr);
    else
        SetFilterNames(kRenderCategories, ARRAYSIZE(kRenderCategories), nullptr);
    return CreateKsFactory(referenceString);
}

}  // namespace quel_avs
