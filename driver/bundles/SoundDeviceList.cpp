// The sound-device list: which bundles of a device become Windows sound and MIDI devices, with
// which type, index, stream ids and name.
#include <initializer_list>

#include "bundles/Boundle.h"
#include "bundles/BoundleChannel.h"
#include "bundles/BoundleRegistry.h"
#include "bundles/BoundleTypes.h"
#include "bundles/SoundDevice.h"
#include "usb/UsbAudioDevice.h"

namespace quel_usb {

namespace {

// Each kind of record is numbered from 1 within one rebuild.
struct RecordCounters {
    ULONG pair = 1;
    ULONG capture = 1;
    ULONG render = 1;
    ULONG midiIn = 1;
    ULONG midiOut = 1;
};

// A bundle of the device that may still make a sound device.
bool IsCandidate(const Boundle* boundle, const UsbAudioDevice* device)
{
    return boundle->Device() == device && boundle->CreatesSoundDevice() && !boundle->IsListed();
}

// A record of the device for the stream, or null when it cannot be allocated.
SoundDevice* NewRecord(UsbAudioDevice* device, ULONG type, ULONG channels, ULONG index, const Boundle* stream)
{
    auto* record = new SoundDevice(device);
    if (!record)
        return nullptr;
    ZEL_USB_SOUND_DEVICE& r = record->Record();
    r.Type = static_cast<ZEL_USB_SOUND_DEVICE_TYPE>(type);
    r.Channels = channels;
    r.Index = index;
    r.StreamId = stream->BoundleId();
    return record;
}

}  // namespace

void BoundleRegistry::RebuildSoundDevices(UsbAudioDevice* device)
{
    AssertMutexHeld(mMutex);
    DeleteSoundDevices(device);
    RecordCounters counters;
    CHAR nameTemplate[ZEL_USB_SOUND_DEVICE_NAME_LENGTH];

    // S/PDIF transparent output first, each paired with a free multichannel output, else a free
    // stereo one: the pair is one Windows device.
    for (Boundle* spdif = mBoundles.First(); spdif; spdif = mBoundles.Next(spdif)) {
        if (spdif->Type() != ZEL_USB_BUNDLE_TYPE_SPDIF_TRANSPARENT || spdif->IsCapture() || !IsCandidate(spdif, device))
            continue;
        Boundle* partner = nullptr;
        for (ULONG partnerType : {ZEL_USB_BUNDLE_TYPE_PCM_MULTICHANNEL, ZEL_USB_BUNDLE_TYPE_PCM_STEREO}) {
            for (Boundle* b = mBoundles.First(); b && !partner; b = mBoundles.Next(b))
                if (b->Device() == device && !b->IsCapture() && b->Type() == partnerType && !b->IsListed())
                    partner = b;
            if (partner)
                break;
        }
        if (!partner || !partner->CreatesSoundDevice())
            continue;
        if (SoundDevice* record = NewRecord(device, ZEL_USB_SOUND_DEVICE_SPDIF_PAIR, partner->ChannelCount(),
                                            counters.pair, partner)) {
            ++counters.pair;
            record->Record().SpdifStreamId = spdif->BoundleId();
            partner->GetFeatureUnits(&record->Record());
            partner->LoadSoundDeviceName(nameTemplate, sizeof(nameTemplate));
            record->SetName(nameTemplate, spdif, spdif->FirstChannel());
            mSoundDevices.Append(record);
        }
        spdif->SetListed(true);
        partner->SetListed(true);
    }

    // Then every other bundle in list order: PCM streams as capture or render devices, each MIDI
    // cable as a MIDI port; an S/PDIF transparent stream without a partner makes none.
    for (Boundle* boundle = mBoundles.First(); boundle; boundle = mBoundles.Next(boundle)) {
        if (!IsCandidate(boundle, device))
            continue;
        const ULONG type = boundle->Type();
        if (IsPcmBoundleType(type)) {
            const bool capture = boundle->IsCapture();
            const ULONG recordType = capture ? ZEL_USB_SOUND_DEVICE_PCM_IN : ZEL_USB_SOUND_DEVICE_PCM_OUT;
            ULONG& index = capture ? counters.capture : counters.render;
            if (SoundDevice* record = NewRecord(device, recordType, boundle->ChannelCount(), index, boundle)) {
                ++index;
                boundle->GetFeatureUnits(&record->Record());
                boundle->LoadSoundDeviceName(nameTemplate, sizeof(nameTemplate));
                record->SetName(nameTemplate, boundle, boundle->FirstChannel());
                mSoundDevices.Append(record);
            }
        } else if (type == ZEL_USB_BUNDLE_TYPE_MIDI) {
            boundle->LoadSoundDeviceName(nameTemplate, sizeof(nameTemplate));
            ULONG port = 0;
            for (BoundleChannel* channel = boundle->FirstChannel(); channel;
                 channel = boundle->NextChannel(channel), ++port) {
                const bool capture = boundle->IsCapture();
                ULONG& index = capture ? counters.midiIn : counters.midiOut;
                SoundDevice* record = NewRecord(
                    device, capture ? ZEL_USB_SOUND_DEVICE_MIDI_IN : ZEL_USB_SOUND_DEVICE_MIDI_OUT, 1, index, boundle);
                if (!record)
                    break;  // the bundle's remaining cables go without a device
                ++index;
                record->Record().MidiPort = port;
                record->SetName(nameTemplate, boundle, channel);
                mSoundDevices.Append(record);
            }
        }
        boundle->SetListed(true);
    }
}

ULONG BoundleRegistry::CopySoundDevices(UsbAudioDevice* device, ZEL_USB_SOUND_DEVICE_LIST* list) const
{
    AssertMutexHeld(mMutex);
    ULONG found = 0;
    ULONG copied = 0;
    for (SoundDevice* record = mSoundDevices.First(); record; record = mSoundDevices.Next(record)) {
        if (device && record->Device() != device)
            continue;
        ++found;
        if (copied < ZEL_USB_MAX_SOUND_DEVICES)
            list->Devices[copied++] = record->Record();
    }
    list->NumberOfDevices = copied;
    return found;
}

void BoundleRegistry::DeleteSoundDevices(UsbAudioDevice* device)
{
    AssertMutexHeld(mMutex);
    for (SoundDevice* record = mSoundDevices.First(); record;) {
        SoundDevice* next = mSoundDevices.Next(record);
        if (!device || record->Device() == device) {
            mSoundDevices.Remove(record);
            delete record;
        }
        record = next;
    }
}

}  // namespace quel_usb
