// How one USB audio device turns its audio-function model into channel bundles: one bundle per
// cluster member of the chosen capture and of the chosen playback streaming interface, one per
// MIDI jack, each channel with the settings of its bundle type and its index (the quadlet slot
// in the stream's data blocks, or the MIDI cable number).
//
// A member or jack that cannot be made loses only its own bundle: the device's bundles-created
// mark is cleared (so a later full start tries again) and the walk goes on with the others.
//
// PASSIVE_LEVEL under the driver mutex (the unique ids and the bundle registry need it). The
// device's streams are configured for the rate first: a stream member is checked against the
// data block its stream carries.
#pragma once

#include "wdm.h"

namespace quel_usb {

class AsInterface;
class Boundle;
class BoundleChannel;
class MidiEndpoint;
class UsbAudioDevice;

class BoundleCreator {
public:
    // The names of a member's channels are collected into a list with room for this many; the
    // channels beyond it get empty names.
    static constexpr ULONG kMaxNamedChannels = 16;
    // A channel's index is also kept (and reported) as a byte: every index must fit it.
    static constexpr ULONG kMaxChannelIndex = 255;

    explicit BoundleCreator(UsbAudioDevice* device) : mDevice(device) {}

    // The chosen capture interface, the chosen playback interface, the MIDI IN endpoint, the MIDI
    // OUT endpoint, each when there is one.
    void CreateBoundles();
    // One bundle per member; each member's channels follow those of the members before it in
    // the interface's data blocks.
    void CreateStreamBundles(AsInterface* iface);
    // One single-channel MIDI bundle per jack; the jack's place is its cable number.
    void CreateMidiBundles(MidiEndpoint* endpoint);

    // A bundle of the member's kind with `channelCount` channels at indices firstIndex, ...,
    // named from `names` (`nameCount` of them; further channels get empty names), joined to the
    // bundle registry, its registry values read. ZEL_USB_STATUS_INVALID_REQUEST for a kind
    // outside the type table or indices past kMaxChannelIndex, ZEL_USB_STATUS_NO_MEMORY when the
    // bundle or a channel cannot be allocated; nothing of the bundle stays on failure.
    NTSTATUS CreateBundle(UCHAR kind, ULONG channelCount, bool capture, ULONG firstIndex, const CHAR* const* names,
                          ULONG nameCount, UCHAR volumeUnit, UCHAR muteUnit);
    // A channel of the bundle's direction with the settings of its type, appended to it; null
    // when it cannot be allocated or the bundle's type has no channel settings.
    BoundleChannel* CreateBundleChannel(Boundle* boundle, ULONG index, const CHAR* name);

    // The bundle type of a member kind and its channel count; false for a kind outside the table.
    static bool BoundleTypeOf(UCHAR kind, ULONG channelCount, ULONG* type);
    // The channel kind and the ASIO and AVStream permissions of a bundle type; false (the channel
    // unchanged) for a type outside the table.
    static bool ApplyChannelSettings(BoundleChannel* channel, ULONG type);

private:
    // The quadlets per data block that the device's stream of that direction is configured for.
    ULONG StreamDataBlockSize(bool capture) const;
    // A bundle could not be made.
    void MarkIncomplete();

    UsbAudioDevice* mDevice;
};

}  // namespace quel_usb
