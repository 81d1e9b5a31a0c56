// Bundles of a plugged device: their keys under the device's hardware key, the channel
// nicknames, the sound-device values, and display names with the device's nickname.
#include <string>

#include "BoundleBuilder.h"
#include "bundles/BoundleChannel.h"
#include "platform/kernel/Kernel.h"
#include "usb/UsbAudioDeviceTest.h"

using namespace quel_usb;
using bundletest::MakeBoundle;
using testsupport::Narrow;
using testsupport::U16;

namespace {

// Fixture for bundles that belong to a plugged default device. The tests make a bundle, load its
// registry values through AsDriver and compare them with what the registry holds under
// hardwareKey. The bundles are not added to the driver's bundle registry here, so each test
// deletes its own.
class BoundleRegistryTest : public usbtest::UsbAudioDeviceTest {
protected:
    void SetUp() override
    {
        UsbAudioDeviceTest::SetUp();
        PlugDefault();
        // The path is taken from the port's device object, so the device has to be plugged first.
        hardwareKey = platform::Kernel::RecordOf(port->Pdo())->hardwareKeyPath;
    }

    template <class B = OutBoundle>
    B* Make(ULONG type, const std::vector<std::string>& names, ULONG firstSlot = 0)
    {
        B* boundle = nullptr;
        AsDriver([&] { boundle = MakeBoundle<B>(type, Device(), names, firstSlot); });
        return boundle;
    }

    void Delete(Boundle* boundle)
    {
        AsDriver([&] { delete boundle; });
    }

    std::u16string hardwareKey;
};

TEST_F(BoundleRegistryTest, NicknamesAreCreatedFromTheHardwareNamesAndSurviveAReload)
{
    OutBoundle* boundle = Make(ZEL_USB_BUNDLE_TYPE_PCM_STEREO, {"Analog Out 1", "Analog Out 2"});
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    AsDriver([&] { status = boundle->LoadNicknames(); });
    ASSERT_EQ(status, STATUS_SUCCESS);
    // The stream key is put together from direction, first word of the first channel name and
    // first slot: Out, Analog and 00. The channel subkeys below it carry the slot number.
    const std::u16string streamKey = hardwareKey + u"\\Out&Analog&00";
    EXPECT_EQ(Registry().GetString(streamKey + u"\\00", u"Nickname"), u"Analog Out 1");
    EXPECT_EQ(Registry().GetString(streamKey + u"\\01", u"Nickname"), u"Analog Out 2");

    BoundleChannel* right = boundle->NextChannel(boundle->FirstChannel());
    AsDriver([&] {
        // 50 characters go in and 39 are kept: the 10 of the prefix and 29 of the 40 x. The
        // registry then holds the short form too.
        right->SetNickname(("Monitor R " + std::string(40, 'x')).c_str());
        status = right->SaveNickname();
    });
    ASSERT_EQ(status, STATUS_SUCCESS);
    const std::string stored = "Monitor R " + std::string(29, 'x');  // 39 characters
    EXPECT_EQ(Registry().GetString(streamKey + u"\\01", u"Nickname"), U16(stored));
    Delete(boundle);

    // The same stream made again (after a restart) finds its nickname.
    boundle = Make(ZEL_USB_BUNDLE_TYPE_PCM_STEREO, {"Analog Out 1", "Analog Out 2"});
    // Same direction, word and slot lead to the same key. The right channel's stored text
    // therefore wins over its hardware name, and the left one reads back what the first load
    // wrote.
    AsDriver([&] { status = boundle->LoadNicknames(); });
    EXPECT_EQ(status, STATUS_SUCCESS);
    EXPECT_STREQ(boundle->FirstChannel()->Nickname(), "Analog Out 1");
    EXPECT_EQ(std::string(boundle->NextChannel(boundle->FirstChannel())->Nickname()), stored);
    Delete(boundle);
}

TEST_F(BoundleRegistryTest, AFailedKeyLeavesTheHardwareNameAsNicknameAndReportsTheStatus)
{
    // The failure is aimed at the key name this bundle asks for: In, Mic and slot 3.
    Registry().InjectFailure(platform::Registry::Op::CreateKey, u"In&Mic&03", u"", STATUS_ACCESS_DENIED, 10);
    InBoundle* boundle = Make<InBoundle>(ZEL_USB_BUNDLE_TYPE_PCM_MONO, {"Mic"}, 3);
    NTSTATUS status = STATUS_SUCCESS;
    AsDriver([&] {
        // A nickname set beforehand shows that a failed load puts the hardware name in place
        // instead of leaving the field alone.
        boundle->FirstChannel()->SetNickname("old");
        status = boundle->LoadNicknames();
    });
    Registry().ClearFailures();
    EXPECT_EQ(status, STATUS_ACCESS_DENIED);
    EXPECT_STREQ(boundle->FirstChannel()->Nickname(), "Mic");

    // Orphaned (the device is gone): no key to open.
    AsDriver([&] {
        boundle->ForgetDevice();
        status = boundle->LoadNicknames();
    });
    EXPECT_EQ(status, static_cast<NTSTATUS>(ZEL_USB_STATUS_NO_DEVICE));
    EXPECT_EQ(boundle->GetIsoStream(), nullptr);
    Delete(boundle);
}

TEST_F(BoundleRegistryTest, CreateSoundDeviceIsCreatedAndAMidiSoundDeviceTakesOneHandlePerCable)
{
    InBoundle* midi = Make<InBoundle>(ZEL_USB_BUNDLE_TYPE_MIDI, {"Midi IN 1"});
    // A limit of 5 beforehand makes the drop to 1 visible, which comes from LoadCreateSoundDevice
    // on a MIDI bundle.
    midi->FirstChannel()->SetAvStreamOpenLimit(5);
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    AsDriver([&] { status = midi->LoadCreateSoundDevice(); });
    EXPECT_EQ(status, STATUS_SUCCESS);
    EXPECT_TRUE(midi->CreatesSoundDevice());
    // Nothing was stored before the load, so the load wrote the 1 itself.
    EXPECT_EQ(Registry().GetDword(hardwareKey + u"\\In&Midi&00", u"CreateSoundDevice"), 1u);
    EXPECT_EQ(midi->FirstChannel()->AvStreamOpenLimit(), 1u);

    OutBoundle* pcm = Make(ZEL_USB_BUNDLE_TYPE_PCM_STEREO, {"Analog Out 1", "Analog Out 2"});
    // This value exists before the load, so it is read as 0 and no default replaces it.
    Registry().SetDword(hardwareKey + u"\\Out&Analog&00", u"CreateSoundDevice", 0);
    AsDriver([&] { status = pcm->LoadCreateSoundDevice(); });
    EXPECT_EQ(status, STATUS_SUCCESS);
    EXPECT_FALSE(pcm->CreatesSoundDevice());

    char name[64];
    // With no template stored, the caller gets the default one and the same text is written to the
    // key.
    AsDriver([&] { pcm->LoadSoundDeviceName(name, sizeof(name)); });
    EXPECT_STREQ(name, "ZEL #$D $N");
    EXPECT_EQ(Registry().GetString(hardwareKey + u"\\Out&Analog&00", u"SoundDeviceName"), u"ZEL #$D $N");
    Registry().SetString(hardwareKey + u"\\Out&Analog&00", u"SoundDeviceName", u"Desk $N");
    AsDriver([&] { pcm->LoadSoundDeviceName(name, sizeof(name)); });
    EXPECT_STREQ(name, "Desk $N");
    // A template that fills the caller's room exactly is read as it is, and stays stored.
    const std::string full = "Desk $N " + std::string(31, 'x');
    // 8 characters plus 31 make 39; with the terminator they fill the 40 bytes of fits to the last
    // one.
    Registry().SetString(hardwareKey + u"\\Out&Analog&00", u"SoundDeviceName", U16(full));
    char fits[40];
    AsDriver([&] { pcm->LoadSoundDeviceName(fits, sizeof(fits)); });
    EXPECT_EQ(std::string(fits), full);
    EXPECT_EQ(Registry().GetString(hardwareKey + u"\\Out&Analog&00", u"SoundDeviceName"), U16(full));

    // Without a key the flag stays as it was and the template is the default.
    AsDriver([&] {
        // The flag was already false from the stored 0, so false afterwards means untouched. The
        // stored 39-character template is out of reach without the device, hence the default.
        pcm->ForgetDevice();
        status = pcm->LoadCreateSoundDevice();
        pcm->LoadSoundDeviceName(name, sizeof(name));
    });
    EXPECT_EQ(status, static_cast<NTSTATUS>(ZEL_USB_STATUS_NO_DEVICE));
    EXPECT_FALSE(pcm->CreatesSoundDevice());
    EXPECT_STREQ(name, "ZEL #$D $N");
    Delete(midi);
    Delete(pcm);
}

TEST_F(BoundleRegistryTest, DisplayNamePrependsTheDeviceNicknameWhenTheSettingSaysSo)
{
    InBoundle* mic = Make<InBoundle>(ZEL_USB_BUNDLE_TYPE_PCM_MONO, {"Mic 1"});
    char name[40];
    AsDriver([&] {
        Device()->SetNickname("Studio");
        mic->FirstChannel()->SetNickname("Mic 1");
        // Changing the setting alone switches the result between the two forms, because
        // GetDisplayName puts the name together anew on each call.
        gUsbAudioDriver->Settings().prependDeviceNameToDisplayName = 1;
        mic->FirstChannel()->GetDisplayName(name, sizeof(name));
    });
    EXPECT_STREQ(name, "Studio - Mic 1");
    AsDriver([&] {
        gUsbAudioDriver->Settings().prependDeviceNameToDisplayName = 0;
        mic->FirstChannel()->GetDisplayName(name, sizeof(name));
    });
    EXPECT_STREQ(name, "Mic 1");

    // Cut to the room given, and terminated.
    AsDriver([&] {
        // The device nickname takes 39 of the 40 bytes and the terminator the last, so the
        // separator and the channel nickname drop out entirely.
        Device()->SetNickname(std::string(39, 'd').c_str());
        gUsbAudioDriver->Settings().prependDeviceNameToDisplayName = 1;
        mic->FirstChannel()->GetDisplayName(name, sizeof(name));
    });
    EXPECT_EQ(std::string(name), std::string(39, 'd'));
    Delete(mic);
}

}  // namespace
