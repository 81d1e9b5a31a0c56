// Building and clearing the audio-function model.
#include "audio/AudioFunction.h"

#include <cstdio>

#include "audio/Uac2Codes.h"
#include "audio/AudioFunctionDevice.h"
#include "zelusb/Status.h"

namespace quel_usb {

namespace {

constexpr ULONG kClockStringOffset = 7;  // iClockSource of a clock source
constexpr ULONG kSelectorInputCountOffset = 4;
constexpr ULONG kSelectorInputsOffset = 5;
// Five bytes before the source ids and two after them.
constexpr ULONG kSelectorFixedBytes = 7;

}  // namespace

const ULONG AudioFunction::kMaskRates[kMaskRateCount] = {22050, 24000, 32000, 44100, 48000,
                                                         88200, 96000, 176400, 192000};

AudioFunction::AudioFunction(AudioFunctionDevice* device)
    : mDevice(device),
      mCaptureInterface(nullptr),
      mPlaybackInterface(nullptr),
      mMidiIn(nullptr),
      mMidiOut(nullptr),
      mInterfaces(AsInterface::ListLinkOffset()),
      mClockSources(ClockSource::ListLinkOffset()),
      mClockSelector(nullptr),
      mCurrentClockSource(nullptr)
{
}

AudioFunction::~AudioFunction() { ClearAudioFunction(); }

// The capture and playback pointers only refer to entries of mInterfaces, so they are reset rather
// than deleted. The clock selector and current clock source point into the descriptor copy and are
// not owned either. Since every pointer ends up null and both lists empty, calling this again does
// no harm.
void AudioFunction::ClearAudioFunction()
{
    mCaptureInterface = nullptr;
    mPlaybackInterface = nullptr;
    delete mMidiIn;
    mMidiIn = nullptr;
    delete mMidiOut;
    mMidiOut = nullptr;
    mInterfaces.DeleteAll();
    mClockSources.DeleteAll();
    mClockSelector = nullptr;
    mCurrentClockSource = nullptr;
}

// Builds the streaming settings, then the clock selector, current clock, clock sources and MIDI
// endpoints. Any failure that is returned leaves the model empty, not half built.
NTSTATUS AudioFunction::BuildAudioFunction()
{
    ClearAudioFunction();
    // The result of the streaming step is that of the last alternate setting examined.
    NTSTATUS result = BuildStreamingInterfaces();
    // Only lack of memory stops the build here. Another streaming failure is kept in result and
    // decides the outcome at the end, after the clock and MIDI steps, whose own errors are
    // returned first.
    if (result == static_cast<NTSTATUS>(ZEL_USB_STATUS_NO_MEMORY)) {
        ClearAudioFunction();
        return result;
    }
    mClockSelector = mDevice->Descriptors().FindEntityBySubtype(nullptr, uac2::kClockSelector);
    if (!mClockSelector) {
        ClearAudioFunction();
        return STATUS_INVALID_PARAMETER;
    }
    // Needs mClockSelector, so it must follow the lookup above.
    if (!GetCurrentClockSource()) {
        ClearAudioFunction();
        return ZEL_USB_STATUS_FAILURE;
    }
    NTSTATUS status = BuildClockSources();
    if (NT_SUCCESS(status))
        status = BuildMidiEndpoints();
    if (!NT_SUCCESS(status)) {
        ClearAudioFunction();
        return status;
    }
    // The other steps succeeded, but a streaming failure still discards the whole model.
    if (!NT_SUCCESS(result))
        ClearAudioFunction();
    return result;
}

// Makes an AsInterface for each usable alternate setting. A setting that lacks a descriptor or has
// a bad cluster is passed over and the search goes on; running out of memory ends it at once.
NTSTATUS AudioFunction::BuildStreamingInterfaces()
{
    // A function without streaming alternate settings has nothing that fails here.
    NTSTATUS result = STATUS_SUCCESS;
    for (PUSB_INTERFACE_DESCRIPTOR d = mDevice->Descriptors().FindInterfaceDescriptor(
             nullptr, DescriptorSet::kAnyValue, DescriptorSet::kAnyValue, uac2::kClassAudio,
             uac2::kSubclassAudioStreaming);
         d; d = mDevice->Descriptors().FindInterfaceDescriptor(reinterpret_cast<PUCHAR>(d) + d->bLength, DescriptorSet::kAnyValue,
                                                DescriptorSet::kAnyValue, uac2::kClassAudio,
                                                uac2::kSubclassAudioStreaming)) {
        // Setting 0 is the idle one, without a stream to describe.
        if (d->bAlternateSetting == 0)
            continue;
        // Only this alternate setting's own descriptors count: the search ends at the next
        // interface descriptor.
        PUCHAR limit = mDevice->Descriptors().InterfaceEnd(d, false);
        PUCHAR general = mDevice->Descriptors().FindClassInterfaceDescriptor(d, uac2::kAsGeneral, limit);
        PUSB_ENDPOINT_DESCRIPTOR endpoint = mDevice->Descriptors().FindEndpointDescriptor(d, limit);
        PUCHAR cluster = mDevice->Descriptors().FindClassInterfaceDescriptor(d, uac2::kVendorCluster, limit);
        // All three are needed: the constructor reads the endpoint at once, and BuildClusters
        // reads the cluster.
        if (!general || !endpoint || !cluster) {
            result = ZEL_USB_STATUS_FAILURE;
            continue;
        }
        auto* iface = new AsInterface(mDevice, d, general, endpoint, cluster);
        if (!iface)
            return ZEL_USB_STATUS_NO_MEMORY;
        result = iface->BuildClusters();
        if (NT_SUCCESS(result)) {
            // From here the list owns the object, and ClearAudioFunction deletes it.
            mInterfaces.Append(iface);
            continue;
        }
        // It never reached the list, so nothing else would free it.
        delete iface;
        if (result == static_cast<NTSTATUS>(ZEL_USB_STATUS_NO_MEMORY))
            return result;
    }
    return result;
}

UCHAR AudioFunction::ClockSelectorInputs() const
{
    // bLength, type, subtype, id, bNrInPins, one source id per input, bmControls, iClockSelector:
    // the inputs are those that fit between the fixed fields.
    if (!mClockSelector || mClockSelector[0] < kSelectorFixedBytes)
        return 0;
    // The length check above keeps this from wrapping. With a length of 9 and 4 stated inputs
    // there is room for 2, so 2 is the answer.
    ULONG room = mClockSelector[0] - kSelectorFixedBytes;
    ULONG stated = mClockSelector[kSelectorInputCountOffset];
    return static_cast<UCHAR>(stated < room ? stated : room);
}

// Pins count from 1, so pin 1 reads offset 5. It checks nothing itself: the caller must have a
// selector and keep the pin within 1 to ClockSelectorInputs().
UCHAR AudioFunction::SelectorInput(UCHAR pin) const { return mClockSelector[kSelectorInputsOffset + pin - 1]; }

// Adds one ClockSource per selector input, in pin order. An input whose entity is not found still
// gets an entry, with a null entity, so the list matches the pins. Without readable inputs the
// list stays empty and the step succeeds.
NTSTATUS AudioFunction::BuildClockSources()
{
    UCHAR inputs = ClockSelectorInputs();
    for (ULONG i = 0; i < inputs; ++i) {
        UCHAR pin = static_cast<UCHAR>(i + 1);
        UCHAR id = SelectorInput(pin);
        PUCHAR entity = mDevice->Descriptors().FindEntity(nullptr, id);
        auto* source = new ClockSource(id, pin, entity);
        if (!source)
            return ZEL_USB_STATUS_NO_MEMORY;
        // This numbered name stands when the entity is missing or states no string.
        std::snprintf(source->MutableName(), kAudioNameChars, "Clock Source %u", static_cast<unsigned>(pin));
        // The string index is read only if the descriptor is long enough to hold it: offset 7
        // needs a length of at least 8.
        if (entity && entity[0] > kClockStringOffset && entity[kClockStringOffset] != 0)
            mDevice->GetStringDescriptor(entity[kClockStringOffset], source->MutableName(), kAudioNameChars);
        mClockSources.Append(source);
    }
    return STATUS_SUCCESS;
}

NTSTATUS AudioFunction::BuildMidiEndpoints()
{
    PUSB_INTERFACE_DESCRIPTOR midi = mDevice->Descriptors().FindInterfaceDescriptor(
        nullptr, DescriptorSet::kAnyValue, DescriptorSet::kAnyValue, uac2::kClassAudio, uac2::kSubclassMidiStreaming);
    // MIDI is optional, so a device without it still gets a complete model with both endpoints
    // null.
    if (!midi)
        return STATUS_SUCCESS;
    delete mMidiIn;
    mMidiIn = new MidiEndpoint(mDevice, midi, true);
    if (!mMidiIn)
        return ZEL_USB_STATUS_NO_MEMORY;
    // A missing endpoint or jack leaves the endpoint with the jacks made; nothing else depends on it.
    mMidiIn->Build();
    delete mMidiOut;
    // Uses the same interface descriptor as the input endpoint; only the direction flag differs.
    mMidiOut = new MidiEndpoint(mDevice, midi, false);
    if (!mMidiOut)
        return ZEL_USB_STATUS_NO_MEMORY;
    mMidiOut->Build();
    return STATUS_SUCCESS;
}

}  // namespace quel_usb
