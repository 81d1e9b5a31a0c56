// Lookups over a configuration descriptor set. Every read stays inside the descriptor it belongs
// to and inside the set: the walk stops at a descriptor shorter than its own header or one that
// runs past the end of its range, and a match needs the bytes its callers read.
#include <cstdint>

#include "audio/Uac2Codes.h"
#include "usb/DescriptorSet.h"

namespace quel_usb {

namespace {

constexpr ULONG kCommonHeaderBytes = 2;      // bLength, bDescriptorType
constexpr ULONG kSubtypeBytes = 3;           // ... bDescriptorSubtype
constexpr ULONG kIdBytes = 4;                // ... and byte 3: the entity id
constexpr ULONG kFindDescriptorBytes = 4;    // type, bytes 2 and 3
constexpr ULONG kMidiJackBytes = 6;          // ... bJackID at byte 4, iJack of an IN jack at byte 5
constexpr ULONG kInterfaceNumberBytes = 3;

bool Matches(ULONG wanted, UCHAR value) { return wanted == DescriptorSet::kAnyValue || wanted == value; }
// kAnyByte is -1, which no UCHAR equals once promoted, so 0xFF stays an ordinary value to search
// for.
bool MatchesByte(LONG wanted, UCHAR value) { return wanted == DescriptorSet::kAnyByte || wanted == value; }

}  // namespace

bool DescriptorSet::Attach(PUCHAR begin, ULONG size)
{
    // The search below reads these bounds, so they are set first. The old audio-control range is
    // cleared as well: if the search fails, entity lookups find nothing instead of walking the
    // previous set.
    mBegin = begin;
    mEnd = begin + size;
    mAudioControlBegin = nullptr;
    mAudioControlEnd = nullptr;
    mAudioControlBegin = FindInterfaceDescriptor(nullptr, kAnyValue, kAnyValue, uac2::kClassAudio,
                                                 uac2::kSubclassAudioControl);
    if (!mAudioControlBegin)
        return false;
    // Passing false ends the range at the very next interface descriptor, so class-specific
    // descriptors of the streaming interfaces cannot be taken for entities.
    mAudioControlEnd = InterfaceEnd(mAudioControlBegin, false);
    return true;
}

void DescriptorSet::Detach()
{
    mBegin = nullptr;
    mEnd = nullptr;
    mAudioControlBegin = nullptr;
    mAudioControlEnd = nullptr;
}

// A limit outside the set counts as no limit and widens the search to the end of the set; one
// equal to mBegin leaves an empty range.
PUCHAR DescriptorSet::RangeEnd(PVOID limit) const
{
    auto at = reinterpret_cast<uintptr_t>(limit);
    if (!limit || at < reinterpret_cast<uintptr_t>(mBegin) ||
        at > reinterpret_cast<uintptr_t>(mEnd))
        return mEnd;
    return static_cast<PUCHAR>(limit);
}

template <class Match>
PUCHAR DescriptorSet::Walk(PVOID start, PUCHAR rangeBegin, PUCHAR rangeEnd, ULONG minLength, Match match) const
{
    if (!mBegin || !rangeBegin || !rangeEnd)
        return nullptr;
    PUCHAR p = start ? static_cast<PUCHAR>(start) : rangeBegin;
    auto at = reinterpret_cast<uintptr_t>(p);
    // Keeping p at or before rangeEnd stops the unsigned differences below from wrapping. A start
    // equal to rangeEnd finds nothing, so a caller can resume at found + found[0] even after the
    // last descriptor.
    if (at < reinterpret_cast<uintptr_t>(mBegin) || at > reinterpret_cast<uintptr_t>(rangeEnd))
        return nullptr;
    while (static_cast<ULONG>(rangeEnd - p) >= kCommonHeaderBytes) {
        ULONG length = p[0];
        // A zero length would keep p in place for ever. With 12 bytes in the range and lengths 9
        // and 9, the second step has 3 bytes left, fewer than 9, and the walk ends.
        if (length < kCommonHeaderBytes || length > static_cast<ULONG>(rangeEnd - p))
            return nullptr;
        if (length >= minLength && match(p))
            return p;
        p += length;
    }
    return nullptr;
}

PUSB_INTERFACE_DESCRIPTOR DescriptorSet::FindInterfaceDescriptor(PVOID start, ULONG number, ULONG alternate,
                                                                  ULONG interfaceClass, ULONG interfaceSubClass) const
{
    PUCHAR found = Walk(start, mBegin, mEnd, sizeof(USB_INTERFACE_DESCRIPTOR), [&](PUCHAR p) {
        auto* d = reinterpret_cast<PUSB_INTERFACE_DESCRIPTOR>(p);
        return d->bDescriptorType == USB_INTERFACE_DESCRIPTOR_TYPE && Matches(number, d->bInterfaceNumber) &&
               Matches(alternate, d->bAlternateSetting) && Matches(interfaceClass, d->bInterfaceClass) &&
               Matches(interfaceSubClass, d->bInterfaceSubClass);
    });
    return reinterpret_cast<PUSB_INTERFACE_DESCRIPTOR>(found);
}

PUCHAR DescriptorSet::FindClassInterfaceDescriptor(PVOID start, UCHAR subtype, PVOID limit) const
{
    return Walk(start, mBegin, RangeEnd(limit), kSubtypeBytes,
                [&](PUCHAR p) { return p[1] == uac2::kCsInterface && p[2] == subtype; });
}

PUSB_ENDPOINT_DESCRIPTOR DescriptorSet::FindEndpointDescriptor(PVOID start, PVOID limit) const
{
    PUCHAR found = Walk(start, mBegin, RangeEnd(limit), sizeof(USB_ENDPOINT_DESCRIPTOR),
                        [](PUCHAR p) { return p[1] == USB_ENDPOINT_DESCRIPTOR_TYPE; });
    return reinterpret_cast<PUSB_ENDPOINT_DESCRIPTOR>(found);
}

PUCHAR DescriptorSet::FindEntity(PVOID start, UCHAR id) const
{
    // In an audio class 2.0 header, byte 3 is the low byte of the release number, so without the
    // subtype test a header could pass for an entity.
    return Walk(start, reinterpret_cast<PUCHAR>(mAudioControlBegin), mAudioControlEnd, kIdBytes, [&](PUCHAR p) {
        return p[1] == uac2::kCsInterface && p[2] != uac2::kAcHeader && p[3] == id;
    });
}

PUCHAR DescriptorSet::FindEntityBySubtype(PVOID start, UCHAR subtype) const
{
    return Walk(start, reinterpret_cast<PUCHAR>(mAudioControlBegin), mAudioControlEnd, kIdBytes,
                [&](PUCHAR p) { return p[1] == uac2::kCsInterface && p[2] == subtype; });
}

PUCHAR DescriptorSet::FindDescriptor(PVOID start, UCHAR type, LONG byte2, LONG byte3, PVOID limit) const
{
    return Walk(start, mBegin, RangeEnd(limit), kFindDescriptorBytes, [&](PUCHAR p) {
        return p[1] == type && MatchesByte(byte2, p[2]) && MatchesByte(byte3, p[3]);
    });
}

PUCHAR DescriptorSet::FindMidiJack(PVOID start, UCHAR jackId, PVOID limit) const
{
    // In an audio-control interface subtypes 2 and 3 are terminals, and byte 4 is the low byte of
    // the terminal type. Start and limit must confine the walk to a MIDI interface, or a USB
    // streaming terminal (type 0x0101) would match jack id 1.
    return Walk(start, mBegin, RangeEnd(limit), kMidiJackBytes, [&](PUCHAR p) {
        return p[1] == uac2::kCsInterface && (p[2] == uac2::kMidiInJack || p[2] == uac2::kMidiOutJack) &&
               p[4] == jackId;
    });
}

// For interface 1 setting 0, followed by interface 1 setting 1 and interface 2, the end is setting
// 1, or interface 2 with wholeInterface. The argument needs at least 3 bytes, as any result of
// FindInterfaceDescriptor has.
PUCHAR DescriptorSet::InterfaceEnd(PVOID interfaceDescriptor, bool wholeInterface) const
{
    auto* d = static_cast<PUCHAR>(interfaceDescriptor);
    if (!mBegin || !d)
        return mEnd;
    UCHAR number = reinterpret_cast<PUSB_INTERFACE_DESCRIPTOR>(d)->bInterfaceNumber;
    // Any interface descriptor ends the range, however short; one too short to carry its
    // number ends a whole interface too.
    PUCHAR next = Walk(d + d[0], mBegin, mEnd, kCommonHeaderBytes, [&](PUCHAR p) {
        return p[1] == USB_INTERFACE_DESCRIPTOR_TYPE &&
               (!wholeInterface || p[0] < kInterfaceNumberBytes || p[2] != number);
    });
    return next ? next : mEnd;
}

}  // namespace quel_usb
