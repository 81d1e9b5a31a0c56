// The default device's streams as bundles, made the way the device's bundle creation makes them
// from what the device describes: the stream keys under its hardware key with their values and
// channel subkeys, the sound devices they give, and names kept across a new creation.
#include <string>
#include <vector>

#include "BoundleBuilder.h"
#include "bundles/BoundleRegistry.h"
#include "usb/UsbAudioDeviceTest.h"

using namespace quel_usb;
using bundletest::MakeBoundle;
using testsupport::Narrow;
using testsupport::U16;

namespace {

// S/PDIF kinds map straight to their type whatever the channel count. For PCM the count decides:
// one channel is mono, two are stereo, and any other count takes the multichannel type, so a
// member with eight channels lands there.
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

class StreamKeysTest : public usbtest::UsbAudioDeviceTest {
protected:
    void SetUp() override
    {
        // The order matters: the base fixture comes first, the hardware key path can be read from
        // the PDO's record only once the device is plugged in, and the nickname is set before
        // bundles exist because the expected sound device names contain it, as in "ZEL #Studio
        // Analog".
        UsbAudioDeviceTest::SetUp();
        PlugDefault();
        hardwareKey = platform::Kernel::RecordOf(port->Pdo())->hardwareKeyPath;
        AsDriver([&] { Device()->SetNickname("Studio"); });
    }

    void TearDown() override
    {
        // The sound devices and bundles go first, while the driver and the registry object that
        // Delete reaches through it are still there; the base teardown follows.
        Delete();
        UsbAudioDeviceTest::TearDown();
    }

    BoundleRegistry& Boundles() { return gUsbAudioDriver->Boundles(); }

    // Builds one bundle, enters it in the registry and then loads its nicknames and its create
    // flag. No pointer is kept here: Delete and the later channel walk reach the bundles through
    // the registry. It must run inside AsDriver, as CreateAll does.
    template <class B>
    void Make(ULONG type, const std::vector<std::u16string>& names, ULONG firstSlot)
    {
        std::vector<std::string> narrow;
        for (const auto& name : names)
            narrow.push_back(Narrow(name));
        B* boundle = MakeBoundle<B>(type, Device(), narrow, firstSlot);
        Boundles().AddBoundle(boundle);
        boundle->LoadNicknames();
        boundle->LoadCreateSoundDevice();
    }

    // Capture streams, playback streams, MIDI in, MIDI out; members of a stream in descriptor
    // order with consecutive slots; then the sound devices.
    void CreateAll()
    {
        const devsim::DeviceDescription d = devsim::DefaultDevice::Description();
        AsDriver([&] {
            // Two passes over the same stream list put the capture bundles ahead of the playback
            // ones, however the description orders them.
            for (bool capture : {true, false})
                for (const auto& streaming : d.streaming) {
                    // Bit 7 of a USB endpoint address is the direction, set for device to host. An
                    // address of 0x81 is therefore taken in the capture pass and 0x02 in the
                    // playback pass.
                    if (((streaming.endpointAddress & 0x80) != 0) != capture)
                        continue;
                    // Slots count within one stream and run on across its clusters. After eight
                    // analog channels in slots 0 to 7 the S/PDIF member starts at slot 8, which is
                    // the 08 in its key name.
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
                            slot += static_cast<ULONG>(names.size());
                        }
                }
            // Each jack becomes a bundle with a single channel, and its slot is its index within
            // its own direction. The description must have a MIDI part, as it is dereferenced
            // without a check.
            for (size_t i = 0; i < d.midi->inJacks.size(); ++i)
                Make<InBoundle>(ZEL_USB_BUNDLE_TYPE_MIDI, {d.midi->inJacks[i]}, static_cast<ULONG>(i));
            for (size_t i = 0; i < d.midi->outJacks.size(); ++i)
                Make<OutBoundle>(ZEL_USB_BUNDLE_TYPE_MIDI, {d.midi->outJacks[i]}, static_cast<ULONG>(i));
            // One rebuild after the last bundle is in the registry, so the sound devices are
            // formed from the full set of streams.
            Boundles().RebuildSoundDevices(Device());
        });
    }

    void Delete()
    {
        // Removes the sound devices before the bundles they were formed from. The registry keys
        // are left in place, and the test of a new creation depends on that.
        AsDriver([&] {
            Boundles().DeleteSoundDevices(nullptr);
            Boundles().OrphanDeviceBoundles(nullptr);
        });
    }

    std::u16string Key(const char16_t* name) { return hardwareKey + u"\\" + name; }

    std::u16string hardwareKey;
};

TEST_F(StreamKeysTest, EveryStreamHasItsKeyWithTheSoundDeviceValuesAndAChannelSubkeyPerChannel)
{
    CreateAll();
    // The digits at the end of a key name are the first slot of the bundle in its stream: the PCM
    // streams' S/PDIF members start at 08, behind eight analog channels.
    for (const char16_t* stream : {u"Out&Analog&00", u"Out&S/PDIF&08", u"In&Analog&00", u"In&S/PDIF&08",
                                   u"In&MIDI&00", u"Out&MIDI&00"}) {
        SCOPED_TRACE(Narrow(stream));
        ASSERT_TRUE(Registry().KeyExists(Key(stream)));
        EXPECT_EQ(Registry().GetDword(Key(stream), u"CreateSoundDevice"), 1u);
    }
    // The template is written where a sound device took its name from.
    for (const char16_t* stream : {u"Out&Analog&00", u"In&Analog&00", u"In&S/PDIF&08", u"In&MIDI&00"})
        EXPECT_EQ(Registry().GetString(Key(stream), u"SoundDeviceName"), u"ZEL #$D $N");
    EXPECT_EQ(Registry().GetString(Key(u"Out&Analog&00\\00"), u"Nickname"), u"Analog Out 1");
    EXPECT_EQ(Registry().GetString(Key(u"Out&Analog&00\\07"), u"Nickname"), u"Analog Out 8");
    // A channel subkey is named by the slot in the stream, not by the place in the bundle, so the
    // left S/PDIF channel is 08 and not 00.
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
    // Six stream keys give five entries. The index starts at 1 for each type, so the two PCM
    // inputs are 1 and 2. The names come from the template "ZEL #$D $N", with the device nickname
    // for $D and the stream name for $N.
    const std::vector<Want> want = {
        {ZEL_USB_SOUND_DEVICE_SPDIF_PAIR, 1, 8, "ZEL #Studio S/PDIF"},
        {ZEL_USB_SOUND_DEVICE_PCM_IN, 1, 8, "ZEL #Studio Analog"},
        {ZEL_USB_SOUND_DEVICE_PCM_IN, 2, 2, "ZEL #Studio S/PDIF"},
        {ZEL_USB_SOUND_DEVICE_MIDI_IN, 1, 1, "ZEL #Studio MIDI"},
        {ZEL_USB_SOUND_DEVICE_MIDI_OUT, 1, 1, "ZEL #Studio MIDI"},
    };
    // This has to stop the test on a mismatch, since the loop below indexes the list by the size
    // of the expected table.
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
    // The first creation writes the default values, so the edits below replace existing ones: a
    // channel nickname, a name template and a create flag.
    CreateAll();
    Registry().SetString(Key(u"Out&Analog&00\\01"), u"Nickname", u"Monitor R");
    Registry().SetString(Key(u"In&Analog&00"), u"SoundDeviceName", u"$N ($D)");
    Registry().SetDword(Key(u"In&S/PDIF&08"), u"CreateSoundDevice", 0);
    // The first set of bundles has to go before the second is made. Only the registry then carries
    // the edits over, and the new bundles can get them from nowhere else.
    Delete();
    CreateAll();

    BoundleChannel* monitor = nullptr;
    AsDriver([&] {
        // The channel is looked up by its hardware name, because its nickname is what was changed.
        // Names count from 1 and slots from 0, so subkey 01 belongs to "Analog Out 2".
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
    ASSERT_EQ(list->NumberOfDevices, 4u);  // the S/PDIF capture stream makes none now
    // Entry 0 is still the S/PDIF pair, so the analog capture device is entry 1. Its edited
    // template "$N ($D)" becomes "Analog (Studio)".
    EXPECT_EQ(Narrow(std::u16string(list->Devices[1].Name)), "Analog (Studio)");
    // MIDI in moves up from entry 3 to entry 2, the place the S/PDIF capture device had.
    EXPECT_EQ(list->Devices[2].Type, ZEL_USB_SOUND_DEVICE_MIDI_IN);
    EXPECT_EQ(Registry().GetString(Key(u"In&Analog&00"), u"SoundDeviceName"), u"$N ($D)");
}

}  // namespace
