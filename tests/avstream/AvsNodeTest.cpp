// The volume and mute nodes as a Windows audio client uses them: levels and mute set and read with
// node property requests on a filter opened in a client process, reaching the simulated device's
// feature units through the USB audio driver. A line input with a volume unit only (mute in
// software) and a main output with volume and mute units.
#include <memory>

#include "AvsFixture.h"
#include "KsAudioClient.h"
#include "bundles/BoundleBuilder.h"
#include "devsim/DefaultDevice.h"

using namespace avstest;

namespace {

using D = devsim::DefaultDevice;

constexpr LONG kAll = -1;
// Levels in 1/65536 dB and what the feature unit holds for them (1/256 dB).
constexpr int32_t kMinus10dB = -10 * 65536;
constexpr int32_t kMinus20dB = -20 * 65536;
constexpr int16_t kDeviceMinus10dB = -10 * 256;
constexpr int16_t kDeviceMinus20dB = -20 * 256;
// The lowest level the volume node states (-128 dB): silence.
constexpr int32_t kFloor = -8388608;

class AvsNodeTest : public AvsFixture {
protected:
    void SetUp() override
    {
        AvsFixture::SetUp();
        using quel_usb::InBoundle;
        using quel_usb::OutBoundle;
        AsDriver([&] {
            Add(bundletest::MakeBoundle<InBoundle>(ZEL_USB_BUNDLE_TYPE_PCM_STEREO, Device(),
                                                   bundletest::Names("Line In", 2), 0,
                                                   quel_usb::BoundleFeatureUnits{D::kAnalogInFeature, 0, 0, 0}));
            Add(bundletest::MakeBoundle<OutBoundle>(
                ZEL_USB_BUNDLE_TYPE_PCM_STEREO, Device(), bundletest::Names("Main Out", 2), 0,
                quel_usb::BoundleFeatureUnits{D::kAnalogOutFeature, D::kAnalogOutFeature, 0, 0}));
            Driver()->Boundles().RebuildSoundDevices(Device());
            Driver()->Boundles().CopySoundDevices(Device(), &soundDevices);
        });
        StartChild();
        process = &machine.CreateProcess("audiodg.exe");
        client = std::make_unique<KsAudioClient>(machine, *process);
    }
    void TearDown() override
    {
        client.reset();
        AvsFixture::TearDown();
    }
    void Add(quel_usb::Boundle* boundle)
    {
        boundle->LoadCreateSoundDevice();
        Driver()->Boundles().AddBoundle(boundle);
    }
    // The line input (software mute) or the main output (mute unit).
    void OpenLineIn() { ASSERT_EQ(client->Open(LinkOf(KSCATEGORY_AUDIO, u"Pcm2In01")), STATUS_SUCCESS); }
    void OpenMainOut() { ASSERT_EQ(client->Open(LinkOf(KSCATEGORY_AUDIO, u"Pcm2Out01")), STATUS_SUCCESS); }

    KsAudioClient::Reply SetLevel(int32_t level, LONG channel = kAll, ULONG node = 1)
    {
        return client->SetNodeValue(KSPROPERTY_AUDIO_VOLUMELEVEL, node, channel, level);
    }
    std::optional<int32_t> Level(LONG channel = kAll)
    {
        return KsAudioClient::ValueOf(client->GetNodeValue(KSPROPERTY_AUDIO_VOLUMELEVEL, 1, channel));
    }
    KsAudioClient::Reply SetMute(int32_t mute, LONG channel = kAll, ULONG node = 0)
    {
        return client->SetNodeValue(KSPROPERTY_AUDIO_MUTE, node, channel, mute);
    }
    std::optional<int32_t> Mute() { return KsAudioClient::ValueOf(client->GetNodeValue(KSPROPERTY_AUDIO_MUTE, 0, kAll)); }

    // The mute reads the device answered since the last call.
    int TakeMuteReads(uint8_t unit)
    {
        int reads = 0;
        for (const devsim::ControlRecord& r : device->Requests())
            if (devsim::IsIn(r.setup) && r.setup.wValue >> 8 == devsim::uac2::kFuMute && r.setup.wIndex >> 8 == unit)
                ++reads;
        device->ClearRequests();
        return reads;
    }
    // Class requests to the feature units since the last call.
    size_t TakeFeatureRequests()
    {
        size_t n = 0;
        for (const devsim::ControlRecord& r : device->Requests())
            if (devsim::TypeOf(r.setup) == devsim::usb::kTypeClass)
                ++n;
        device->ClearRequests();
        return n;
    }

    platform::Process* process = nullptr;
    std::unique_ptr<KsAudioClient> client;
};

TEST_F(AvsNodeTest, LevelsSetThroughTheVolumeNodeReachTheFeatureUnitAndReadBack)
{
    struct Case {
        const char* what;
        bool lineIn;
        uint8_t unit;
    } cases[] = {
        {"line input", true, D::kAnalogInFeature},
        {"main output", false, D::kAnalogOutFeature},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.lineIn)
            OpenLineIn();
        else
            OpenMainOut();
        KsAudioClient::Reply set = SetLevel(kMinus10dB, kAll);
        EXPECT_EQ(set.status, STATUS_SUCCESS);
        EXPECT_EQ(set.information, sizeof(int32_t));
        EXPECT_EQ(device->Volume(c.unit), kDeviceMinus10dB);
        EXPECT_EQ(Level(kAll), kMinus10dB);
        EXPECT_EQ(SetLevel(kMinus20dB, 0).status, STATUS_SUCCESS);
        EXPECT_EQ(device->Volume(c.unit), kDeviceMinus20dB);
        EXPECT_EQ(Level(0), kMinus20dB);
        // A read asks the device: a level it changed itself is what the client reads.
        device->SetVolume(c.unit, 0, kDeviceMinus10dB);
        EXPECT_EQ(Level(0), kMinus10dB);
        // -128 dB and below are the device's silence.
        EXPECT_EQ(SetLevel(kFloor).status, STATUS_SUCCESS);
        EXPECT_EQ(device->Volume(c.unit), devsim::uac2::kVolumeSilence);
        // Both nodes work on the device, not on the host.
        KSP_NODE cpu = KsAudioClient::NodeProperty(KSPROPSETID_Audio, KSPROPERTY_AUDIO_CPU_RESOURCES, 1,
                                                   KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY);
        EXPECT_EQ(client->GetValue<ULONG>(&cpu, sizeof(cpu)), ULONG(KSAUDIO_CPU_RESOURCES_NOT_HOST_CPU));
        client->Close();
    }
}

TEST_F(AvsNodeTest, RequestsForAnotherNodeOrChannelAreRefusedAndChangeNothing)
{
    const ULONG volume = KSPROPERTY_AUDIO_VOLUMELEVEL, mute = KSPROPERTY_AUDIO_MUTE;
    struct Case {
        const char* what;
        ULONG id;
        ULONG node;
        LONG channel;
        NTSTATUS status;
    } cases[] = {
        {"level of channel 1 (the node serves the master only)", volume, 1, 1, STATUS_INVALID_PARAMETER},
        {"level of channel 16", volume, 1, 16, STATUS_INVALID_PARAMETER},
        {"level addressed to the mute node", volume, 0, kAll, STATUS_UNSUCCESSFUL},
        {"mute of channel 1", mute, 0, 1, STATUS_INVALID_PARAMETER},
        {"mute addressed to the volume node", mute, 1, 0, STATUS_UNSUCCESSFUL},
    };
    // The line input is muted in software: what it keeps shows in its answers without a device
    // read. Level -10 dB, muted, then each refused request with other values.
    OpenLineIn();
    ASSERT_EQ(SetLevel(kMinus10dB).status, STATUS_SUCCESS);
    ASSERT_EQ(SetMute(1).status, STATUS_SUCCESS);
    TakeFeatureRequests();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int32_t value = c.id == volume ? kMinus20dB : 0;
        KsAudioClient::Reply set = client->SetNodeValue(c.id, c.node, c.channel, value);
        EXPECT_EQ(set.status, c.status);
        EXPECT_EQ(set.information, 0u);
        EXPECT_EQ(client->GetNodeValue(c.id, c.node, c.channel).status, c.status);
        EXPECT_EQ(TakeFeatureRequests(), 0u);
        EXPECT_EQ(device->Volume(D::kAnalogInFeature), devsim::uac2::kVolumeSilence);
        EXPECT_EQ(Level(), kMinus10dB);
        EXPECT_EQ(Mute(), 1);
    }
    // Unmuted, the kept level comes back.
    EXPECT_EQ(SetMute(0).status, STATUS_SUCCESS);
    EXPECT_EQ(device->Volume(D::kAnalogInFeature), kDeviceMinus10dB);

    // On the main output a refused mute leaves the device's mute and the answered one alone.
    client->Close();
    OpenMainOut();
    ASSERT_EQ(SetMute(1).status, STATUS_SUCCESS);
    EXPECT_EQ(Mute(), 1);
    device->ClearRequests();
    EXPECT_EQ(SetMute(0, 1).status, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(SetMute(0, kAll, 1).status, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(device->Mute(D::kAnalogOutFeature), true);
    EXPECT_EQ(Mute(), 1);
    EXPECT_EQ(TakeFeatureRequests(), 0u);  // still answered from the filter
}

TEST_F(AvsNodeTest, WithoutAMuteUnitMuteSilencesTheLevelsAndUnmuteRestoresThem)
{
    OpenLineIn();
    ASSERT_EQ(SetLevel(kMinus10dB).status, STATUS_SUCCESS);
    KsAudioClient::Reply muted = SetMute(1);
    EXPECT_EQ(muted.status, STATUS_SUCCESS);
    EXPECT_EQ(muted.information, sizeof(int32_t));
    EXPECT_EQ(device->Volume(D::kAnalogInFeature), devsim::uac2::kVolumeSilence);
    EXPECT_EQ(Mute(), 1);
    // A level set while muted is kept, not sent; it is what a read answers.
    device->ClearRequests();
    EXPECT_EQ(SetLevel(kMinus20dB).status, STATUS_SUCCESS);
    EXPECT_EQ(Level(), kMinus20dB);
    EXPECT_EQ(TakeFeatureRequests(), 0u);
    EXPECT_EQ(device->Volume(D::kAnalogInFeature), devsim::uac2::kVolumeSilence);
    // Muting again changes nothing on the device.
    EXPECT_EQ(SetMute(1).information, sizeof(int32_t));
    EXPECT_EQ(TakeFeatureRequests(), 0u);
    // Any non-zero low byte mutes; a set bit above it alone does not.
    EXPECT_EQ(SetMute(0x100).status, STATUS_SUCCESS);
    EXPECT_EQ(Mute(), 0);
    EXPECT_EQ(device->Volume(D::kAnalogInFeature), kDeviceMinus20dB);
    // The bundle names no mute unit: the unit's own mute is never touched.
    EXPECT_EQ(device->Mute(D::kAnalogInFeature), false);
}

TEST_F(AvsNodeTest, TheMuteUnitIsReadOnceAfterEachSetAndAnsweredFromTheFilterBetween)
{
    OpenMainOut();
    device->SetMute(D::kAnalogOutFeature, 0, true);
    TakeMuteReads(D::kAnalogOutFeature);
    // The first read after opening asks the device.
    EXPECT_EQ(Mute(), 1);
    EXPECT_EQ(TakeMuteReads(D::kAnalogOutFeature), 1);
    device->SetMute(D::kAnalogOutFeature, 0, false);
    EXPECT_EQ(Mute(), 1);
    EXPECT_EQ(TakeMuteReads(D::kAnalogOutFeature), 0);

    KsAudioClient::Reply set = SetMute(1);
    EXPECT_EQ(set.status, STATUS_SUCCESS);
    EXPECT_EQ(set.information, sizeof(int32_t));
    EXPECT_EQ(device->Mute(D::kAnalogOutFeature), true);
    EXPECT_EQ(Mute(), 1);
    EXPECT_EQ(TakeMuteReads(D::kAnalogOutFeature), 1);
    EXPECT_EQ(Mute(), 1);
    EXPECT_EQ(TakeMuteReads(D::kAnalogOutFeature), 0);
    EXPECT_EQ(SetMute(0).status, STATUS_SUCCESS);
    EXPECT_EQ(device->Mute(D::kAnalogOutFeature), false);
    EXPECT_EQ(Mute(), 0);
    EXPECT_EQ(TakeMuteReads(D::kAnalogOutFeature), 1);
    // With a mute unit the level goes out while muted.
    EXPECT_EQ(SetMute(1).status, STATUS_SUCCESS);
    EXPECT_EQ(SetLevel(kMinus20dB).status, STATUS_SUCCESS);
    EXPECT_EQ(device->Volume(D::kAnalogOutFeature), kDeviceMinus20dB);
    EXPECT_EQ(Level(), kMinus20dB);
}

TEST_F(AvsNodeTest, EachOpenFilterKeepsItsOwnLevelsAndMute)
{
    OpenLineIn();
    ASSERT_EQ(SetLevel(kMinus10dB).status, STATUS_SUCCESS);
    ASSERT_EQ(SetMute(1).status, STATUS_SUCCESS);
    KsAudioClient second(machine, *process);
    ASSERT_EQ(second.Open(LinkOf(KSCATEGORY_AUDIO, u"Pcm2In01")), STATUS_SUCCESS);
    // The second instance starts at 0 dB, not muted, and reads the device's silence.
    EXPECT_EQ(KsAudioClient::ValueOf(second.GetNodeValue(KSPROPERTY_AUDIO_MUTE, 0, kAll)), 0);
    EXPECT_EQ(KsAudioClient::ValueOf(second.GetNodeValue(KSPROPERTY_AUDIO_VOLUMELEVEL, 1, kAll)),
              ZEL_USB_AVS_VOLUME_SILENCE);
    EXPECT_EQ(Level(), kMinus10dB);
}

}  // namespace
