// The binding to the USB audio driver over the life of the device: a second start, a stop, a
// naming pass that comes after the stop, the sound-device list that changes behind the filters,
// and the device information the USB driver reports.
#include "AvsFixture.h"
#include "AvsStreamClient.h"

using namespace avstest;

namespace {


class AvsBindingTest : public AvsFixture {};

TEST_F(AvsBindingTest, ASecondStartFailsAndLeavesTheLiveBindingAsItWas)
{
    PlugAndStart();
    IZelUsbAvsDevice* bound = Avs()->UsbInterface();
    ASSERT_NE(bound, nullptr);
    platform::PnpManager::Result r =
        Kernel().Pnp().SendPnp(platform::PnpManager::TopOfStack(ChildPdo()), IRP_MN_START_DEVICE);
    EXPECT_EQ(r.status, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(Avs()->UsbInterface(), bound);
    EXPECT_EQ(Child()->Client(), static_cast<IZelUsbAvsClient*>(Avs()));
    EXPECT_EQ(Device()->BoundChild(), Child());
    EXPECT_TRUE(KsDevice()->Started);
    EXPECT_EQ(Factories().size(), 5u);
}

TEST_F(AvsBindingTest, StopUnregistersAndAPassAfterItReadsNothingAndSchedulesNoMore)
{
    endpoints->SetPolicy(u"Pcm2Out01", {false, 0});  // so that retries go on
    PlugAndStart();
    ASSERT_EQ(Avs()->RetryBudget(), 49);
    ASSERT_EQ(Kernel().Pnp().Stop(ChildPdo()), STATUS_SUCCESS);
    EXPECT_EQ(Avs()->UsbInterface(), nullptr);
    EXPECT_EQ(Child()->Client(), nullptr);
    EXPECT_EQ(Device()->BoundChild(), nullptr);

    // A pass may already be under way when the stop comes; one that runs after it finds no
    // interface, reads nothing through it and schedules no further pass.
    std::u16string key = InterfaceKey(LinkOf(KSCATEGORY_AUDIO, u"Pcm2Out01"));
    Registry().SetString(key, u"FriendlyName", u"left alone");
    EXPECT_EQ(AsAvs([&] { return Avs()->CreateAllFilters(false); }), STATUS_SUCCESS);
    machine.RunFor(10 * kRetry);
    EXPECT_EQ(Registry().GetString(key, u"FriendlyName"), std::u16string(u"left alone"));
    EXPECT_EQ(Kernel().PendingWork(), 0u);

    // A new start binds again and names again.
    ASSERT_EQ(Kernel().Pnp().Start(ChildPdo()), STATUS_SUCCESS);
    EXPECT_NE(Avs()->UsbInterface(), nullptr);
    EXPECT_EQ(Registry().GetString(key, u"FriendlyName"), std::u16string(soundDevices.Devices[1].Name));
    EXPECT_EQ(Avs()->RetryBudget(), 49);
}

TEST_F(AvsBindingTest, FiltersKeepTheSoundDeviceTheyWereMadeForWhenANamingPassReadsANewList)
{
    endpoints->SetPolicy(u"Pcm2Out01", {false, 0});
    PlugAndStart();
    // The USB driver's list changes behind the filters: the next pass reads an empty one.
    AsDriver([&] { Driver()->Boundles().DeleteSoundDevices(Device()); });
    machine.RunFor(kRetry + platform::Milliseconds(10));
    std::vector<platform::ks::FilterFactoryInfo> factories = Factories();
    ASSERT_EQ(factories.size(), 5u);
    for (size_t i = 0; i < factories.size(); ++i) {
        auto* context = static_cast<const ZEL_USB_SOUND_DEVICE*>(factories[i].factory->Context);
        EXPECT_EQ(std::memcmp(context, &soundDevices.Devices[i], sizeof(ZEL_USB_SOUND_DEVICE)), 0) << i;
    }
    // With no sound device left to name, the retries end.
    EXPECT_EQ(Avs()->RetryBudget(), 49);
}

TEST_F(AvsBindingTest, TheDeviceInformationTakesTheTextsOfTheChildAndTheCurrentRate)
{
    PlugAndStart();
    const ZEL_USB_AVS_DEVICE_INFO& info = Avs()->DeviceInfo();
    EXPECT_EQ(info.SampleRate, kRate);
    EXPECT_EQ(info.KsBufferSamples, Driver()->Geometry().ksBufferSamples);
    EXPECT_EQ(std::u16string(info.Enumerator), u"ZELUSB_ENUM");
    EXPECT_EQ(std::u16string(info.DeviceId), u"VID_1234&PID_5678&AVS");
    // Its callback answers the interface version.
    EXPECT_EQ(Child()->Client()->GetVersion(), 1555u);
}

// What the USB driver's stream callbacks reach: the object that opened the stream.
class StreamProbe : public quel_avs::AvsStreamClient {
public:
    PZEL_USB_CLIENT_BUFFER GetBuffer() override
    {
        calls.push_back("GetBuffer");
        return &buffer;
    }
    VOID ReleaseBuffer(PZEL_USB_CLIENT_BUFFER b) override { calls.push_back(b == &buffer ? "Release" : "Release?"); }
    VOID CancelBuffer(PZEL_USB_CLIENT_BUFFER b) override { calls.push_back(b == &buffer ? "Cancel" : "Cancel?"); }

    ZEL_USB_CLIENT_BUFFER buffer{};
    std::vector<std::string> calls;
};

TEST_F(AvsBindingTest, TheStreamCallbacksGoToTheObjectThatOpenedTheStream)
{
    PlugAndStart();
    IZelUsbAvsClient* client = Child()->Client();
    StreamProbe probe;
    AsAvs([&] {
        EXPECT_EQ(client->GetBuffer(&probe), &probe.buffer);
        client->ReleaseBuffer(&probe, &probe.buffer);
        client->CancelBuffer(&probe, &probe.buffer);
    });
    EXPECT_EQ(probe.calls, (std::vector<std::string>{"GetBuffer", "Release", "Cancel"}));
}

}  // namespace
