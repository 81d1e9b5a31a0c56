// The device a user would recognise: 8 analog inputs and outputs, S/PDIF in and out, one MIDI
// port each way, three named clock sources behind a clock selector, feature units, rates 44100
// to 192000 Hz with two alternate settings per streaming interface (up to 96000 Hz and up to
// 192000 Hz), a MIDI streaming interface with embedded jacks and a DFU runtime interface.
#pragma once

#include <cstdint>
#include <memory>

#include "devsim/AudioDevice.h"
#include "devsim/DeviceDescription.h"

namespace devsim {

struct DefaultDevice {
    static constexpr uint16_t kVendorId = 0x1234;
    static constexpr uint16_t kProductId = 0x5678;

    // Interfaces
    static constexpr uint8_t kControlInterface = 0;
    static constexpr uint8_t kPlaybackInterface = 1;
    static constexpr uint8_t kCaptureInterface = 2;
    static constexpr uint8_t kMidiInterface = 3;
    static constexpr uint8_t kDfuInterface = 4;
    // Endpoints
    static constexpr uint8_t kPlaybackEndpoint = 0x01;
    static constexpr uint8_t kCaptureEndpoint = 0x82;
    static constexpr uint8_t kMidiOutEndpoint = 0x03;
    static constexpr uint8_t kMidiInEndpoint = 0x84;
    // Alternate settings of both streaming interfaces
    static constexpr uint8_t kAlternateUpTo96k = 1;
    static constexpr uint8_t kAlternateUpTo192k = 2;

    // Audio-control entities
    static constexpr uint8_t kAnalogInTerminal = 0x01;
    static constexpr uint8_t kSpdifInTerminal = 0x02;
    static constexpr uint8_t kUsbPlaybackTerminal = 0x03;
    static constexpr uint8_t kAnalogInFeature = 0x0A;
    static constexpr uint8_t kSpdifInFeature = 0x0B;
    static constexpr uint8_t kAnalogOutFeature = 0x0C;
    static constexpr uint8_t kSpdifOutFeature = 0x0D;
    static constexpr uint8_t kClockInternal = 0x10;
    static constexpr uint8_t kClockSpdif = 0x11;
    static constexpr uint8_t kClockWord = 0x12;
    static constexpr uint8_t kUsbCaptureTerminal = 0x14;
    static constexpr uint8_t kAnalogOutTerminal = 0x15;
    static constexpr uint8_t kSpdifOutTerminal = 0x16;
    static constexpr uint8_t kClockSelector = 0x28;

    // Slots of the data blocks in both directions: analog 1-8, then S/PDIF left and right.
    static constexpr uint32_t kAnalogChannels = 8;
    static constexpr uint32_t kSpdifChannels = 2;
    static constexpr uint32_t kChannels = kAnalogChannels + kSpdifChannels;
    static constexpr uint32_t kFirstSpdifSlot = kAnalogChannels;

    static constexpr uint32_t kRates[] = {44100, 48000, 88200, 96000, 176400, 192000};
    // Room in every packet for one data block more than the rate asks: the device's own clock
    // may run fast of the bus clock.
    static constexpr uint32_t kSpareBlocks = 1;

    static DeviceDescription Description();
    static std::unique_ptr<AudioDevice> Create() { return std::make_unique<AudioDevice>(Description()); }
};

}  // namespace devsim
