// The MIDI streaming endpoint of one direction with its embedded jacks.
#pragma once

#include "audio/MidiJack.h"
#include "framework/IntrusiveList.h"
#include "framework/PoolObject.h"
#include "usbspec.h"

namespace quel_usb {

class AudioFunctionDevice;

class MidiEndpoint : public PoolObject {
public:
    MidiEndpoint(AudioFunctionDevice* device, PUSB_INTERFACE_DESCRIPTOR interfaceDescriptor, bool isIn);
    ~MidiEndpoint() override;

    // The endpoint of this direction in the MIDI streaming interface, its class-specific
    // endpoint descriptor and one jack per embedded jack id, up to the first id that has no jack
    // descriptor (STATUS_UNSUCCESSFUL; the jacks made stay). STATUS_NO_MEMORY when a
    // jack cannot be allocated.
    NTSTATUS Build();

    bool IsIn() const { return mIsIn != 0; }
    ULONG JackCount() const { return mJackCount; }
    MidiJack* FirstJack() const { return mJacks.First(); }
    MidiJack* NextJack(MidiJack* jack) const { return mJacks.Next(jack); }
    PUSB_INTERFACE_DESCRIPTOR InterfaceDescriptor() const { return mInterfaceDescriptor; }
    PUSB_ENDPOINT_DESCRIPTOR EndpointDescriptor() const { return mEndpoint; }
    PUCHAR ClassEndpointDescriptor() const { return mClassEndpoint; }

private:
    // The string index of a jack's name: the last byte of an embedded MIDI OUT jack (the IN
    // endpoint's jacks), byte 5 of an embedded MIDI IN jack (the OUT endpoint's).
    UCHAR JackStringIndex(PUCHAR jack) const;

    AudioFunctionDevice* mDevice;
    IntrusiveList<MidiJack> mJacks;
    ULONG mJackCount;
    UCHAR mIsIn;
    PUSB_INTERFACE_DESCRIPTOR mInterfaceDescriptor;
    PUSB_ENDPOINT_DESCRIPTOR mEndpoint;
    PUCHAR mClassEndpoint;
};

}  // namespace quel_usb
