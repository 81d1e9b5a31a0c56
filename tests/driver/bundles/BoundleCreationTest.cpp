// A device's channel bundles made from its audio-function model after the device and its streams
// are configured for a rate: the bundle type of each member and jack, channel indices that run on
// across the members of an interface, the channel permissions of each type, and members the
// device describes badly, each refused without harm to the bundles already made.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "NtStatus.h"
#include "bundles/Boundle.h"
#include "bundles/BoundleChannel.h"
#include "bundles/BoundleCreator.h"
#include "bundles/OutBoundle.h"
#include "framework/PoolTags.h"
#include "streams/StreamFixture.h"
#include "util/RegistryKey.h"

using namespace quel_usb;
using devsim::DefaultDevice;
using devsim::MemberDesc;
using devsim::MemberKind;

namespace {

// Bundles are created from default and altered device descriptions, then read back from the
// driver's registry and compared as short shape strings, as full rows or object by object. A test
// first prepares the device, which configures its streams, and then calls Create, whose result
// tells whether the whole walk succeeded. Tests of refusals also compare the number of object pool
// blocks, so that a bundle given up halfway leaves nothing behind. The bundles belong to the
// registry, and TearDown removes them before the base fixture goes.
constexpr ULONG kUnlimited = 0x7FFFFFFF;
constexpr uint32_t kRates[] = {96000, 192000};  // the two rate groups of the default device

using testsupport::Status;

// Channels are named from 1, so prefix "Mic" with 2 channels gives "Mic 1" and "Mic 2". A feature
// of 0 means the member has no feature unit.
MemberDesc Member(MemberKind kind, const std::u16string& prefix, size_t channels, uint8_t feature = 0)
{
    MemberDesc m{prefix, kind, feature, {}, std::nullopt};
    for (size_t i = 1; i <= channels; ++i) {
        std::u16string name = prefix + u" ";
        // to_string gives only ASCII digits and here no sign, so widening each char gives the
        // right UTF-16 text.
        for (char c : std::to_string(i))
            name.push_back(static_cast<char16_t>(c));
        m.channels.push_back({name});
    }
    return m;
}

// Builds an ordinary PCM member and then overrides its kind byte, which allows values that
// MemberKind has no name for.
MemberDesc RawMember(uint8_t kind, const std::u16string& prefix, size_t channels)
{
    MemberDesc m = Member(MemberKind::Pcm, prefix, channels);
    m.rawKind = kind;
    return m;
}

// The default device with these members in one cluster on the streaming interface of `endpoint`,
// in both rate groups, each with the packet size its channels need.
devsim::DeviceDescription WithMembers(uint8_t endpoint, const std::vector<MemberDesc>& members)
{
    devsim::DeviceDescription d = DefaultDevice::Description();
    for (auto& streaming : d.streaming) {
        if (streaming.endpointAddress != endpoint)
            continue;
        // The alternate's index also picks its rate, so an interface with more than two alternates
        // would read past kRates.
        for (size_t i = 0; i < streaming.alternates.size(); ++i) {
            devsim::AlternateDesc& alt = streaming.alternates[i];
            // The old cluster's entity id is read while the new list is being built, before the
            // assignment replaces it. The alternate must therefore have at least one cluster
            // already.
            alt.clusters = {devsim::ClusterDesc{alt.clusters[0].entityId, members}};
            // Set after the clusters, because the size follows from the new channel count. A size
            // left from the old members could be too small for the added channels.
            alt.maxPacketSize = devsim::AlternateDesc::PacketSizeFor(alt.ChannelCount(), kRates[i]);
        }
    }
    return d;
}

// Returns a std::string so that EXPECT_EQ compares the text and not two pointers.
std::string Hardware(const BoundleChannel* channel) { return channel->HardwareName(); }

class BoundleCreationTest : public streamtest::StreamFixture {
protected:
    // Device and driver are checked first because a test that failed early may have left either
    // one missing. The base class comes last, as the steps before it still need both.
    void TearDown() override
    {
        // As a full stop deletes them: clients dropped, then the bundles leave the registry.
        if (Device() && gUsbAudioDriver)
            AsDriver([&] {
                {
                    // The clients are detached under the lock, and the inner scope releases it
                    // before the bundles are orphaned and their sound devices deleted.
                    SpinLockGuard lock(Driver()->SpinLock());
                    Driver()->Boundles().DetachDeviceClients(Device());
                }
                Driver()->Boundles().OrphanDeviceBoundles(Device());
                Driver()->Boundles().DeleteSoundDevices(Device());
            });
        StreamFixture::TearDown();
    }

    // As the start does it: the mark set, then the device's bundles. Returns the mark afterwards.
    bool Create()
    {
        bool created = false;
        AsDriver([&] {
            // CreateBoundles clears the mark again when it had to refuse a bundle, so a false
            // result means a partial creation: the other bundles are still in the registry.
            Device()->SetBoundlesCreated(true);
            Device()->CreateBoundles();
            created = Device()->AreBoundlesCreated();
        });
        return created;
    }

    // The pointers are good only while the bundles stay in the registry. Tests index the result by
    // creation order: capture members, playback members, MIDI in jacks, then MIDI out jacks.
    std::vector<Boundle*> Made()
    {
        std::vector<Boundle*> made;
        AsDriver([&] {
            BoundleRegistry& registry = Driver()->Boundles();
            for (Boundle* b = registry.FirstBoundle(); b; b = registry.NextBoundle(b))
                made.push_back(b);
        });
        return made;
    }

    static std::vector<BoundleChannel*> Channels(Boundle* boundle)
    {
        std::vector<BoundleChannel*> channels;
        for (BoundleChannel* c = boundle->FirstChannel(); c; c = boundle->NextChannel(c))
            channels.push_back(c);
        return channels;
    }

    // Direction, type and first to last channel index of every bundle, in registry order.
    std::vector<std::string> Shapes()
    {
        std::vector<std::string> shapes;
        for (Boundle* b : Made()) {
            auto channels = Channels(b);
            char text[64];
            // A stereo capture bundle on slots 0 and 1 reads "In 2 0-1". A bundle without channels
            // also prints 0-0, like one with a single channel at slot 0, so tests that care check
            // the channel count as well.
            std::snprintf(text, sizeof(text), "%s %u %u-%u", b->IsCapture() ? "In" : "Out", b->Type(),
                          channels.empty() ? 0u : channels.front()->SlotIndex(),
                          channels.empty() ? 0u : channels.back()->SlotIndex());
            shapes.push_back(text);
        }
        return shapes;
    }

    // One row per channel as the panels see it: the bundle record's type, stream channel index
    // and its byte, then the channel's hardware name and nickname.
    std::string Table()
    {
        std::string table;
        for (Boundle* b : Made()) {
            // Filled by the driver's own code. Its n-th entry is then paired with the n-th channel
            // of the bundle's list, so both must keep the same order.
            ZEL_USB_CHANNEL_BUNDLE record;
            AsDriver([&] { b->FillBundleRecord(&record); });
            auto channels = Channels(b);
            for (ULONG n = 0; n < record.NumberOfChannels; ++n) {
                const ZEL_USB_BUNDLE_CHANNEL& e = record.Channels[n];
                char row[160];
                // The column widths are part of the expected text in the test below. A name too
                // long for the row would be cut off, not written past the buffer.
                std::snprintf(row, sizeof(row), "%-3s %3u %-13s %3u %3u  %-13s %s\n", b->IsCapture() ? "In" : "Out",
                              record.BundleType, b->GetTypeName(), e.ChannelIndex, e.StreamChannelIndex,
                              channels[n]->HardwareName(), channels[n]->Nickname());
                table += row;
            }
        }
        return table;
    }

    // The pool blocks of the driver's objects: what a refused bundle must not leave behind.
    size_t ObjectBlocks() { return Kernel().GetPool().BlocksInUse(kObjectPoolTag); }

    // Creation on the default device with the n-th object allocation failing.
    void LoseFirstBundleAt(int allocation);
};

TEST_F(BoundleCreationTest, TheDefaultDeviceAtFortyEightKilohertz)
{
    PrepareDefault(48000);
    EXPECT_TRUE(Create());
    // Indices count within one interface: the S/PDIF pair follows the eight analog channels at 8
    // and 9, and playback starts again at 0. With no name saved, the nickname equals the hardware
    // name.
    EXPECT_EQ(Table(),
              "In    3 PCM MultiChan   0   0  Analog In 1   Analog In 1\n"
              "In    3 PCM MultiChan   1   1  Analog In 2   Analog In 2\n"
              "In    3 PCM MultiChan   2   2  Analog In 3   Analog In 3\n"
              "In    3 PCM MultiChan   3   3  Analog In 4   Analog In 4\n"
              "In    3 PCM MultiChan   4   4  Analog In 5   Analog In 5\n"
              "In    3 PCM MultiChan   5   5  Analog In 6   Analog In 6\n"
              "In    3 PCM MultiChan   6   6  Analog In 7   Analog In 7\n"
              "In    3 PCM MultiChan   7   7  Analog In 8   Analog In 8\n"
              "In  101 PCM Stereo      8   8  S/PDIF In L   S/PDIF In L\n"
              "In  101 PCM Stereo      9   9  S/PDIF In R   S/PDIF In R\n"
              "Out   3 PCM MultiChan   0   0  Analog Out 1  Analog Out 1\n"
              "Out   3 PCM MultiChan   1   1  Analog Out 2  Analog Out 2\n"
              "Out   3 PCM MultiChan   2   2  Analog Out 3  Analog Out 3\n"
              "Out   3 PCM MultiChan   3   3  Analog Out 4  Analog Out 4\n"
              "Out   3 PCM MultiChan   4   4  Analog Out 5  Analog Out 5\n"
              "Out   3 PCM MultiChan   5   5  Analog Out 6  Analog Out 6\n"
              "Out   3 PCM MultiChan   6   6  Analog Out 7  Analog Out 7\n"
              "Out   3 PCM MultiChan   7   7  Analog Out 8  Analog Out 8\n"
              "Out 100 PCM/SPDIF       8   8  S/PDIF Out L  S/PDIF Out L\n"
              "Out 100 PCM/SPDIF       9   9  S/PDIF Out R  S/PDIF Out R\n"
              "In  200 MIDI            0   0  MIDI In       MIDI In\n"
              "Out 200 MIDI            0   0  MIDI Out      MIDI Out\n");

    // Every id is the driver's own and unique; the feature units come from the members.
    std::vector<ULONG> ids;
    for (Boundle* b : Made()) {
        ids.push_back(b->BoundleId());
        for (BoundleChannel* c : Channels(b)) {
            ids.push_back(c->ChannelId());
            EXPECT_EQ(c->Device(), Device());
            EXPECT_EQ(c->GetBoundle(), b);
            EXPECT_EQ(c->IsCapture(), b->IsCapture());
        }
        EXPECT_EQ(b->Device(), Device());
        EXPECT_EQ(b->ReferenceCount(), 1u) << "the registry's reference only";
        EXPECT_TRUE(b->CreatesSoundDevice());
    }
    std::vector<ULONG> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    // After sorting, equal ids would stand side by side. The list holds 28 ids, 6 of bundles and
    // 22 of channels, so a bundle and a channel may not share one either.
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 0u), 0);
    auto made = Made();
    ASSERT_EQ(made.size(), 6u);
    // One feature unit serves the member for both volume and mute, and the second volume unit
    // stays 0. Index 3 below is the S/PDIF output and index 4 the MIDI input.
    EXPECT_EQ(made[0]->FeatureUnits().volume, DefaultDevice::kAnalogInFeature);
    EXPECT_EQ(made[0]->FeatureUnits().mute, DefaultDevice::kAnalogInFeature);
    EXPECT_EQ(made[0]->FeatureUnits().volume2, 0);
    EXPECT_EQ(made[3]->FeatureUnits().mute, DefaultDevice::kSpdifOutFeature);
    EXPECT_EQ(made[4]->FeatureUnits().volume, 0) << "MIDI bundles have no feature units";
}

TEST_F(BoundleCreationTest, IndicesRunOnAcrossTheMembersOfAnInterface)
{
    Prepare(WithMembers(DefaultDevice::kCaptureEndpoint,
                        {Member(MemberKind::Pcm, u"Mic", 2), Member(MemberKind::Pcm, u"Line", 2),
                         Member(MemberKind::Pcm, u"Ch", 8), Member(MemberKind::Pcm, u"Talk", 1)}));
    EXPECT_TRUE(Create());
    // The capture members take 2, 2, 8 and 1 slots, so they start at 0, 2, 4 and 12. The channel
    // count sets the type: 2 gives stereo, 8 multichannel and 1 mono.
    EXPECT_EQ(Shapes(), (std::vector<std::string>{"In 2 0-1", "In 2 2-3", "In 3 4-11", "In 1 12-12", "Out 3 0-7",
                                                  "Out 100 8-9", "In 200 0-0", "Out 200 0-0"}));
    auto made = Made();
    auto line = Channels(made[1]);
    EXPECT_EQ(Hardware(line[0]), "Line 1");
    EXPECT_EQ(Hardware(line[1]), "Line 2");
    EXPECT_EQ(Hardware(Channels(made[2])[7]), "Ch 8");
}

TEST_F(BoundleCreationTest, EachMidiJackIsACableOfItsOwn)
{
    devsim::DeviceDescription d = DefaultDevice::Description();
    d.midi->inJacks = {u"Keys"};
    d.midi->outJacks = {u"Synth A", u"Synth B"};
    Prepare(d);
    EXPECT_TRUE(Create());
    auto made = Made();
    ASSERT_EQ(made.size(), 7u);
    const struct {
        bool capture;
        ULONG cable;
        const char* name;
    } midi[] = {{true, 0, "Keys"}, {false, 0, "Synth A"}, {false, 1, "Synth B"}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(midi[i].name);
        // The four audio bundles come first, two for each direction, so the three jacks are at 4,
        // 5 and 6. Cable numbers start at 0 again for the output jacks.
        Boundle* b = made[4 + i];
        EXPECT_EQ(b->Type(), ZEL_USB_BUNDLE_TYPE_MIDI);
        EXPECT_EQ(b->IsCapture(), midi[i].capture);
        ASSERT_EQ(b->ChannelCount(), 1u);
        BoundleChannel* c = b->FirstChannel();
        EXPECT_EQ(c->SlotIndex(), midi[i].cable);
        EXPECT_EQ(Hardware(c), midi[i].name);
        EXPECT_EQ(c->Kind(), ZEL_USB_CHANNEL_KIND_MIDI);
        AsDriver([&] {
            // ASIO carries no MIDI; one AVStream port per cable.
            EXPECT_EQ(b->OpenForAsio(c), Status(ZEL_USB_STATUS_INVALID_STATE));
            EXPECT_EQ(c->AsioOpenCount(), 0u);
            EXPECT_EQ(c->AvStreamOpenLimit(), 1u);
        });
    }
    AsDriver([&] {
        EXPECT_EQ(Driver()->Boundles().FindMidiInChannel(0), made[4]->FirstChannel());
        MidiOutChannelList out{};
        EXPECT_EQ(Driver()->Boundles().GetMidiOutChannels(Device(), &out), 2u);
        // The output list is in cable order: entry 1 is the channel of "Synth B", the last bundle
        // made.
        EXPECT_EQ(out.ids[1], made[6]->FirstChannel()->ChannelId());
    });
}

TEST_F(BoundleCreationTest, SpdifAndMonoMembersGetTheirTypesAndPermissions)
{
    Prepare(WithMembers(DefaultDevice::kPlaybackEndpoint,
                        {Member(MemberKind::Pcm, u"Mono", 1), Member(MemberKind::SpdifTransparent, u"Raw", 2),
                         Member(MemberKind::SpdifPcm, u"Coax", 2)}));
    EXPECT_TRUE(Create());
    // The playback members need 1, 2 and 2 slots and start at 0, 1 and 3. Transparent S/PDIF
    // becomes type 100 and S/PDIF with PCM type 101.
    EXPECT_EQ(Shapes(), (std::vector<std::string>{"In 3 0-7", "In 101 8-9", "Out 1 0-0", "Out 100 1-2", "Out 101 3-4",
                                                  "In 200 0-0", "Out 200 0-0"}));
    auto made = Made();
    Boundle* mono = made[2];
    Boundle* raw = made[3];
    Boundle* coax = made[4];
    // These two types may be opened by ASIO and AVStream side by side, with kUnlimited as the
    // limit for both.
    for (Boundle* b : {mono, coax})
        for (BoundleChannel* c : Channels(b)) {
            EXPECT_TRUE(c->IsAsioEnabled());
            EXPECT_TRUE(c->AsioSharesWithAvStream());
            EXPECT_EQ(c->AsioOpenLimit(), kUnlimited);
            EXPECT_EQ(c->AvStreamOpenLimit(), kUnlimited);
        }
    for (BoundleChannel* c : Channels(raw)) {
        EXPECT_TRUE(c->IsAsioEnabled());
        // ASIO may open the transparent channel as often as it likes, but not while AVStream has
        // it, and AVStream gets a single open.
        EXPECT_FALSE(c->AsioSharesWithAvStream());
        EXPECT_EQ(c->AsioOpenLimit(), kUnlimited);
        EXPECT_EQ(c->AvStreamOpenLimit(), 1u);
    }
    EXPECT_EQ(mono->FirstChannel()->Kind(), ZEL_USB_CHANNEL_KIND_PCM);
    EXPECT_EQ(coax->FirstChannel()->Kind(), ZEL_USB_CHANNEL_KIND_SPDIF);
    EXPECT_EQ(raw->FirstChannel()->Kind(), ZEL_USB_CHANNEL_KIND_SPDIF);

    AsDriver([&] {
        // Non-audio S/PDIF: one AVStream stream at a time, never beside an ASIO client.
        BoundleChannel* left = raw->FirstChannel();
        EXPECT_EQ(raw->OpenForAvStream(), STATUS_SUCCESS);
        EXPECT_EQ(raw->OpenForAvStream(), Status(ZEL_USB_STATUS_BUSY));
        EXPECT_EQ(raw->OpenForAsio(left), Status(ZEL_USB_STATUS_BUSY));
        // The AVStream open must be closed before ASIO can get in. The check then runs the other
        // way round, with the ASIO client keeping AVStream out.
        raw->CloseForAvStream();
        EXPECT_EQ(raw->OpenForAsio(left), STATUS_SUCCESS);
        EXPECT_EQ(raw->OpenForAvStream(), Status(ZEL_USB_STATUS_BUSY));
        raw->CloseForAsio(left);
        // S/PDIF carrying PCM shares like PCM.
        BoundleChannel* coaxLeft = coax->FirstChannel();
        EXPECT_EQ(coax->OpenForAvStream(), STATUS_SUCCESS);
        EXPECT_EQ(coax->OpenForAvStream(), STATUS_SUCCESS);
        EXPECT_EQ(coax->OpenForAsio(coaxLeft), STATUS_SUCCESS);
        coax->CloseForAsio(coaxLeft);
        // Two AVStream opens succeeded, so two closes are needed to bring the count back to 0.
        coax->CloseForAvStream();
        coax->CloseForAvStream();
    });
}

TEST_F(BoundleCreationTest, MemberKindsAndCountsToBundleTypes)
{
    // Of the PCM counts only 1 and 2 have types of their own, so 0 channels also count as
    // multichannel. The S/PDIF kinds keep their type whatever the count. The kinds 191 and 193
    // stand on either side of MIDI's 192, and 3 follows the last S/PDIF kind.
    const struct {
        UCHAR kind;
        ULONG channels;
        bool known;
        ULONG type;
    } cases[] = {
        {0, 1, true, ZEL_USB_BUNDLE_TYPE_PCM_MONO},
        {0, 2, true, ZEL_USB_BUNDLE_TYPE_PCM_STEREO},
        {0, 3, true, ZEL_USB_BUNDLE_TYPE_PCM_MULTICHANNEL},
        {0, 255, true, ZEL_USB_BUNDLE_TYPE_PCM_MULTICHANNEL},
        {0, 0, true, ZEL_USB_BUNDLE_TYPE_PCM_MULTICHANNEL},
        {1, 2, true, ZEL_USB_BUNDLE_TYPE_SPDIF_TRANSPARENT},
        {1, 1, true, ZEL_USB_BUNDLE_TYPE_SPDIF_TRANSPARENT},
        {2, 2, true, ZEL_USB_BUNDLE_TYPE_SPDIF_PCM},
        {192, 1, true, ZEL_USB_BUNDLE_TYPE_MIDI},
        {3, 2, false, 0},
        {191, 1, false, 0},
        {193, 1, false, 0},
        {255, 1, false, 0},
    };
    for (const auto& c : cases) {
        // The cast makes the message show a number, since a UCHAR would be printed as a character.
        SCOPED_TRACE(testing::Message() << unsigned(c.kind) << " with " << c.channels);
        ULONG type = 0;
        EXPECT_EQ(BoundleCreator::BoundleTypeOf(c.kind, c.channels, &type), c.known);
        // For an unknown kind only the result is checked, and nothing is expected of the type.
        if (c.known) {
            EXPECT_EQ(type, c.type);
        }
    }
}

TEST_F(BoundleCreationTest, ABundleTypeWithoutChannelSettingsGetsNoChannel)
{
    PlugDefault();
    const size_t blocks = ObjectBlocks();
    AsDriver([&] {
        // Type 4 has no channel settings. The bundle is on the stack and takes no block from the
        // object pool, so the count below can be compared while it still exists.
        OutBoundle odd(4, Device(), {});
        EXPECT_EQ(BoundleCreator(Device()).CreateBundleChannel(&odd, 0, "Odd"), nullptr);
        EXPECT_EQ(odd.ChannelCount(), 0u);
        EXPECT_EQ(ObjectBlocks(), blocks) << "the refused channel is freed";
    });
}

TEST_F(BoundleCreationTest, AMemberOfAnUnknownKindMakesNoBundleAndTheWalkGoesOn)
{
    // The odd member has 3 channels and would hold slots 2 to 4, which is why "B" is expected at 2
    // + 3 = 5.
    Prepare(WithMembers(DefaultDevice::kCaptureEndpoint,
                        {Member(MemberKind::Pcm, u"A", 2), RawMember(7, u"Odd", 3), Member(MemberKind::Pcm, u"B", 2)}));
    EXPECT_FALSE(Create()) << "a later full start tries again";
    // The odd member's slots stay its own: the next member starts after them.
    EXPECT_EQ(Shapes(), (std::vector<std::string>{"In 2 0-1", "In 2 5-6", "Out 3 0-7", "Out 100 8-9", "In 200 0-0",
                                                  "Out 200 0-0"}));
}

TEST_F(BoundleCreationTest, AMemberPastTheStreamsDataBlockIsRefused)
{
    PrepareDefault();
    // The capture stream carries 8 slots a block: the S/PDIF member at slots 8 and 9 has none.
    AsDriver([&] {
        SpinLockGuard lock(Driver()->SpinLock());
        // Only the stream is narrowed, while the device model still describes 10 capture channels.
        // The playback stream keeps its width, so its own S/PDIF pair at 8 and 9 is still made.
        ASSERT_EQ(Capture().Configure(48000, 8, Driver()->Geometry().microframesPerTransfer), STATUS_SUCCESS);
    });
    EXPECT_FALSE(Create());
    EXPECT_EQ(Shapes(), (std::vector<std::string>{"In 3 0-7", "Out 3 0-7", "Out 100 8-9", "In 200 0-0", "Out 200 0-0"}));
}

TEST_F(BoundleCreationTest, AnIndexPastItsByteIsRefused)
{
    PrepareDefault();
    // One name is enough for all the calls here, as only the slots and the status are checked.
    const CHAR* names[] = {"Far"};
    const size_t blocks = ObjectBlocks();
    AsDriver([&] {
        BoundleCreator creator(Device());
        // 250 to 257 would be reported as 250 to 255, then 0 and 1.
        EXPECT_EQ(creator.CreateBundle(0, 8, true, 250, names, 1, 0, 0), Status(ZEL_USB_STATUS_INVALID_REQUEST));
        EXPECT_EQ(creator.CreateBundle(0, 1, true, 256, names, 1, 0, 0), Status(ZEL_USB_STATUS_INVALID_REQUEST));
        // 0xFFFFFFFF + 2 wraps around to 1 in 32 bits, so a test of the sum alone would let this
        // request through. The first index has to be checked as well.
        EXPECT_EQ(creator.CreateBundle(0, 2, true, 0xFFFFFFFF, names, 1, 0, 0), Status(ZEL_USB_STATUS_INVALID_REQUEST));
    });
    EXPECT_TRUE(Made().empty());
    EXPECT_EQ(ObjectBlocks(), blocks);
    AsDriver([&] {
        // The highest start that fits 8 channels: 248 + 8 - 1 = 255, the last value a byte can
        // hold.
        EXPECT_EQ(BoundleCreator(Device()).CreateBundle(0, 8, true, 248, names, 1, 0, 0), STATUS_SUCCESS);
    });
    EXPECT_EQ(Shapes(), (std::vector<std::string>{"In 3 248-255"}));
}

TEST_F(BoundleCreationTest, ChannelsBeyondTheSixteenthGetEmptyNames)
{
    Prepare(WithMembers(DefaultDevice::kCaptureEndpoint,
                        {Member(MemberKind::Pcm, u"Ch", 20), Member(MemberKind::Pcm, u"After", 2)}));
    // Missing names are no failure: the mark stays set and all 20 channels are made.
    EXPECT_TRUE(Create());
    EXPECT_EQ(Shapes().front(), "In 3 0-19");
    auto channels = Channels(Made()[0]);
    ASSERT_EQ(channels.size(), 20u);
    EXPECT_EQ(Hardware(channels[15]), "Ch 16");
    for (size_t k = 16; k < 20; ++k) {
        EXPECT_EQ(Hardware(channels[k]), "") << k;
        EXPECT_EQ(std::string(channels[k]->Nickname()), "") << k;
    }
    auto after = Channels(Made()[1]);
    // The unnamed channels still take their slots, so the next member starts at 20 and not at 16.
    EXPECT_EQ(after[0]->SlotIndex(), 20u);
    EXPECT_EQ(Hardware(after[0]), "After 1");
}

// Object allocations of the walk come in order: the first capture bundle, then its channels.
void BoundleCreationTest::LoseFirstBundleAt(int allocation)
{
    PrepareDefault();
    const size_t blocks = ObjectBlocks();
    // Lets `allocation` object allocations pass and fails the next one. It is armed after
    // PrepareDefault, so the objects made there do not use it up.
    Kernel().GetPool().FailAllocations(1, kObjectPoolTag, allocation);
    EXPECT_FALSE(Create()) << "a later full start tries again";
    Kernel().GetPool().ClearFailures();
    EXPECT_EQ(Shapes(), (std::vector<std::string>{"In 101 8-9", "Out 3 0-7", "Out 100 8-9", "In 200 0-0", "Out 200 0-0"}));
    // Five bundles of 2 + 8 + 2 + 1 + 1 channels, and nothing of the lost one.
    EXPECT_EQ(ObjectBlocks(), blocks + 5 + 14);
}

// The very first allocation fails, which is the bundle object itself, before it has any channel.
TEST_F(BoundleCreationTest, ABundleThatCannotBeAllocatedIsTheOnlyOneLost) { LoseFirstBundleAt(0); }

TEST_F(BoundleCreationTest, AChannelThatCannotBeAllocatedLosesItsBundleWithTheChannelsMadeSoFar)
{
    // The bundle and three channels are made, then the fourth channel fails, so four finished
    // objects have to be freed again.
    LoseFirstBundleAt(4);
}

TEST_F(BoundleCreationTest, ASecondCreationReadsTheNamesAndChoicesSavedForItsStreams)
{
    PrepareDefault();
    EXPECT_TRUE(Create());
    auto first = Made();
    AsDriver([&] {
        BoundleChannel* in2 = Channels(first[0])[1];
        // Setting the nickname changes only this channel object. SaveNickname stores it, which is
        // what lets the bundle made later read it back.
        in2->SetNickname("Vocal");
        EXPECT_EQ(in2->SaveNickname(), STATUS_SUCCESS);
        RegistryKey key;
        ASSERT_EQ(first[5]->OpenStreamKey(key), STATUS_SUCCESS);
        EXPECT_EQ(key.WriteDword("CreateSoundDevice", 0), STATUS_SUCCESS);
        // As a full stop deletes them.
        Driver()->Boundles().OrphanDeviceBoundles(Device());
        // From here the pointers in `first` must not be used, since the registry has let the
        // bundles go. Clearing the mark puts the device back to where it was before the first
        // creation.
        Device()->SetBoundlesCreated(false);
    });
    EXPECT_TRUE(Made().empty());
    EXPECT_TRUE(Create());
    auto second = Made();
    ASSERT_EQ(second.size(), 6u);
    BoundleChannel* in2 = Channels(second[0])[1];
    // Only the nickname comes from the saved settings, while the hardware name is read from the
    // device again.
    EXPECT_EQ(std::string(in2->Nickname()), "Vocal");
    EXPECT_EQ(Hardware(in2), "Analog In 2");
    // The saved choice belongs to the MIDI output's stream alone. The MIDI input, one place before
    // it, keeps its default.
    EXPECT_FALSE(second[5]->CreatesSoundDevice());
    EXPECT_TRUE(second[4]->CreatesSoundDevice());
}

}  // namespace
