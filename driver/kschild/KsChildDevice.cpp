// The KS child device: the query for the direct-call interface, the client's registration, the
// device information and sound-device list it reads, and the device-change notice.
#include "kschild/KsChildDevice.h"

#include "bundles/BoundleRegistry.h"
#include "clients/AvsStreamHandle.h"
#include "core/RateTable.h"
#include "core/UsbAudioDriver.h"
#include "framework/ClassTags.h"
#include "pnp/FunctionDevice.h"
#include "usb/UsbAudioDevice.h"
#include "zelusb/DirectCallGuid.h"

namespace quel_usb {

namespace {

// The record starts with the system's interface header.
static_assert(offsetof(ZEL_USB_AVS_INTERFACE, Size) == offsetof(INTERFACE, Size));
static_assert(offsetof(ZEL_USB_AVS_INTERFACE, Version) == offsetof(INTERFACE, Version));
static_assert(offsetof(ZEL_USB_AVS_INTERFACE, Context) == offsetof(INTERFACE, Context));
static_assert(offsetof(ZEL_USB_AVS_INTERFACE, InterfaceReference) == offsetof(INTERFACE, InterfaceReference));
static_assert(offsetof(ZEL_USB_AVS_INTERFACE, InterfaceDereference) == offsetof(INTERFACE, InterfaceDereference));
// The added fields begin exactly where the system header ends, which lets OnQueryInterface treat
// the PINTERFACE it receives as the longer record.
static_assert(offsetof(ZEL_USB_AVS_INTERFACE, Client) == sizeof(INTERFACE));

// Copies a wide text into `room` units, cut to leave room for the terminator.
void CopyWide(WCHAR* out, ULONG room, PCWSTR text)
{
    ULONG i = 0;
    // One unit is held back for the terminator: with room 4, "ABCDE" is stored as A, B, C and a 0
    // at index 3. A null text gives an empty string. The room must be at least 1, since the
    // terminator is written in every case.
    for (; text && text[i] && i + 1 < room; ++i)
        out[i] = text[i];
    out[i] = 0;
}

}  // namespace

KsChildDevice::KsChildDevice(FunctionDevice* parent)
    : ChildDevice(parent),
      mInterface(this),
      mClient(nullptr),
      mStreamHandles(AvsStreamHandle::ChildLinkOffset())
{
    mClassTag = kTagKsChildDevice;
}

KsChildDevice::~KsChildDevice()
{
    // Close frees the handle, so the loop asks for the head again each time instead of stepping on
    // from a freed entry. It ends only because Close also takes the handle off this list.
    while (AvsStreamHandle* handle = mStreamHandles.First())
        Close(handle);
    // The link is cleared only while it still names this child; one that has since been set to
    // another child stays.
    if (Parent() && Parent()->BoundChild() == this)
        Parent()->SetBoundChild(nullptr);
}

UsbAudioDevice* KsChildDevice::UsbDevice() const
{
    FunctionDevice* parent = Parent();
    // The class tag stands in for a run-time type check: the downcast below is valid only for a
    // parent whose tag matches.
    if (!parent || parent->ClassTagValue() != kTagUsbAudioDevice)
        return nullptr;
    return static_cast<UsbAudioDevice*>(parent);
}

NTSTATUS KsChildDevice::OnQueryInterface(const GUID* interfaceType, USHORT size, USHORT version, PINTERFACE iface)
{
    if (!interfaceType || !(*interfaceType == GUID_ZEL_USB_AVS_INTERFACE))
        return STATUS_NOT_SUPPORTED;
    // A record of the other width would have its pointers elsewhere: only our own is read.
    auto* record = reinterpret_cast<PZEL_USB_AVS_INTERFACE>(iface);
    // The order of the tests matters: the size is compared before Client is read, so a shorter
    // record is never read past its end, and a null record stops the chain before it is
    // dereferenced.
    if (size != sizeof(ZEL_USB_AVS_INTERFACE) || version != ZEL_USB_AVS_INTERFACE_VERSION || !record ||
        !record->Client)
        return STATUS_INVALID_PARAMETER;
    // Reached only when every check has passed, so a refused query changes neither the child nor
    // the record. A later successful query replaces the client kept here.
    mClient = record->Client;
    record->Device = &mInterface;
    if (Parent())
        Parent()->SetBoundChild(this);
    return STATUS_SUCCESS;
}

void KsChildDevice::Unregister()
{
    // From here on NotifyDeviceChanged does nothing. Streams still open are not touched; they last
    // until CloseStream or the destructor closes them.
    mClient = nullptr;
    if (Parent() && Parent()->BoundChild() == this)
        Parent()->SetBoundChild(nullptr);
}

void KsChildDevice::FillDeviceInfo(PZEL_USB_AVS_DEVICE_INFO info) const
{
    const BufferGeometry& geometry = gUsbAudioDriver->Geometry();
    // Clearing the whole record first leaves no old memory contents in padding or behind the
    // texts' terminators, which matters for the stack record that NotifyDeviceChanged passes.
    RtlZeroMemory(info, sizeof(*info));
    info->MinSampleRate = LowestRate();
    info->MaxSampleRate = HighestRate();
    info->SampleRate = geometry.currentSampleRate;
    info->SamplesPerTransfer = geometry.samplesPerTransfer;
    info->KsBufferSamples = geometry.ksBufferSamples;
    CopyWide(info->Enumerator, ZEL_USB_AVS_ENUMERATOR_LENGTH, Enumerator());
    CopyWide(info->DeviceId, ZEL_USB_AVS_DEVICE_ID_LENGTH, DeviceId());
}

void KsChildDevice::CopySoundDevices(PZEL_USB_SOUND_DEVICE_LIST list) const
{
    // Cleared before the device is looked up, so a child whose parent is not a USB audio device
    // returns an empty list.
    RtlZeroMemory(list, sizeof(*list));
    if (UsbAudioDevice* device = UsbDevice())
        gUsbAudioDriver->Boundles().CopySoundDevices(device, list);
}

void KsChildDevice::NotifyDeviceChanged()
{
    if (!mClient)
        return;
    // The record lives on this stack frame, so the pointer given to the client is good only until
    // its callback returns.
    ZEL_USB_AVS_DEVICE_INFO info;
    FillDeviceInfo(&info);
    mClient->DeviceChanged(&info);
}

ULONG KsChildDevice::OpenStreamCount() const
{
    ULONG count = 0;
    for (AvsStreamHandle* h = mStreamHandles.First(); h; h = mStreamHandles.Next(h))
        ++count;
    return count;
}

}  // namespace quel_usb
