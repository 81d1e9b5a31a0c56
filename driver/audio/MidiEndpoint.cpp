// A MIDI endpoint of the MIDI streaming interface: the bulk endpoint of its direction, its
// class-specific endpoint descriptor (byte 3: number of embedded jacks, then their ids) and one
// jack per embedded jack id.
#include "audio/MidiEndpoint.h"

#include <cstdio>

#include "audio/Uac2Codes.h"
#include "audio/AudioFunctionDevice.h"

namespace quel_usb {

namespace {

constexpr ULONG kJackCountOffset = 3;
constexpr ULONG kJackIdsOffset = 4;
constexpr ULONG kInJackStringOffset = 5;  // iJack of a MIDI IN jack

}  // namespace

MidiEndpoint::MidiEndpoint(AudioFunctionDevice* device, PUSB_INTERFACE_DESCRIPTOR interfaceDescriptor, bool isIn)
    : mDevice(device),
      mJacks(MidiJack::ListLinkOffset()),
      mJackCount(0),
      mIsIn(isIn ? 1 : 0),
      mInterfaceDescriptor(interfaceDescriptor),
      mEndpoint(nullptr),
      mClassEndpoint(nullptr)
{
}

MidiEndpoint::~MidiEndpoint() { mJacks.DeleteAll(); }

UCHAR MidiEndpoint::JackStringIndex(PUCHAR jack) const
{
    // The jack lookup saw at least 6 bytes, so both fields lie within the descriptor.
    return mIsIn ? jack[jack[0] - 1] : jack[kInJackStringOffset];
}

NTSTATUS MidiEndpoint::Build()
{
    // Everything of the MIDI streaming interface, all its alternate settings included.
    PUCHAR limit = mDevice->Descriptors().InterfaceEnd(mInterfaceDescriptor, true);
    for (PUSB_ENDPOINT_DESCRIPTOR e = mDevice->Descriptors().FindEndpointDescriptor(mInterfaceDescriptor, limit); e;
         e = mDevice->Descriptors().FindEndpointDescriptor(reinterpret_cast<PUCHAR>(e) + e->bLength, limit)) {
        if (((e->bEndpointAddress & USB_ENDPOINT_DIRECTION_MASK) != 0) == IsIn()) {
            mEndpoint = e;
            break;
        }
    }
    if (!mEndpoint)
        return STATUS_UNSUCCESSFUL;
    // Its class-specific descriptor follows it, before the next endpoint.
    PUCHAR afterEndpoint = reinterpret_cast<PUCHAR>(mEndpoint) + mEndpoint->bLength;
    PUCHAR nextEndpoint = reinterpret_cast<PUCHAR>(mDevice->Descriptors().FindEndpointDescriptor(afterEndpoint, limit));
    mClassEndpoint = mDevice->Descriptors().FindDescriptor(afterEndpoint, uac2::kCsEndpoint, DescriptorSet::kAnyByte,
                                             DescriptorSet::kAnyByte, nextEndpoint ? nextEndpoint : limit);
    if (!mClassEndpoint)
        return STATUS_UNSUCCESSFUL;

    const ULONG length = mClassEndpoint[0];
    const ULONG jacks = mClassEndpoint[kJackCountOffset];
    for (ULONG i = 0; i < jacks; ++i) {
        // An id beyond the descriptor's own length is as missing as one without a jack.
        if (kJackIdsOffset + i >= length)
            return STATUS_UNSUCCESSFUL;
        PUCHAR descriptor = mDevice->Descriptors().FindMidiJack(mInterfaceDescriptor, mClassEndpoint[kJackIdsOffset + i], limit);
        if (!descriptor)
            return STATUS_UNSUCCESSFUL;
        auto* jack = new MidiJack(static_cast<UCHAR>(i), descriptor);
        if (!jack)
            return STATUS_NO_MEMORY;
        std::snprintf(jack->MutableName(), kAudioNameChars, "Midi %s %u", IsIn() ? "IN" : "OUT",
                      static_cast<unsigned>(i + 1));
        UCHAR stringIndex = JackStringIndex(descriptor);
        if (stringIndex != 0)
            mDevice->GetStringDescriptor(stringIndex, jack->MutableName(), kAudioNameChars);
        mJacks.Append(jack);
        ++mJackCount;
    }
    return STATUS_SUCCESS;
}

}  // namespace quel_usb
