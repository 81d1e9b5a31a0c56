// The device: its dispatch (add, start, stop, remove), the binding to the USB audio driver and the
// callbacks the USB audio driver calls.
#include "AvsDevice.h"

#include "AvsDriver.h"
#include "AvsFilterControls.h"
#include "AvsList.h"
#include "AvsStreamClient.h"
#include "zelusb/DirectCallGuid.h"

namespace quel_avs {

const KSDEVICE_DISPATCH AvsDevice::kDispatch = {
    &AvsDevice::DispatchAdd,     // Add
    &AvsDevice::DispatchStart,   // Start
    nullptr,                     // PostStart
    nullptr,                     // QueryStop
    nullptr,                     // CancelStop
    &AvsDevice::DispatchStop,    // Stop
    nullptr,                     // QueryRemove
    nullptr,                     // CancelRemove
    &AvsDevice::DispatchRemove,  // Remove
    nullptr,                     // QueryCapabilities
    nullptr,                     // SurpriseRemoval
    nullptr,                     // QueryPower
    &AvsDevice::DispatchSetPower,  // SetPower
    nullptr,                     // QueryInterface
};

AvsDevice::AvsDevice(PKSDEVICE ksDevice) : mKsDevice(ksDevice), mWorkQueue(DelayedWorkQueue)
{
    KeInitializeTimer(&mRetryTimer);
    KeInitializeDpc(&mRetryDpc, &RetryDpc, this);
    KeInitializeSpinLock(&mWorkLock);
    KeInitializeSpinLock(&mInfoLock);
    KeInitializeEvent(&mWorkDone, NotificationEvent, TRUE);
    KeInitializeMutex(&mObjectListLock, 0);
    InitializeListHead(&mFilters);
}

AvsDevice::~AvsDevice()
{
    {
        KIRQL irql;
        KeAcquireSpinLock(&mWorkLock, &irql);
        CancelNamingRetryLocked();
        KeReleaseSpinLock(&mWorkLock, irql);
    }
    // A DPC that the timer queued before it was cancelled, and the work item such a DPC queued,
    // finish before the memory they use goes.
    KeRemoveQueueDpc(&mRetryDpc);
    KeFlushQueuedDpcs();
    KeWaitForSingleObject(&mWorkDone, Executive, KernelMode, FALSE, nullptr);
    // The USB driver must not keep callbacks into freed memory.
    ReleaseUsbInterface();
}

// ---- device dispatch ----

NTSTATUS AvsDevice::DispatchAdd(PKSDEVICE ksDevice)
{
    auto* device = new AvsDevice(ksDevice);
    if (!device)
        return STATUS_INSUFFICIENT_RESOURCES;
    KsAcquireDevice(ksDevice);
    NTSTATUS status = KsAddItemToObjectBag(ksDevice->Bag, static_cast<AvsPoolObject*>(device), &FreeObject);
    KsReleaseDevice(ksDevice);
    if (!NT_SUCCESS(status)) {
        delete device;
        return status;
    }
    ksDevice->Context = device;
    return STATUS_SUCCESS;
}

NTSTATUS AvsDevice::DispatchStart(PKSDEVICE ksDevice, PIRP, PCM_RESOURCE_LIST, PCM_RESOURCE_LIST)
{
    return Of(ksDevice)->Start();
}

VOID AvsDevice::DispatchStop(PKSDEVICE ksDevice, PIRP) { Of(ksDevice)->Stop(); }

VOID AvsDevice::DispatchRemove(PKSDEVICE ksDevice, PIRP) { Of(ksDevice)->Remove(); }

NTSTATUS AvsDevice::Start()
{
    // A second start must not take the live binding away from the running device.
    if (mKsDevice->Started)
        return STATUS_UNSUCCESSFUL;
    NTSTATUS status = QueryUsbDriverInterface();
    if (NT_SUCCESS(status) && mUsb->GetVersion() != ZEL_USB_AVS_INTERFACE_VERSION)
        status = STATUS_INSUFFICIENT_RESOURCES;
    if (NT_SUCCESS(status)) {
        RefreshDeviceInfo();
        {
            KIRQL irql;
            KeAcquireSpinLock(&mWorkLock, &irql);
            mRetryBudget = kNamingPasses;
            KeReleaseSpinLock(&mWorkLock, irql);
        }
        status = CreateAllFilters(true);
        if (NT_SUCCESS(status))
            return status;
    }
    ReleaseUsbInterface();
    return status;
}

VOID AvsDevice::Stop()
{
    // The interface goes first: a naming pass that is running schedules no further pass.
    ReleaseUsbInterface();
    KIRQL irql;
    KeAcquireSpinLock(&mWorkLock, &irql);
    CancelNamingRetryLocked();
    KeReleaseSpinLock(&mWorkLock, irql);
}

VOID AvsDevice::Remove()
{
    {
        KIRQL irql;
        KeAcquireSpinLock(&mWorkLock, &irql);
        CancelNamingRetryLocked();
        KeReleaseSpinLock(&mWorkLock, irql);
    }
    // A naming pass already running finishes before the device goes.
    KeWaitForSingleObject(&mWorkDone, Executive, KernelMode, FALSE, nullptr);
}

// ---- binding ----

NTSTATUS AvsDevice::QueryUsbDriverInterface()
{
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK ioStatus{};
    PDEVICE_OBJECT child = mKsDevice->NextDeviceObject;
    PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_PNP, child, nullptr, 0, nullptr, &done, &ioStatus);
    if (!irp)
        return STATUS_INSUFFICIENT_RESOURCES;
    mQueryRecord.Size = sizeof(ZEL_USB_AVS_INTERFACE);
    mQueryRecord.Version = ZEL_USB_AVS_INTERFACE_VERSION;
    mQueryRecord.Client = this;
    mQueryRecord.Device = nullptr;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MinorFunction = IRP_MN_QUERY_INTERFACE;
    next->Parameters.QueryInterface.InterfaceType = &GUID_ZEL_USB_AVS_INTERFACE;
    next->Parameters.QueryInterface.Size = sizeof(ZEL_USB_AVS_INTERFACE);
    next->Parameters.QueryInterface.Version = ZEL_USB_AVS_INTERFACE_VERSION;
    next->Parameters.QueryInterface.Interface = reinterpret_cast<PINTERFACE>(&mQueryRecord);
    next->Parameters.QueryInterface.InterfaceSpecificData = nullptr;
    // What a driver below that does not know the interface leaves in place.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    NTSTATUS status = IoCallDriver(child, irp);
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        status = ioStatus.Status;
    }
    if (!NT_SUCCESS(status))
        return status;
    if (!mQueryRecord.Device)
        return STATUS_NOT_SUPPORTED;  // an answer without an interface binds nothing
    KIRQL irql;
    KeAcquireSpinLock(&mWorkLock, &irql);
    mUsb = mQueryRecord.Device;
    KeReleaseSpinLock(&mWorkLock, irql);
    return STATUS_SUCCESS;
}

IZelUsbAvsDevice* AvsDevice::UsbInterface()
{
    KIRQL irql;
    KeAcquireSpinLock(&mWorkLock, &irql);
    IZelUsbAvsDevice* usb = mUsb;
    KeReleaseSpinLock(&mWorkLock, irql);
    return usb;
}

VOID AvsDevice::ReleaseUsbInterface()
{
    KIRQL irql;
    KeAcquireSpinLock(&mWorkLock, &irql);
    IZelUsbAvsDevice* usb = mUsb;
    mUsb = nullptr;
    KeReleaseSpinLock(&mWorkLock, irql);
    if (usb)
        usb->Unregister();
}

VOID AvsDevice::RefreshDeviceInfo()
{
    IZelUsbAvsDevice* usb = UsbInterface();
    if (!usb)
        return;
    // What the USB driver does not fill stays as it was.
    ZEL_USB_AVS_DEVICE_INFO info;
    KIRQL irql;
    KeAcquireSpinLock(&mInfoLock, &irql);
    const ULONG previousRate = mDeviceInfo.SampleRate;
    const ULONG generation = mInfoGeneration;
    RtlCopyMemory(&info, &mDeviceInfo, sizeof(info));
    KeReleaseSpinLock(&mInfoLock, irql);
    usb->GetDeviceInfo(&info);
    KeAcquireSpinLock(&mInfoLock, &irql);
    // A DeviceChanged after the USB driver answered (a rate change between its answer and this
    // copy) brought newer information than the answer: it stays.
    if (mInfoGeneration == generation)
        TakeDeviceInfoLocked(info);
    if (HasAudioEndpoints()) {
        // Formats may use the current rate only.
        mDeviceInfo.MinSampleRate = mDeviceInfo.SampleRate;
        mDeviceInfo.MaxSampleRate = mDeviceInfo.SampleRate;
    }
    const ULONG rate = mDeviceInfo.SampleRate;
    KeReleaseSpinLock(&mInfoLock, irql);
    if (HasAudioEndpoints() && rate != previousRate) {
        UpdateEndpointFormats(true);
        UpdateEndpointFormats(false);
    }
}

ZEL_USB_AVS_DEVICE_INFO AvsDevice::DeviceInfo()
{
    ZEL_USB_AVS_DEVICE_INFO info;
    KIRQL irql;
    KeAcquireSpinLock(&mInfoLock, &irql);
    RtlCopyMemory(&info, &mDeviceInfo, sizeof(info));
    KeReleaseSpinLock(&mInfoLock, irql);
    return info;
}

VOID AvsDevice::TakeDeviceInfoLocked(const ZEL_USB_AVS_DEVICE_INFO& info)
{
    RtlCopyMemory(&mDeviceInfo, &info, sizeof(mDeviceInfo));
    mDeviceInfo.Enumerator[ZEL_USB_AVS_ENUMERATOR_LENGTH - 1] = 0;
    mDeviceInfo.DeviceId[ZEL_USB_AVS_DEVICE_ID_LENGTH - 1] = 0;
}

// ---- filters and pins ----

VOID AvsDevice::LockObjectLists()
{
    KeWaitForSingleObject(&mObjectListLock, Executive, KernelMode, FALSE, nullptr);
}

VOID AvsDevice::UnlockObjectLists() { KeReleaseMutex(&mObjectListLock, FALSE); }

VOID AvsDevice::LinkFilter(AvsFilterControls* filter)
{
    LockObjectLists();
    InsertTailList(&mFilters, &filter->mLink);
    UnlockObjectLists();
}

VOID AvsDevice::UnlinkFilter(AvsFilterControls* filter)
{
    LockObjectLists();
    RemoveEntryList(&filter->mLink);
    UnlockObjectLists();
}

ULONG AvsDevice::GetFilters(AvsFilterControls** filters, ULONG room)
{
    ULONG count = 0;
    LockObjectLists();
    for (PLIST_ENTRY e = mFilters.Flink; e != &mFilters; e = e->Flink, ++count)
        if (count < room)
            filters[count] = AVS_CONTAINING_RECORD(e, AvsFilterControls, mLink);
    UnlockObjectLists();
    return count;
}

// ---- IZelUsbAvsClient ----

uint32_t AvsDevice::GetVersion() { return ZEL_USB_AVS_INTERFACE_VERSION; }

PZEL_USB_CLIENT_BUFFER AvsDevice::GetBuffer(void* streamContext)
{
    return static_cast<AvsStreamClient*>(streamContext)->GetBuffer();
}

void AvsDevice::ReleaseBuffer(void* streamContext, PZEL_USB_CLIENT_BUFFER buffer)
{
    static_cast<AvsStreamClient*>(streamContext)->ReleaseBuffer(buffer);
}

void AvsDevice::CancelBuffer(void* streamContext, PZEL_USB_CLIENT_BUFFER buffer)
{
    static_cast<AvsStreamClient*>(streamContext)->CancelBuffer(buffer);
}

void AvsDevice::DeviceChanged(PZEL_USB_AVS_DEVICE_INFO info)
{
    // Called with the USB driver's mutex held: nothing here calls back into its interface.
    if (!info || !HasAudioEndpoints())
        return;
    KIRQL irql;
    KeAcquireSpinLock(&mInfoLock, &irql);
    const ULONG previousRate = mDeviceInfo.SampleRate;
    TakeDeviceInfoLocked(*info);
    ++mInfoGeneration;
    const ULONG rate = mDeviceInfo.SampleRate;
    KeReleaseSpinLock(&mInfoLock, irql);
    if (rate != previousRate) {
        UpdateEndpointFormats(true);
        UpdateEndpointFormats(false);
    }
}

}  // namespace quel_avs
