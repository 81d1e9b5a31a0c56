// Endpoint naming on the simulated device: the audio endpoint service makes the Windows endpoints
// once the filters have arrived, the AVStream driver names the one of each PCM sound device and
// keeps its stored formats at the device's channels and rate, retries every 0.5 s while one is
// missing, and patches the rate of its endpoints when the device changes.
#include "AvsFixture.h"

using namespace avstest;

namespace {

// The PCM sound devices: their reference strings and channels, and whether they capture.
struct Pcm {
    const char16_t* reference;
    ULONG index;  // in the sound-device list
    ULONG channels;
    bool render;
};
constexpr Pcm kPcm[] = {{u"Pcm2In01", 0, 2, false}, {u"Pcm2Out01", 1, 2, true}, {u"Pcm6Out02", 2, 6, true}};

class AvsNamingTest : public AvsFixture {
protected:
    Endpoints::Endpoint EndpointOf(const Pcm& pcm)
    {
        std::optional<Endpoints::Endpoint> e = endpoints->Find(pcm.reference, pcm.render);
        EXPECT_TRUE(e.has_value()) << testsupport::Narrow(pcm.reference);
        return e.value_or(Endpoints::Endpoint{});
    }
    std::u16string NameOf(const Pcm& pcm) { return soundDevices.Devices[pcm.index].Name; }
    std::optional<std::u16string> DisplayName(const Endpoints::Endpoint& e)
    {
        return Registry().GetString(PropertiesOf(e), Endpoints::kDisplayName);
    }
    // The format an endpoint of the device stores once it is named.
    static Format Named(ULONG channels, ULONG rate = kRate)
    {
        return Format{0xFFFE, static_cast<uint16_t>(channels), rate, rate * 4 * channels,
                      static_cast<uint16_t>(4 * channels)};
    }
    std::vector<Format> StoredFormats(const Endpoints::Endpoint& e)
    {
        std::u16string p = PropertiesOf(e);
        return {FormatAt(ValueOf(p, Endpoints::kDeviceFormat), 8), FormatAt(ValueOf(p, Endpoints::kOemFormat), 8),
                FormatAt(ValueOf(p, Endpoints::kEngineFormat), 8),
                FormatAt(ValueOf(p, Endpoints::kProcessingFormats), 52)};
    }
    void RunUntil(platform::Time t)
    {
        if (t > machine.Now())
            machine.RunFor(t - machine.Now());
    }
    LONG Budget() { return Avs()->RetryBudget(); }
};

TEST_F(AvsNamingTest, EachPcmEndpointIsNamedOnTheFirstRetryWithItsFormatsAtTheDevicesChannelsAndRate)
{
    PlugAndStart();
    platform::Time started = machine.Now();
    // The endpoints appear with the filters, after the start pass looked for them.
    for (const Pcm& pcm : kPcm) {
        Endpoints::Endpoint e = EndpointOf(pcm);
        EXPECT_EQ(e.state, Endpoints::kStateActive);
        EXPECT_FALSE(MarkerOf(pcm.reference).has_value());
    }
    EXPECT_EQ(Budget(), 49);
    // On Windows 6.0 and later the device offers its current rate only.
    EXPECT_EQ(Avs()->DeviceInfo().MinSampleRate, kRate);
    EXPECT_EQ(Avs()->DeviceInfo().MaxSampleRate, kRate);

    RunUntil(started + kRetry + platform::Milliseconds(10));
    for (const Pcm& pcm : kPcm) {
        SCOPED_TRACE(testsupport::Narrow(pcm.reference));
        Endpoints::Endpoint e = EndpointOf(pcm);
        EXPECT_EQ(DisplayName(e), NameOf(pcm));
        for (const Format& f : StoredFormats(e))
            EXPECT_EQ(f, Named(pcm.channels));
        EXPECT_EQ(MarkerOf(pcm.reference), NameOf(pcm));
    }
    // MIDI ports have no endpoint to name: whatever the service made for them stays as it made it.
    std::optional<Endpoints::Endpoint> midi = endpoints->Find(u"MidiOut01", true);
    ASSERT_TRUE(midi.has_value());
    EXPECT_EQ(DisplayName(*midi), std::u16string(u"Speakers"));
    EXPECT_FALSE(MarkerOf(u"MidiOut01").has_value());

    // All named: no further pass.
    RunUntil(started + 10 * kRetry);
    EXPECT_EQ(Budget(), 49);
    EXPECT_EQ(Kernel().PendingWork(), 0u);
}

TEST_F(AvsNamingTest, ARestartWithTheSameNameWritesNothing)
{
    PlugAndStart();
    RunUntil(machine.Now() + kRetry + platform::Milliseconds(10));
    const Pcm& out = kPcm[2];
    Endpoints::Endpoint e = EndpointOf(out);
    ASSERT_EQ(MarkerOf(out.reference), NameOf(out));
    // Someone renames the endpoint and changes its format in the meantime.
    Registry().SetString(PropertiesOf(e), Endpoints::kDisplayName, u"Renamed");
    Registry().SetValue(PropertiesOf(e), Endpoints::kDeviceFormat, REG_BINARY, Endpoints::StoredFormat(8, 2, 44100));

    ASSERT_EQ(Kernel().Pnp().Stop(ChildPdo()), STATUS_SUCCESS);
    EXPECT_EQ(Avs()->UsbInterface(), nullptr);
    ASSERT_EQ(Kernel().Pnp().Start(ChildPdo()), STATUS_SUCCESS);
    EXPECT_NE(Avs()->UsbInterface(), nullptr);
    RunUntil(machine.Now() + 4 * kRetry);
    EXPECT_EQ(DisplayName(e), std::u16string(u"Renamed"));
    EXPECT_EQ(StoredFormats(e)[0], Named(2, 44100));
    // Nothing was unnamed, so the restart's budget is untouched.
    EXPECT_EQ(Budget(), 50);
}

class AvsLateEndpointTest : public AvsNamingTest, public ::testing::WithParamInterface<int> {};

TEST_P(AvsLateEndpointTest, AnEndpointThatAppearsAfterKRetriesIsNamedOnRetryK)
{
    const int k = GetParam();
    const Pcm& late = kPcm[1];
    // Made between retry k-1 and retry k.
    endpoints->SetPolicy(late.reference, {true, (k - 1) * kRetry + kRetry / 2});
    PlugAndStart();
    platform::Time started = machine.Now();
    RunUntil(started + k * kRetry - platform::Milliseconds(100));
    EXPECT_TRUE(endpoints->Find(late.reference, true).has_value());
    EXPECT_FALSE(MarkerOf(late.reference).has_value());
    RunUntil(started + k * kRetry + platform::Milliseconds(100));
    EXPECT_EQ(MarkerOf(late.reference), NameOf(late));
    for (const Format& f : StoredFormats(EndpointOf(late)))
        EXPECT_EQ(f, Named(late.channels));
    // The start pass and retries 1 to k-1 found it missing; retry k did not.
    EXPECT_EQ(Budget(), 50 - k);
    RunUntil(started + (k + 4) * kRetry);
    EXPECT_EQ(Budget(), 50 - k);
}

INSTANTIATE_TEST_SUITE_P(Retries, AvsLateEndpointTest, ::testing::Values(1, 2, 4, 49));

TEST_F(AvsNamingTest, AnEndpointThatNeverAppearsIsLookedForAtMost49TimesAfterTheStart)
{
    endpoints->SetPolicy(kPcm[1].reference, {false, 0});
    PlugAndStart();
    platform::Time started = machine.Now();
    EXPECT_EQ(Budget(), 49);
    RunUntil(started + 48 * kRetry + kRetry / 2);
    EXPECT_EQ(Budget(), 1);  // 48 retries so far
    RunUntil(started + 49 * kRetry + kRetry / 2);
    EXPECT_EQ(Budget(), 0);  // the 49th was the last
    RunUntil(started + 60 * kRetry);
    EXPECT_EQ(Budget(), 0);
    EXPECT_EQ(Kernel().PendingWork(), 0u);
    EXPECT_FALSE(MarkerOf(kPcm[1].reference).has_value());
    // The others were named on the first retry all the same.
    EXPECT_EQ(MarkerOf(kPcm[2].reference), NameOf(kPcm[2]));
}

TEST_F(AvsNamingTest, ARetryWithoutRoomForItsListCountsAsAPassAndTheNextOneNames)
{
    PlugAndStart();
    platform::Time started = machine.Now();
    // The retry's own copy of the sound-device list is the only object it allocates.
    Kernel().GetPool().FailAllocations(1, PoolTag("avsB"));
    RunUntil(started + kRetry + platform::Milliseconds(10));
    EXPECT_FALSE(MarkerOf(kPcm[1].reference).has_value());
    EXPECT_EQ(Budget(), 48);
    RunUntil(started + 2 * kRetry + platform::Milliseconds(10));
    for (const Pcm& pcm : kPcm)
        EXPECT_EQ(MarkerOf(pcm.reference), NameOf(pcm));
    EXPECT_EQ(Budget(), 48);
}

TEST_F(AvsNamingTest, AnInactiveEndpointIsNamedAndPatchedButLookedForAgainUntilItIsActive)
{
    const Pcm& out = kPcm[1];
    PlugAndStart();
    platform::Time started = machine.Now();
    Endpoints::Endpoint e = EndpointOf(out);
    Registry().SetDword(e.key, Endpoints::kDeviceState, Endpoints::kStateNotPresent);
    RunUntil(started + kRetry + platform::Milliseconds(10));
    EXPECT_EQ(DisplayName(e), NameOf(out));
    EXPECT_EQ(StoredFormats(e)[0], Named(out.channels));
    EXPECT_FALSE(MarkerOf(out.reference).has_value());
    EXPECT_EQ(Budget(), 48);

    Registry().SetDword(e.key, Endpoints::kDeviceState, Endpoints::kStateActive);
    RunUntil(started + 2 * kRetry + platform::Milliseconds(10));
    EXPECT_EQ(MarkerOf(out.reference), NameOf(out));
    RunUntil(started + 6 * kRetry);
    EXPECT_EQ(Budget(), 48);
}

TEST_F(AvsNamingTest, OnlyAnEndpointOfTheInterfaceWithAFittingFormFactorIsTaken)
{
    const Pcm& out = kPcm[1];
    endpoints->SetPolicy(out.reference, {false, 0});
    PlugAndStart();
    std::u16string path = Endpoints::InterfacePathOf(LinkOf(KSCATEGORY_AUDIO, out.reference));
    // Three endpoints in the registry's order: a's form factor is headphones (3), b has none, c
    // belongs to another device.
    auto seed = [&](const char16_t* name, const std::u16string& interfacePath) {
        std::u16string key = std::u16string(Endpoints::kRenderKey) + u"\\" + name;
        std::u16string p = key + u"\\" + Endpoints::kProperties;
        Registry().SetString(p, Endpoints::kInterfacePath, interfacePath);
        Registry().SetString(p, Endpoints::kDisplayName, u"Speakers");
        Registry().SetValue(p, Endpoints::kDeviceFormat, REG_BINARY, Endpoints::StoredFormat(8, 2, 44100));
        Registry().SetValue(p, Endpoints::kOemFormat, REG_BINARY, Endpoints::StoredFormat(8, 2, 44100));
        Registry().SetDword(key, Endpoints::kDeviceState, Endpoints::kStateActive);
        return Endpoints::Endpoint{key, true, interfacePath, Endpoints::kStateActive};
    };
    Endpoints::Endpoint a = seed(u"{a}", path);
    Registry().SetDword(PropertiesOf(a), Endpoints::kFormFactor, 3);
    Endpoints::Endpoint b = seed(u"{b}", path);
    // Plain PCM (tag 1) is no stored format this driver patches.
    std::vector<uint8_t> plain = Endpoints::StoredFormat(8, 2, 44100);
    plain[8] = 0x01;
    plain[9] = 0x00;
    Registry().SetValue(PropertiesOf(b), Endpoints::kOemFormat, REG_BINARY, plain);
    std::u16string other = path;
    other.replace(other.find(u"zelusb_enum"), 11, u"other__enum");
    Endpoints::Endpoint c = seed(u"{c}", other);

    RunUntil(machine.Now() + kRetry + platform::Milliseconds(10));
    EXPECT_EQ(DisplayName(a), std::u16string(u"Speakers"));
    EXPECT_EQ(FormatAt(ValueOf(PropertiesOf(a), Endpoints::kDeviceFormat), 8), Named(2, 44100));
    EXPECT_EQ(DisplayName(b), NameOf(out));
    EXPECT_EQ(FormatAt(ValueOf(PropertiesOf(b), Endpoints::kDeviceFormat), 8), Named(2));
    EXPECT_EQ(ValueOf(PropertiesOf(b), Endpoints::kOemFormat), plain);
    EXPECT_EQ(DisplayName(c), std::u16string(u"Speakers"));
    EXPECT_EQ(MarkerOf(out.reference), NameOf(out));
}

TEST_F(AvsNamingTest, ALinkWithoutTheEnumeratorIsRefusedAndNothingIsWritten)
{
    PlugAndStart();
    std::u16string link = LinkOf(KSCATEGORY_AUDIO, kPcm[1].reference);
    UNICODE_STRING counted = platform::Counted(link);
    const ZEL_USB_SOUND_DEVICE& entry = soundDevices.Devices[1];
    EXPECT_EQ(AsAvs([&] { return Avs()->SetEndpointNames(&counted, u"Other", u"OTHER_ENUM", false, entry); }),
              STATUS_INVALID_PARAMETER);
    UNICODE_STRING empty{};
    EXPECT_EQ(AsAvs([&] { return Avs()->SetEndpointNames(&empty, u"Other", u"ZELUSB_ENUM", false, entry); }),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Registry().ValueNames(ChildDeviceKey()).size(), 0u);
}

TEST_F(AvsNamingTest, ADeviceChangeWithANewRatePatchesTheRateOfTheDevicesEndpointsInBothDirections)
{
    PlugAndStart();
    RunUntil(machine.Now() + kRetry + platform::Milliseconds(10));
    // An endpoint of another device with the same enumerator.
    std::u16string foreign = std::u16string(Endpoints::kRenderKey) + u"\\{foreign}";
    Registry().SetString(foreign + u"\\Properties", Endpoints::kInterfacePath,
                         u"{2}.\\\\?\\zelusb_enum#vid_9999&pid_0001&avs#1#{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\pcm2out01");
    Registry().SetValue(foreign + u"\\Properties", Endpoints::kDeviceFormat, REG_BINARY,
                        Endpoints::StoredFormat(8, 2, 44100));

    // The same rate: nothing is touched.
    Endpoints::Endpoint in = EndpointOf(kPcm[0]);
    Registry().SetValue(PropertiesOf(in), Endpoints::kOemFormat, REG_BINARY, Endpoints::StoredFormat(8, 2, 44100));
    AsDriver([&] { Device()->ReportDeviceChanged(); });
    EXPECT_EQ(FormatAt(ValueOf(PropertiesOf(in), Endpoints::kOemFormat), 8), Named(2, 44100));

    AsDriver([&] {
        ASSERT_EQ(Driver()->SetSampleRateGeometry(96000), STATUS_SUCCESS);
        Device()->ReportDeviceChanged();
    });
    EXPECT_EQ(Avs()->DeviceInfo().SampleRate, 96000u);
    for (const Pcm& pcm : kPcm) {
        SCOPED_TRACE(testsupport::Narrow(pcm.reference));
        for (const Format& f : StoredFormats(EndpointOf(pcm)))
            EXPECT_EQ(f, Named(pcm.channels, 96000));
    }
    EXPECT_EQ(FormatAt(ValueOf(PropertiesOf(in), Endpoints::kOemFormat), 8), Named(2, 96000));
    EXPECT_EQ(FormatAt(ValueOf(foreign + u"\\Properties", Endpoints::kDeviceFormat), 8), Named(2, 44100));
    // Display names and markers stay as they were.
    EXPECT_EQ(MarkerOf(kPcm[2].reference), NameOf(kPcm[2]));
    AsDriver([&] { ASSERT_EQ(Driver()->SetSampleRateGeometry(kRate), STATUS_SUCCESS); });
}

TEST_F(AvsNamingTest, BeforeWindows6NoEndpointIsNamedAndNoEndpointPropertiesAreWritten)
{
    Kernel().SetWdmVersion(5, 1);
    PlugAndStart();
    RunUntil(machine.Now() + 4 * kRetry);
    EXPECT_EQ(Avs()->DeviceInfo().MinSampleRate, 32000u);
    EXPECT_EQ(Avs()->DeviceInfo().MaxSampleRate, 192000u);
    EXPECT_EQ(Budget(), 50);
    for (const platform::ks::FilterFactoryInfo& f : Factories())
        for (const std::u16string& link : f.links) {
            EXPECT_TRUE(Registry().GetString(InterfaceKey(link), u"FriendlyName").has_value());
            EXPECT_FALSE(Registry().KeyExists(InterfaceKey(link) + u"\\EP"));
        }
    for (const Pcm& pcm : kPcm) {
        Endpoints::Endpoint e = EndpointOf(pcm);
        EXPECT_NE(DisplayName(e), NameOf(pcm));
        EXPECT_EQ(StoredFormats(e)[0], Named(2, 44100));
    }
    EXPECT_EQ(Registry().ValueNames(ChildDeviceKey()).size(), 0u);
}

}  // namespace
