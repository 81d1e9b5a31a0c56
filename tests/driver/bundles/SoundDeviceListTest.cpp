// The sound-device list of a plugged device: which bundles become which Windows devices, in which
// order, with which indexes, stream ids and names, and how the list is handed out; the default
// device's streams with their keys, values and channel subkeys, and names kept across a new
// creation.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BoundleBuilder.h"
#include "bundles/BoundleRegistry.h"
#include "bundles/SoundDevice.h"
#include "usb/UsbAudioDeviceTest.h"

using namespace quel_usb;
using bundletest::MakeBoundle;
using bundletest::Names;
using testsupport::Narrow;

namespace {

// Reads the fixed UTF-16 field up to its terminator, so a name that was not terminated would show
// as a mismatch.
std::string Name(const ZEL_USB_SOUND_DEVICE& d) { return testsupport::Narrow(std::u16string(d.Name)); }

// Fixture for bundles that the driver's registry object holds. Add gives it a bundle and reads the
// bundle's registry values, Rebuild turns unlisted bundles into sound devices, and Copy fetches
// the records. Whatever a test wants read from CreateSoundDevice must be in the registry before
// Add.
class SoundDeviceListTest : public usbtest::UsbAudioDeviceTest {
protected:
    void SetUp() override
    {
        UsbAudioDeviceTest::SetUp();
        PlugDefault();
        hardwareKey = platform::Kernel::RecordOf(port->Pdo())->hardwareKeyPath;
        // This nickname is what $D stands for in the device names expected below.
        AsDriver([&] { Device()->SetNickname("Studio"); });
    }

    void TearDown() override
    {
        AsDriver([&] {
            // The sound devices go first, then the bundles they were made from. Both calls pass
            // null instead of this device.
            Boundles().DeleteSoundDevices(nullptr);
            Boundles().OrphanDeviceBoundles(nullptr);
        });
        UsbAudioDeviceTest::TearDown();
    }

    BoundleRegistry& Boundles() { return gUsbAudioDriver->Boundles(); }

    // Made as the device's bundle creation makes them: added, then their registry values read.
    template <class B = OutBoundle>
    B* Add(ULONG type, const std::vector<std::string>& names, ULONG firstSlot = 0, BoundleFeatureUnits units = {})
    {
        // The bundle belongs to the registry object from AddBoundle on, so the caller gets a
        // pointer for looking at it and must not delete it.
        B* boundle = nullptr;
        AsDriver([&] {
            boundle = MakeBoundle<B>(type, Device(), names, firstSlot, units);
            Boundles().AddBoundle(boundle);
            boundle->LoadNicknames();
            boundle->LoadCreateSoundDevice();
        });
        return boundle;
    }

    // Makes the devices and returns the resulting list. Only bundles that have not been listed
    // before contribute, so a second call in a row returns nothing.
    std::vector<ZEL_USB_SOUND_DEVICE> Rebuild()
    {
        AsDriver([&] { Boundles().RebuildSoundDevices(Device()); });
        return Copy();
    }

    // Returns the records that fit into the list. The number in found is the total, which can be
    // larger than the size of the returned vector.
    std::vector<ZEL_USB_SOUND_DEVICE> Copy(ULONG* found = nullptr)
    {
        // make_unique clears the list, as CopySoundDevices expects of its caller.
        auto list = std::make_unique<ZEL_USB_SOUND_DEVICE_LIST>();
        ULONG n = 0;
        AsDriver([&] { n = Boundles().CopySoundDevices(Device(), list.get()); });
        if (found)
            *found = n;
        return {list->Devices, list->Devices + list->NumberOfDevices};
    }

    std::u16string StreamKey(const char16_t* name) { return hardwareKey + u"\\" + name; }

    std::u16string hardwareKey;
};

// The fields compared for each entry. A spdifStreamId of 0 means the device has no S/PDIF partner;
// volume, mute and MIDI port are checked in the tests that need them.
struct Expected {
    ULONG type;
    ULONG index;
    ULONG channels;
    ULONG streamId;
    ULONG spdifStreamId;
    const char* name;
};

void ExpectDevices(const std::vector<ZEL_USB_SOUND_DEVICE>& got, const std::vector<Expected>& want)
{
    // The sizes are compared first, because the loop indexes got by the length of want.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE("entry " + std::to_string(i));
        EXPECT_EQ(got[i].Type, want[i].type);
        EXPECT_EQ(got[i].Index, want[i].index);
        EXPECT_EQ(got[i].Channels, want[i].channels);
        EXPECT_EQ(got[i].StreamId, want[i].streamId);
        EXPECT_EQ(got[i].SpdifStreamId, want[i].spdifStreamId);
        EXPECT_EQ(got[i].Reserved, 0u);
        EXPECT_EQ(Name(got[i]), want[i].name);
    }
}

TEST_F(SoundDeviceListTest, SpdifPairsComeFirstThenTheOtherStreamsInBundleOrder)
{
    // In creation order: the capture stream, then the playback streams.
    InBoundle* in = Add<InBoundle>(ZEL_USB_BUNDLE_TYPE_PCM_STEREO, Names("Mic", 2), 0, {0x0A, 0, 0, 0x0B});
    // The S/PDIF stream is added before its partner, so the pairing cannot depend on the PCM
    // stream coming first.
    OutBoundle* spdif = Add(ZEL_USB_BUNDLE_TYPE_SPDIF_TRANSPARENT, {"SPDIF L", "SPDIF R"}, 10);
    OutBoundle* multi = Add(ZEL_USB_BUNDLE_TYPE_PCM_MULTICHANNEL, Names("Line", 8), 0, {0x0C, 0x0C, 0, 0});
    OutBoundle* stereo = Add(ZEL_USB_BUNDLE_TYPE_PCM_STEREO, Names("Phones", 2), 8);

    auto devices = Rebuild();
    // The pair leads although the capture stream was added earlier. It takes its 8 channels and
    // stream id from the multichannel stream and its name from the S/PDIF one. Both are then used
    // up and give no entry of their own; indexes start at 1 for each type.
    ExpectDevices(devices, {
        {ZEL_USB_SOUND_DEVICE_SPDIF_PAIR, 1, 8, multi->BoundleId(), spdif->BoundleId(), "ZEL #Studio SPDIF"},
        {ZEL_USB_SOUND_DEVICE_PCM_IN, 1, 2, in->BoundleId(), 0, "ZEL #Studio Mic"},
        {ZEL_USB_SOUND_DEVICE_PCM_OUT, 1, 2, stereo->BoundleId(), 0, "ZEL #Studio Phones"},
    });
    // Control ids name the stream whose feature units exist; the pair's come from its PCM stream.
    EXPECT_EQ(devices[0].VolumeStreamId, multi->BoundleId());
    EXPECT_EQ(devices[0].MuteStreamId, multi->BoundleId());
    EXPECT_EQ(devices[0].VolumeStreamId2, 0u);
    // The capture stream was given units in its first and last field only, so just VolumeStreamId
    // and MuteStreamId2 carry its id.
    EXPECT_EQ(devices[1].VolumeStreamId, in->BoundleId());
    EXPECT_EQ(devices[1].MuteStreamId, 0u);
    EXPECT_EQ(devices[1].MuteStreamId2, in->BoundleId());
    EXPECT_EQ(devices[2].VolumeStreamId, 0u);
    for (Boundle* b : std::vector<Boundle*>{spdif, multi, stereo, in})
        EXPECT_TRUE(b->IsListed());

    // Each bundle makes its device once in its life: a rebuild without new bundles is empty, and
    // a new bundle is numbered from 1 again.
    EXPECT_TRUE(Rebuild().empty());
    // The earlier render device had index 1 as well: numbering covers the devices of one rebuild
    // and does not go on from the last.
    OutBoundle* late = Add(ZEL_USB_BUNDLE_TYPE_PCM_MONO, {"Late"}, 12);
    ExpectDevices(Rebuild(), {{ZEL_USB_SOUND_DEVICE_PCM_OUT, 1, 1, late->BoundleId(), 0, "ZEL #Studio Late"}});
}

TEST_F(SoundDeviceListTest, APcmStreamThatMakesNoSoundDeviceTakesItsSpdifPartnerWithIt)
{
    // Told before the streams are created, as a user would in the registry.
    Registry().CreateKeyPath(StreamKey(u"Out&Line&00"));
    // The key name is the one the multichannel bundle works out for itself: Out, first word Line,
    // slot 00. With another channel name or first slot the 0 would not be found.
    Registry().SetDword(StreamKey(u"Out&Line&00"), u"CreateSoundDevice", 0);
    OutBoundle* spdif = Add(ZEL_USB_BUNDLE_TYPE_SPDIF_TRANSPARENT, {"SPDIF L", "SPDIF R"}, 10);
    OutBoundle* multi = Add(ZEL_USB_BUNDLE_TYPE_PCM_MULTICHANNEL, Names("Line", 8), 0);
    OutBoundle* stereo = Add(ZEL_USB_BUNDLE_TYPE_PCM_STEREO, Names("Phones", 2), 8);
    InBoundle* in = Add<InBoundle>(ZEL_USB_BUNDLE_TYPE_PCM_STEREO, Names("Mic", 2), 0);
    // Checked before the rebuild, because without the flag being read as false the list below
    // would show nothing about this case.
    ASSERT_FALSE(multi->CreatesSoundDevice());

    // The multichannel stream is the partner but makes no device: no pair, no multichannel
    // entry, and the S/PDIF stream gets none either; the stereo stream stays a render device.
    ExpectDevices(Rebuild(), {
        {ZEL_USB_SOUND_DEVICE_PCM_OUT, 1, 2, stereo->BoundleId(), 0, "ZEL #Studio Phones"},
        {ZEL_USB_SOUND_DEVICE_PCM_IN, 1, 2, in->BoundleId(), 0, "ZEL #Studio Mic"},
    });
    // The S/PDIF stream counts as dealt with although it got no device, so a later rebuild does
    // not look for a partner again.
    EXPECT_TRUE(spdif->IsListed());
    EXPECT_FALSE(multi->IsListed());  // it never makes a device
}

TEST_F(SoundDeviceListTest, WithoutAMultichannelStreamTheSpdifStreamPairsWithAStereoOneAndCaptureSpdifMakesNone)
{
    OutBoundle* stereo = Add(ZEL_USB_BUNDLE_TYPE_PCM_STEREO, Names("Phones", 2), 0);
    OutBoundle* spdif = Add(ZEL_USB_BUNDLE_TYPE_SPDIF_TRANSPARENT, {"SPDIF L", "SPDIF R"}, 2);
    // There is one PCM playback stream for two S/PDIF streams. The first in bundle order gets it,
    // and this one is left without a device.
    OutBoundle* lonely = Add(ZEL_USB_BUNDLE_TYPE_SPDIF_TRANSPARENT, {"Coax L", "Coax R"}, 4);
    Add<InBoundle>(ZEL_USB_BUNDLE_TYPE_SPDIF_TRANSPARENT, {"In L", "In R"}, 0);
    // The blank in front leaves no first word. The device name falls back to the type name PCM
    // Stereo, unlike the stream key, which falls back to the kind word.
    InBoundle* spdifPcm = Add<InBoundle>(ZEL_USB_BUNDLE_TYPE_SPDIF_PCM, {" L", " R"}, 2);
    ExpectDevices(Rebuild(), {
        {ZEL_USB_SOUND_DEVICE_SPDIF_PAIR, 1, 2, stereo->BoundleId(), spdif->BoundleId(), "ZEL #Studio SPDIF"},
        // S/PDIF carrying PCM is a PCM device; a channel name starting with a blank gives the
        // type's name.
        {ZEL_USB_SOUND_DEVICE_PCM_IN, 1, 2, spdifPcm->BoundleId(), 0, "ZEL #Studio PCM Stereo"},
    });
    // Left without a partner, it is still marked as listed.
    EXPECT_TRUE(lonely->IsListed());
}

TEST_F(SoundDeviceListTest, EachMidiCableIsAPortNumberedByItsPlaceInTheBundle)
{
    InBoundle* in = Add<InBoundle>(ZEL_USB_BUNDLE_TYPE_MIDI, {"Midi In 1"}, 0);
    // Two cables in one bundle, the second without a name. The feature units are given on purpose,
    // to show that they do not reach the MIDI records.
    OutBoundle* out = Add(ZEL_USB_BUNDLE_TYPE_MIDI, {"Keys Out", ""}, 0, {0x0C, 0x0C, 0, 0});
    auto devices = Rebuild();
    // A MIDI bundle makes one device per cable, each with one channel and the same stream id.
    // Input and output are numbered separately, and the nameless cable takes the type name MIDI.
    ExpectDevices(devices, {
        {ZEL_USB_SOUND_DEVICE_MIDI_IN, 1, 1, in->BoundleId(), 0, "ZEL #Studio Midi"},
        {ZEL_USB_SOUND_DEVICE_MIDI_OUT, 1, 1, out->BoundleId(), 0, "ZEL #Studio Keys"},
        {ZEL_USB_SOUND_DEVICE_MIDI_OUT, 2, 1, out->BoundleId(), 0, "ZEL #Studio MIDI"},
    });
    // MidiPort counts from 0 and Index from 1, so the second output cable is port 1 and index 2.
    EXPECT_EQ(devices[1].MidiPort, 0u);
    EXPECT_EQ(devices[2].MidiPort, 1u);
    // MIDI ports have no volume or mute.
    EXPECT_EQ(devices[1].VolumeStreamId, 0u);
    EXPECT_EQ(devices[1].MuteStreamId, 0u);
}

// One row of the name test: the template and the names that go in, and the device name that comes
// out. The what field becomes part of the test's name, so it has to be unique and made of letters,
// digits and underscores.
struct NameCase {
    const char* what;
    const char16_t* nameTemplate;  // null: the default one
    const char* nickname;
    const char* channel;
    const char* expected;
};

class SoundDeviceNameTest : public SoundDeviceListTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(SoundDeviceNameTest, TheTemplateTakesStreamNameDeviceNicknameAndIndex)
{
    const NameCase& c = GetParam();
    // The template is stored under the key that the third bundle will look up, and this must
    // happen before the rebuild reads it. The word is cut at the first blank or tab, as the bundle
    // does it; without one, substr takes the whole name. The channel Key gives Out&Key&00.
    if (c.nameTemplate) {
        const std::string channel = c.channel;
        const std::u16string key =
            StreamKey(testsupport::U16("Out&" + channel.substr(0, channel.find_first_of(" \t")) + "&00").c_str());
        Registry().CreateKeyPath(key);
        Registry().SetString(key, u"SoundDeviceName", c.nameTemplate);
    }
    AsDriver([&] { Device()->SetNickname(c.nickname); });
    // The third render device: its index is 3.
    Add(ZEL_USB_BUNDLE_TYPE_PCM_MONO, {"One"}, 4);
    Add(ZEL_USB_BUNDLE_TYPE_PCM_MONO, {"Two"}, 5);
    // Slot 0 matches the &00 in the key above. It is also the lowest slot, yet the index is 3, so
    // the index follows the order of adding and not the slots.
    Add(ZEL_USB_BUNDLE_TYPE_PCM_MONO, {c.channel}, 0);
    auto devices = Rebuild();
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[2].Index, 3u);
    EXPECT_EQ(Name(devices[2]), c.expected);
}

const std::string k39 = std::string(39, 'x');

INSTANTIATE_TEST_SUITE_P(
    Names, SoundDeviceNameTest,
    ::testing::Values(
        NameCase{"Default", nullptr, "Studio", "Line 1/2", "ZEL #Studio Line"},
        NameCase{"Plain", u"Desk speakers", "Studio", "Key", "Desk speakers"},
        NameCase{"Index", u"$I: $N on $D", "Studio", "Key", "3: Key on Studio"},
        NameCase{"OtherDollars", u"$X $$N $", "Studio", "Key", "$X $Key $"},
        NameCase{"NicknameWithTokens", u"$D", "$N $I", "Key", "$N 3"},
        NameCase{"CutAt39", u"$N $D $N", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "Keyboard-Controller-Long",
                 "Keyboard-Controller-Long ABCDEFGHIJKLMN"},
        NameCase{"Tab", nullptr, "Studio", "Key\t2", "ZEL #Studio Key"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(SoundDeviceListTest, AtMost128DevicesAreCopiedOutAndTheRestAreCounted)
{
    std::vector<std::string> cables;
    // 130 cables in one bundle make 130 devices, two more than a list can hold.
    for (int i = 0; i < 130; ++i)
        cables.push_back("Port " + std::to_string(i));
    OutBoundle* midi = Add(ZEL_USB_BUNDLE_TYPE_MIDI, cables, 0);
    AsDriver([&] { Boundles().RebuildSoundDevices(Device()); });

    // The list in a larger block whose rest must stay as it was.
    struct Block {
        ZEL_USB_SOUND_DEVICE_LIST list;
        uint8_t after[256];
    };
    auto block = std::make_unique<Block>();
    // The pattern covers the bytes behind the list too. An entry written at index 128 would land
    // in after and break it.
    std::memset(block.get(), 0xA5, sizeof(Block));
    std::memset(&block->list, 0, sizeof(block->list));  // the caller zeroes the list
    ULONG found = 0;
    AsDriver([&] { found = Boundles().CopySoundDevices(Device(), &block->list); });
    // The return value counts what exists, and NumberOfDevices what was copied, so a caller can
    // tell that 2 records are missing.
    EXPECT_EQ(found, 130u);
    EXPECT_EQ(block->list.NumberOfDevices, ZEL_USB_MAX_SOUND_DEVICES);
    EXPECT_EQ(block->list.Devices[127].MidiPort, 127u);
    EXPECT_EQ(block->list.Devices[127].StreamId, midi->BoundleId());
    for (uint8_t byte : block->after)
        ASSERT_EQ(byte, 0xA5);
    // Every device's records, and another device's none.
    AsDriver([&] { found = Boundles().CopySoundDevices(nullptr, &block->list); });
    EXPECT_EQ(found, 130u);
    AsDriver([&] {
        // A second device that was never plugged and owns no bundles; its address alone must
        // select nothing.
        UsbAudioDevice* other = new UsbAudioDevice;
        found = Boundles().CopySoundDevices(other, &block->list);
        delete other;
    });
    EXPECT_EQ(found, 0u);
    // The list still held 128 records from the call before, so the count is written anew even when
    // nothing matches.
    EXPECT_EQ(block->list.NumberOfDevices, 0u);
}

// Both S/PDIF kinds are decided by the member's kind, whatever its width. Other members go by
// channel count: 1 is mono, 2 is stereo and the rest multichannel, so the 8 analog channels become
// a multichannel bundle.
ULONG BoundleType(devsim::MemberKind kind, size_t channels)
{
    switch (kind) {
    case devsim::MemberKind::SpdifTransparent:
        return ZEL_USB_BUNDLE_TYPE_SPDIF_TRANSPARENT;
    case devsim::MemberKind::SpdifPcm:
        return ZEL_USB_BUNDLE_TYPE_SPDIF_PCM;
    default:
        return channels == 1 ? ZEL_USB_BUNDLE_TYPE_PCM_MONO
                             : channels == 2 ? ZEL_USB_BUNDLE_TYPE_PCM_STEREO : ZEL_USB_BUNDLE_TYPE_PCM_MULTICHANNEL;
    }
}

// The default device's streams as bundles, made the way the device's bundle creation makes them
// from what the device describes.
class StreamKeysTest : public SoundDeviceListTest {
protected:
    // Narrows the UTF-16 names of the description and passes them to Add, which takes byte
    // strings. The new bundle then belongs to the registry object, so no pointer is returned.
    template <class B>
    void Make(ULONG type, const std::vector<std::u16string>& names, ULONG firstSlot)
    {
        std::vector<std::string> narrow;
        for (const auto& name : names)
            narrow.push_back(Narrow(name));
        Add<B>(type, narrow, firstSlot);
    }

    // Capture streams, playback streams, MIDI in, MIDI out; members of a stream in descriptor
    // order with consecutive slots; then the sound devices.
    void CreateAll()
    {
        const devsim::DeviceDescription d = devsim::DefaultDevice::Description();
        // Two passes over the same streams put the capture bundles in front of the playback ones.
        // Bit 0x80 of a USB endpoint address marks an IN endpoint, which is capture.
        for (bool capture : {true, false})
            for (const auto& streaming : d.streaming) {
                if (((streaming.endpointAddress & 0x80) != 0) != capture)
                    continue;
                // Slots start again for each stream and run on across its clusters.
                ULONG slot = 0;
                for (const auto& cluster : streaming.alternates.at(0).clusters)
                    for (const auto& member : cluster.members) {
                        std::vector<std::u16string> names;
                        for (const auto& channel : member.channels)
                            names.push_back(channel.name);
                        const ULONG type = BoundleType(member.kind, names.size());
                        if (capture)
                            Make<InBoundle>(type, names, slot);
                        else
                            Make<OutBoundle>(type, names, slot);
                        // The next member starts behind this one's channels: after 8 analog
                        // channels S/PDIF gets slot 8, which gives the key In&S/PDIF&08.
                        slot += static_cast<ULONG>(names.size());
                    }
            }
        // Each jack becomes a bundle of its own with a single cable, and its position among the
        // jacks is the slot.
        for (size_t i = 0; i < d.midi->inJacks.size(); ++i)
            Make<InBoundle>(ZEL_USB_BUNDLE_TYPE_MIDI, {d.midi->inJacks[i]}, static_cast<ULONG>(i));
        for (size_t i = 0; i < d.midi->outJacks.size(); ++i)
            Make<OutBoundle>(ZEL_USB_BUNDLE_TYPE_MIDI, {d.midi->outJacks[i]}, static_cast<ULONG>(i));
        // Rebuilt once, when all bundles exist. A bundle is listed only once, so an earlier
        // rebuild could have used up a stream before its S/PDIF partner was there.
        AsDriver([&] { Boundles().RebuildSoundDevices(Device()); });
    }

    // Takes down devices and bundles in the order TearDown uses, but leaves the registry keys
    // alone, so CreateAll can run again and find the stored values.
    void Delete()
    {
        AsDriver([&] {
            Boundles().DeleteSoundDevices(nullptr);
            Boundles().OrphanDeviceBoundles(nullptr);
        });
    }

    std::u16string Key(const char16_t* name) { return StreamKey(name); }
};

TEST_F(StreamKeysTest, EveryStreamHasItsKeyWithTheSoundDeviceValuesAndAChannelSubkeyPerChannel)
{
    CreateAll();
    for (const char16_t* stream : {u"Out&Analog&00", u"Out&S/PDIF&08", u"In&Analog&00", u"In&S/PDIF&08",
                                   u"In&MIDI&00", u"Out&MIDI&00"}) {
        SCOPED_TRACE(Narrow(stream));
        // The slash in S/PDIF is an ordinary character in a key name, so these are single keys and
        // not nested ones.
        ASSERT_TRUE(Registry().KeyExists(Key(stream)));
        EXPECT_EQ(Registry().GetDword(Key(stream), u"CreateSoundDevice"), 1u);
    }
    // The template is written where a sound device took its name from.
    for (const char16_t* stream : {u"Out&Analog&00", u"In&Analog&00", u"In&S/PDIF&08", u"In&MIDI&00"})
        EXPECT_EQ(Registry().GetString(Key(stream), u"SoundDeviceName"), u"ZEL #$D $N");
    EXPECT_EQ(Registry().GetString(Key(u"Out&Analog&00\\00"), u"Nickname"), u"Analog Out 1");
    EXPECT_EQ(Registry().GetString(Key(u"Out&Analog&00\\07"), u"Nickname"), u"Analog Out 8");
    // Channel subkeys are numbered by slot, not by place in the bundle: the left S/PDIF channel is
    // 08 and not 00.
    EXPECT_EQ(Registry().GetString(Key(u"In&S/PDIF&08\\08"), u"Nickname"), u"S/PDIF In L");
    EXPECT_EQ(Registry().GetString(Key(u"In&S/PDIF&08\\09"), u"Nickname"), u"S/PDIF In R");
    EXPECT_EQ(Registry().GetString(Key(u"Out&MIDI&00\\00"), u"Nickname"), u"MIDI Out");

    auto list = std::make_unique<ZEL_USB_SOUND_DEVICE_LIST>();
    AsDriver([&] { Boundles().CopySoundDevices(Device(), list.get()); });
    struct Want {
        ULONG type;
        ULONG index;
        ULONG channels;
        const char* name;
    };
    // Six bundles give five devices, because the playback Analog and S/PDIF streams merge into the
    // pair. The pair has the 8 channels of Analog and the name of S/PDIF. The two capture streams
    // stay separate devices with indexes 1 and 2.
    const std::vector<Want> want = {
        {ZEL_USB_SOUND_DEVICE_SPDIF_PAIR, 1, 8, "ZEL #Studio S/PDIF"},
        {ZEL_USB_SOUND_DEVICE_PCM_IN, 1, 8, "ZEL #Studio Analog"},
        {ZEL_USB_SOUND_DEVICE_PCM_IN, 2, 2, "ZEL #Studio S/PDIF"},
        {ZEL_USB_SOUND_DEVICE_MIDI_IN, 1, 1, "ZEL #Studio MIDI"},
        {ZEL_USB_SOUND_DEVICE_MIDI_OUT, 1, 1, "ZEL #Studio MIDI"},
    };
    ASSERT_EQ(list->NumberOfDevices, want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(list->Devices[i].Type, want[i].type);
        EXPECT_EQ(list->Devices[i].Index, want[i].index);
        EXPECT_EQ(list->Devices[i].Channels, want[i].channels);
        EXPECT_EQ(Narrow(std::u16string(list->Devices[i].Name)), want[i].name);
    }
}

TEST_F(StreamKeysTest, NamesAndValuesChangedInTheRegistrySurviveANewCreation)
{
    CreateAll();
    // One change at each level: a channel nickname, a device name template and a device flag. They
    // are made while the first bundles exist and take effect only when the second creation reads
    // them.
    Registry().SetString(Key(u"Out&Analog&00\\01"), u"Nickname", u"Monitor R");
    Registry().SetString(Key(u"In&Analog&00"), u"SoundDeviceName", u"$N ($D)");
    Registry().SetDword(Key(u"In&S/PDIF&08"), u"CreateSoundDevice", 0);
    Delete();
    CreateAll();

    BoundleChannel* monitor = nullptr;
    AsDriver([&] {
        // The channel is found by its hardware name, which comes from the device and does not
        // change with the nickname.
        for (Boundle* b = Boundles().FirstBoundle(); b; b = Boundles().NextBoundle(b))
            for (BoundleChannel* c = b->FirstChannel(); c; c = b->NextChannel(c))
                if (std::string(c->HardwareName()) == "Analog Out 2")
                    monitor = c;
    });
    ASSERT_NE(monitor, nullptr);
    EXPECT_STREQ(monitor->Nickname(), "Monitor R");
    EXPECT_EQ(Registry().GetString(Key(u"Out&Analog&00\\01"), u"Nickname"), u"Monitor R");

    auto list = std::make_unique<ZEL_USB_SOUND_DEVICE_LIST>();
    AsDriver([&] { Boundles().CopySoundDevices(Device(), list.get()); });
    // Five devices before, less the one whose flag is now 0.
    ASSERT_EQ(list->NumberOfDevices, 4u);  // the S/PDIF capture stream makes none now
    // The stored template $N ($D) with the word Analog and the nickname Studio. The pair still
    // holds entry 0, so the analog capture device is entry 1.
    EXPECT_EQ(Narrow(std::u16string(list->Devices[1].Name)), "Analog (Studio)");
    // MIDI in moves up to the place where the S/PDIF capture device stood in the first creation.
    EXPECT_EQ(list->Devices[2].Type, ZEL_USB_SOUND_DEVICE_MIDI_IN);
    EXPECT_EQ(Registry().GetString(Key(u"In&Analog&00"), u"SoundDeviceName"), u"$N ($D)");
}

}  // namespace
