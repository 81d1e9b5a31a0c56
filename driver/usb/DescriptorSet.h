// A configuration descriptor set as the device sent it, and the lookups over it. It holds no
// memory of its own: it points at the copy its owner keeps (the USB audio device's pool copy), and
// needs nothing but those bytes, so the audio-function model can be built from any set in memory.
//
// Every lookup walks descriptor by descriptor from `start` (inclusive; null: the beginning of its
// range) and returns the first match, or null. The walk ends at a descriptor shorter than 2 bytes
// or one that does not lie wholly before the end of its range; a descriptor matches only when it
// is long enough for every field the match and its callers read. `limit` (null: the end of the
// set) ends the range earlier.
#pragma once

#include "usbspec.h"
#include "wdm.h"

namespace quel_usb {

class DescriptorSet {
public:
    // "Any value" of the interface-descriptor lookup and "any byte" of FindDescriptor.
    static constexpr ULONG kAnyValue = 0xFFFFFFFF;
    static constexpr LONG kAnyByte = -1;

    // Points at the `size` bytes from `begin` and finds the audio-control interface and the end
    // of its descriptors. False when the set has no audio-control interface (the set is kept).
    bool Attach(PUCHAR begin, ULONG size);
    // Points at nothing: every lookup finds nothing.
    void Detach();

    PUCHAR Begin() const { return mBegin; }
    PUCHAR End() const { return mEnd; }
    ULONG Size() const { return static_cast<ULONG>(mEnd - mBegin); }
    PUSB_INTERFACE_DESCRIPTOR AudioControlInterface() const { return mAudioControlBegin; }
    PUCHAR AudioControlEnd() const { return mAudioControlEnd; }

    PUSB_INTERFACE_DESCRIPTOR FindInterfaceDescriptor(PVOID start, ULONG number, ULONG alternate, ULONG interfaceClass,
                                                      ULONG interfaceSubClass) const;
    // Class-specific interface descriptor (type 0x24) of a subtype; at least 3 bytes.
    PUCHAR FindClassInterfaceDescriptor(PVOID start, UCHAR subtype, PVOID limit = nullptr) const;
    // At least the 7 bytes of a standard endpoint descriptor.
    PUSB_ENDPOINT_DESCRIPTOR FindEndpointDescriptor(PVOID start, PVOID limit = nullptr) const;
    // Terminal, unit or clock entity of the audio-control range by its id (byte 3); at least 4
    // bytes. The header (subtype 1) carries no id and never matches.
    PUCHAR FindEntity(PVOID start, UCHAR id) const;
    PUCHAR FindEntityBySubtype(PVOID start, UCHAR subtype) const;
    // Bytes 2 and 3 compared unless kAnyByte; at least 4 bytes.
    PUCHAR FindDescriptor(PVOID start, UCHAR type, LONG byte2, LONG byte3, PVOID limit = nullptr) const;
    // MIDI IN or OUT jack (type 0x24, subtype 2 or 3) with bJackID (byte 4); at least 6 bytes.
    PUCHAR FindMidiJack(PVOID start, UCHAR jackId, PVOID limit = nullptr) const;
    // Where the descriptors of an interface descriptor's alternate setting end: the next interface
    // descriptor, or the end of the set. With `wholeInterface`, the next one of another
    // interface number (every alternate setting of the interface included).
    PUCHAR InterfaceEnd(PVOID interfaceDescriptor, bool wholeInterface) const;

private:
    // The walk behind every lookup: from `start` (or `rangeBegin`) to `rangeEnd`, the first
    // descriptor of at least `minLength` bytes that `match` accepts.
    template <class Match>
    PUCHAR Walk(PVOID start, PUCHAR rangeBegin, PUCHAR rangeEnd, ULONG minLength, Match match) const;
    PUCHAR RangeEnd(PVOID limit) const;

    PUCHAR mBegin = nullptr;
    PUCHAR mEnd = nullptr;
    PUSB_INTERFACE_DESCRIPTOR mAudioControlBegin = nullptr;
    PUCHAR mAudioControlEnd = nullptr;
};

}  // namespace quel_usb
