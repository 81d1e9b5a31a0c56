// Device stacks: attaching a device above another, detaching it, finding the top and the bottom.
#include "platform/kernel/Kernel.h"
#include "platform/kernel/PnpManager.h"
#include "platform/machine/Machine.h"

using platform::DeviceRecord;
using platform::Kernel;
using platform::Machine;
using platform::PnpManager;

PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT SourceDevice, PDEVICE_OBJECT TargetDevice)
{
    DeviceRecord* source = Kernel::RecordOf(SourceDevice);
    if (source->attachedTo) {
        Machine::Current().GetVerifier().Report(platform::Check::Misuse,
                                                "IoAttachDeviceToDeviceStack of a device that is already attached");
        return nullptr;
    }
    // TargetDevice may already have devices above it, so the source goes on top of the whole
    // stack. The returned device, not necessarily TargetDevice, is the one directly below the
    // source.
    PDEVICE_OBJECT top = PnpManager::TopOfStack(TargetDevice);
    if (Kernel::RecordOf(top)->deleted)
        return nullptr;  // the stack is going away
    // The upper device keeps the lower one alive until it detaches.
    ObReferenceObject(top);
    top->AttachedDevice = SourceDevice;
    source->attachedTo = top;
    // Each layer adds one: above a bottom device of size 1, the next gets 2 and the one after it
    // 3.
    SourceDevice->StackSize = static_cast<CHAR>(top->StackSize + 1);
    return top;
}

VOID IoDetachDevice(PDEVICE_OBJECT TargetDevice)
{
    PDEVICE_OBJECT upper = TargetDevice->AttachedDevice;
    if (!upper) {
        Machine::Current().GetVerifier().Report(platform::Check::Misuse,
                                                "IoDetachDevice of a device with nothing attached above it");
        return;
    }
    // Both links are cleared before the reference from the attach is given back, because that may
    // be the last one and end the device.
    TargetDevice->AttachedDevice = nullptr;
    Kernel::RecordOf(upper)->attachedTo = nullptr;
    ObDereferenceObject(TargetDevice);
}

PDEVICE_OBJECT IoGetAttachedDeviceReference(PDEVICE_OBJECT DeviceObject)
{
    PDEVICE_OBJECT top = PnpManager::TopOfStack(DeviceObject);
    // The caller owns this reference and must give it back with ObDereferenceObject.
    ObReferenceObject(top);
    return top;
}

namespace platform {

PDEVICE_OBJECT PnpManager::TopOfStack(PDEVICE_OBJECT device)
{
    while (device->AttachedDevice)
        device = device->AttachedDevice;
    return device;
}

PDEVICE_OBJECT PnpManager::BottomOfStack(PDEVICE_OBJECT device)
{
    // The downward link is in the device's record, while the upward one is in the device object;
    // attach and detach change both together.
    while (PDEVICE_OBJECT lower = Kernel::RecordOf(device)->attachedTo)
        device = lower;
    return device;
}

}  // namespace platform
