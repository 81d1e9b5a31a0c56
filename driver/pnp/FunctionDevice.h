// The driver's function device on a physical device's stack: creates and attaches the device
// object, keeps the two device-interface names, forwards requests down the stack, turns each
// Plug and Play minor code into one virtual operation, maps system power to device power, and
// owns the child devices with the bus-relations answer that makes Plug and Play create and
// remove them.
#pragma once

#include "framework/DeviceBase.h"
#include "framework/IntrusiveList.h"
#include "pnp/ChildDevice.h"

namespace quel_usb {

class FunctionDevice : public DeviceBase {
public:
    // Plug and Play states (their values are part of the device-handle interface's checks).
    enum PnpState : ULONG {
        PnpStarted = 0,
        PnpStopPending = 1,
        PnpStopped = 2,
        PnpRemovePending = 3,
        PnpRemoved = 4,
        PnpSurpriseRemoved = 5,
        PnpAttached = 6,
        PnpConstructed = 7,
    };

    FunctionDevice();
    ~FunctionDevice() override;

    NTSTATUS DispatchPnp(PIRP irp) override;
    NTSTATUS DispatchPower(PIRP irp) override;
    NTSTATUS DispatchSystemControl(PIRP irp) override;

    // Slots 11 to 22, in this order.
    virtual NTSTATUS OnAttached() { return STATUS_SUCCESS; }
    virtual NTSTATUS StartDevice() { return STATUS_SUCCESS; }
    virtual NTSTATUS QueryStopDevice() { return STATUS_SUCCESS; }
    virtual void CancelStopDevice() {}
    virtual void StopDevice() {}
    virtual NTSTATUS QueryRemoveDevice() { return STATUS_SUCCESS; }
    virtual void CancelRemoveDevice() {}
    virtual void RemoveDevice() {}
    virtual void SurpriseRemoval() {}
    // May run at DISPATCH_LEVEL (from the D0 completion): only queues work.
    virtual void OnPowerUp() {}
    virtual void OnPowerDown(DEVICE_POWER_STATE state) {}
    virtual bool CanPowerDown(DEVICE_POWER_STATE state) { return true; }

    NTSTATUS CreateAndAttach(PDRIVER_OBJECT driverObject, PDEVICE_OBJECT physicalDeviceObject);

    // Switch the registered interfaces on or off; the last failure, else success.
    NTSTATUS EnableInterfaces();
    NTSTATUS DisableInterfaces();

    // The IRP as it is to the lower device object.
    NTSTATUS CallLower(PIRP irp);
    // Skips this device's stack location and hands the IRP down.
    NTSTATUS PassDown(PIRP irp);
    // The caller has prepared the next stack location; the IRP comes back to the caller, who
    // completes or frees it. A time-out of 0 waits without limit; at the time-out the IRP is
    // cancelled, and STATUS_IO_TIMEOUT is reported once the lower stack has completed it.
    NTSTATUS SendAndWait(PIRP irp, ULONG timeoutMs);
    // Copies this device's stack location to the next one, then SendAndWait.
    NTSTATUS ForwardAndWait(PIRP irp, ULONG timeoutMs);
    // Asks the lower stack for an id; the buffer receives whole UTF-16 units and always its
    // terminator (at most sizeBytes / 2 - 1 characters).
    NTSTATUS QueryLowerId(BUS_QUERY_ID_TYPE type, PWSTR buffer, ULONG sizeBytes);

    // A new child of class `Child` (constructed with this device as parent) with its device
    // object, appended to the child list; Plug and Play learns of it by the next bus relations.
    template <class Child>
    NTSTATUS CreateChild(const CHAR* enumerator, const CHAR* deviceId, const CHAR* description)
    {
        return AddNewChild(new Child(this), enumerator, deviceId, description);
    }
    // Takes every present child out of the next bus-relations answer.
    void ReportChildrenGone();
    // Destroys every child in the list.
    void DeleteChildren();

    void SetDevicePowerState(DEVICE_POWER_STATE state);
    // Only transitions to or from D0 are requested; waits for the request to complete.
    NTSTATUS RequestDevicePower(DEVICE_POWER_STATE state);

    ULONG GetPnpState() const { return mPnpState; }
    bool IsStarted() const { return mStarted != 0; }
    DEVICE_POWER_STATE GetDevicePowerState() const { return static_cast<DEVICE_POWER_STATE>(mDevicePowerState); }
    const DEVICE_CAPABILITIES& Capabilities() const { return mCapabilities; }
    PDEVICE_OBJECT LowerDeviceObject() const { return mLowerDeviceObject; }
    PDEVICE_OBJECT PhysicalDeviceObject() const { return mPhysicalDeviceObject; }
    PCUNICODE_STRING FirstInterfaceName() const { return &mFirstInterfaceName; }
    PCUNICODE_STRING SecondInterfaceName() const { return &mSecondInterfaceName; }
    bool IsFirstInterfaceEnabled() const { return mFirstInterfaceEnabled != 0; }
    bool IsSecondInterfaceEnabled() const { return mSecondInterfaceEnabled != 0; }
    ChildDevice* FirstChild() const { return mChildren.First(); }
    ChildDevice* NextChild(ChildDevice* child) const { return mChildren.Next(child); }
    ULONG ChildCount() const { return mChildCount; }
    ChildDevice* BoundChild() const { return mBoundChild; }
    void SetBoundChild(ChildDevice* child) { mBoundChild = child; }
    // The instance id that children answer as theirs: the derived device's text (empty until set).
    PCWSTR ChildInstanceId() const { return mInstanceIdText; }

    // The device state for a system power state value: D0 for the working state, the captured
    // capabilities' state for the others up to shutdown, D3 beyond.
    DEVICE_POWER_STATE DeviceStateFor(ULONG systemState) const;

protected:
    void SetChildInstanceId(PCWSTR text) { mInstanceIdText = text; }

    ULONG mPnpState;
    BOOLEAN mStarted;
    ULONG mDevicePowerState;
    DEVICE_CAPABILITIES mCapabilities;
    PDEVICE_OBJECT mLowerDeviceObject;
    PDEVICE_OBJECT mPhysicalDeviceObject;
    UNICODE_STRING mFirstInterfaceName;
    UNICODE_STRING mSecondInterfaceName;
    BOOLEAN mFirstInterfaceEnabled;
    BOOLEAN mSecondInterfaceEnabled;
    IntrusiveList<ChildDevice> mChildren;
    ULONG mChildCount;
    ChildDevice* mBoundChild;
    PCWSTR mInstanceIdText;

private:
    friend class ChildDevice;

    NTSTATUS SetInterfacesState(bool enable);
    NTSTATUS AddNewChild(ChildDevice* child, const CHAR* enumerator, const CHAR* deviceId, const CHAR* description);
    NTSTATUS AnswerBusRelations(PIRP irp);
    // A child leaves the list (it was dropped or removed itself).
    void UnlinkChild(ChildDevice* child);
    NTSTATUS PowerPassDown(PIRP irp);
    static NTSTATUS PowerUpCompletion(PDEVICE_OBJECT device, PIRP irp, PVOID context);
};

}  // namespace quel_usb
