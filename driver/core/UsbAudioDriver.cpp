/*
 * Builds the driver singleton, keeps its copy of the service key path, and ends its deferred work
 * at unload. OnDriverEntry stores the path that the registry methods later open, and the
 * destructor frees it. OnUnload must run before destruction, because both work items carry a
 * pointer to this object.
 */
#include "core/UsbAudioDriver.h"

#include "codec/ReceivedSyt.h"
#include "framework/PoolTags.h"
#include "usb/UsbAudioDevice.h"
#include "util/PoolAllocation.h"
#include "zelusb/Status.h"

namespace quel_usb {

UsbAudioDriver* gUsbAudioDriver = nullptr;
LONG gFunctionDeviceCount = 0;

namespace {
constexpr ULONG kDefaultDeviceLatencyUs = 3500;
}

UsbAudioDriver::UsbAudioDriver()
    : mDevices(UsbAudioDevice::DeviceListLinkOffset()),
      mUniqueIdCounter(0),
      mClockMasterDeviceId(0),
      mRankGenerationCount(1),
      mRankNextValue(0),
      mDeviceInputLatencyUs(kDefaultDeviceLatencyUs),
      mDeviceOutputLatencyUs(kDefaultDeviceLatencyUs),
      mGeometry{},
      mAsioClientHandles(0),
      mAsioStatistics{},
      mBoundleRegistry(mSpinLock, &mMutex),
      mPeriodNotifier(mSpinLock, mAsioStatistics),
      mStreamEngine(mSpinLock, mPeriodNotifier, mSettings, mGeometry),
      mRegistryPath{},
      mRunning(true),  // no start has failed yet
      mRestartPending(0),
      mRestartMode(0),
      mKsStreamCount(0)
{
    mClassTag = kTagUsbAudioDriver;
    // A new load echoes no SYT of an earlier one.
    gLastReceivedSyt = 0;
    mAsioStatistics.SessionThreadPriority = kNoSessionPriority;
    // The registry, notifier and engine members already hold references to this lock, so their
    // constructors must not acquire it.
    KeInitializeSpinLock(&mSpinLock.lock);
    mSpinLock.savedIrql = PASSIVE_LEVEL;
    mSpinLock.owner = nullptr;
}

UsbAudioDriver::~UsbAudioDriver()
{
    if (mRegistryPath.Buffer)
        ExFreePoolWithTag(mRegistryPath.Buffer, kBufferPoolTag);
    mRegistryPath = UNICODE_STRING{};
}

NTSTATUS UsbAudioDriver::OnDriverEntry(PDRIVER_OBJECT, PUNICODE_STRING registryPath)
{
    // Length counts bytes without a terminator. The extra WCHAR leaves room for one, which
    // OpenServiceKey needs as it passes no length: 50 characters give Length 100 and room 102.
    USHORT room = static_cast<USHORT>(registryPath->Length + sizeof(WCHAR));
    auto* buffer = static_cast<PWSTR>(AllocatePaged(room, kBufferPoolTag, true));
    if (!buffer)
        return STATUS_INSUFFICIENT_RESOURCES;
    RtlCopyMemory(buffer, registryPath->Buffer, registryPath->Length);
    mRegistryPath.Buffer = buffer;
    mRegistryPath.Length = registryPath->Length;
    mRegistryPath.MaximumLength = room;
    return STATUS_SUCCESS;
}

NTSTATUS UsbAudioDriver::CheckNoKsStreams() const
{
    return mKsStreamCount != 0 ? ZEL_USB_STATUS_STREAMING_IN_PROGRESS : STATUS_SUCCESS;
}

void UsbAudioDriver::OnUnload(PDRIVER_OBJECT)
{
    // Waits for a running restart, which still uses the device list and the mutex.
    mRestartWorkItem.CancelAndWait();
    // A pending start would run on a freed driver: it is waited for as well.
    mStartWorkItem.CancelAndWait();
}

}  // namespace quel_usb
