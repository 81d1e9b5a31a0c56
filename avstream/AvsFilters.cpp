// CreateAllFilters: every sound device of the USB audio driver becomes a Windows sound device or
// MIDI port: device interfaces under its reference string, its endpoint named, and (in the start
// pass) its filter factory.
#include "AvsDevice.h"
#include "AvsDriver.h"
#include "AvsFilterFactory.h"
#include "AvsPoolTags.h"
#include "ksmedia.h"

namespace quel_avs {

namespace {

// A reference string: the longest prefix, up to ten digits of the index and the NUL.
constexpr ULONG kReferenceChars = 12 + 10 + 1;

struct SoundDeviceKind {
    ZEL_USB_SOUND_DEVICE_TYPE type;
    const WCHAR* prefix;
    const WCHAR* wideRenderPrefix;  // PCM render only: the prefix for other than 2 channels
    const GUID* secondCategory;
    bool endpoint;  // a Windows audio endpoint that carries the display name
};

const SoundDeviceKind kKinds[] = {
    {ZEL_USB_SOUND_DEVICE_PCM_IN, u"Pcm2In", nullptr, &KSCATEGORY_CAPTURE, true},
    {ZEL_USB_SOUND_DEVICE_PCM_OUT, u"Pcm2Out", u"Pcm6Out", &KSCATEGORY_RENDER, true},
    {ZEL_USB_SOUND_DEVICE_MIDI_IN, u"MidiIn", nullptr, &KSCATEGORY_CAPTURE, false},
    {ZEL_USB_SOUND_DEVICE_MIDI_OUT, u"MidiOut", nullptr, &KSCATEGORY_RENDER, false},
    {ZEL_USB_SOUND_DEVICE_SPDIF_OUT, u"SpdifOut", nullptr, &KSCATEGORY_RENDER, true},
    {ZEL_USB_SOUND_DEVICE_SPDIF_PAIR, u"SpdifPcmOut", nullptr, &KSCATEGORY_RENDER, true},
};

constexpr ULONG kStereo = 2;

const SoundDeviceKind* KindOf(ULONG type)
{
    for (const SoundDeviceKind& kind : kKinds)
        if (kind.type == type)
            return &kind;
    return nullptr;
}

// The prefix followed by the index as "%02u".
VOID BuildReference(PWSTR out, const SoundDeviceKind& kind, const ZEL_USB_SOUND_DEVICE& entry)
{
    const WCHAR* prefix = kind.wideRenderPrefix && entry.Channels != kStereo ? kind.wideRenderPrefix : kind.prefix;
    ULONG n = 0;
    while (prefix[n]) {
        out[n] = prefix[n];
        ++n;
    }
    WCHAR digits[10];
    ULONG count = 0;
    ULONG index = entry.Index;
    do {
        digits[count++] = static_cast<WCHAR>(u'0' + index % 10);
        index /= 10;
    } while (index);
    if (count < 2)
        digits[count++] = u'0';
    while (count)
        out[n++] = digits[--count];
    out[n] = 0;
}

// The filter factory of an entry's kind, built and created; null when it could not be.
AvsFilterFactory* CreateFactory(AvsDevice* device, const ZEL_USB_SOUND_DEVICE& entry, PCWSTR reference)
{
    NTSTATUS status = STATUS_INSUFFICIENT_RESOURCES;
    AvsFilterFactory* factory = nullptr;
    switch (entry.Type) {
    case ZEL_USB_SOUND_DEVICE_PCM_IN:
        if (auto* f = new AvsPcmCaptureFilterFactory(device, entry)) {
            factory = f;
            status = f->BuildTopology(reference, entry.Channels);
        }
        break;
    case ZEL_USB_SOUND_DEVICE_PCM_OUT:
        if (auto* f = new AvsPcmRenderFilterFactory(device, entry)) {
            factory = f;
            status = f->BuildTopology(reference, entry.Channels);
        }
        break;
    case ZEL_USB_SOUND_DEVICE_MIDI_IN:
    case ZEL_USB_SOUND_DEVICE_MIDI_OUT:
        if (auto* f = new AvsMidiFilterFactory(device, entry)) {
            factory = f;
            status = f->BuildTopology(reference, entry.Type == ZEL_USB_SOUND_DEVICE_MIDI_IN);
        }
        break;
    case ZEL_USB_SOUND_DEVICE_SPDIF_OUT:
    case ZEL_USB_SOUND_DEVICE_SPDIF_PAIR:
        if (auto* f = new AvsSpdifRenderFilterFactory(device, entry)) {
            factory = f;
            status = f->BuildTopology(reference, entry.Channels);
        }
        break;
    }
    if (!NT_SUCCESS(status)) {
        delete factory;
        return nullptr;
    }
    return factory;
}

}  // namespace

NTSTATUS AvsDevice::CreateAllFilters(bool create)
{
    // A naming pass reads the list into a list of its own: live factories keep what they have.
    PZEL_USB_SOUND_DEVICE_LIST list = &mSoundDevices;
    if (!create) {
        list = static_cast<PZEL_USB_SOUND_DEVICE_LIST>(
            ExAllocatePoolWithTag(PagedPool, sizeof(ZEL_USB_SOUND_DEVICE_LIST), kObjectPoolTag));
        if (!list) {
            ScheduleNamingRetry();  // this pass is lost, not the naming
            return STATUS_SUCCESS;
        }
    }
    RtlZeroMemory(list, sizeof(*list));
    IZelUsbAvsDevice* usb = UsbInterface();
    if (usb)
        usb->GetSoundDeviceList(list);
    ULONG count = list->NumberOfDevices < ZEL_USB_MAX_SOUND_DEVICES ? list->NumberOfDevices : ZEL_USB_MAX_SOUND_DEVICES;
    const bool naming = HasAudioEndpoints();
    bool unnamed = false;
    for (ULONG i = 0; usb && i < count; ++i) {
        ZEL_USB_SOUND_DEVICE& entry = list->Devices[i];
        const SoundDeviceKind* kind = KindOf(entry.Type);
        if (!kind)
            continue;
        entry.Name[ZEL_USB_SOUND_DEVICE_NAME_LENGTH - 1] = 0;
        WCHAR reference[kReferenceChars];
        BuildReference(reference, *kind, entry);

        UNICODE_STRING link{};
        if (!NT_SUCCESS(RegisterEndpointInterface(KSCATEGORY_AUDIO, entry.Name, reference,
                                                  kind->endpoint ? &link : nullptr)))
            continue;
        if (kind->endpoint) {
            if (naming && SetEndpointNames(&link, entry.Name, DeviceInfo().Enumerator,
                                           entry.Type == ZEL_USB_SOUND_DEVICE_PCM_IN,
                                           entry) == STATUS_NO_MORE_ENTRIES)
                unnamed = true;
            RtlFreeUnicodeString(&link);
        }
        if (!NT_SUCCESS(RegisterEndpointInterface(*kind->secondCategory, entry.Name, reference, nullptr)))
            continue;
        if (create)
            CreateFactory(this, entry, reference);
    }
    if (!create)
        ExFreePoolWithTag(list, kObjectPoolTag);
    if (unnamed)
        ScheduleNamingRetry();
    return STATUS_SUCCESS;
}

}  // namespace quel_avs
