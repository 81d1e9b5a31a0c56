// The one sample rate of all listed devices and the smallest ASIO buffer that fits it.
#include "core/RateTable.h"
#include "core/UsbAudioDriver.h"
#include "usb/UsbAudioDevice.h"
#include "zelusb/Status.h"

namespace quel_usb {

namespace {

// The rate a device runs at when the settings' rate, its double and its half are all
// unsupported and the devices list no rate at all (no range readable).
constexpr ULONG kFallbackRate = 48000;
// The ASIO buffer keeps this much room above one transfer's samples: 11/10.
constexpr ULONG kAsioMarginNumerator = 11;
constexpr ULONG kAsioMarginDenominator = 10;
// ASIO hosts get buffer sizes in multiples of this.
constexpr ULONG kAsioGranularity = 16;

// Selection modes of SampleRateSelectionMode.
constexpr ULONG kModeManual = 0;
constexpr ULONG kModeFollowDevice = 1;

}  // namespace

ULONG UsbAudioDriver::SupportedRateMask()
{
    ULONG mask = 0;
    for (UsbAudioDevice* device = mDevices.First(); device; device = mDevices.Next(device))
        mask |= device->GetRateMask();
    return mask;
}

ULONG UsbAudioDriver::ListSupportedRates(uint32_t* rates)
{
    static_assert(kMaxListedRates <= ZEL_USB_MAX_SAMPLE_RATES, "the records' rate lists hold every listed rate");
    RateList listed;
    ListRates(SupportedRateMask(), &listed);
    for (ULONG i = 0; i < listed.count; ++i)
        rates[i] = listed.rates[i];
    return listed.count;
}

NTSTATUS UsbAudioDriver::ChooseSampleRate()
{
    mGeometry.currentSampleRate = 0;
    const ULONG mask = SupportedRateMask();
    ULONG rate = 0;
    if (mSettings.sampleRateSelectionMode == kModeManual) {
        // The saved rate where a device runs it, else its double, else its half, else the first
        // rate the devices list. The saved setting itself stays.
        const ULONG wanted = mSettings.sampleRateHz;
        const ULONG candidates[] = {wanted, wanted * 2, wanted / 2};
        for (ULONG candidate : candidates) {
            if (mask & RateMaskBit(candidate)) {
                rate = candidate;
                break;
            }
        }
        if (!rate) {
            RateList listed;
            ListRates(mask, &listed);
            rate = listed.count ? listed.rates[0] : kFallbackRate;
        }
    } else if (mSettings.sampleRateSelectionMode == kModeFollowDevice) {
        UsbAudioDevice* first = mDevices.First();
        if (first && first->Function().GetCurrentClockSource())
            rate = first->Function().GetCurrentSampleRate();
    }
    // A rate without a table row (0 included) fails and leaves the current rate at 0.
    return SetSampleRateGeometry(rate);
}

ULONG UsbAudioDriver::MinimumAsioBufferSamples() const
{
    // Left to right in unsigned arithmetic: 16 ms at 192 kHz is 33792 before the division.
    ULONG samples = IsoStreamBufferDepthInUse() * mGeometry.currentSampleRate / 1000;
    samples = samples * kAsioMarginNumerator / kAsioMarginDenominator;
    return (samples + kAsioGranularity - 1) / kAsioGranularity * kAsioGranularity;
}

NTSTATUS UsbAudioDriver::RaiseAsioBufferToMinimum()
{
    // With the rate being started (none yet when its choice failed: nothing to raise).
    const ULONG minimum = MinimumAsioBufferSamples();
    if (mSettings.asioBufferSamples >= minimum)
        return STATUS_SUCCESS;
    mSettings.asioBufferSamples = minimum;
    if (!NT_SUCCESS(SaveSettings()))
        return ZEL_USB_STATUS_REGISTRY_ERROR;
    ApplyAsioBufferSize();
    return STATUS_SUCCESS;
}

}  // namespace quel_usb
