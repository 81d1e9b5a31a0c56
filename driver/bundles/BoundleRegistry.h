// All channel bundles of all devices, driver-wide: their lifetime (the registry's reference,
// orphans of removed devices, the stale mark), their order by device rank, the channel and
// bundle id lists of the control codes, the lookups, and the sound-device list that the AVStream
// driver builds its Windows devices from.
//
// Locking: the registry changes at PASSIVE_LEVEL under the driver mutex. The bundle list is also
// walked at DISPATCH_LEVEL (the MIDI ports' lookups) with only the spin lock held, so every change
// of it takes the spin lock as well, and every walk asserts that it holds one of the two.
#pragma once

#include "framework/Guards.h"
#include "framework/IntrusiveList.h"
#include "zelusb/DirectCall.h"
#include "zelusb/Records.h"

namespace quel_usb {

class Boundle;
class BoundleChannel;
class SoundDevice;
class UsbAudioDevice;

// The channels the MIDI output port transmits to: a count and up to 256 ids.
struct MidiOutChannelList {
    ULONG count;
    ULONG ids[ZEL_USB_MAX_CHANNELS_PER_DIRECTION];
};

class BoundleRegistry {
public:
    BoundleRegistry(GlobalSpinLock& lock, KMUTEX* mutex);
    // Deletes every sound-device record, and every bundle still held (their devices are gone by
    // now: nothing of them is reached).
    ~BoundleRegistry();
    BoundleRegistry(const BoundleRegistry&) = delete;
    BoundleRegistry& operator=(const BoundleRegistry&) = delete;

    // ---- bundle lifetime (mutex held) ----
    // Takes the registry's reference and appends the bundle.
    void AddBoundle(Boundle* boundle);
    // Every bundle of the device (of every device for null) leaves the list, forgets its device,
    // loses the registry's reference and waits among the orphans until its last reference goes;
    // then PurgeOrphans. Callers drop the bundles' clients first (DetachDeviceClients).
    void OrphanDeviceBoundles(UsbAudioDevice* device);
    // Deletes every orphan whose reference count is 0. Called after each release of a reference
    // that an AVStream handle or an ASIO channel held (Boundle::ReleaseReference).
    void PurgeOrphans();
    // Spin lock held: every bundle of the device (of every device for null) drops its clients.
    void DetachDeviceClients(UsbAudioDevice* device);
    // Spin lock held: every bundle is stale from now on (never cleared): it stays out of the ASIO
    // channel list until a later full start creates new bundles.
    void MarkAllStale();
    // A stable sort by ascending device rank (an orphan without a device sorts last).
    void SortByRank();

    // ---- lookups (mutex or spin lock held; null when nothing matches) ----
    BoundleChannel* FindChannel(ULONG channelId) const;
    // An open MIDI input channel on the cable.
    BoundleChannel* FindMidiInChannel(UCHAR cable) const;
    Boundle* FindBoundle(ULONG boundleId) const;
    // An id that a listed bundle, an orphan or one of their channels carries.
    bool IsIdInUse(ULONG id) const;
    Boundle* FirstBoundle() const { return mBoundles.First(); }
    Boundle* NextBoundle(Boundle* boundle) const { return mBoundles.Next(boundle); }

    // ---- the lists of the control codes (mutex held) ----
    // Each record's counts are cleared first; ids go in list order up to the record's room and
    // further ids are dropped, so a count never exceeds its array. The result is the number of
    // ids found in both directions, dropped ones included.
    // Every channel id, input bundles' into the input half.
    ULONG GetChannelLists(ZEL_USB_CHANNEL_LISTS* lists) const;
    // The same without stale bundles and channels closed to ASIO.
    ULONG GetAsioChannelLists(ZEL_USB_CHANNEL_LISTS* lists) const;
    // The bundle ids by direction.
    ULONG GetConfigurationLists(ZEL_USB_CONFIGURATION* lists) const;
    // The channel ids of the device's MIDI output bundles.
    ULONG GetMidiOutChannels(UsbAudioDevice* device, MidiOutChannelList* list) const;

    // ---- the sound-device list (mutex held) ----
    // The device's records made anew from its bundles that make sound devices and have not made
    // one yet: S/PDIF pairs first, then the others in list order.
    void RebuildSoundDevices(UsbAudioDevice* device);
    // The records of the device (of every device for null) in list order into the zeroed list, at
    // most 128; the result is the number of records found, those left out included.
    ULONG CopySoundDevices(UsbAudioDevice* device, ZEL_USB_SOUND_DEVICE_LIST* list) const;
    void DeleteSoundDevices(UsbAudioDevice* device);

private:
    // The list changes under the mutex and the spin lock, so a walker holding either sees it still.
    void AssertStable() const { AssertListStable(mLock, mMutex); }
    GlobalSpinLock& mLock;
    KMUTEX* mMutex;
    IntrusiveList<Boundle> mBoundles;       // creation order, changed only by the rank sort
    IntrusiveList<Boundle> mOrphans;        // bundles of removed devices still referenced
    IntrusiveList<SoundDevice> mSoundDevices;  // every device's records, creation order
};

}  // namespace quel_usb
