// Driver-wide services of the control device that read the driver's own figures.
#include "core/UsbAudioDriver.h"
#include "usb/UsbAudioDevice.h"

namespace quel_usb {

void UsbAudioDriver::CountAsioClientHandle(bool registered)
{
    SpinLockGuard guard(mSpinLock);
    if (registered) {
        ++mAsioClientHandles;
        ++mAsioStatistics.AsioClientRegistrations;
    } else {
        if (mAsioClientHandles > 0)
            --mAsioClientHandles;
        if (mAsioStatistics.AsioClientRegistrations > 0)
            --mAsioStatistics.AsioClientRegistrations;
    }
}

void UsbAudioDriver::GetDriverInfo(ZEL_USB_DRIVER_INFO* record) const
{
    record->InterfaceMajorVersion = ZEL_USB_INTERFACE_MAJOR_VERSION;
    record->InterfaceMinorVersion = ZEL_USB_INTERFACE_MINOR_VERSION;
    record->DriverMajorVersion = ZEL_USB_DRIVER_MAJOR_VERSION;
    record->DriverMinorVersion = ZEL_USB_DRIVER_MINOR_VERSION;
    record->DriverBuildNumber = ZEL_USB_DRIVER_BUILD_NUMBER;
    record->Flags = 0;  // a release build
}

void UsbAudioDriver::GetIsoStatistics(ZEL_USB_ISO_STATISTICS* record)
{
    SpinLockGuard guard(mSpinLock);
    mStreamEngine.GetStatistics(record);
}

void UsbAudioDriver::GetAsioStatistics(ZEL_USB_ASIO_STATISTICS* record)
{
    SpinLockGuard guard(mSpinLock);
    *record = mAsioStatistics;
}

void UsbAudioDriver::ReportDeviceChangedToAll()
{
    for (UsbAudioDevice* device = mDevices.First(); device; device = mDevices.Next(device))
        device->ReportDeviceChanged();
}

void UsbAudioDriver::ResetSessionFigures(bool missedToo)
{
    for (uint32_t& word : mAsioStatistics.SessionWords)
        word = 0;
    if (missedToo) {
        mAsioStatistics.MissedBufferSwitches = 0;
        mAsioStatistics.MissedBuffers = 0;
    }
}

}  // namespace quel_usb
