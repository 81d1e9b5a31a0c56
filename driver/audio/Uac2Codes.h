// Numbers of the USB Audio Class 2.0 and USB-MIDI descriptors and requests that the driver
// reads and sends.
#pragma once

#include "wdm.h"

namespace quel_usb::uac2 {

// Interface class and subclasses.
constexpr UCHAR kClassAudio = 1;
constexpr UCHAR kSubclassAudioControl = 1;
constexpr UCHAR kSubclassAudioStreaming = 2;
constexpr UCHAR kSubclassMidiStreaming = 3;

// Class-specific descriptor types.
constexpr UCHAR kCsInterface = 0x24;
constexpr UCHAR kCsEndpoint = 0x25;

// Class-specific audio-control descriptor subtypes.
constexpr UCHAR kAcHeader = 0x01;
constexpr UCHAR kClockSource = 0x0A;
constexpr UCHAR kClockSelector = 0x0B;

// Class-specific audio-streaming descriptor subtypes: the standard general descriptor and the
// device's own channel-cluster descriptor.
constexpr UCHAR kAsGeneral = 0x01;
constexpr UCHAR kVendorCluster = 0xF0;

// USB-MIDI jack descriptor subtypes.
constexpr UCHAR kMidiInJack = 0x02;
constexpr UCHAR kMidiOutJack = 0x03;

// Requests.
constexpr UCHAR kRequestCur = 1;
constexpr UCHAR kRequestRange = 2;

// Control selectors.
constexpr UCHAR kClockSelectorControl = 1;
constexpr UCHAR kSamplingFrequencyControl = 1;
constexpr UCHAR kMuteControl = 1;
constexpr UCHAR kVolumeControl = 2;
constexpr UCHAR kMasterChannel = 0;

}  // namespace quel_usb::uac2
