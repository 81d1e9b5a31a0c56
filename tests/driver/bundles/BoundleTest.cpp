// Channel bundles on their own: ids, lookups, the bundle record, names and key names, open rules
// and the attachment bookkeeping that does not need a stream.
#include <algorithm>
#include <cstring>
#include <vector>

#include "BoundleBuilder.h"
#include "DriverTest.h"
#include "NtStatus.h"
#include "bundles/BoundleTypes.h"
#include "clients/AvsStreamHandle.h"
#include "clients/FakeAvsClient.h"
#include "zelusb/Status.h"

using namespace quel_usb;
using bundletest::MakeBoundle;
using bundletest::Names;
using testsupport::DriverTest;

namespace {

using testsupport::Status;

// Fixture for bundles without a device: Make passes a null device, so no registry key and no
// isochronous stream stand behind them. Each bundle is noted in made and deleted in TearDown,
// before the base fixture is torn down.
class BoundleTest : public DriverTest {
protected:
    void TearDown() override
    {
        AsDriver([&] {
            for (Boundle* boundle : made)
                delete boundle;
        });
        DriverTest::TearDown();
    }

    template <class B = OutBoundle>
    B* Make(ULONG type, const std::vector<std::string>& names, ULONG firstSlot = 0, BoundleFeatureUnits units = {})
    {
        B* boundle = nullptr;
        AsDriver([&] { boundle = MakeBoundle<B>(type, nullptr, names, firstSlot, units); });
        made.push_back(boundle);
        return boundle;
    }

    // Collects the channels in chain order, so index i in the result is the i-th name given to
    // Make.
    std::vector<BoundleChannel*> Channels(Boundle* boundle)
    {
        std::vector<BoundleChannel*> channels;
        for (BoundleChannel* c = boundle->FirstChannel(); c; c = boundle->NextChannel(c))
            channels.push_back(c);
        return channels;
    }

    // TearDown deletes what is listed here, so a test must not delete a bundle from Make itself;
    // that would free it twice.
    std::vector<Boundle*> made;
};

TEST_F(BoundleTest, RecordIs908BytesWithSixteenEntriesAtMostAndNothingStaleInIt)
{
    // The size adds up as three 32-bit words in front (id, type, count) and 16 entries of 14
    // words: 12 + 16 * 56 = 908.
    static_assert(sizeof(ZEL_USB_CHANNEL_BUNDLE) == 908);
    // 17 channels from slot 250: the slot's byte copy wraps at 256.
    Boundle* big = Make(ZEL_USB_BUNDLE_TYPE_PCM_MULTICHANNEL, Names("Line", 17), 250);
    auto channels = Channels(big);
    // Each counter gets its own value where possible, so that two swapped fields in the record
    // would show up in the comparison below.
    channels[0]->SetAsioOpenCount(2);
    channels[0]->SetAvStreamOpenCount(1);
    channels[0]->CountSamples(480);
    channels[0]->CountMidiByte();
    channels[0]->CountBadLabel();
    channels[0]->CountBufferMiss();
    channels[0]->CountBufferMiss();

    ZEL_USB_CHANNEL_BUNDLE record;
    // The pattern stands for an old buffer: a byte that FillBundleRecord does not write would
    // still read 0xAB.
    std::memset(&record, 0xAB, sizeof(record));
    AsDriver([&] { big->FillBundleRecord(&record); });
    EXPECT_EQ(record.BundleId, big->BoundleId());
    EXPECT_EQ(record.BundleType, ZEL_USB_BUNDLE_TYPE_PCM_MULTICHANNEL);
    // The bundle has 17 channels, but the record has room for 16. The count is cut with the
    // entries, so a reader never walks past the array.
    EXPECT_EQ(record.NumberOfChannels, 16u);
    // The entry as 14 words: id, kind, 2 ASIO opens, 1 AvStream open, a zero, slot 250 in full and
    // as its byte copy, 480 samples, 1 MIDI byte, three zeros, 1 bad label, 2 buffer misses.
    const uint32_t first[14] = {channels[0]->ChannelId(), ZEL_USB_CHANNEL_KIND_PCM, 2, 1, 0, 250, 250, 480, 1, 0, 0, 0, 1, 2};
    EXPECT_EQ(std::memcmp(&record.Channels[0], first, sizeof(first)), 0);
    // Entry 6 has slot 250 + 6 = 256. The full index keeps 256 while the byte copy starts again at
    // 0.
    EXPECT_EQ(record.Channels[6].ChannelIndex, 256u);
    EXPECT_EQ(record.Channels[6].StreamChannelIndex, 0u);
    EXPECT_EQ(record.Channels[15].ChannelId, channels[15]->ChannelId());

    // A small bundle leaves every unused byte zero, whatever the buffer held.
    Boundle* mono = Make(ZEL_USB_BUNDLE_TYPE_PCM_MONO, Names("Mic", 1));
    std::memset(&record, 0xAB, sizeof(record));
    AsDriver([&] { mono->FillBundleRecord(&record); });
    EXPECT_EQ(record.NumberOfChannels, 1u);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&record.Channels[1]);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 15 * sizeof(ZEL_USB_BUNDLE_CHANNEL)),
              std::vector<uint8_t>(15 * sizeof(ZEL_USB_BUNDLE_CHANNEL), 0));
    // Words 9 to 11 carry no value even in an entry that is in use, and they must be cleared as
    // well.
    for (int w = 9; w <= 11; ++w)
        EXPECT_EQ(reinterpret_cast<const uint32_t*>(&record.Channels[0])[w], 0u) << w;
}

TEST_F(BoundleTest, IdsAreUniqueAndFindTheirChannels)
{
    Boundle* a = Make(ZEL_USB_BUNDLE_TYPE_PCM_STEREO, Names("Out", 2));
    Boundle* b = Make(ZEL_USB_BUNDLE_TYPE_PCM_STEREO, Names("Out", 2), 2);
    // Bundle ids and channel ids go into one list, because they have to differ from one another
    // across both kinds and both bundles.
    std::vector<ULONG> ids = {a->BoundleId(), b->BoundleId()};
    for (Boundle* boundle : {a, b})
        for (BoundleChannel* c : Channels(boundle)) {
            ids.push_back(c->ChannelId());
            EXPECT_EQ(boundle->ChannelById(c->ChannelId()), c);
            EXPECT_EQ(c->GetBoundle(), boundle);
        }
    // Sorting puts equal ids side by side, so adjacent_find reaches the end only if there is no
    // duplicate.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 0u), 0);
    // A lookup stays within its own bundle: a valid channel id of b is unknown to a.
    EXPECT_EQ(a->ChannelById(Channels(b)[0]->ChannelId()), nullptr);
    EXPECT_EQ(a->ChannelCount(), 2u);
}

TEST_F(BoundleTest, MidiInputLookupSkipsAClosedPortUntilItIsOpenedAgain)
{
    // The cable number is the channel's slot, so a first slot of 2 makes this cable 2. The output
    // bundle has the same number and still gives null, since the lookup serves inputs only.
    Boundle* in = Make<InBoundle>(ZEL_USB_BUNDLE_TYPE_MIDI, {"Midi IN 3"}, 2);
    Boundle* out = Make<OutBoundle>(ZEL_USB_BUNDLE_TYPE_MIDI, {"Midi OUT 3"}, 2);
    BoundleChannel* cable = Channels(in)[0];
    EXPECT_EQ(in->MidiInChannelByCable(2), cable);
    EXPECT_EQ(in->MidiInChannelByCable(1), nullptr);
    EXPECT_EQ(out->MidiInChannelByCable(2), nullptr);
    cable->SetMidiPortClosed(true);
    EXPECT_EQ(in->MidiInChannelByCable(2), nullptr);

    // Starting a MIDI handle opens the port again.
    clienttest::FakeAvsClient client;
    AsDriver([&] {
        // The handle is declared before the lock guard, so at the end of the block the lock is
        // released first and the handle destroyed after it.
        AvsStreamHandle handle(in, &client, nullptr);
        // Opening ties the handle to the cable. That must come before ActivateClient, which then
        // puts the handle on the cable's list.
        ASSERT_EQ(in->OpenMidiForAvStream(&handle), STATUS_SUCCESS);
        SpinLockGuard lock(driver->SpinLock());
        in->ActivateClient(&handle, ZEL_USB_SAMPLE_FORMAT_BYTES);
        EXPECT_EQ(in->MidiInChannelByCable(2), cable);
        EXPECT_EQ(cable->MidiHandles().First(), &handle);
        in->DetachClient(&handle);
        EXPECT_TRUE(cable->MidiHandles().IsEmpty());
        in->CloseMidiForAvStream(&handle);
    });
}

TEST_F(BoundleTest, ChannelIdListsStopAt256AndTheAsioListLeavesMidiOut)
{
    Boundle* pcm = Make(ZEL_USB_BUNDLE_TYPE_PCM_STEREO, Names("Out", 2));
    Boundle* midi = Make(ZEL_USB_BUNDLE_TYPE_MIDI, {"Midi OUT 1"});
    // One structure serves two checks. The output half collects what AppendChannelIds gives, 2 + 1
    // = 3 ids; the input half collects what AppendAsioChannelIds gives, 2 + 0 = 2, although both
    // bundles are outputs.
    ZEL_USB_CHANNEL_LISTS lists{};
    pcm->AppendChannelIds(&lists.NumberOfOutputChannels, lists.OutputChannelIds);
    midi->AppendChannelIds(&lists.NumberOfOutputChannels, lists.OutputChannelIds);
    pcm->AppendAsioChannelIds(&lists.NumberOfInputChannels, lists.InputChannelIds);
    midi->AppendAsioChannelIds(&lists.NumberOfInputChannels, lists.InputChannelIds);
    EXPECT_EQ(lists.NumberOfOutputChannels, 3u);
    EXPECT_EQ(lists.OutputChannelIds[2], Channels(midi)[0]->ChannelId());
    EXPECT_EQ(lists.NumberOfInputChannels, 2u);

    // With 255 entries counted, one place is left at index 255. The first of the two channels
    // takes it, the second is dropped, and the count stops at 256.
    lists.NumberOfOutputChannels = 255;
    lists.OutputChannelIds[255] = 0;
    pcm->AppendChannelIds(&lists.NumberOfOutputChannels, lists.OutputChannelIds);
    EXPECT_EQ(lists.NumberOfOutputChannels, 256u);
    EXPECT_EQ(lists.OutputChannelIds[255], Channels(pcm)[0]->ChannelId());
    EXPECT_EQ(lists.NumberOfInputChannels, 2u);  // the other half is untouched
}

TEST_F(BoundleTest, TypeNamesKindWordsAndFeatureUnits)
{
    // Types 2 and 101 share the name PCM Stereo but have different kind words. A type outside the
    // table gives Unknown for both instead of a null pointer.
    const struct {
        ULONG type;
        const char* name;
        const char* word;
    } types[] = {
        {1, "PCM Mono", "Line1C"},       {2, "PCM Stereo", "Line2C"}, {3, "PCM MultiChan", "LineMC"},
        {100, "PCM/SPDIF", "SPDIF-TRAN"}, {101, "PCM Stereo", "SPDIF-PCM"}, {200, "MIDI", "MIDI"},
        {7, "Unknown", "Unknown"},
    };
    for (const auto& t : types) {
        EXPECT_STREQ(BoundleTypeName(t.type), t.name) << t.type;
        EXPECT_STREQ(BoundleKindWord(t.type), t.word) << t.type;
    }
    Boundle* withUnits = Make(ZEL_USB_BUNDLE_TYPE_PCM_STEREO, Names("Out", 2), 0, BoundleFeatureUnits{10, 0, 0, 0});
    EXPECT_STREQ(withUnits->GetTypeName(), "PCM Stereo");
    ZEL_USB_SOUND_DEVICE entry{};
    // The entry is filled with a pattern, so the zeros expected below must have been written by
    // GetFeatureUnits.
    std::memset(&entry, 0xAB, sizeof(entry));
    withUnits->GetFeatureUnits(&entry);
    // A unit number that is not zero, here 10, makes the field name the bundle by its id; the unit
    // number itself is not handed out.
    EXPECT_EQ(entry.VolumeStreamId, withUnits->BoundleId());
    EXPECT_EQ(entry.MuteStreamId, 0u);
    EXPECT_EQ(entry.VolumeStreamId2, 0u);
    EXPECT_EQ(entry.MuteStreamId2, 0u);
}

TEST_F(BoundleTest, HardwareWordsNicknamesAndKeyNames)
{
    // The word ends at the first blank or tab. A name that begins with a blank therefore has an
    // empty word, the same as an empty name.
    const struct {
        const char* hardware;
        const char* word;
    } words[] = {{"Analog Out 1", "Analog"}, {" Mic", ""}, {"Tab\tX", "Tab"}, {"SPDIF", "SPDIF"}, {"", ""}};
    for (const auto& w : words) {
        Boundle* boundle = Make(ZEL_USB_BUNDLE_TYPE_PCM_MONO, {w.hardware});
        char word[40];
        Channels(boundle)[0]->GetHardwareWord(word, sizeof(word));
        EXPECT_STREQ(word, w.word) << '"' << w.hardware << '"';
    }

    Boundle* mono = Make(ZEL_USB_BUNDLE_TYPE_PCM_MONO, {"Mic"});
    BoundleChannel* channel = Channels(mono)[0];
    channel->SetNickname(std::string(45, 'n').c_str());
    EXPECT_EQ(std::string(channel->Nickname()), std::string(39, 'n'));
    // Six bytes hold five characters and the terminator, so the 39-character nickname is cut to
    // nnnnn.
    char small[6];
    channel->GetDisplayName(small, sizeof(small));
    EXPECT_STREQ(small, "nnnnn");

    // A key is direction, word and slot joined by &. An empty word is replaced by the kind word,
    // as for MIDI and LineMC. The characters ; % $ and the quote become _, and a backslash becomes
    // /, since it would split the registry path. Slots have at least two digits, so 2 gives 02 and
    // 123 stays; without channels XX stands for the slot.
    const struct {
        Boundle* boundle;
        const char* key;
    } keys[] = {
        {Make<OutBoundle>(ZEL_USB_BUNDLE_TYPE_PCM_STEREO, {"Analog Out 1", "Analog Out 2"}), "Out&Analog&00"},
        {Make<InBoundle>(ZEL_USB_BUNDLE_TYPE_MIDI, {""}, 2), "In&MIDI&02"},
        {Make<InBoundle>(ZEL_USB_BUNDLE_TYPE_PCM_MONO, {"Mic;1%$\"x\\y"}, 7), "In&Mic_1___x/y&07"},
        {Make<OutBoundle>(ZEL_USB_BUNDLE_TYPE_SPDIF_TRANSPARENT, {}), "Out&SPDIF-TRAN&XX"},
        {Make<OutBoundle>(ZEL_USB_BUNDLE_TYPE_PCM_MULTICHANNEL, {" Line"}, 123), "Out&LineMC&123"},
    };
    for (const auto& k : keys) {
        char name[Boundle::kStreamKeyNameSize];
        k.boundle->GetStreamKeyName(name, sizeof(name));
        EXPECT_STREQ(name, k.key);
    }
    char slotName[12];
    Channels(keys[4].boundle)[0]->GetKeyName(slotName, sizeof(slotName));
    EXPECT_STREQ(slotName, "123");
}

TEST_F(BoundleTest, PcmChannelsShareBetweenAsioAndAvStream)
{
    Boundle* pcm = Make(ZEL_USB_BUNDLE_TYPE_PCM_STEREO, Names("Out", 2));
    BoundleChannel* left = Channels(pcm)[0];
    // ASIO opens a single channel, while OpenForAvStream counts on every channel of the bundle.
    // For PCM neither side shuts the other out, and each may open more than once.
    AsDriver([&] {
        EXPECT_EQ(pcm->OpenForAsio(left), STATUS_SUCCESS);
        EXPECT_EQ(pcm->OpenForAsio(left), STATUS_SUCCESS);
        EXPECT_EQ(pcm->OpenForAvStream(), STATUS_SUCCESS);
        EXPECT_EQ(pcm->OpenForAvStream(), STATUS_SUCCESS);
    });
    EXPECT_EQ(left->AsioOpenCount(), 2u);
    EXPECT_EQ(left->AvStreamOpenCount(), 2u);
    AsDriver([&] {
        pcm->CloseForAsio(left);
        pcm->CloseForAsio(left);
        pcm->CloseForAsio(left);  // never below 0
        pcm->CloseForAvStream();
    });
    EXPECT_EQ(left->AsioOpenCount(), 0u);
    EXPECT_EQ(left->AvStreamOpenCount(), 1u);
}

TEST_F(BoundleTest, SpdifTransparentChannelsTakeOneAvStreamHandleAndNeverTogetherWithAsio)
{
    Boundle* spdif = Make(ZEL_USB_BUNDLE_TYPE_SPDIF_TRANSPARENT, {"SPDIF L", "SPDIF R"});
    auto channels = Channels(spdif);
    AsDriver([&] {
        // One channel held by ASIO is enough to refuse the whole bundle to AvStream, here channel
        // 1 while channel 0 is free.
        ASSERT_EQ(spdif->OpenForAsio(channels[1]), STATUS_SUCCESS);
        EXPECT_EQ(spdif->OpenForAvStream(), Status(ZEL_USB_STATUS_BUSY));
        EXPECT_EQ(channels[0]->AvStreamOpenCount(), 0u);  // nothing counted on refusal
        spdif->CloseForAsio(channels[1]);
        // With ASIO gone the handle gets in. From then on it keeps out both a second handle and
        // ASIO, until CloseForAvStream gives the channels back.
        ASSERT_EQ(spdif->OpenForAvStream(), STATUS_SUCCESS);
        EXPECT_EQ(spdif->OpenForAvStream(), Status(ZEL_USB_STATUS_BUSY));
        EXPECT_EQ(spdif->OpenForAsio(channels[0]), Status(ZEL_USB_STATUS_BUSY));
        spdif->CloseForAvStream();
        EXPECT_EQ(spdif->OpenForAsio(channels[0]), STATUS_SUCCESS);
    });
}

TEST_F(BoundleTest, MidiCablesRefuseAsioAndTakeOneHandle)
{
    Boundle* midi = Make<InBoundle>(ZEL_USB_BUNDLE_TYPE_MIDI, {"Midi IN 1"});
    // A MIDI bundle without cables, for the case where there is nothing to claim.
    Boundle* empty = Make<InBoundle>(ZEL_USB_BUNDLE_TYPE_MIDI, {});
    BoundleChannel* cable = Channels(midi)[0];
    clienttest::FakeAvsClient client;
    AsDriver([&] {
        AvsStreamHandle first(midi, &client, nullptr), second(midi, &client, nullptr);
        // ASIO on a MIDI cable fails with INVALID_STATE even though the cable is free; BUSY is
        // kept for a cable that another handle holds.
        EXPECT_EQ(midi->OpenForAsio(cable), Status(ZEL_USB_STATUS_INVALID_STATE));
        EXPECT_EQ(midi->OpenMidiForAvStream(&first), STATUS_SUCCESS);
        EXPECT_EQ(first.MidiChannel(), cable);
        EXPECT_EQ(midi->OpenMidiForAvStream(&second), Status(ZEL_USB_STATUS_BUSY));
        // A refused open leaves the handle without a channel, so the same handle can be tried on
        // another bundle next.
        EXPECT_EQ(second.MidiChannel(), nullptr);
        EXPECT_EQ(empty->OpenMidiForAvStream(&second), Status(ZEL_USB_STATUS_NOT_FOUND));
        empty->CloseMidiForAvStream(&first);  // not its channel: nothing happens
        EXPECT_EQ(cable->AvStreamOpenCount(), 1u);
        midi->CloseMidiForAvStream(&first);
        EXPECT_EQ(first.MidiChannel(), nullptr);
        EXPECT_EQ(cable->AvStreamOpenCount(), 0u);
    });
}

TEST_F(BoundleTest, AvStreamOpenClaimsEveryChannelOrNone)
{
    Boundle* pcm = Make(ZEL_USB_BUNDLE_TYPE_PCM_MULTICHANNEL, Names("Out", 3));
    auto channels = Channels(pcm);
    // The last of three channels takes no handle, so the open has to fail after two channels that
    // would have accepted it. Their counts must still be 0.
    channels[2]->SetAvStreamOpenLimit(0);
    AsDriver([&] { EXPECT_EQ(pcm->OpenForAvStream(), Status(ZEL_USB_STATUS_BUSY)); });
    for (BoundleChannel* c : channels)
        EXPECT_EQ(c->AvStreamOpenCount(), 0u);
}

TEST_F(BoundleTest, WithoutAStreamNothingAttachesAndAHandleIsListedOnceAndOnlyOnItsOwnBundle)
{
    OutBoundle* pcm = Make(ZEL_USB_BUNDLE_TYPE_PCM_STEREO, Names("Out", 2));
    OutBoundle* other = Make(ZEL_USB_BUNDLE_TYPE_PCM_STEREO, Names("Out", 2), 2);
    clienttest::FakeAvsClient client;
    AsDriver([&] {
        AvsStreamHandle handle(pcm, &client, nullptr);
        SpinLockGuard lock(driver->SpinLock());
        // The handle was made for pcm, so the other bundle turns it down and does not list it.
        EXPECT_FALSE(other->ActivateClient(&handle, ZEL_USB_SAMPLE_FORMAT_INT32));
        EXPECT_EQ(other->StreamHandleCount(), 0u);
        EXPECT_FALSE(handle.IsAttached());
        EXPECT_EQ(pcm->GetIsoStream(), nullptr);
        // The result is false because there is no stream to attach to, yet the handle is listed.
        // The second call gives false again and must not list it twice, so the count stays 1.
        EXPECT_FALSE(pcm->ActivateClient(&handle, ZEL_USB_SAMPLE_FORMAT_INT32));
        EXPECT_FALSE(pcm->ActivateClient(&handle, ZEL_USB_SAMPLE_FORMAT_INT32));
        EXPECT_FALSE(pcm->IsActive());
        EXPECT_EQ(pcm->StreamHandleCount(), 1u);
        EXPECT_TRUE(handle.IsAttached());
        pcm->DetachClient(&handle);
        // Detaching a handle that is no longer listed changes nothing; the count does not run
        // below 0.
        pcm->DetachClient(&handle);
        EXPECT_EQ(pcm->StreamHandleCount(), 0u);
        EXPECT_FALSE(handle.IsAttached());
    });
}

TEST_F(BoundleTest, PlaybackStartMarksTheChannelStatusNonAudioForFormatThreeOnly)
{
    OutBoundle* spdif = Make(ZEL_USB_BUNDLE_TYPE_SPDIF_TRANSPARENT, {"SPDIF L", "SPDIF R"});
    clienttest::FakeAvsClient client;
    ZEL_USB_SPDIF_CHANNEL_STATUS record{};
    AsDriver([&] {
        AvsStreamHandle handle(spdif, &client, nullptr);
        SpinLockGuard lock(driver->SpinLock());
        // Cleared first, so that the bit found in block A afterwards comes from the start with the
        // non-audio format.
        spdif->ChannelStatus().ClearNonAudio();
        spdif->ActivateClient(&handle, ZEL_USB_SAMPLE_FORMAT_NON_AUDIO);
        spdif->DetachClient(&handle);
        // The record is read after the detach: the mark belongs to the bundle's channel status and
        // outlasts the handle that caused it.
        spdif->ChannelStatus().ToRecord(&record);
        EXPECT_EQ(record.BlockABits[1], 1);
        // A start with 16-bit samples takes the mark away again, in block A only.
        spdif->ActivateClient(&handle, ZEL_USB_SAMPLE_FORMAT_INT16);
        spdif->DetachClient(&handle);
        spdif->ChannelStatus().ToRecord(&record);
        EXPECT_EQ(record.BlockABits[1], 0);
        EXPECT_EQ(record.BlockBBits[1], 1);  // block B keeps its bit
    });
}

}  // namespace
