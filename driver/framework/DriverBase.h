// The driver object of the class tree: the system's driver object and the global mutex that
// serialises the control paths at PASSIVE_LEVEL (recursive for its owner).
#pragma once

#include "framework/PoolObject.h"

namespace quel_usb {

class DriverBase : public PoolObject {
public:
    DriverBase();
    ~DriverBase() override = default;

    virtual NTSTATUS OnDriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath);
    virtual void OnUnload(PDRIVER_OBJECT driverObject);
    virtual NTSTATUS OnAddDevice(PDRIVER_OBJECT driverObject, PDEVICE_OBJECT physicalDeviceObject);

    PDRIVER_OBJECT DriverObject() const { return mDriverObject; }
    void SetDriverObject(PDRIVER_OBJECT driverObject) { mDriverObject = driverObject; }
    KMUTEX* Mutex() { return &mMutex; }

protected:
    PDRIVER_OBJECT mDriverObject;
    KMUTEX mMutex;
};

}  // namespace quel_usb
