// A driver object that serves a system device object. The device object's extension field
// points to it, and each handled major function reaches one of its virtual operations.
#pragma once

#include "framework/PoolObject.h"

namespace quel_usb {

class DeviceBase : public PoolObject {
public:
    DeviceBase() { mClassTag = kTagDeviceBase; }
    // The device object goes with its object: no owner has to delete it by hand first.
    ~DeviceBase() override { DeleteDeviceObject(); }

    // Slots 1 to 10, in this order; each takes the IRP and returns the status.
    virtual NTSTATUS DispatchPnp(PIRP irp) { return DispatchDefault(irp); }
    virtual NTSTATUS DispatchPower(PIRP irp) { return DispatchDefault(irp); }
    virtual NTSTATUS DispatchCreate(PIRP irp) { return DispatchDefault(irp); }
    virtual NTSTATUS DispatchCleanup(PIRP irp) { return DispatchDefault(irp); }
    virtual NTSTATUS DispatchClose(PIRP irp) { return DispatchDefault(irp); }
    virtual NTSTATUS ReservedDispatchA(PIRP irp) { return DispatchDefault(irp); }
    virtual NTSTATUS ReservedDispatchB(PIRP irp) { return DispatchDefault(irp); }
    virtual NTSTATUS DispatchDeviceControl(PIRP irp) { return DispatchDefault(irp); }
    virtual NTSTATUS DispatchInternalDeviceControl(PIRP irp) { return DispatchDefault(irp); }
    virtual NTSTATUS DispatchSystemControl(PIRP irp) { return DispatchDefault(irp); }

    PDEVICE_OBJECT GetDeviceObject() const { return mDeviceObject; }

    // Completes with STATUS_NOT_SUPPORTED and no information.
    static NTSTATUS DispatchDefault(PIRP irp);
    static NTSTATUS CompleteIrp(PIRP irp, NTSTATUS status, ULONG_PTR information);
    static NTSTATUS CompleteIrp(PIRP irp, NTSTATUS status);

    // Clears the extension field, deletes the device object and forgets it (also done by the
    // destructor, for an object whose device object must go before the object does).
    void DeleteDeviceObject();

protected:
    PDEVICE_OBJECT mDeviceObject;
};

}  // namespace quel_usb
