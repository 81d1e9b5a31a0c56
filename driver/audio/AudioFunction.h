// The model of the device's USB Audio Class 2.0 function, built from the configuration descriptor
// set of its device (AudioFunctionDevice: the USB audio device, or a set in memory): the streaming alternate settings with their channel clusters and highest
// rates, the clock sources behind the clock selector, the current clock source and the MIDI
// endpoints with their jacks. Descriptor pointers and names stay valid until the configuration
// copy is read again (which clears the model).
//
// PASSIVE_LEVEL under the driver's global mutex; no lock of its own.
#pragma once

#include "audio/AsInterface.h"
#include "audio/ClockSource.h"
#include "audio/MidiEndpoint.h"
#include "framework/IntrusiveList.h"

namespace quel_usb {

class AudioFunctionDevice;

class AudioFunction {
public:
    // Directions of GetInterfaceForSamplerate.
    static constexpr ULONG kDirectionOut = 0;
    static constexpr ULONG kDirectionIn = 1;
    // The bit of a supported-rate mask for each of these rates, in this order.
    static constexpr ULONG kMaskRateCount = 9;
    static const ULONG kMaskRates[kMaskRateCount];
    // A RANGE answer with more subranges than mask rates is not one this driver understands.
    static constexpr ULONG kMaxSubranges = kMaskRateCount;
    static constexpr USHORT kRangeBufferBytes = 128;

    explicit AudioFunction(AudioFunctionDevice* device);
    ~AudioFunction();
    AudioFunction(const AudioFunction&) = delete;
    AudioFunction& operator=(const AudioFunction&) = delete;

    NTSTATUS BuildAudioFunction();
    // Deletes everything built; keeps the device.
    void ClearAudioFunction();

    // Reads the selector position; on success the current clock source descriptor is the
    // clock source at that input.
    bool GetCurrentClockSource();
    // Hz of the current clock source; 0 without one or when the request fails.
    ULONG GetCurrentSampleRate();
    // ZEL_USB_STATUS_FAILURE, without a request, when there is no current clock source.
    NTSTATUS SetCurrentSampleRate(ULONG rate);
    // The rates whose value is some subrange's MIN; 0 when the request fails or the answer has
    // more than kMaxSubranges subranges.
    ULONG GetSampleRateMask();
    // False, without a request, for a pin without a listed input or whose input is not a clock
    // source entity (a missing entity, a selector or a multiplier); then nothing changes.
    bool SelectClockSource(UCHAR pin);
    ClockSource* FindClockSourceById(UCHAR id) const;
    ClockSource* FindClockSourceByPin(UCHAR pin) const;
    // The alternate setting of that direction whose highest rate exceeds the rate the least
    // (the first one on a tie); false when none can carry the rate.
    bool GetInterfaceForSamplerate(ULONG rate, ULONG direction, UCHAR* interfaceNumber, UCHAR* alternateSetting,
                                   AsInterface** found) const;

    AudioFunctionDevice* Device() const { return mDevice; }
    AsInterface* CaptureInterface() const { return mCaptureInterface; }
    AsInterface* PlaybackInterface() const { return mPlaybackInterface; }
    void SetCaptureInterface(AsInterface* iface) { mCaptureInterface = iface; }
    void SetPlaybackInterface(AsInterface* iface) { mPlaybackInterface = iface; }
    MidiEndpoint* MidiIn() const { return mMidiIn; }
    MidiEndpoint* MidiOut() const { return mMidiOut; }
    AsInterface* FirstInterface() const { return mInterfaces.First(); }
    AsInterface* NextInterface(AsInterface* iface) const { return mInterfaces.Next(iface); }
    ClockSource* FirstClockSource() const { return mClockSources.First(); }
    ClockSource* NextClockSource(ClockSource* source) const { return mClockSources.Next(source); }
    PUCHAR ClockSelector() const { return mClockSelector; }
    PUCHAR CurrentClockSource() const { return mCurrentClockSource; }
    // The entity id of the current clock source; only with one.
    UCHAR CurrentClockId() const;
    // The selector inputs that lie within its descriptor (bNrInPins, cut to its bLength).
    UCHAR ClockSelectorInputs() const;

private:
    NTSTATUS BuildStreamingInterfaces();
    NTSTATUS BuildClockSources();
    NTSTATUS BuildMidiEndpoints();
    UCHAR SelectorInput(UCHAR pin) const;  // baCSourceID[pin - 1]

    AudioFunctionDevice* mDevice;
    AsInterface* mCaptureInterface;
    AsInterface* mPlaybackInterface;
    MidiEndpoint* mMidiIn;
    MidiEndpoint* mMidiOut;
    IntrusiveList<AsInterface> mInterfaces;
    IntrusiveList<ClockSource> mClockSources;
    PUCHAR mClockSelector;
    PUCHAR mCurrentClockSource;
};

}  // namespace quel_usb
