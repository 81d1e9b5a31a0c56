// The USB audio device: construction, destruction and the synchronous request path.
#include "usb/UsbAudioDevice.h"

#include "core/UsbAudioDriver.h"
#include "framework/PoolTags.h"
#include "handle/UsbAudioDeviceClient.h"
#include "kschild/KsChildDevice.h"
#include "usbioctl.h"
#include "util/RegistryKey.h"
#include "util/Strings.h"
#include "zelusb/Status.h"

namespace quel_usb {

size_t UsbAudioDevice::DeviceListLinkOffset()
{
    return QUEL_LINK_OFFSET(UsbAudioDevice, mDeviceListLink);
}

UsbAudioDevice::UsbAudioDevice()
    : mBoundlesCreated(0),
      mConfigured(0),
      mStreamsConfigured(0),
      mKsChildCreated(0),
      mDeviceId(gUsbAudioDriver->NewUniqueId()),
      mRank(kRankUnassigned),
      mNickname{},
      mChildState(0),
      mFirmwareDownloadMode(0),
      mProductString{},
      mManufacturerString{},
      mClockSourceIndex(1),
      mDeviceIdText{},
      mInstanceId{},
      mSerialNumber{},
      mBusInterfaceRecord{},
      mBusInterface(nullptr),
      mBusInterfaceV1(nullptr),
      mDeviceDescriptor{},
      mStringLanguage(kLanguageUnknown),
      mConfiguration(nullptr),
      mConfigurationHandle(nullptr),
      mUsbConfigured(FALSE),
      mInterfaces(UsbInterface::ListLinkOffset()),
      mAudioFunction(this),
      mCapturePipe(nullptr),
      mPlaybackPipe(nullptr),
      mMidiInPipe(nullptr),
      mMidiOutPipe(nullptr),
      mCaptureStream(this),
      mPlaybackStream(this),
      mDeviceLockIrql(PASSIVE_LEVEL),
      mPlugStatus{},
      mHandleClients(UsbAudioDeviceClient::ListLinkOffset()),
      mHandleCount(0)
{
    KeInitializeSpinLock(&mDeviceLock);
    mClassTag = kTagUsbAudioDevice;
    // The blocks report no connected plug and never change.
    for (ZEL_USB_PLUG_STATUS& plug : mPlugStatus) {
        plug.State = ZEL_USB_PLUG_STATE_NOT_CONNECTED;
        plug.ErrorCode = ZEL_USB_STATUS_NOT_FOUND;
        plug.IsoStreamNumber = ZEL_USB_NO_ISO_STREAM;
        plug.CurrentSampleRate = 0;
    }
}

UsbAudioDevice::~UsbAudioDevice()
{
    // Handles still open when the device object goes get no cleanup or close any more: their
    // clients go now, their pending reads completed as cancelled.
    while (UsbAudioDeviceClient* client = mHandleClients.RemoveFirst()) {
        client->FileObject()->FsContext = nullptr;
        delete client;
    }
    mHandleCount = 0;
    // The removal unlists the device; a device destroyed while still listed must not be left
    // for the id check and the rank sort to walk.
    if (IsListed())
        gUsbAudioDriver->DeviceList().Remove(this);
    // As its streams do, a port still in the engine's lists leaves them before it goes; the ports'
    // pipes belong to the interfaces deleted below.
    gUsbAudioDriver->Engine().RemoveMidiInPort(&mMidiInPort);
    gUsbAudioDriver->Engine().RemoveMidiOutPort(&mMidiOutPort);
    mMidiInPort.Close();
    mMidiOutPort.Close();
    mAudioFunction.ClearAudioFunction();
    DeleteInterfaces();
    FreeConfiguration();
}

void UsbAudioDevice::AcquireDeviceLock()
{
    KIRQL previous;
    KeAcquireSpinLock(&mDeviceLock, &previous);
    mDeviceLockIrql = previous;
}

void UsbAudioDevice::ReleaseDeviceLock() { KeReleaseSpinLock(&mDeviceLock, mDeviceLockIrql); }

NTSTATUS UsbAudioDevice::SubmitUrb(PURB urb, ULONG timeoutMs)
{
    // A query-remove keeps the started flag set; the device is on its way out all the same. Only
    // the driver's own stop still goes down: it takes back what its pipes have at the bus.
    const bool leaving = mPnpState == PnpRemovePending && urb->UrbHeader.Function != URB_FUNCTION_ABORT_PIPE;
    if (!IsPresent() || leaving)
        return STATUS_DEVICE_NOT_CONNECTED;
    PIRP irp = IoAllocateIrp(mLowerDeviceObject->StackSize, FALSE);
    if (!irp)
        return ZEL_USB_STATUS_NO_MEMORY;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = urb;
    NTSTATUS status = SendAndWait(irp, timeoutMs);
    // The bus reports a device that has left in the URB; from now on nothing more is sent.
    if (status == STATUS_DEVICE_NOT_CONNECTED || urb->UrbHeader.Status == USBD_STATUS_DEVICE_GONE) {
        status = STATUS_DEVICE_NOT_CONNECTED;
        mStarted = FALSE;
    }
    IoFreeIrp(irp);
    return status;
}

void UsbAudioDevice::SetNickname(const CHAR* nickname)
{
    CopyString(mNickname, nickname, sizeof(mNickname));
}

NTSTATUS UsbAudioDevice::OpenHardwareKey(RegistryKey& key)
{
    key.CloseKey();
    if (!mPhysicalDeviceObject)
        return STATUS_INVALID_DEVICE_STATE;  // not attached to a device node
    HANDLE handle = nullptr;
    NTSTATUS status = IoOpenDeviceRegistryKey(mPhysicalDeviceObject, PLUGPLAY_REGKEY_DEVICE, KEY_ALL_ACCESS, &handle);
    if (NT_SUCCESS(status))
        key.AttachHandle(handle);
    return status;
}

void UsbAudioDevice::ReportDeviceChanged()
{
    // Only a KS child binds itself as the device's child.
    if (ChildDevice* child = BoundChild())
        static_cast<KsChildDevice*>(child)->NotifyDeviceChanged();
}

void UsbAudioDevice::FreeConfiguration()
{
    // The model points into the copy.
    mAudioFunction.ClearAudioFunction();
    if (mConfiguration)
        ExFreePoolWithTag(mConfiguration, kBufferPoolTag);
    mConfiguration = nullptr;
    mDescriptors.Detach();
}

}  // namespace quel_usb
