// The AVStream driver's device: one per KS device, that is per KS child device of a USB audio
// device. It binds to the USB audio driver through the child's direct-call interface, offers its
// own callbacks (IZelUsbAvsClient) in return, makes one filter factory and its device interfaces
// per sound device, names the Windows audio endpoints of those interfaces, and retries the naming
// every 0.5 s while an endpoint is still missing.
//
// The USB interface is held from a successful Start until Stop; everything that calls it takes it
// with UsbInterface() just before the call and goes without the call when it is gone.
#pragma once

#include "AvsPoolObject.h"
#include "ks.h"
#include "zelusb/DirectCall.h"

namespace quel_avs {

class AvsFilterControls;

class AvsDevice : public AvsPoolObject, public IZelUsbAvsClient {
public:
    // Naming passes a start allows: the start pass and at most 49 retries.
    static constexpr LONG kNamingPasses = 50;
    // Between naming passes (relative, 100-ns units).
    static constexpr LONGLONG kNamingRetryDelay = -5'000'000;

    // The device dispatch the class driver calls (Add, Start, Stop, Remove).
    static const KSDEVICE_DISPATCH kDispatch;

    explicit AvsDevice(PKSDEVICE ksDevice);
    // Leaves nothing that the retry timer, DPC or work item could reach.
    ~AvsDevice() override;

    // ---- IZelUsbAvsClient ----
    uint32_t GetVersion() override;
    PZEL_USB_CLIENT_BUFFER GetBuffer(void* streamContext) override;
    void ReleaseBuffer(void* streamContext, PZEL_USB_CLIENT_BUFFER buffer) override;
    void CancelBuffer(void* streamContext, PZEL_USB_CLIENT_BUFFER buffer) override;
    void DeviceChanged(PZEL_USB_AVS_DEVICE_INFO info) override;

    // The USB audio driver's interface, or null when the device is not bound.
    IZelUsbAvsDevice* UsbInterface();
    // A copy of the device information: the USB driver's DeviceChanged and a refresh write it while
    // pins and format handlers read it.
    ZEL_USB_AVS_DEVICE_INFO DeviceInfo();
    PKSDEVICE KsDevice() const { return mKsDevice; }
    // Naming passes left of this start.
    LONG RetryBudget();

    // The device information again from the USB audio driver, when bound (PASSIVE_LEVEL). From
    // Windows 6.0 formats may use only the current rate, so the rate range narrows to it; a rate
    // that changed is patched into the endpoints' stored formats. An unbound device keeps what it
    // had.
    VOID RefreshDeviceInfo();
    // The rate of the last accepted PCM or S/PDIF format: the rate streams are opened at and the
    // pin clock counts in. 0 until a format was accepted.
    ULONG StreamOpenRate() const { return static_cast<ULONG>(mStreamOpenRate); }
    VOID SetStreamOpenRate(ULONG rate) { InterlockedExchange(&mStreamOpenRate, static_cast<LONG>(rate)); }

    // One device interface and filter factory per sound device (`create`: the start pass), the
    // endpoint naming of each, and the retry while an endpoint is unnamed. Success always: a
    // sound device that fails is left out.
    NTSTATUS CreateAllFilters(bool create);

    // ---- endpoint naming (PASSIVE_LEVEL) ----
    // A device interface of the category under the reference string, with the KS proxy as its class
    // id and the display name as its friendly name. With `link`, the caller gets the link name
    // (and frees it) on success.
    NTSTATUS RegisterEndpointInterface(const GUID& category, PCWSTR displayName, PCWSTR referenceString,
                                       PUNICODE_STRING link);
    // Names the active Windows endpoint of the interface and patches its stored formats to the sound
    // device's channels and the current rate. STATUS_NO_MORE_ENTRIES when it has no active
    // endpoint yet; STATUS_INVALID_PARAMETER for a link without the enumerator.
    NTSTATUS SetEndpointNames(PCUNICODE_STRING link, PCWSTR displayName, PCWSTR enumerator, bool capture,
                              const ZEL_USB_SOUND_DEVICE& soundDevice);
    // The stored formats of this device's endpoints in a direction get the current rate.
    VOID UpdateEndpointFormats(bool capture);

    // ---- filters and pins (PASSIVE_LEVEL) ----
    // One lock guards the filter list and the pin list of every filter: objects are linked and
    // unlinked, and the lists walked, only while it is held. It comes before the USB driver's
    // mutex (a walk may start or stop pins' streams).
    VOID LockObjectLists();
    VOID UnlockObjectLists();
    // A filter object joins the tail of the list at its creation and leaves it in its destructor.
    VOID LinkFilter(AvsFilterControls* filter);
    VOID UnlinkFilter(AvsFilterControls* filter);
    // The filters open now, in the order they were opened: at most `room` into `filters`; the
    // result is the number open.
    ULONG GetFilters(AvsFilterControls** filters, ULONG room);
    // The device's new power state reaches every pin last asked to run: started again in D0,
    // paused (its stream handle kept) in any other state.
    VOID SetPower(DEVICE_POWER_STATE to);

private:
    using WorkCallback = VOID (*)(PDEVICE_OBJECT device, PVOID context);

    static NTSTATUS DispatchAdd(PKSDEVICE ksDevice);
    static NTSTATUS DispatchStart(PKSDEVICE ksDevice, PIRP irp, PCM_RESOURCE_LIST translated,
                                  PCM_RESOURCE_LIST untranslated);
    static VOID DispatchStop(PKSDEVICE ksDevice, PIRP irp);
    static VOID DispatchRemove(PKSDEVICE ksDevice, PIRP irp);
    static VOID DispatchSetPower(PKSDEVICE ksDevice, PIRP irp, DEVICE_POWER_STATE to, DEVICE_POWER_STATE from);
    static AvsDevice* Of(PKSDEVICE ksDevice) { return static_cast<AvsDevice*>(ksDevice->Context); }

    NTSTATUS Start();
    VOID Stop();
    VOID Remove();
    NTSTATUS QueryUsbDriverInterface();
    // Takes the USB interface away (no further calls start through it) and unregisters it.
    VOID ReleaseUsbInterface();
    // Device information from the USB driver, with its texts terminated whatever came (info lock
    // held).
    VOID TakeDeviceInfoLocked(const ZEL_USB_AVS_DEVICE_INFO& info);

    // ---- naming retry (AvsNamingRetry.cpp) ----
    // After a pass with an unnamed endpoint: the next pass in 0.5 s, within the budget.
    VOID ScheduleNamingRetry();
    // The retry timer stops and nothing is pending (work lock held).
    VOID CancelNamingRetryLocked();
    static VOID NamingPass(PDEVICE_OBJECT device, PVOID context);
    static VOID RetryDpc(PKDPC dpc, PVOID context, PVOID, PVOID);
    static VOID RetryWork(PDEVICE_OBJECT device, PVOID context);

    PKSDEVICE mKsDevice;
    IZelUsbAvsDevice* mUsb;  // changed under the work lock
    KSPIN_LOCK mInfoLock;  // guards the device information and its generation
    ZEL_USB_AVS_DEVICE_INFO mDeviceInfo;
    ULONG mInfoGeneration;  // counts the USB driver's DeviceChanged reports
    ZEL_USB_SOUND_DEVICE_LIST mSoundDevices;  // read by the start pass
    LONG volatile mStreamOpenRate;
    ZEL_USB_AVS_INTERFACE mQueryRecord;
    KTIMER mRetryTimer;
    KDPC mRetryDpc;
    KSPIN_LOCK mWorkLock;
    PIO_WORKITEM mWorkItem;
    PDEVICE_OBJECT mWorkDevice;
    WORK_QUEUE_TYPE mWorkQueue;
    WorkCallback mPendingCallback;
    PVOID mCallbackContext;
    WorkCallback mSavedCallback;
    PVOID mSavedContext;
    KEVENT mWorkDone;
    LONG mRetryBudget;  // changed under the work lock
    KMUTEX mObjectListLock;
    LIST_ENTRY mFilters;  // AvsFilterControls, under the object-list lock
};

}  // namespace quel_avs
