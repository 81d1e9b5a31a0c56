// The clock side of the audio-function model: the selector position, the current clock's
// sampling frequency and its ranges, the choice of an input, and the streaming alternate setting
// for a rate.
#include "audio/AudioFunction.h"
#include "audio/Uac2Codes.h"
#include "audio/AudioFunctionDevice.h"
#include "zelusb/Status.h"

namespace quel_usb {

namespace {

// A request asks for this many bytes, and a shorter reply counts as a failure.
constexpr USHORT kFrequencyBytes = 4;  // 32-bit Hz
constexpr USHORT kSelectorBytes = 1;
constexpr ULONG kSubrangeCountBytes = 2;
constexpr ULONG kSubrangeBytes = 12;  // MIN, MAX, RES
// Larger than any difference a usable alternate setting can have.
constexpr ULONG kNoDifference = 1000000000;

// Assembles a little-endian value, so 80 BB 00 00 reads as 0xBB80, 48000. The casts matter:
// without them the top byte would be shifted as a signed int.
ULONG Read32(const UCHAR* p) { return p[0] | ULONG(p[1]) << 8 | ULONG(p[2]) << 16 | ULONG(p[3]) << 24; }

}  // namespace

// Byte 3 of the descriptor holds the entity id. The pointer is not checked here, so callers test
// mCurrentClockSource first.
UCHAR AudioFunction::CurrentClockId() const { return mCurrentClockSource[3]; }

// Asks the selector for its active input and follows that pin to the entity behind it. A failed
// request or a bad pin leaves the previous clock in place.
bool AudioFunction::GetCurrentClockSource()
{
    if (!mClockSelector)
        return false;
    UCHAR pin = 0;
    ULONG count = 0;
    NTSTATUS status = mDevice->Uac2GetRequest(mClockSelector[3], uac2::kRequestCur, uac2::kClockSelectorControl,
                                              uac2::kMasterChannel, kSelectorBytes, &pin, &count);
    // Pins count from 1, so 0 is as invalid as a number past the last input.
    if (!NT_SUCCESS(status) || count < kSelectorBytes || pin == 0 || pin > ClockSelectorInputs())
        return false;
    PUCHAR entity = mDevice->Descriptors().FindEntity(nullptr, SelectorInput(pin));
    if (!entity || entity[2] != uac2::kClockSource) {
        // The selector now points at something that is no clock source, so the old clock must not
        // be used for rate requests any longer.
        mCurrentClockSource = nullptr;
        return false;
    }
    mCurrentClockSource = entity;
    return true;
}

// Returns the rate in Hz, or 0 when there is no current clock or the reply fails or is short.
ULONG AudioFunction::GetCurrentSampleRate()
{
    if (!mCurrentClockSource)
        return 0;
    UCHAR bytes[kFrequencyBytes] = {};
    ULONG count = 0;
    NTSTATUS status = mDevice->Uac2GetRequest(CurrentClockId(), uac2::kRequestCur, uac2::kSamplingFrequencyControl,
                                              uac2::kMasterChannel, kFrequencyBytes, bytes, &count);
    if (!NT_SUCCESS(status) || count < kFrequencyBytes)
        return 0;
    return Read32(bytes);
}

NTSTATUS AudioFunction::SetCurrentSampleRate(ULONG rate)
{
    // Nothing is sent without a clock to send it to, and nothing sent is no success.
    if (!mCurrentClockSource)
        return ZEL_USB_STATUS_FAILURE;
    // Least significant byte first, the inverse of Read32.
    UCHAR bytes[kFrequencyBytes] = {static_cast<UCHAR>(rate), static_cast<UCHAR>(rate >> 8),
                                    static_cast<UCHAR>(rate >> 16), static_cast<UCHAR>(rate >> 24)};
    return mDevice->Uac2SetRequest(CurrentClockId(), uac2::kRequestCur, uac2::kSamplingFrequencyControl,
                                   uac2::kMasterChannel, kFrequencyBytes, bytes);
}

// Bit r is set when some subrange has kMaskRates[r] as its MIN. MAX and RES are not looked at, so
// rates inside a wider range are not reported.
ULONG AudioFunction::GetSampleRateMask()
{
    if (!mCurrentClockSource)
        return 0;
    UCHAR ranges[kRangeBufferBytes] = {};
    ULONG count = 0;
    NTSTATUS status = mDevice->Uac2GetRequest(CurrentClockId(), uac2::kRequestRange, uac2::kSamplingFrequencyControl,
                                              uac2::kMasterChannel, kRangeBufferBytes, ranges, &count);
    if (!NT_SUCCESS(status) || count < kSubrangeCountBytes)
        return 0;
    ULONG subranges = ranges[0] | ULONG(ranges[1]) << 8;
    // An excessive count discards the whole reply instead of being cut down to the limit.
    if (subranges > kMaxSubranges)
        return 0;
    ULONG mask = 0;
    for (ULONG i = 0; i < subranges; ++i) {
        // Subranges start at bytes 2, 14, 26 and so on. With 16 bytes received, the second would
        // need bytes 14 to 17, so the loop stops after the first.
        ULONG offset = kSubrangeCountBytes + i * kSubrangeBytes;
        // Only a MIN the device sent.
        if (offset + sizeof(ULONG) > count)
            break;
        ULONG minimum = Read32(ranges + offset);
        for (ULONG r = 0; r < kMaskRateCount; ++r)
            if (minimum == kMaskRates[r])
                mask |= 1u << r;
    }
    return mask;
}

// Switches the selector to the input and, once the device has accepted it, makes that input's
// entity the current clock. On any failure the current clock stays as it was.
bool AudioFunction::SelectClockSource(UCHAR pin)
{
    ClockSource* source = FindClockSourceByPin(pin);
    if (!source || !mClockSelector || pin == 0 || pin > ClockSelectorInputs())
        return false;
    // The input must lead to a clock source: its rate is what the driver reads and sets next.
    PUCHAR entity = source->Entity();
    if (!entity || entity[2] != uac2::kClockSource)
        return false;
    UCHAR value = pin;
    NTSTATUS status = mDevice->Uac2SetRequest(mClockSelector[3], uac2::kRequestCur, uac2::kClockSelectorControl,
                                              uac2::kMasterChannel, kSelectorBytes, &value);
    if (!NT_SUCCESS(status))
        return false;
    mCurrentClockSource = entity;
    return true;
}

ClockSource* AudioFunction::FindClockSourceById(UCHAR id) const
{
    for (ClockSource* source = mClockSources.First(); source; source = mClockSources.Next(source))
        if (source->Id() == id)
            return source;
    return nullptr;
}

ClockSource* AudioFunction::FindClockSourceByPin(UCHAR pin) const
{
    for (ClockSource* source = mClockSources.First(); source; source = mClockSources.Next(source))
        if (source->Pin() == pin)
            return source;
    return nullptr;
}

// Picks the alternate setting whose maximum rate is the lowest that still covers the request. For
// 48000 with maxima of 96000 and 48000, the differences are 48000 and 0, so the second wins. The
// outputs are written only on success.
bool AudioFunction::GetInterfaceForSamplerate(ULONG rate, ULONG direction, UCHAR* interfaceNumber,
                                              UCHAR* alternateSetting, AsInterface** found) const
{
    bool wantCapture = direction != kDirectionOut;
    ULONG best = kNoDifference;
    AsInterface* chosen = nullptr;
    for (AsInterface* iface = mInterfaces.First(); iface; iface = mInterfaces.Next(iface)) {
        // Rejecting lower maxima here also keeps the unsigned subtraction below from wrapping.
        if (iface->IsCapture() != wantCapture || iface->MaximumSampleRate() < rate)
            continue;
        ULONG difference = iface->MaximumSampleRate() - rate;
        // The strict comparison lets the earliest interface in the list win a tie.
        if (difference < best) {
            best = difference;
            chosen = iface;
        }
    }
    if (!chosen)
        return false;
    *interfaceNumber = chosen->InterfaceNumber();
    *alternateSetting = chosen->AlternateSetting();
    *found = chosen;
    return true;
}

}  // namespace quel_usb
