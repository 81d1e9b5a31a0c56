// The bundle registry: bundle lifetime, the rank order, the lookups and the id lists.
#include "bundles/BoundleRegistry.h"

#include <initializer_list>

#include "bundles/Boundle.h"
#include "bundles/BoundleChannel.h"
#include "bundles/SoundDevice.h"
#include "usb/UsbAudioDevice.h"

namespace quel_usb {

namespace {

// An orphan has no device and no rank: it sorts last.
ULONG RankOf(const Boundle* boundle)
{
    return boundle->Device() ? boundle->Device()->Rank() : UsbAudioDevice::kRankUnassigned;
}

// A null device acts as a wildcard and matches every bundle, so this cannot be used to pick out
// the bundles that have no device.
bool OfDevice(const Boundle* boundle, const UsbAudioDevice* device)
{
    return !device || boundle->Device() == device;
}

// Appends while there is room; the count never passes `room`.
void AppendId(uint32_t* count, uint32_t* ids, ULONG room, ULONG id)
{
    // The id is stored at the old count, which then goes up: with room 2 and count 1 it lands in
    // ids[1] and the count becomes 2. The next id is dropped without a signal, so callers keep
    // their own total.
    if (*count < room)
        ids[(*count)++] = id;
}

}  // namespace

// Both bundle lists are threaded through the same link inside the bundle, so a bundle can be in
// only one of them at a time and must be removed from one before it is appended to the other.
BoundleRegistry::BoundleRegistry(GlobalSpinLock& lock, KMUTEX* mutex)
    : mLock(lock),
      mMutex(mutex),
      mBoundles(Boundle::RegistryLinkOffset()),
      mOrphans(Boundle::RegistryLinkOffset()),
      mSoundDevices(SoundDevice::ListLinkOffset())
{
}

BoundleRegistry::~BoundleRegistry()
{
    mSoundDevices.DeleteAll();
    // Their devices were removed before the driver ends; a bundle still listed must not reach one.
    while (Boundle* boundle = mBoundles.RemoveFirst()) {
        boundle->ForgetDevice();
        // Deleted whatever its reference count, unlike in PurgeOrphans.
        delete boundle;
    }
    mOrphans.DeleteAll();
}

// ---- bundle lifetime ----

void BoundleRegistry::AddBoundle(Boundle* boundle)
{
    AssertMutexHeld(mMutex);
    SpinLockGuard guard(mLock);
    // Taken in the same hold of the spin lock that makes the bundle visible, so no walker meets it
    // without the registry's reference. OrphanDeviceBoundles gives this reference back.
    boundle->AddReference();
    mBoundles.Append(boundle);
}

void BoundleRegistry::OrphanDeviceBoundles(UsbAudioDevice* device)
{
    AssertMutexHeld(mMutex);
    {
        SpinLockGuard guard(mLock);
        for (Boundle* boundle = mBoundles.First(); boundle;) {
            // Read before the bundle moves: its one link then belongs to mOrphans, and Next would
            // no longer lead through mBoundles.
            Boundle* next = mBoundles.Next(boundle);
            if (OfDevice(boundle, device)) {
                mBoundles.Remove(boundle);
                // Without its device the bundle could no longer leave its codec: it leaves now,
                // whatever clients a caller left attached.
                boundle->Deactivate();
                boundle->ForgetDevice();
                // The count may reach 0 here, yet the bundle is still appended below; deleting it
                // is left to PurgeOrphans.
                boundle->ReleaseReference();
                mOrphans.Append(boundle);
            }
            boundle = next;
        }
    }
    // Outside the block above because PurgeOrphans takes the same spin lock, which cannot be
    // acquired twice. Bundles that nobody else references are deleted right here.
    PurgeOrphans();
}

void BoundleRegistry::PurgeOrphans()
{
    AssertMutexHeld(mMutex);
    for (Boundle* boundle = mOrphans.First(); boundle;) {
        Boundle* next = mOrphans.Next(boundle);
        if (boundle->ReferenceCount() == 0) {
            {
                // The mutex alone keeps the walk stable; the spin lock covers just the unlinking,
                // so the bundle's destructor runs without it.
                SpinLockGuard guard(mLock);
                mOrphans.Remove(boundle);
            }
            delete boundle;
        }
        boundle = next;
    }
}

void BoundleRegistry::DetachDeviceClients(UsbAudioDevice* device)
{
    // The mutex would not be enough: the codec walks the clients' lists at DISPATCH_LEVEL.
    AssertSpinLockHeld(mLock);
    for (Boundle* boundle = mBoundles.First(); boundle; boundle = mBoundles.Next(boundle))
        if (OfDevice(boundle, device))
            boundle->DetachAllClients();
}

void BoundleRegistry::MarkAllStale()
{
    AssertSpinLockHeld(mLock);
    // Orphans are not marked, and need not be, since the ASIO list is built from mBoundles alone.
    for (Boundle* boundle = mBoundles.First(); boundle; boundle = mBoundles.Next(boundle))
        boundle->SetStale(true);
}

void BoundleRegistry::SortByRank()
{
    AssertMutexHeld(mMutex);
    SpinLockGuard guard(mLock);
    // Bundles of equal rank keep their relative order: ranks 2, 1, 2 become 1, 2, 2 with the two
    // 2s as they were. The id lists and the sound-device numbering follow this order.
    mBoundles.SortStable(&RankOf);
}

// ---- lookups ----

BoundleChannel* BoundleRegistry::FindChannel(ULONG channelId) const
{
    AssertStable();
    // Orphans are not searched, so the channels of a removed device stop being found as soon as it
    // is orphaned, even while a client still references the bundle.
    for (Boundle* boundle = mBoundles.First(); boundle; boundle = mBoundles.Next(boundle))
        if (BoundleChannel* channel = boundle->ChannelById(channelId))
            return channel;
    return nullptr;
}

BoundleChannel* BoundleRegistry::FindMidiInChannel(UCHAR cable) const
{
    AssertStable();
    for (Boundle* boundle = mBoundles.First(); boundle; boundle = mBoundles.Next(boundle))
        if (BoundleChannel* channel = boundle->MidiInChannelByCable(cable))
            return channel;
    return nullptr;
}

Boundle* BoundleRegistry::FindBoundle(ULONG boundleId) const
{
    AssertStable();
    for (Boundle* boundle = mBoundles.First(); boundle; boundle = mBoundles.Next(boundle))
        if (boundle->BoundleId() == boundleId)
            return boundle;
    return nullptr;
}

bool BoundleRegistry::IsIdInUse(ULONG id) const
{
    AssertStable();
    // Bundles and channels share one range of ids, so both are compared. Orphans count too: they
    // are still referenced, and a new bundle must not take an id they carry.
    for (const IntrusiveList<Boundle>* list : {&mBoundles, &mOrphans})
        for (Boundle* boundle = list->First(); boundle; boundle = list->Next(boundle))
            if (boundle->BoundleId() == id || boundle->ChannelById(id))
                return true;
    return false;
}

// ---- the lists of the control codes ----

ULONG BoundleRegistry::GetChannelLists(ZEL_USB_CHANNEL_LISTS* lists) const
{
    AssertStable();
    lists->NumberOfInputChannels = 0;
    lists->NumberOfOutputChannels = 0;
    ULONG found = 0;
    for (Boundle* boundle = mBoundles.First(); boundle; boundle = mBoundles.Next(boundle)) {
        const bool in = boundle->IsCapture();
        boundle->AppendChannelIds(in ? &lists->NumberOfInputChannels : &lists->NumberOfOutputChannels,
                                  in ? lists->InputChannelIds : lists->OutputChannelIds);
        // Adds the whole bundle even if some of its ids found no room.
        found += boundle->ChannelCount();
    }
    return found;
}

ULONG BoundleRegistry::GetAsioChannelLists(ZEL_USB_CHANNEL_LISTS* lists) const
{
    AssertStable();
    lists->NumberOfInputChannels = 0;
    lists->NumberOfOutputChannels = 0;
    ULONG found = 0;
    for (Boundle* boundle = mBoundles.First(); boundle; boundle = mBoundles.Next(boundle)) {
        if (boundle->IsStale())
            continue;
        const bool in = boundle->IsCapture();
        boundle->AppendAsioChannelIds(in ? &lists->NumberOfInputChannels : &lists->NumberOfOutputChannels,
                                      in ? lists->InputChannelIds : lists->OutputChannelIds);
        // Counted channel by channel, because ChannelCount would include the channels closed to
        // ASIO.
        for (BoundleChannel* channel = boundle->FirstChannel(); channel; channel = boundle->NextChannel(channel))
            if (channel->IsAsioEnabled())
                ++found;
    }
    return found;
}

ULONG BoundleRegistry::GetConfigurationLists(ZEL_USB_CONFIGURATION* lists) const
{
    AssertStable();
    lists->NumberOfInputBundles = 0;
    lists->NumberOfOutputBundles = 0;
    ULONG found = 0;
    // Stale bundles are listed here as well, unlike in GetAsioChannelLists.
    for (Boundle* boundle = mBoundles.First(); boundle; boundle = mBoundles.Next(boundle)) {
        if (boundle->IsCapture())
            AppendId(&lists->NumberOfInputBundles, lists->InputBundleIds, ZEL_USB_MAX_BUNDLES_PER_DIRECTION,
                     boundle->BoundleId());
        else
            AppendId(&lists->NumberOfOutputBundles, lists->OutputBundleIds, ZEL_USB_MAX_BUNDLES_PER_DIRECTION,
                     boundle->BoundleId());
        ++found;
    }
    return found;
}

ULONG BoundleRegistry::GetMidiOutChannels(UsbAudioDevice* device, MidiOutChannelList* list) const
{
    AssertStable();
    list->count = 0;
    ULONG found = 0;
    for (Boundle* boundle = mBoundles.First(); boundle; boundle = mBoundles.Next(boundle)) {
        // Compared directly and not through OfDevice, so null does not stand for every device
        // here.
        if (boundle->Device() != device || boundle->IsCapture() || boundle->Type() != ZEL_USB_BUNDLE_TYPE_MIDI)
            continue;
        for (BoundleChannel* channel = boundle->FirstChannel(); channel; channel = boundle->NextChannel(channel)) {
            AppendId(&list->count, list->ids, ZEL_USB_MAX_CHANNELS_PER_DIRECTION, channel->ChannelId());
            // Counted whether or not the id fitted: 300 channels leave 256 ids in the list and
            // return 300, which tells the caller that some are missing.
            ++found;
        }
    }
    return found;
}

}  // namespace quel_usb
