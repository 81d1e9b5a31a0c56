// Driver-wide services of the control device that read the driver's own figures: the driver and
// ASIO information, the latencies, the client counts and the statistics.
#include "bundles/BoundleChannel.h"
#include "core/UsbAudioDriver.h"
#include "engine/PlaybackHold.h"
#include "streams/IsoOutStream.h"
#include "usb/Microframe.h"
#include "usb/UsbAudioDevice.h"
#include "util/Strings.h"
#include "zelusb/Status.h"

namespace quel_usb {

namespace {
// The output path without a reference playback stream: its default latency target in packets and
// the microframes of one transfer.
constexpr ULONG kDefaultLatencyTargetPackets = 32;
constexpr ULONG kDefaultMicroframesPerTransfer = 8;
}  // namespace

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

void UsbAudioDriver::GetAsioDriverInfo(ZEL_USB_ASIO_DRIVER_INFO* record)
{
    record->CurrentSampleRate = mGeometry.currentSampleRate;
    record->NumberOfSampleRates = ListSupportedRates(record->SampleRates);
    record->SamplesPerIsoTransfer = mGeometry.samplesPerTransfer;
    record->MinimumKsBufferSamples = 2 * mGeometry.samplesPerTransfer;
    record->AsioBufferSamples = mGeometry.effectiveAsioBufferSamples;
    record->ClockSourceName[0] = 0;
    UsbAudioDevice* first = mDevices.First();
    if (!first || !first->Function().CurrentClockSource())
        return;
    if (ClockSource* source = first->Function().FindClockSourceById(first->Function().CurrentClockId()))
        CopyString(record->ClockSourceName, source->Name(), sizeof(record->ClockSourceName));
}

NTSTATUS UsbAudioDriver::GetAsioChannelInfo(ULONG channelId, ZEL_USB_ASIO_CHANNEL_INFO* record)
{
    BoundleChannel* channel = mBoundleRegistry.FindChannel(channelId);
    if (!channel)
        return ZEL_USB_STATUS_NOT_FOUND;
    record->ChannelId = channel->ChannelId();
    record->Direction = channel->IsCapture() ? ZEL_USB_DIRECTION_INPUT : ZEL_USB_DIRECTION_OUTPUT;
    record->Reserved = 0;
    record->DeviceId = channel->Device() ? channel->Device()->DeviceId() : 0;
    channel->GetDisplayName(record->DisplayName, sizeof(record->DisplayName));
    return STATUS_SUCCESS;
}

void UsbAudioDriver::GetAsioLatencies(ZEL_USB_LATENCIES* record)
{
    // The output path holds the playback transfers queued ahead of each period and the packet's
    // way to the device's clock (PlaybackHold); once the streams ran that long, the samples the
    // device counted in that time, which at 44.1 kHz depend on where the stream started.
    ULONG heldMicroframes =
        kDefaultLatencyTargetPackets + kDefaultMicroframesPerTransfer + PlaybackHold::kBusAndDeviceMicroframes;
    ULONG heldSamples = 0;
    bool counted = false;
    {
        SpinLockGuard guard(mSpinLock);
        if (IsoOutStream* reference = mStreamEngine.ReferenceStream()) {
            heldMicroframes = PlaybackHold::Microframes(*reference, mSettings.enableLatencyControl);
            // Latency control moves the packets against the count made at the start.
            counted = !mSettings.enableLatencyControl && mStreamEngine.Hold().Counted(&heldSamples);
        }
    }
    if (!counted)
        heldSamples = SamplesFromMicroseconds(heldMicroframes * kMicroframeMicroseconds, true);
    record->InputLatency = SamplesFromMicroseconds(mDeviceInputLatencyUs, true);
    record->OutputLatency = heldSamples + SamplesFromMicroseconds(mDeviceOutputLatencyUs, true);
}

void UsbAudioDriver::GetClientCounts(ZEL_USB_CLIENT_COUNTS* record)
{
    record->AsioClients = mAsioClientHandles;
    record->AvsStreams = mKsStreamCount;
}

void UsbAudioDriver::GetIsoStatistics(ZEL_USB_ISO_STATISTICS* record)
{
    SpinLockGuard guard(mSpinLock);
    mStreamEngine.GetStatistics(record);
}

void UsbAudioDriver::ClearIsoStatistics()
{
    SpinLockGuard guard(mSpinLock);
    mStreamEngine.ClearStatistics();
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
