// The bundle registry on devices that were never plugged: bundle lifetime with references and
// orphans, stale marks, the rank sort, the id lists with their room, the lookups, the ids the
// driver hands out, and the locks its lists are walked and changed under.
#include <cstring>
#include <iterator>
#include <vector>

#include "BoundleBuilder.h"
#include "DriverTest.h"
#include "bundles/BoundleChannel.h"
#include "bundles/BoundleRegistry.h"
#include "core/UsbAudioDriver.h"
#include "usb/UsbAudioDevice.h"

using namespace quel_usb;
using bundletest::MakeBoundle;
using bundletest::Names;
using testsupport::DriverTest;

namespace {

class BoundleListTest : public DriverTest {
protected:
    void SetUp() override
    {
        DriverTest::SetUp();
        AsDriver([&] {
            for (int i = 0; i < 3; ++i)
                devices.push_back(new UsbAudioDevice);
        });
    }

    void TearDown() override
    {
        AsDriver([&] {
            if (orphanAtEnd) {
                {
                    SpinLockGuard lock(driver->SpinLock());
                    Registry().DetachDeviceClients(nullptr);
                }
                Registry().OrphanDeviceBoundles(nullptr);
            }
            for (UsbAudioDevice* device : devices)
                delete device;
        });
        DriverTest::TearDown();
    }

    BoundleRegistry& Registry() { return driver->Boundles(); }

    // Made and added as the device's bundle creation does.
    template <class B = OutBoundle>
    B* Add(UsbAudioDevice* device, ULONG type, const std::vector<std::string>& names, ULONG firstSlot = 0)
    {
        B* boundle = nullptr;
        AsDriver([&] {
            boundle = MakeBoundle<B>(type, device, names, firstSlot);
            Registry().AddBoundle(boundle);
        });
        return boundle;
    }

    std::vector<ULONG> ListedIds()
    {
        std::vector<ULONG> ids;
        AsDriver([&] {
            for (Boundle* b = Registry().FirstBoundle(); b; b = Registry().NextBoundle(b))
                ids.push_back(b->BoundleId());
        });
        return ids;
    }

    template <class F>
    NTSTATUS Raised(F body)
    {
        NTSTATUS status = STATUS_SUCCESS;
        platform::ModuleScope scope(driverObject->PlatformModule);
        try {
            body();
        } catch (const NtException& e) {
            status = e.Status;
        }
        return status;
    }

    std::vector<UsbAudioDevice*> devices;
    bool orphanAtEnd = true;
};

TEST_F(BoundleListTest, OrphansStayWhileReferencedAndGoWithTheirLastReference)
{
    OutBoundle* kept = Add(devices[0], ZEL_USB_BUNDLE_TYPE_PCM_STEREO, Names("Out", 2));
    OutBoundle* held = Add(devices[1], ZEL_USB_BUNDLE_TYPE_PCM_STEREO, Names("Out", 2));
    InBoundle* free = Add<InBoundle>(devices[1], ZEL_USB_BUNDLE_TYPE_PCM_MONO, {"Mic"});
    EXPECT_EQ(held->ReferenceCount(), 1u);  // the registry's
    const ULONG heldId = held->BoundleId();
    const ULONG heldChannel = held->FirstChannel()->ChannelId();

    AsDriver([&] {
        held->AddReference();  // an open stream handle
        Registry().OrphanDeviceBoundles(devices[1]);
    });
    // The unreferenced bundle went at once; the referenced one waits, unlisted, without device.
    EXPECT_EQ(ListedIds(), std::vector<ULONG>{kept->BoundleId()});
    EXPECT_EQ(held->Device(), nullptr);
    EXPECT_EQ(held->FirstChannel()->Device(), nullptr);
    EXPECT_EQ(held->ReferenceCount(), 1u);
    AsDriver([&] {
        EXPECT_EQ(Registry().FindChannel(heldChannel), nullptr);
        EXPECT_EQ(Registry().FindBoundle(heldId), nullptr);
        // Its ids are still in use while it lives.
        EXPECT_TRUE(Registry().IsIdInUse(heldId));
        EXPECT_TRUE(Registry().IsIdInUse(heldChannel));
        Registry().PurgeOrphans();
    });
    EXPECT_EQ(held->ReferenceCount(), 1u);
    (void)free;

    AsDriver([&] {
        held->ReleaseReference();  // the handle closed
        Registry().PurgeOrphans();
        EXPECT_FALSE(Registry().IsIdInUse(heldId));
        EXPECT_FALSE(Registry().IsIdInUse(heldChannel));
    });
    EXPECT_EQ(ListedIds(), std::vector<ULONG>{kept->BoundleId()});
}

TEST_F(BoundleListTest, StaleBundlesLeaveOnlyTheAsioListAndStayUntilTheyAreOrphaned)
{
    OutBoundle* old = Add(devices[0], ZEL_USB_BUNDLE_TYPE_PCM_STEREO, Names("Out", 2));
    InBoundle* midi = Add<InBoundle>(devices[0], ZEL_USB_BUNDLE_TYPE_MIDI, {"Midi In"});
    AsDriver([&] {
        SpinLockGuard lock(driver->SpinLock());
        Registry().MarkAllStale();
    });
    EXPECT_TRUE(old->IsStale());
    OutBoundle* fresh = Add(devices[0], ZEL_USB_BUNDLE_TYPE_PCM_MONO, {"Out 3"});
    EXPECT_FALSE(fresh->IsStale());

    ZEL_USB_CHANNEL_LISTS all{}, asio{};
    AsDriver([&] {
        Registry().GetChannelLists(&all);
        Registry().GetAsioChannelLists(&asio);
    });
    EXPECT_EQ(all.NumberOfOutputChannels, 3u);
    EXPECT_EQ(all.NumberOfInputChannels, 1u);
    EXPECT_EQ(all.InputChannelIds[0], midi->FirstChannel()->ChannelId());
    // Only the fresh bundle's channel; the MIDI channel is closed to ASIO anyway.
    EXPECT_EQ(asio.NumberOfOutputChannels, 1u);
    EXPECT_EQ(asio.OutputChannelIds[0], fresh->FirstChannel()->ChannelId());
    EXPECT_EQ(asio.NumberOfInputChannels, 0u);
    // A stale bundle is still found: open clients keep using it until the next full start.
    AsDriver([&] { EXPECT_EQ(Registry().FindChannel(old->FirstChannel()->ChannelId()), old->FirstChannel()); });
}

TEST_F(BoundleListTest, RankSortIsStableAndPutsUnrankedDevicesLast)
{
    devices[0]->SetRank(2);
    devices[1]->SetRank(UsbAudioDevice::kRankUnassigned);
    devices[2]->SetRank(1);
    std::vector<ULONG> a, b, c;  // per device, in creation order
    for (int i = 0; i < 2; ++i) {
        a.push_back(Add(devices[0], ZEL_USB_BUNDLE_TYPE_PCM_MONO, {"A"})->BoundleId());
        b.push_back(Add(devices[1], ZEL_USB_BUNDLE_TYPE_PCM_MONO, {"B"})->BoundleId());
        c.push_back(Add(devices[2], ZEL_USB_BUNDLE_TYPE_PCM_MONO, {"C"})->BoundleId());
    }
    AsDriver([&] { Registry().SortByRank(); });
    EXPECT_EQ(ListedIds(), (std::vector<ULONG>{c[0], c[1], a[0], a[1], b[0], b[1]}));

    // Equal ranks keep the order they had.
    devices[0]->SetRank(1);
    AsDriver([&] { Registry().SortByRank(); });
    EXPECT_EQ(ListedIds(), (std::vector<ULONG>{c[0], c[1], a[0], a[1], b[0], b[1]}));
    devices[2]->SetRank(5);
    AsDriver([&] { Registry().SortByRank(); });
    EXPECT_EQ(ListedIds(), (std::vector<ULONG>{a[0], a[1], c[0], c[1], b[0], b[1]}));

    ZEL_USB_CONFIGURATION configuration{};
    AsDriver([&] { Registry().GetConfigurationLists(&configuration); });
    EXPECT_EQ(configuration.NumberOfInputBundles, 0u);
    ASSERT_EQ(configuration.NumberOfOutputBundles, 6u);
    EXPECT_EQ(configuration.OutputBundleIds[2], c[0]);
}

// Each service that lists devices or bundles sorts the device list itself, and the bundles, by
// rank: the ranks change between the calls, so a service that skipped a sort would answer in the
// order the one before it left.
TEST_F(BoundleListTest, EachListServiceSortsTheDevicesAndBundlesByRankItself)
{
    const ULONG unassigned = UsbAudioDevice::kRankUnassigned;
    std::vector<ULONG> bundleIds, channelIds;  // per device
    for (UsbAudioDevice* device : devices) {
        Boundle* boundle = Add(device, ZEL_USB_BUNDLE_TYPE_PCM_MONO, {"M"});
        bundleIds.push_back(boundle->BoundleId());
        AsDriver([&] { channelIds.push_back(boundle->FirstChannel()->ChannelId()); });
    }
    AsDriver([&] {
        for (UsbAudioDevice* device : devices)
            driver->DeviceList().Append(device);
    });
    struct Service {
        const char* name;
        // Runs the service; the ids it listed for devices[0..2] in its order (devices: indexes).
        std::vector<ULONG> (*run)(UsbAudioDriver*);
        bool listsChannels;  // else bundles (or, for the device list, nothing to compare)
    };
    const Service services[] = {
        {"device list",
         [](UsbAudioDriver* d) {
             ZEL_USB_DEVICE_LIST r{};
             d->GetDeviceList(&r);
             return std::vector<ULONG>(r.DeviceIds, r.DeviceIds + r.NumberOfDevices);
         },
         false},
        {"channel list",
         [](UsbAudioDriver* d) {
             ZEL_USB_CHANNEL_LISTS r{};
             d->GetChannelList(&r);
             return std::vector<ULONG>(r.OutputChannelIds, r.OutputChannelIds + r.NumberOfOutputChannels);
         },
         true},
        {"ASIO channel list",
         [](UsbAudioDriver* d) {
             ZEL_USB_CHANNEL_LISTS r{};
             d->GetAsioChannelList(&r);
             return std::vector<ULONG>(r.OutputChannelIds, r.OutputChannelIds + r.NumberOfOutputChannels);
         },
         true},
        {"configuration",
         [](UsbAudioDriver* d) {
             ZEL_USB_CONFIGURATION r{};
             d->GetConfiguration(&r);
             return std::vector<ULONG>(r.OutputBundleIds, r.OutputBundleIds + r.NumberOfOutputBundles);
         },
         false},
    };
    // Ranks of devices 0, 1, 2 and the order they give; each differs from the order before it.
    const struct {
        ULONG ranks[3];
        int order[3];
    } rounds[] = {
        {{2, unassigned, 1}, {2, 0, 1}},
        {{1, 2, unassigned}, {0, 1, 2}},
        {{unassigned, 1, 2}, {1, 2, 0}},
        {{2, unassigned, 1}, {2, 0, 1}},
    };
    for (size_t k = 0; k < std::size(services); ++k) {
        const Service& service = services[k];
        SCOPED_TRACE(service.name);
        for (int i = 0; i < 3; ++i)
            devices[i]->SetRank(rounds[k].ranks[i]);
        std::vector<ULONG> listed;
        std::vector<UsbAudioDevice*> order;
        AsDriver([&] {
            listed = service.run(driver);
            for (UsbAudioDevice* d = driver->DeviceList().First(); d; d = driver->DeviceList().Next(d))
                order.push_back(d);
        });
        std::vector<UsbAudioDevice*> wantedOrder;
        std::vector<ULONG> wantedIds;
        for (int i : rounds[k].order) {
            wantedOrder.push_back(devices[i]);
            wantedIds.push_back(service.listsChannels ? channelIds[i] : bundleIds[i]);
        }
        EXPECT_EQ(order, wantedOrder);
        if (k == 0) {
            EXPECT_EQ(listed.size(), 3u);
        } else {
            EXPECT_EQ(listed, wantedIds);
        }
    }
    AsDriver([&] {
        for (UsbAudioDevice* device : devices)
            driver->DeviceList().Remove(device);
    });
}

// A record inside a larger block: what follows it must stay untouched.
template <class Record>
struct Guarded {
    Record record;
    uint8_t after[64];
    Guarded()
    {
        std::memset(&record, 0xA5, sizeof(record));
        std::memset(after, 0x5A, sizeof(after));
    }
    bool AfterUntouched() const
    {
        for (uint8_t byte : after)
            if (byte != 0x5A)
                return false;
        return true;
    }
};

TEST_F(BoundleListTest, ListsAreCutAtTheirRoomWithTheirCountsAndTheTrueTotalsReported)
{
    // 20 bundles of 16 channels each way: 320 channels and 20 bundles per direction; 140 more
    // mono bundles put the bundles past their room of 128.
    for (int i = 0; i < 20; ++i) {
        Add(devices[0], ZEL_USB_BUNDLE_TYPE_PCM_MULTICHANNEL, Names("Out", 16));
        Add<InBoundle>(devices[0], ZEL_USB_BUNDLE_TYPE_PCM_MULTICHANNEL, Names("In", 16));
    }
    for (int i = 0; i < 140; ++i)
        Add(devices[0], ZEL_USB_BUNDLE_TYPE_PCM_MONO, {"Mono"});

    auto channels = std::make_unique<Guarded<ZEL_USB_CHANNEL_LISTS>>();
    auto asio = std::make_unique<Guarded<ZEL_USB_CHANNEL_LISTS>>();
    auto configuration = std::make_unique<Guarded<ZEL_USB_CONFIGURATION>>();
    ULONG found[3] = {};
    AsDriver([&] {
        found[0] = Registry().GetChannelLists(&channels->record);
        found[1] = Registry().GetAsioChannelLists(&asio->record);
        found[2] = Registry().GetConfigurationLists(&configuration->record);
    });
    EXPECT_EQ(found[0], 320u + 320u + 140u);
    EXPECT_EQ(found[1], found[0]);
    EXPECT_EQ(found[2], 180u);
    for (auto* lists : {&channels->record, &asio->record}) {
        EXPECT_EQ(lists->NumberOfInputChannels, ZEL_USB_MAX_CHANNELS_PER_DIRECTION);
        EXPECT_EQ(lists->NumberOfOutputChannels, ZEL_USB_MAX_CHANNELS_PER_DIRECTION);
        EXPECT_NE(lists->OutputChannelIds[255], 0xA5A5A5A5u);
    }
    EXPECT_EQ(configuration->record.NumberOfInputBundles, 20u);
    EXPECT_EQ(configuration->record.NumberOfOutputBundles, ZEL_USB_MAX_BUNDLES_PER_DIRECTION);
    EXPECT_TRUE(channels->AfterUntouched());
    EXPECT_TRUE(asio->AfterUntouched());
    EXPECT_TRUE(configuration->AfterUntouched());
}

TEST_F(BoundleListTest, MidiOutChannelsAreTheDevicesOutputCablesClearedFirstAndCutAt256)
{
    OutBoundle* cable0 = Add(devices[0], ZEL_USB_BUNDLE_TYPE_MIDI, {"Midi Out 1"}, 0);
    Add<InBoundle>(devices[0], ZEL_USB_BUNDLE_TYPE_MIDI, {"Midi In 1"}, 0);
    Add(devices[1], ZEL_USB_BUNDLE_TYPE_MIDI, {"Other Out"}, 0);
    OutBoundle* cable1 = Add(devices[0], ZEL_USB_BUNDLE_TYPE_MIDI, {"Midi Out 2"}, 1);
    Add(devices[0], ZEL_USB_BUNDLE_TYPE_PCM_STEREO, Names("Out", 2));

    auto table = std::make_unique<Guarded<MidiOutChannelList>>();
    ULONG found = 0;
    AsDriver([&] { found = Registry().GetMidiOutChannels(devices[0], &table->record); });
    EXPECT_EQ(found, 2u);
    ASSERT_EQ(table->record.count, 2u);
    EXPECT_EQ(table->record.ids[0], cable0->FirstChannel()->ChannelId());
    EXPECT_EQ(table->record.ids[1], cable1->FirstChannel()->ChannelId());

    for (int i = 0; i < 260; ++i)
        Add(devices[2], ZEL_USB_BUNDLE_TYPE_MIDI, {"Cable"}, static_cast<ULONG>(i));
    AsDriver([&] { found = Registry().GetMidiOutChannels(devices[2], &table->record); });
    EXPECT_EQ(found, 260u);
    EXPECT_EQ(table->record.count, ZEL_USB_MAX_CHANNELS_PER_DIRECTION);
    EXPECT_TRUE(table->AfterUntouched());
}

TEST_F(BoundleListTest, LookupsFindChannelsBundlesAndOpenMidiInputsInListOrder)
{
    OutBoundle* out = Add(devices[0], ZEL_USB_BUNDLE_TYPE_PCM_STEREO, Names("Out", 2));
    InBoundle* cable2 = Add<InBoundle>(devices[0], ZEL_USB_BUNDLE_TYPE_MIDI, {"Midi In 3"}, 2);
    InBoundle* again = Add<InBoundle>(devices[1], ZEL_USB_BUNDLE_TYPE_MIDI, {"Midi In 3b"}, 2);
    BoundleChannel* right = out->NextChannel(out->FirstChannel());
    AsDriver([&] {
        EXPECT_EQ(Registry().FindChannel(right->ChannelId()), right);
        EXPECT_EQ(Registry().FindChannel(out->BoundleId()), nullptr);  // a bundle id is no channel id
        EXPECT_EQ(Registry().FindBoundle(out->BoundleId()), out);
        EXPECT_EQ(Registry().FindBoundle(right->ChannelId()), nullptr);
        EXPECT_EQ(Registry().FindMidiInChannel(2), cable2->FirstChannel());
        EXPECT_EQ(Registry().FindMidiInChannel(0), nullptr);
        cable2->FirstChannel()->SetMidiPortClosed(true);
        EXPECT_EQ(Registry().FindMidiInChannel(2), again->FirstChannel());
    });
    // The MIDI ports look up at DISPATCH_LEVEL with only the spin lock held.
    {
        platform::ModuleScope scope(driverObject->PlatformModule);
        SpinLockGuard lock(driver->SpinLock());
        EXPECT_EQ(Registry().FindChannel(right->ChannelId()), right);
    }
}

TEST_F(BoundleListTest, TheListsAreWalkedUnderALockAndChangedUnderBoth)
{
    OutBoundle* out = Add(devices[0], ZEL_USB_BUNDLE_TYPE_PCM_STEREO, Names("Out", 2));
    const ULONG id = out->FirstChannel()->ChannelId();
    ZEL_USB_CHANNEL_LISTS lists{};
    // Neither lock: nothing keeps the list still.
    EXPECT_EQ(Raised([&] { Registry().FindChannel(id); }), kLockAssertionFailure);
    EXPECT_EQ(Raised([&] { Registry().GetChannelLists(&lists); }), kLockAssertionFailure);
    // Changes need the mutex (they take the spin lock themselves), the stale mark and client
    // detachment the spin lock their callers hold.
    OutBoundle* loose = nullptr;
    AsDriver([&] { loose = MakeBoundle<OutBoundle>(ZEL_USB_BUNDLE_TYPE_PCM_MONO, devices[0], {"x"}, 0); });
    EXPECT_EQ(Raised([&] { Registry().AddBoundle(loose); }), kLockAssertionFailure);
    EXPECT_EQ(Raised([&] { Registry().SortByRank(); }), kLockAssertionFailure);
    EXPECT_EQ(Raised([&] { Registry().OrphanDeviceBoundles(devices[0]); }), kLockAssertionFailure);
    AsDriver([&] {
        EXPECT_EQ(Raised([&] { Registry().MarkAllStale(); }), kLockAssertionFailure);
        EXPECT_EQ(Raised([&] { Registry().DetachDeviceClients(devices[0]); }), kLockAssertionFailure);
    });
    EXPECT_EQ(ListedIds(), std::vector<ULONG>{out->BoundleId()});
    EXPECT_FALSE(out->IsStale());
    AsDriver([&] { delete loose; });
}

TEST_F(BoundleListTest, NewIdsSkipEveryIdThatAListedDeviceABundleOrAChannelCarries)
{
    OutBoundle* out = Add(devices[0], ZEL_USB_BUNDLE_TYPE_PCM_STEREO, Names("Out", 2));
    const ULONG first = out->FirstChannel()->ChannelId();
    const ULONG second = out->NextChannel(out->FirstChannel())->ChannelId();
    const ULONG bundle = out->BoundleId();
    ASSERT_EQ(second, first + 1);
    ASSERT_EQ(bundle, second + 1);
    ULONG id = 0;
    AsDriver([&] {
        driver->DeviceList().Append(devices[1]);
        // The counter comes round to ids in use (as it does once it wraps): each is skipped.
        driver->SetUniqueIdCounter(first);
        id = driver->NewUniqueId();
    });
    EXPECT_EQ(id, bundle + 1);
    AsDriver([&] {
        driver->SetUniqueIdCounter(devices[1]->DeviceId());
        id = driver->NewUniqueId();
    });
    EXPECT_NE(id, devices[1]->DeviceId());
    // An unlisted device's id is free again.
    AsDriver([&] {
        driver->DeviceList().Remove(devices[1]);
        driver->SetUniqueIdCounter(devices[1]->DeviceId());
        id = driver->NewUniqueId();
    });
    EXPECT_EQ(id, devices[1]->DeviceId());
    // The counter wraps; 0 is never handed out.
    AsDriver([&] {
        driver->SetUniqueIdCounter(0xFFFFFFFF);
        EXPECT_EQ(driver->NewUniqueId(), 0xFFFFFFFFu);
        EXPECT_NE(driver->NewUniqueId(), 0u);
    });
}

TEST_F(BoundleListTest, TheDriversEndDeletesWhatTheRegistryStillHolds)
{
    // Bundles still listed (their devices going first, as at the end of the driver), an orphan
    // still referenced and sound-device records: the unload's pool check finds nothing left.
    OutBoundle* listed = Add(devices[0], ZEL_USB_BUNDLE_TYPE_PCM_STEREO, Names("Out", 2));
    OutBoundle* orphan = Add(devices[1], ZEL_USB_BUNDLE_TYPE_MIDI, {"Midi Out"});
    AsDriver([&] {
        orphan->AddReference();
        Registry().OrphanDeviceBoundles(devices[1]);
        Registry().RebuildSoundDevices(devices[0]);
    });
    EXPECT_TRUE(listed->IsListed());
    orphanAtEnd = false;
}

}  // namespace
