// The buffer geometry of the current sample rate and the sample/time conversions.
#include "core/RateTable.h"
#include "core/UsbAudioDriver.h"
#include "usb/Microframe.h"
#include "zelusb/Status.h"

namespace quel_usb {

namespace {
// Turns a sample rate and the configured buffer depths into the sizes the streams run with, all
// kept in mGeometry. SetSampleRateGeometry comes first: it stores the rate, derives the transfer
// length and the samples per transfer, then has the ASIO and KS sizes recomputed from them. The
// conversions read the same stored rate, so their results hold for the current rate only and are 0
// while that rate is 0.
constexpr ULONG kMicrosecondsPerSecond = 1000000;
constexpr ULONG kMinMicroframesPerTransfer = 8;    // one millisecond
constexpr ULONG kMaxMicroframesPerTransfer = 128;  // sixteen milliseconds
}  // namespace

NTSTATUS UsbAudioDriver::SetSampleRateGeometry(ULONG rate)
{
    // An unknown rate returns before anything is written, so the previous geometry stays whole.
    const RateRow* row = FindRate(rate);
    if (!row)
        return ZEL_USB_STATUS_UNSUPPORTED_SAMPLE_RATE;
    mGeometry.currentSampleRate = rate;

    ULONG m = (IsoStreamBufferDepthInUse() * 1000 + kMicroframeMicroseconds - 1) / kMicroframeMicroseconds;
    if (m < kMinMicroframesPerTransfer)
        m = kMinMicroframesPerTransfer;
    // Rounds up to a multiple of eight microframes. The upper limit is itself such a multiple, so
    // capping afterwards keeps the rule.
    m = (m + 7) / 8 * 8;
    if (m > kMaxMicroframesPerTransfer)
        m = kMaxMicroframesPerTransfer;
    mGeometry.microframesPerTransfer = m;

    // The largest product, 128 x 192000 x 125, fits 32 bits.
    ULONG product = m * rate * kMicroframeMicroseconds;
    // At 44100 Hz and 8 microframes the product is 44100000: 44 whole samples here, 45 when
    // rounded up below, and 48 once raised to a multiple of a sytInterval of 8.
    ULONG samples = product / kMicrosecondsPerSecond;
    mGeometry.samplesPerTransfer = samples;
    mGeometry.minimumKsBufferSamples = 2 * samples;
    ULONG rounded = (product + kMicrosecondsPerSecond - 1) / kMicrosecondsPerSecond;
    rounded = (rounded + row->sytInterval - 1) / row->sytInterval * row->sytInterval;
    mGeometry.samplesRoundedToTimestamps = rounded;

    // Last, because both calls read the rate and the samples per transfer stored above.
    ApplyAsioBufferSize();
    SetKsBufferDepth();
    return STATUS_SUCCESS;
}

NTSTATUS UsbAudioDriver::ApplyAsioBufferSize()
{
    // A setting below what one transfer of the current rate needs is served at that minimum: a
    // smaller period would read the ring faster than the host fills it.
    ULONG asio = AsioBufferSamplesInUse();
    const ULONG minimum = MinimumAsioBufferSamples();
    if (asio < minimum)
        asio = minimum;
    mGeometry.effectiveAsioBufferSamples = asio;
    mAsioStatistics.SampleRate = mGeometry.currentSampleRate;
    mAsioStatistics.SamplesPerIsoTransfer = mGeometry.samplesPerTransfer;
    mAsioStatistics.IsoTransferMicroseconds = MicrosecondsFromSamples(mGeometry.samplesPerTransfer);
    mAsioStatistics.AsioPeriodSamples = asio;
    mAsioStatistics.AsioPeriodMicroseconds = MicrosecondsFromSamples(asio);
    return STATUS_SUCCESS;
}

void UsbAudioDriver::SetKsBufferDepth()
{
    ULONG depth = mSettings.ksBufferDepthUs < kMaxKsBufferDepthUs ? mSettings.ksBufferDepthUs : kMaxKsBufferDepthUs;
    ULONG samples;
    // On failure the former sample count and depth stay, still matching each other.
    if (NT_SUCCESS(KsBufferSamplesFor(&samples, depth))) {
        mGeometry.ksBufferSamples = samples;
        mGeometry.ksBufferDepthUs = depth;
    }
}

NTSTATUS UsbAudioDriver::KsBufferSamplesFor(ULONG* samples, ULONG microseconds) const
{
    ULONG rate = mGeometry.currentSampleRate;
    ULONG perTransfer = mGeometry.samplesPerTransfer;
    if (rate == 0 || perTransfer == 0) {
        *samples = 0;
        return ZEL_USB_STATUS_UNSUPPORTED_SAMPLE_RATE;
    }
    ULONGLONG k = static_cast<ULONGLONG>(rate) * microseconds / kMicrosecondsPerSecond;
    if (k < mGeometry.minimumKsBufferSamples)
        k = mGeometry.minimumKsBufferSamples;
    // The buffer must hold whole transfers. At 44100 Hz with 44 samples per transfer, 10000
    // microseconds are 441 samples, which become 484, or 11 transfers.
    k = (k + perTransfer - 1) / perTransfer * perTransfer;
    *samples = static_cast<ULONG>(k);
    return STATUS_SUCCESS;
}

ULONG UsbAudioDriver::SamplesFromMicroseconds(ULONG microseconds, bool round) const
{
    if (microseconds == 0)
        return 0;
    ULONGLONG product = static_cast<ULONGLONG>(mGeometry.currentSampleRate) * microseconds;
    ULONGLONG q = product / kMicrosecondsPerSecond;
    // Half a sample or more counts as one: 125 microseconds at 44100 Hz are 5.5125 samples, so 6
    // with rounding and 5 without.
    if (round && product % kMicrosecondsPerSecond >= kMicrosecondsPerSecond / 2)
        ++q;
    return static_cast<ULONG>(q);
}

ULONG UsbAudioDriver::MicrosecondsFromSamples(ULONG samples) const
{
    ULONG rate = mGeometry.currentSampleRate;
    if (rate == 0)
        return 0;  // no rate yet: the ASIO buffer-size code can run before any device started
    // Widened to 64 bits before multiplying, as 4295 samples would already overflow 32. The result
    // is cut, not rounded: 44 samples at 44100 Hz give 997.
    return static_cast<ULONG>(static_cast<ULONGLONG>(samples) * kMicrosecondsPerSecond / rate);
}

ULONG UsbAudioDriver::TransferPeriodMicroseconds() const
{
    return mGeometry.microframesPerTransfer * kMicroframeMicroseconds;
}

}  // namespace quel_usb
