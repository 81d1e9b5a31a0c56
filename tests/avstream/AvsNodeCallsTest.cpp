// The calls the volume and mute nodes make into the USB audio driver's interface, on a KS child
// whose interface the test answers: what a wide sound device's software mute sends, and how the
// nodes answer when the driver refuses (a device or stream that went away is a state the machine's
// USB audio driver reaches only in passing).
#include <cstring>
#include <memory>
#include <vector>

#include "KsAudioClient.h"
#include "MachineTest.h"
#include "platform/kernel/DeviceInterfaces.h"
#include "platform/kernel/ObjectManager.h"
#include "platform/kernel/PnpManager.h"
#include "platform/kernel/PortDevice.h"
#include "zelusb/DirectCall.h"
#include "zelusb/DirectCallGuid.h"

using avstest::KsAudioClient;

namespace {

constexpr const char* kNodeAvsService = "quel_usb_avs";
constexpr const char16_t* kRecordingChildId = u"ZELUSB_ENUM\\RECORDING";
constexpr uint32_t kWideStream = 7;
constexpr uint32_t kMutedStream = 9;
constexpr uint32_t kWideChannels = 24;
constexpr LONG kEvery = -1;

// The USB audio driver's interface as the nodes use it: two render sound devices (24 channels
// with a volume unit only; 2 channels with volume and mute units), every volume and mute call
// recorded with the levels it was given, each answered with the status the test chose.
class RecordingUsbDriver : public IZelUsbAvsDevice {
public:
    struct VolumeCall {
        uint32_t stream, direction, count;
        std::vector<int32_t> values;
    };

    uint32_t GetVersion() override { return ZEL_USB_AVS_INTERFACE_VERSION; }
    void Unregister() override {}
    void GetDeviceInfo(PZEL_USB_AVS_DEVICE_INFO info) override
    {
        std::memset(info, 0, sizeof(*info));
        info->SampleRate = 48000;
    }
    void GetSoundDeviceList(PZEL_USB_SOUND_DEVICE_LIST list) override
    {
        std::memset(list, 0, sizeof(*list));
        list->NumberOfDevices = 2;
        Entry(list->Devices[0], 1, kWideChannels, kWideStream, 0, u"Wide Out");
        Entry(list->Devices[1], 2, 2, kMutedStream, kMutedStream, u"Main Out");
    }
    PZEL_USB_AVS_STREAM OpenStream(PZEL_USB_STREAM_SELECTOR, void*, uint32_t) override { return nullptr; }
    void CloseStream(PZEL_USB_AVS_STREAM) override {}
    void StartStream(PZEL_USB_AVS_STREAM, PZEL_USB_STREAM_FORMAT) override {}
    void StopStream(PZEL_USB_AVS_STREAM) override {}
    uint64_t GetPosition() override { return 0; }
    int32_t GetVolume(uint32_t, uint32_t, uint32_t count, int32_t* values) override
    {
        for (uint32_t i = 0; i < count; ++i)
            values[i] = ZEL_USB_AVS_VOLUME_SILENCE;
        ++volumeReads;
        if (NT_SUCCESS(answer))
            for (uint32_t i = 0; i < count; ++i)
                values[i] = deviceLevel;
        return answer;
    }
    int32_t SetVolume(uint32_t stream, uint32_t direction, uint32_t count, const int32_t* values) override
    {
        volumeSets.push_back(VolumeCall{stream, direction, count, std::vector<int32_t>(values, values + count)});
        return answer;
    }
    int32_t GetMute(uint32_t, uint32_t, uint8_t* mute) override
    {
        ++muteReads;
        if (NT_SUCCESS(answer))
            *mute = 1;
        return answer;
    }
    int32_t SetMute(uint32_t, uint32_t, uint32_t) override
    {
        ++muteSets;
        return answer;
    }
    void KickMidiOut() override {}

    NTSTATUS answer = STATUS_SUCCESS;
    int32_t deviceLevel = 0;
    std::vector<VolumeCall> volumeSets;
    int volumeReads = 0;
    int muteReads = 0;
    int muteSets = 0;

private:
    static void Entry(ZEL_USB_SOUND_DEVICE& e, uint32_t index, uint32_t channels, uint32_t volume, uint32_t mute,
                      const char16_t* name)
    {
        e.Type = ZEL_USB_SOUND_DEVICE_PCM_OUT;
        e.Channels = channels;
        e.Index = index;
        e.StreamId = volume;
        e.VolumeStreamId = volume;
        e.MuteStreamId = mute;
        std::u16string(name).copy(e.Name, ZEL_USB_SOUND_DEVICE_NAME_LENGTH - 1);
    }
};

class AvsNodeCallsTest : public testsupport::MachineTest {
protected:
    AvsNodeCallsTest() : port(Config()) {}

    static platform::PortDevice::Config Config()
    {
        platform::PortDevice::Config config;
        config.deviceId = kRecordingChildId;
        config.description = u"Recording child";
        return config;
    }

    void SetUp() override
    {
        Kernel().Pnp().BindDriver(kRecordingChildId, kNodeAvsService);
        port.SetQueryInterfaceHandler([this](PDEVICE_OBJECT, PIRP irp) {
            PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
            reinterpret_cast<PZEL_USB_AVS_INTERFACE>(stack->Parameters.QueryInterface.Interface)->Device = &usb;
            irp->IoStatus.Status = STATUS_SUCCESS;
            IoCompleteRequest(irp, IO_NO_INCREMENT);
            return STATUS_SUCCESS;
        });
        ASSERT_EQ(Kernel().Pnp().Plug(port), STATUS_SUCCESS);
        machine.RunUntilIdle();
        process = &machine.CreateProcess("audiodg.exe");
        client = std::make_unique<KsAudioClient>(machine, *process);
    }

    void TearDown() override
    {
        client.reset();
        if (port.IsPlugged())
            Kernel().Pnp().Unplug(port);
        machine.RunUntilIdle();
        EXPECT_EQ(Kernel().FindDriver(kNodeAvsService), nullptr);
        MachineTest::TearDown();
    }

    void Open(const std::u16string& reference)
    {
        std::u16string link;
        for (const platform::DeviceInterface& i : Kernel().Pnp().Interfaces().List(&KSCATEGORY_AUDIO))
            if (platform::FoldCase(i.referenceString) == platform::FoldCase(reference))
                link = i.symbolicLink;
        ASSERT_EQ(client->Open(link), STATUS_SUCCESS);
    }
    KsAudioClient::Reply SetMute(int32_t mute) { return client->SetNodeValue(KSPROPERTY_AUDIO_MUTE, 0, kEvery, mute); }

    platform::PortDevice port;
    RecordingUsbDriver usb;
    platform::Process* process = nullptr;
    std::unique_ptr<KsAudioClient> client;
};

TEST_F(AvsNodeCallsTest, SoftwareMuteOfAWideSoundDeviceSendsTheSixteenLevelsTheFilterKeeps)
{
    Open(u"Pcm6Out01");
    ASSERT_EQ(client->SetNodeValue(KSPROPERTY_AUDIO_VOLUMELEVEL, 1, kEvery, -655360).status, STATUS_SUCCESS);
    ASSERT_EQ(SetMute(1).status, STATUS_SUCCESS);
    ASSERT_EQ(SetMute(0).status, STATUS_SUCCESS);
    ASSERT_EQ(usb.volumeSets.size(), 3u);
    // The level: the node's one channel.
    EXPECT_EQ(usb.volumeSets[0].count, 1u);
    EXPECT_EQ(usb.volumeSets[0].values, std::vector<int32_t>{-655360});
    // Mute and unmute: 24 channels, of which the filter keeps 16.
    for (size_t i : {1u, 2u}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(usb.volumeSets[i].stream, kWideStream);
        EXPECT_EQ(usb.volumeSets[i].direction, ZEL_USB_AVS_CONTROL_DIRECTION_1);
        EXPECT_EQ(usb.volumeSets[i].count, 16u);
    }
    EXPECT_EQ(usb.volumeSets[1].values, std::vector<int32_t>(16, ZEL_USB_AVS_VOLUME_SILENCE));
    EXPECT_EQ(usb.volumeSets[2].values, std::vector<int32_t>(16, -655360));
    // A level for channel 0 is kept for the first channel only; unmute sends them all.
    ASSERT_EQ(SetMute(1).status, STATUS_SUCCESS);
    ASSERT_EQ(client->SetNodeValue(KSPROPERTY_AUDIO_VOLUMELEVEL, 1, 0, -1310720).status, STATUS_SUCCESS);
    ASSERT_EQ(SetMute(0).status, STATUS_SUCCESS);
    ASSERT_EQ(usb.volumeSets.size(), 5u);
    std::vector<int32_t> kept(16, -655360);
    kept[0] = -1310720;
    EXPECT_EQ(usb.volumeSets[4].values, kept);
}

TEST_F(AvsNodeCallsTest, RefusalsOfTheUsbDriverFailLevelsButNotAMuteSet)
{
    Open(u"Pcm2Out02");
    usb.answer = STATUS_DEVICE_NOT_CONNECTED;
    KsAudioClient::Reply level = client->SetNodeValue(KSPROPERTY_AUDIO_VOLUMELEVEL, 1, kEvery, -655360);
    EXPECT_EQ(level.status, STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(client->GetNodeValue(KSPROPERTY_AUDIO_VOLUMELEVEL, 1, 0).status, STATUS_DEVICE_NOT_CONNECTED);
    // A mute the device did not take completes without its value.
    KsAudioClient::Reply mute = SetMute(1);
    EXPECT_EQ(mute.status, STATUS_SUCCESS);
    EXPECT_EQ(mute.information, 0u);
    EXPECT_EQ(usb.muteSets, 1);
    // A mute read that fails is the read's failure, and the next read asks again.
    EXPECT_EQ(client->GetNodeValue(KSPROPERTY_AUDIO_MUTE, 0, kEvery).status, STATUS_DEVICE_NOT_CONNECTED);
    usb.answer = STATUS_SUCCESS;
    EXPECT_EQ(KsAudioClient::ValueOf(client->GetNodeValue(KSPROPERTY_AUDIO_MUTE, 0, kEvery)), 1);
    EXPECT_EQ(usb.muteReads, 2);
    usb.deviceLevel = -1310720;
    EXPECT_EQ(KsAudioClient::ValueOf(client->GetNodeValue(KSPROPERTY_AUDIO_VOLUMELEVEL, 1, kEvery)), -1310720);
}

}  // namespace
