// The driver-wide control codes from a client process, on the default device that Plug and Play
// started: the sample rate and its refusals with the events they queue, the ASIO buffer size and
// the stream buffer depth with their clamps, the clock source and the clock master, the device
// and channel records with the names a user record carries, and every code's length rule and
// answer.
#include <cstring>
#include <string>
#include <vector>

#include "core/AllDevicesFixture.h"
#include "kschild/AvsPeer.h"
#include "bundles/BoundleChannel.h"
#include "kschild/KsChildDevice.h"
#include "platform/kernel/Registry.h"
#include "platform/win32/Win32Errors.h"
#include "zelusb/ControlCodeTable.h"

namespace alldevicestest {
namespace {

using controltest::Result;

// What a record of the wrong size comes back as (0xC000000D as its Win32 error).
const DWORD kSizeMismatch = platform::win32::Win32ErrorFromStatus(STATUS_INVALID_PARAMETER);
// The clock entity the word clock of the clock-source case carries.
constexpr uint8_t kWordClockId = 5;
constexpr ULONG kRate48k = 48000;

// Own codes pass unchanged; system statuses become their Win32 errors.
DWORD Error(ULONG status) { return platform::win32::Win32ErrorFromStatus(static_cast<NTSTATUS>(status)); }

template <class Record>
std::vector<uint8_t> Bytes(const Record& record)
{
    const auto* p = reinterpret_cast<const uint8_t*>(&record);
    return std::vector<uint8_t>(p, p + sizeof(record));
}

std::vector<uint8_t> WordBytes(ULONG value) { return Bytes(value); }

class DriverServicesTest : public AllDevicesFixture {
protected:
    // Plug and Play starts the device; a panel's handle listens from then on.
    void Start(const devsim::DeviceDescription& description = D::Description())
    {
        Plug(description);
        panel = OpenListeningHandle();
        ASSERT_NE(panel, INVALID_HANDLE_VALUE);
        TakeEvents(panel);
    }

    void TearDown() override
    {
        if (peer) {
            for (kschildtest::PeerStream* s : streams)
                peer->Stop(*s);
            peer->Unbind();
        }
        if (panel)
            Close(panel);
        AllDevicesFixture::TearDown();
    }

    Result Call(ULONG code, const void* input, ULONG inputLength, void* output, ULONG outputLength,
                HANDLE handle = nullptr)
    {
        Result r{};
        InApp([&] { r = controltest::Ioctl(handle ? handle : panel, code, input, inputLength, output, outputLength); });
        return r;
    }
    template <class Record>
    Result Set(ULONG code, const Record& record)
    {
        return Call(code, &record, sizeof(record), nullptr, 0);
    }
    template <class Record>
    Result Get(ULONG code, Record* record)
    {
        return Call(code, nullptr, 0, record, sizeof(*record));
    }
    template <class Record>
    Result GetById(ULONG code, ULONG id, Record* record)
    {
        return Call(code, &id, sizeof(id), record, sizeof(*record));
    }
    // A one-word getter's value; 0xDEAD when it failed.
    ULONG Word(ULONG code)
    {
        ULONG value = 0;
        return Get(code, &value).ok ? value : 0xDEAD;
    }
    std::vector<ULONG> Events(HANDLE handle = nullptr) { return TakeEvents(handle ? handle : panel); }

    ULONG DeviceId()
    {
        ULONG id = 0;
        AsDriver([&] { id = Device()->DeviceId(); });
        return id;
    }
    // The first listed bundle of the type and direction, or null.
    quel_usb::Boundle* FindBoundle(ULONG type, bool capture)
    {
        quel_usb::Boundle* found = nullptr;
        AsDriver([&] {
            quel_usb::BoundleRegistry& r = Driver()->Boundles();
            for (quel_usb::Boundle* b = r.FirstBoundle(); b && !found; b = r.NextBoundle(b))
                if (b->Type() == type && b->IsCapture() == capture)
                    found = b;
        });
        return found;
    }
    ULONG FirstChannelId(quel_usb::Boundle* boundle)
    {
        ULONG id = 0;
        AsDriver([&] { id = boundle->FirstChannel()->ChannelId(); });
        return id;
    }

    // An AVStream stream open on the analog output, through the KS child that the start created.
    void OpenAvStream()
    {
        quel_usb::KsChildDevice* child = nullptr;
        AsDriver([&] { child = static_cast<quel_usb::KsChildDevice*>(Device()->FirstChild()); });
        ASSERT_NE(child, nullptr);
        peer = std::make_unique<kschildtest::AvsPeer>(Kernel(), Kernel().FindDriver(usbtest::kService)->PlatformModule);
        ASSERT_EQ(peer->Bind(child->GetDeviceObject()), STATUS_SUCCESS);
        quel_usb::Boundle* out = FindBoundle(ZEL_USB_BUNDLE_TYPE_PCM_MULTICHANNEL, false);
        ASSERT_NE(out, nullptr);
        kschildtest::PeerStream& s = peer->NewStream();
        ASSERT_TRUE(peer->Acquire(s, out->BoundleId(), 48000));
        streams.push_back(&s);
    }
    void CloseAvStream()
    {
        for (kschildtest::PeerStream* s : streams)
            peer->Stop(*s);
        streams.clear();
        peer->Unbind();
        peer.reset();
    }

    // The driver's own figures, read under its mutex as its control paths change them.
    template <class F>
    auto Read(F read)
    {
        decltype(read()) value{};
        AsDriver([&] { value = read(); });
        return value;
    }
    ULONG CurrentRate()
    {
        return Read([&] { return Driver()->Geometry().currentSampleRate; });
    }
    bool Running()
    {
        return Read([&] { return Driver()->IsRunning(); });
    }
    ULONG Generation()
    {
        return Read([&] { return Driver()->RankGenerationCount(); });
    }
    ULONG NextRank()
    {
        return Read([&] { return Driver()->RankNextValue(); });
    }

    HANDLE panel = nullptr;
    std::unique_ptr<kschildtest::AvsPeer> peer;
    std::vector<kschildtest::PeerStream*> streams;
};

TEST_F(DriverServicesTest, TheSampleRateCodeRefusesWithoutAnEventAndAChangeRestartsThenQueuesTwoAndThree)
{
    Start();
    // The default device runs 44.1 to 192 kHz: 32 kHz is a table rate it lacks.
    const struct {
        const char* name;
        ULONG rate;
        bool avStreamOpen;
        ULONG status;
    } refusals[] = {
        {"not a table rate", 22050, false, ZEL_USB_STATUS_UNSUPPORTED_SAMPLE_RATE},
        {"a rate the device lacks", 32000, false, ZEL_USB_STATUS_NOT_SUPPORTED},
        {"an AVStream stream open", 96000, true, ZEL_USB_STATUS_STREAMING_IN_PROGRESS},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.name);
        if (c.avStreamOpen)
            OpenAvStream();
        const Result r = Set(IOCTL_ZEL_USB_SET_SAMPLE_RATE, ZEL_USB_SAMPLE_RATE{0, c.rate});
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, Error(c.status));
        EXPECT_EQ(r.bytes, 0u);
        EXPECT_EQ(Events(), std::vector<ULONG>{});
        EXPECT_EQ(CurrentRate(), 48000u);
        EXPECT_EQ(SavedSetting(u"SampleRate[Hz]"), 48000u);
        // The ASIO driver's code takes the current rate as no change, streams open or not.
        EXPECT_TRUE(Call(IOCTL_ZEL_USB_SET_ASIO_SAMPLE_RATE, &kRate48k, sizeof(kRate48k), nullptr, 0).ok);
        if (c.avStreamOpen) {
            const ULONG other = 96000;
            EXPECT_EQ(Call(IOCTL_ZEL_USB_SET_ASIO_SAMPLE_RATE, &other, sizeof(other), nullptr, 0).error,
                      Error(ZEL_USB_STATUS_STREAMING_IN_PROGRESS));
            CloseAvStream();
        }
    }

    const Result r = Set(IOCTL_ZEL_USB_SET_SAMPLE_RATE, ZEL_USB_SAMPLE_RATE{0, 96000});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.bytes, 0u);
    EXPECT_EQ(Events(), (std::vector<ULONG>{ZEL_USB_EVENT_DEVICES_STARTED, ZEL_USB_EVENT_CONFIGURATION_CHANGED}));
    EXPECT_EQ(CurrentRate(), 96000u);
    EXPECT_EQ(device->StreamRate(kCaptureEp), 96000u);
    EXPECT_EQ(SavedSetting(u"SampleRate[Hz]"), 96000u);
    EXPECT_TRUE(Streams());

    // The ASIO driver's code restarts too, but queues nothing: its driver re-reads by itself.
    EXPECT_TRUE(Call(IOCTL_ZEL_USB_SET_ASIO_SAMPLE_RATE, &kRate48k, sizeof(kRate48k), nullptr, 0).ok);
    EXPECT_EQ(Events(), std::vector<ULONG>{ZEL_USB_EVENT_DEVICES_STARTED});
    EXPECT_EQ(CurrentRate(), 48000u);
    EXPECT_EQ(TakeLog(), std::vector<std::string>{});
}

// A restart that fails leaves the devices stopped: the caller learns it, and no client is told of
// a configuration that does not run. A rate that cannot be saved is reported by both rate codes
// and stays in force without a restart.
TEST_F(DriverServicesTest, AFailedRestartOrSaveIsReportedAndTheRateCodesQueueNoChange)
{
    Start();
    device->Inject(devsim::ControlFault{devsim::RequestMatch::Uac2(devsim::uac2::kCur, D::kClockInternal),
                                        devsim::ControlAction::Stall});
    const Result r = Set(IOCTL_ZEL_USB_SET_SAMPLE_RATE, ZEL_USB_SAMPLE_RATE{0, 96000});
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error, 0u);
    EXPECT_EQ(Events(), std::vector<ULONG>{});
    EXPECT_FALSE(Running());
    EXPECT_EQ(SavedSetting(u"SampleRate[Hz]"), 96000u);
    EXPECT_FALSE(TakeLog().empty());
    device->ClearFaults();

    Registry().InjectFailure(platform::Registry::Op::SetValue, u"Settings", u"SampleRate[Hz]", STATUS_ACCESS_DENIED);
    const Result failed = Set(IOCTL_ZEL_USB_SET_SAMPLE_RATE, ZEL_USB_SAMPLE_RATE{0, 88200});
    EXPECT_EQ(failed.error, Error(ZEL_USB_STATUS_REGISTRY_ERROR));
    EXPECT_EQ(Read([&] { return Driver()->Settings().sampleRateHz; }), 88200u);
    EXPECT_EQ(SavedSetting(u"SampleRate[Hz]"), 96000u);
    EXPECT_EQ(Events(), std::vector<ULONG>{});
    Registry().ClearFailures();
}

// The ASIO rate code reports a save that failed, and still runs the devices at the host's rate.
TEST_F(DriverServicesTest, AnAsioRateThatCannotBeSavedIsReportedAndStillApplied)
{
    Start();
    Registry().InjectFailure(platform::Registry::Op::SetValue, u"Settings", u"SampleRate[Hz]", STATUS_ACCESS_DENIED);
    const ULONG rate = 96000;
    EXPECT_EQ(Call(IOCTL_ZEL_USB_SET_ASIO_SAMPLE_RATE, &rate, sizeof(rate), nullptr, 0).error,
              Error(ZEL_USB_STATUS_REGISTRY_ERROR));
    Registry().ClearFailures();
    EXPECT_TRUE(Running());
    EXPECT_EQ(Read([&] { return Driver()->Geometry().currentSampleRate; }), 96000u);
    EXPECT_EQ(Read([&] { return Driver()->Settings().sampleRateHz; }), 96000u);
    EXPECT_EQ(SavedSetting(u"SampleRate[Hz]"), kRate48k);
}

TEST_F(DriverServicesTest, TheAsioBufferSizeIsStoredAsGivenUpToTheLargestAndUsedAtNoLessThanTheMinimumAndOnlyAsioHandlesHearOfIt)
{
    Start();
    HANDLE asio = OpenListeningHandle();
    InApp([&] { EXPECT_TRUE(controltest::Ioctl(asio, IOCTL_ZEL_USB_REGISTER_ASIO_CLIENT).ok); });
    // 2 ms at 48 kHz: 96 x 11 / 10 = 105, rounded up to a multiple of 16.
    constexpr ULONG kMinimum = 112;
    // Stored as given within 1 to 32768; used at no less than the minimum.
    const struct {
        ULONG sent;
        ULONG stored;
        ULONG used;
    } cases[] = {{40000, 32768, 32768}, {0, 1, kMinimum}, {1, 1, kMinimum},   {64, 64, kMinimum},
                 {kMinimum, kMinimum, kMinimum}, {kMinimum + 1, kMinimum + 1, kMinimum + 1}, {512, 512, 512}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent);
        EXPECT_TRUE(Call(IOCTL_ZEL_USB_SET_ASIO_BUFFER_SAMPLES, &c.sent, sizeof(c.sent), nullptr, 0).ok);
        EXPECT_EQ(Word(IOCTL_ZEL_USB_GET_ASIO_BUFFER_SAMPLES), c.used);
        EXPECT_EQ(Word(IOCTL_ZEL_USB_GET_CONFIGURED_ASIO_BUFFER_SAMPLES), c.stored);
        EXPECT_EQ(SavedSetting(u"AsioBufferSamples"), c.stored);
        EXPECT_EQ(Figures().AsioPeriodSamples, c.used);
        EXPECT_EQ(Events(asio), std::vector<ULONG>{ZEL_USB_EVENT_ASIO_BUFFER_SIZE_CHANGED});
        EXPECT_EQ(Events(), std::vector<ULONG>{});
    }

    // The configured size alone: saved, neither applied nor announced.
    const ULONG configured = 0;
    EXPECT_TRUE(Call(IOCTL_ZEL_USB_SET_CONFIGURED_ASIO_BUFFER_SAMPLES, &configured, sizeof(configured), nullptr, 0).ok);
    EXPECT_EQ(Word(IOCTL_ZEL_USB_GET_CONFIGURED_ASIO_BUFFER_SAMPLES), 1u);
    EXPECT_EQ(Word(IOCTL_ZEL_USB_GET_ASIO_BUFFER_SAMPLES), 512u);
    EXPECT_EQ(Events(asio), std::vector<ULONG>{});

    // A save that fails keeps the new size in use and says so.
    Registry().InjectFailure(platform::Registry::Op::SetValue, u"Settings", u"AsioBufferSamples", STATUS_ACCESS_DENIED);
    const ULONG samples = 256;
    EXPECT_EQ(Call(IOCTL_ZEL_USB_SET_ASIO_BUFFER_SAMPLES, &samples, sizeof(samples), nullptr, 0).error,
              Error(ZEL_USB_STATUS_REGISTRY_ERROR));
    EXPECT_EQ(Word(IOCTL_ZEL_USB_GET_ASIO_BUFFER_SAMPLES), 256u);
    EXPECT_EQ(SavedSetting(u"AsioBufferSamples"), 1u);
    Registry().ClearFailures();
    Close(asio);
}

TEST_F(DriverServicesTest, TheStreamBufferDepthIsClampedToOneToSixteenAndAppliesAtTheNextStart)
{
    Start();
    const struct {
        ULONG code;
        ULONG sent;
        ULONG stored;
    } cases[] = {
        {IOCTL_ZEL_USB_SET_ISO_BUFFER_DEPTH, 0, 1},
        {IOCTL_ZEL_USB_SET_ISO_BUFFER_DEPTH, 17, 16},
        {IOCTL_ZEL_USB_SET_CONFIGURED_ISO_BUFFER_DEPTH, 0xFFFFFFFF, 16},
        {IOCTL_ZEL_USB_SET_CONFIGURED_ISO_BUFFER_DEPTH, 3, 3},
        {IOCTL_ZEL_USB_SET_ISO_BUFFER_DEPTH, 4, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent);
        EXPECT_TRUE(Call(c.code, &c.sent, sizeof(c.sent), nullptr, 0).ok);
        EXPECT_EQ(Word(IOCTL_ZEL_USB_GET_CONFIGURED_ISO_BUFFER_DEPTH), c.stored);
        EXPECT_EQ(SavedSetting(u"IsoStreamBufferDepth[ms]"), c.stored);
        // The start ran with 2 ms: 16 microframes.
        EXPECT_EQ(Word(IOCTL_ZEL_USB_GET_ISO_BUFFER_DEPTH), 2u);
    }
    EXPECT_TRUE(Call(IOCTL_ZEL_USB_RESTART_ALL_DEVICES, nullptr, 0, nullptr, 0).ok);
    EXPECT_EQ(Word(IOCTL_ZEL_USB_GET_ISO_BUFFER_DEPTH), 4u);
    EXPECT_EQ(Read([&] { return Driver()->Geometry().microframesPerTransfer; }), 32u);
}

TEST_F(DriverServicesTest, AClockIdSelectsTheEntityOfItsLowByteAndRestartsWhileTheClockMasterNeverChanges)
{
    devsim::DeviceDescription description = D::Description();
    for (auto& clock : description.audio.clocks)
        if (clock.id == D::kClockWord)
            clock.id = kWordClockId;
    for (auto& input : description.audio.selectors[0].inputs)
        if (input == D::kClockWord)
            input = kWordClockId;
    Start(description);
    const ULONG id = DeviceId();

    // A clock the device lacks ends the request before anything stops.
    ZEL_USB_DEVICE_SYNCH_MODE_INFO record{};
    record.DeviceId = id;
    record.CurrentClockSource.ClockId = 0x107;
    EXPECT_EQ(Call(IOCTL_ZEL_USB_SET_DEVICE_SYNCH_MODE, &record, ZEL_USB_DEVICE_SYNCH_MODE_SET_LENGTH, nullptr, 0).error,
              Error(ZEL_USB_STATUS_INVALID_PARAMETER));
    EXPECT_EQ(Events(), std::vector<ULONG>{});
    EXPECT_TRUE(Streams());

    record.CurrentClockSource.ClockId = 0x100 | kWordClockId;
    const Result r = Call(IOCTL_ZEL_USB_SET_DEVICE_SYNCH_MODE, &record, ZEL_USB_DEVICE_SYNCH_MODE_SET_LENGTH, nullptr, 0);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(device->SelectorPosition(D::kClockSelector), 3u);
    EXPECT_EQ(Registry().GetDword(kDeviceKey, u"ClockSourceIndex"), 3u);
    EXPECT_EQ(Events(), (std::vector<ULONG>{ZEL_USB_EVENT_DEVICES_STARTED, ZEL_USB_EVENT_CONFIGURATION_CHANGED}));
    EXPECT_TRUE(Streams());
    ZEL_USB_DEVICE_SYNCH_MODE_INFO info{};
    ASSERT_TRUE(GetById(IOCTL_ZEL_USB_GET_DEVICE_SYNCH_MODE, id, &info).ok);
    EXPECT_EQ(info.CurrentClockSource.ClockId, kWordClockId);
    EXPECT_STREQ(info.CurrentClockSource.Name, "Word Clock");
    ZEL_USB_ASIO_DRIVER_INFO asioInfo{};
    ASSERT_TRUE(Get(IOCTL_ZEL_USB_GET_ASIO_DRIVER_INFO, &asioInfo).ok);
    EXPECT_STREQ(asioInfo.ClockSourceName, "Word Clock");

    // A selection the device refuses is reported, and still saved for the start, which the code
    // runs at once and which selects it.
    record.CurrentClockSource.ClockId = 0x100 | D::kClockSpdif;
    device->Inject(devsim::ControlFault{devsim::RequestMatch::Uac2(devsim::uac2::kCur, D::kClockSelector),
                                        devsim::ControlAction::Stall, 0, 0, 1});
    EXPECT_EQ(Call(IOCTL_ZEL_USB_SET_DEVICE_SYNCH_MODE, &record, ZEL_USB_DEVICE_SYNCH_MODE_SET_LENGTH, nullptr, 0).error,
              Error(ZEL_USB_STATUS_FAILURE));
    device->ClearFaults();
    const ULONG spdifInput = device->SelectorPosition(D::kClockSelector).value_or(0);
    EXPECT_NE(spdifInput, 3u) << "the restart selected the saved choice";
    EXPECT_EQ(Registry().GetDword(kDeviceKey, u"ClockSourceIndex"), spdifInput);
    EXPECT_TRUE(Streams());
    TakeEvents(panel);
    TakeLog();

    const struct {
        ULONG mode;
        ULONG deviceId;
        ULONG status;
    } masters[] = {
        {0, id, ZEL_USB_STATUS_INVALID_STATE},
        {1, id, ZEL_USB_STATUS_NOT_SUPPORTED},
        {1, id + 1, ZEL_USB_STATUS_NOT_FOUND},
    };
    for (const auto& m : masters) {
        EXPECT_EQ(Set(IOCTL_ZEL_USB_SET_CLOCK_MASTER, ZEL_USB_CLOCK_MASTER{0, m.mode, m.deviceId}).error,
                  Error(m.status));
        ZEL_USB_CLOCK_MASTER master{};
        ASSERT_TRUE(Get(IOCTL_ZEL_USB_GET_CLOCK_MASTER, &master).ok);
        EXPECT_EQ(master.DomainSynchMode, 1u);
        EXPECT_EQ(master.MasterDeviceId, 0u);
    }

    // Gone from the bus: no device to ask, an empty list; the panel's handle still answers. (The
    // machine unloads a driver with its last device; the handle keeps this one loaded here.)
    Kernel().Pnp().SetUnloadUnusedDrivers(false);
    Unplug();
    ZEL_USB_CLOCK_MASTER master{};
    EXPECT_EQ(Get(IOCTL_ZEL_USB_GET_CLOCK_MASTER, &master).error, Error(ZEL_USB_STATUS_NO_DEVICE));
    ZEL_USB_DEVICE_LIST list{};
    std::memset(&list, 0x77, sizeof(list));
    ASSERT_TRUE(Get(IOCTL_ZEL_USB_GET_DEVICE_LIST, &list).ok);
    EXPECT_EQ(list.NumberOfDevices, 0u);
    EXPECT_EQ(list.DeviceIds[0], 0u);
    EXPECT_EQ(Word(IOCTL_ZEL_USB_GET_ISO_BUFFER_DEPTH), 0xDEADu);
    EXPECT_EQ(Call(IOCTL_ZEL_USB_STOP_ALL_DEVICES, nullptr, 0, nullptr, 0).error, Error(STATUS_UNSUCCESSFUL));
    Close(panel);
    panel = nullptr;
    Kernel().UnloadDriver(usbtest::kService);
}

// Gone from the bus: the information codes still answer, with nothing of a device in them.
TEST_F(DriverServicesTest, WithNoDeviceTheInformationCodesAnswerWithoutADevicesFigures)
{
    Start();
    Kernel().Pnp().SetUnloadUnusedDrivers(false);
    Unplug();
    ZEL_USB_DRIVER_INFO info{};
    ASSERT_TRUE(Get(IOCTL_ZEL_USB_GET_DRIVER_INFO, &info).ok);
    EXPECT_EQ(info.InterfaceMajorVersion, ZEL_USB_INTERFACE_MAJOR_VERSION);
    EXPECT_EQ(info.DriverMajorVersion, ZEL_USB_DRIVER_MAJOR_VERSION);
    ZEL_USB_ASIO_DRIVER_INFO asio{};
    std::memset(&asio, 0x77, sizeof(asio));
    ASSERT_TRUE(Get(IOCTL_ZEL_USB_GET_ASIO_DRIVER_INFO, &asio).ok);
    EXPECT_EQ(asio.NumberOfSampleRates, 0u);
    EXPECT_EQ(asio.ClockSourceName[0], 0);
    Close(panel);
    panel = nullptr;
    Kernel().UnloadDriver(usbtest::kService);
}

// The output latency is what the playback path holds: the transfers queued ahead of each period
// (all but the two kept back at the start), the packet's own microframe and the device's one
// before it plays; latency control steers to the target instead.
TEST_F(DriverServicesTest, LatenciesFollowThePlaybackPathAndTheDeviceLatencies)
{
    // 1 ms transfers: 6 transfers, 4 of 8 microframes ahead; 3500 us (168 samples) each way.
    SetSetting(u"IsoStreamBufferDepth[ms]", 1);
    Start();
    ZEL_USB_LATENCIES latencies{};
    ASSERT_TRUE(Get(IOCTL_ZEL_USB_GET_ASIO_LATENCIES, &latencies).ok);
    EXPECT_EQ(latencies.InputLatency, 168u);
    EXPECT_EQ(latencies.OutputLatency, 372u);  // (4 x 8 + 2) x 6 + 168
    // 3 ms: 5 transfers, 3 of 24 microframes ahead (not the 32-packet target).
    EXPECT_TRUE(Set(IOCTL_ZEL_USB_SET_ISO_BUFFER_DEPTH, ULONG{3}).ok);
    EXPECT_TRUE(Call(IOCTL_ZEL_USB_RESTART_ALL_DEVICES, nullptr, 0, nullptr, 0).ok);
    RunMs(20);
    ASSERT_TRUE(Get(IOCTL_ZEL_USB_GET_ASIO_LATENCIES, &latencies).ok);
    EXPECT_EQ(latencies.OutputLatency, 612u);  // (3 x 24 + 2) x 6 + 168
    // With latency control the lead is the target: 32 packets past the capture transfer of 24.
    AsDriver([&] { Driver()->Settings().enableLatencyControl = true; });
    ASSERT_TRUE(Get(IOCTL_ZEL_USB_GET_ASIO_LATENCIES, &latencies).ok);
    EXPECT_EQ(latencies.OutputLatency, 516u);  // (32 + 24 + 2) x 6 + 168
    AsDriver([&] { Driver()->Settings().enableLatencyControl = false; });
    // Stopped, without a reference stream: 32 packets and 8 microframes stand in.
    EXPECT_TRUE(Call(IOCTL_ZEL_USB_STOP_ALL_DEVICES, nullptr, 0, nullptr, 0).ok);
    ASSERT_TRUE(Get(IOCTL_ZEL_USB_GET_ASIO_LATENCIES, &latencies).ok);
    EXPECT_EQ(latencies.OutputLatency, 420u);  // (32 + 8 + 2) x 6 + 168
}

// Names from user records need not be terminated: they are taken bounded and always terminated.
TEST_F(DriverServicesTest, RecordsFromUserModeAreTakenBoundedAndARankChangeStoresANewGeneration)
{
    Start();
    const ULONG id = DeviceId();
    ZEL_USB_DEVICE_PROPERTIES properties{};
    ASSERT_TRUE(GetById(IOCTL_ZEL_USB_GET_DEVICE_PROPERTIES, id, &properties).ok);
    const ULONG rank = properties.Rank;
    const ULONG generation = Generation();

    std::memset(properties.Nickname, 'N', sizeof(properties.Nickname));
    EXPECT_TRUE(Set(IOCTL_ZEL_USB_SET_DEVICE_PROPERTIES, properties).ok);
    EXPECT_EQ(Generation(), generation);
    ZEL_USB_DEVICE_PROPERTIES read{};
    ASSERT_TRUE(GetById(IOCTL_ZEL_USB_GET_DEVICE_PROPERTIES, id, &read).ok);
    EXPECT_EQ(std::string(read.Nickname), std::string(ZEL_USB_NAME_LENGTH - 1, 'N'));
    EXPECT_EQ(Registry().GetString(kDeviceKey, u"Nickname"), std::u16string(ZEL_USB_NAME_LENGTH - 1, u'N'));

    properties.Rank = rank + 7;
    EXPECT_TRUE(Set(IOCTL_ZEL_USB_SET_DEVICE_PROPERTIES, properties).ok);
    EXPECT_EQ(Generation(), generation + 1);
    EXPECT_EQ(NextRank(), rank + 8);
    EXPECT_EQ(Registry().GetDword(kDeviceKey, u"Rank"), rank + 7);
    EXPECT_EQ(Registry().GetDword(kDeviceKey, u"RankGeneration"), generation + 1);
    // The unassigned rank sorts last and wraps the next value to 0.
    properties.Rank = 0xFFFFFFFF;
    EXPECT_TRUE(Set(IOCTL_ZEL_USB_SET_DEVICE_PROPERTIES, properties).ok);
    EXPECT_EQ(NextRank(), 0u);
    properties.DeviceId = id + 1;
    EXPECT_EQ(Set(IOCTL_ZEL_USB_SET_DEVICE_PROPERTIES, properties).error, Error(ZEL_USB_STATUS_NOT_FOUND));

    quel_usb::Boundle* analogIn = FindBoundle(ZEL_USB_BUNDLE_TYPE_PCM_MULTICHANNEL, true);
    ASSERT_NE(analogIn, nullptr);
    ZEL_USB_CHANNEL_PROPERTIES channel{};
    ASSERT_TRUE(GetById(IOCTL_ZEL_USB_GET_CHANNEL_PROPERTIES, FirstChannelId(analogIn), &channel).ok);
    EXPECT_EQ(channel.DeviceId, id);
    EXPECT_EQ(channel.Direction, ZEL_USB_DIRECTION_INPUT);
    std::memset(channel.Nickname, 'C', sizeof(channel.Nickname));
    EXPECT_TRUE(Set(IOCTL_ZEL_USB_SET_CHANNEL_PROPERTIES, channel).ok);
    ZEL_USB_ASIO_CHANNEL_INFO asio{};
    ASSERT_TRUE(GetById(IOCTL_ZEL_USB_GET_ASIO_CHANNEL_INFO, channel.ChannelId, &asio).ok);
    EXPECT_EQ(std::string(asio.DisplayName), std::string(ZEL_USB_NAME_LENGTH - 1, 'C'));
    EXPECT_EQ(asio.Direction, ZEL_USB_DIRECTION_INPUT);

    // S/PDIF status: any non-zero byte is a set bit, the flags read back as 0 or 1; an input
    // bundle has none.
    quel_usb::Boundle* spdifOut = FindBoundle(ZEL_USB_BUNDLE_TYPE_SPDIF_TRANSPARENT, false);
    ASSERT_NE(spdifOut, nullptr);
    ZEL_USB_SPDIF_CHANNEL_STATUS status{};
    status.BundleId = spdifOut->BoundleId();
    status.BlockABits[2] = 0x80;
    status.BlockBBits[191] = 1;
    status.Flag1 = 7;
    status.Flag2 = 0;
    EXPECT_TRUE(Set(IOCTL_ZEL_USB_SET_SPDIF_CHANNEL_STATUS, status).ok);
    ZEL_USB_SPDIF_CHANNEL_STATUS back{};
    ASSERT_TRUE(GetById(IOCTL_ZEL_USB_GET_SPDIF_CHANNEL_STATUS, spdifOut->BoundleId(), &back).ok);
    EXPECT_EQ(back.BundleId, spdifOut->BoundleId());
    EXPECT_EQ(back.BlockABits[2], 1u);
    EXPECT_EQ(back.BlockABits[1], 0u);
    EXPECT_EQ(back.BlockBBits[191], 1u);
    EXPECT_EQ(back.Flag1, 1u);
    EXPECT_EQ(back.Flag2, 0u);
    EXPECT_EQ(GetById(IOCTL_ZEL_USB_GET_SPDIF_CHANNEL_STATUS, analogIn->BoundleId(), &back).error,
              Error(ZEL_USB_STATUS_WRONG_DIRECTION));
    status.BundleId = analogIn->BoundleId();
    EXPECT_EQ(Set(IOCTL_ZEL_USB_SET_SPDIF_CHANNEL_STATUS, status).error, Error(ZEL_USB_STATUS_WRONG_DIRECTION));
}

// Every driver-wide code: a record one byte too long or too short is refused whole, and a call of
// the right sizes gets its answer (the stop of all devices last: it ends the streaming).
TEST_F(DriverServicesTest, EveryDriverWideCodeChecksItsSizesAndAnswers)
{
    Start();
    for (const zelusb::ControlCodeInfo& info : zelusb::ControlCodes()) {
        const zelusb::ControlDeviceRule& rule = info.controlDevice;
        if (!rule.answered)
            continue;
        SCOPED_TRACE(info.name);
        std::vector<uint8_t> in(rule.inputLength == zelusb::kLengthNotChecked ? 0 : rule.inputLength + 1);
        std::vector<uint8_t> out(rule.outputLength == zelusb::kLengthNotChecked ? 0 : rule.outputLength + 1, 0x77);
        for (int wrong = 0; wrong < 2; ++wrong) {
            const bool wrongInput = wrong == 0;
            if ((wrongInput ? rule.inputLength : rule.outputLength) == zelusb::kLengthNotChecked)
                continue;
            const ULONG inLength = rule.inputLength == zelusb::kLengthNotChecked ? 0
                                                                                 : rule.inputLength + (wrongInput ? 1 : 0);
            const ULONG outLength =
                rule.outputLength == zelusb::kLengthNotChecked ? 0 : rule.outputLength - (wrongInput ? 0 : 1);
            const Result r = Call(info.code, in.data(), inLength, out.data(), outLength);
            EXPECT_EQ(r.error, kSizeMismatch);
            EXPECT_EQ(r.bytes, 0u);
            if (!out.empty()) {
                EXPECT_EQ(out[0], 0x77);
            }
        }
    }
    EXPECT_EQ(Events(), std::vector<ULONG>{});

    const ULONG id = DeviceId();
    quel_usb::Boundle* analogIn = FindBoundle(ZEL_USB_BUNDLE_TYPE_PCM_MULTICHANNEL, true);
    quel_usb::Boundle* spdifOut = FindBoundle(ZEL_USB_BUNDLE_TYPE_SPDIF_TRANSPARENT, false);
    ASSERT_TRUE(analogIn && spdifOut);
    const ULONG channel = FirstChannelId(analogIn);
    ZEL_USB_DEVICE_PROPERTIES properties{};
    ASSERT_TRUE(GetById(IOCTL_ZEL_USB_GET_DEVICE_PROPERTIES, id, &properties).ok);
    ZEL_USB_CHANNEL_PROPERTIES channelProperties{};
    ASSERT_TRUE(GetById(IOCTL_ZEL_USB_GET_CHANNEL_PROPERTIES, channel, &channelProperties).ok);
    ZEL_USB_SPDIF_CHANNEL_STATUS spdif{};
    spdif.BundleId = spdifOut->BoundleId();
    ZEL_USB_DEVICE_SYNCH_MODE_INFO synch{};
    synch.DeviceId = id;
    synch.CurrentClockSource.ClockId = D::kClockInternal;
    const std::vector<uint8_t> none;
    std::vector<uint8_t> synchHead = Bytes(synch);
    synchHead.resize(ZEL_USB_DEVICE_SYNCH_MODE_SET_LENGTH);
    const struct {
        ULONG code;
        std::vector<uint8_t> input;
        ULONG status;
    } calls[] = {
        {IOCTL_ZEL_USB_GET_ASIO_DRIVER_INFO, none, STATUS_SUCCESS},
        {IOCTL_ZEL_USB_GET_ASIO_CHANNEL_LIST, none, STATUS_SUCCESS},
        {IOCTL_ZEL_USB_GET_ASIO_CHANNEL_INFO, WordBytes(channel), STATUS_SUCCESS},
        {IOCTL_ZEL_USB_GET_ASIO_CHANNEL_INFO, WordBytes(0), ZEL_USB_STATUS_NOT_FOUND},
        {IOCTL_ZEL_USB_GET_ASIO_LATENCIES, none, STATUS_SUCCESS},
        {IOCTL_ZEL_USB_SET_ASIO_SAMPLE_RATE, WordBytes(48000), STATUS_SUCCESS},
        {IOCTL_ZEL_USB_SET_ASIO_SAMPLE_RATE, WordBytes(22050), ZEL_USB_STATUS_UNSUPPORTED_SAMPLE_RATE},
        {IOCTL_ZEL_USB_GET_DRIVER_INFO, none, STATUS_SUCCESS},
        {IOCTL_ZEL_USB_GET_CLIENT_COUNTS, none, STATUS_SUCCESS},
        {IOCTL_ZEL_USB_GET_PREPEND_DEVICE_NAME, none, STATUS_SUCCESS},
        {IOCTL_ZEL_USB_SET_PREPEND_DEVICE_NAME, WordBytes(0), STATUS_SUCCESS},
        {IOCTL_ZEL_USB_GET_DEVICE_LIST, none, STATUS_SUCCESS},
        {IOCTL_ZEL_USB_GET_CHANNEL_LIST, none, STATUS_SUCCESS},
        {IOCTL_ZEL_USB_GET_CONFIGURATION, none, STATUS_SUCCESS},
        {IOCTL_ZEL_USB_GET_CLOCK_MASTER, none, STATUS_SUCCESS},
        {IOCTL_ZEL_USB_SET_CLOCK_MASTER, Bytes(ZEL_USB_CLOCK_MASTER{0, 1, id}), ZEL_USB_STATUS_NOT_SUPPORTED},
        {IOCTL_ZEL_USB_GET_SAMPLE_RATE_MODE, none, STATUS_SUCCESS},
        {IOCTL_ZEL_USB_SET_SAMPLE_RATE_MODE, Bytes(ZEL_USB_SAMPLE_RATE_MODE{0, 2}), ZEL_USB_STATUS_INVALID_PARAMETER},
        {IOCTL_ZEL_USB_SET_SAMPLE_RATE_MODE, Bytes(ZEL_USB_SAMPLE_RATE_MODE{0, 0}), STATUS_SUCCESS},
        {IOCTL_ZEL_USB_GET_SAMPLE_RATES, none, STATUS_SUCCESS},
        {IOCTL_ZEL_USB_GET_DEVICE_SYNCH_MODE, WordBytes(id), STATUS_SUCCESS},
        {IOCTL_ZEL_USB_GET_DEVICE_SYNCH_MODE, WordBytes(id + 1), ZEL_USB_STATUS_NOT_FOUND},
        {IOCTL_ZEL_USB_GET_DEVICE_PROPERTIES, WordBytes(id + 1), ZEL_USB_STATUS_NOT_FOUND},
        {IOCTL_ZEL_USB_SET_DEVICE_PROPERTIES, Bytes(properties), STATUS_SUCCESS},
        {IOCTL_ZEL_USB_GET_DEVICE_STREAM_STATUS, WordBytes(id), STATUS_SUCCESS},
        {IOCTL_ZEL_USB_GET_CHANNEL_PROPERTIES, WordBytes(0), ZEL_USB_STATUS_NOT_FOUND},
        {IOCTL_ZEL_USB_SET_CHANNEL_PROPERTIES, Bytes(channelProperties), STATUS_SUCCESS},
        {IOCTL_ZEL_USB_GET_CHANNEL_BUNDLE, WordBytes(analogIn->BoundleId()), STATUS_SUCCESS},
        {IOCTL_ZEL_USB_GET_CHANNEL_BUNDLE, WordBytes(0), ZEL_USB_STATUS_NOT_FOUND},
        {IOCTL_ZEL_USB_GET_SPDIF_CHANNEL_STATUS, WordBytes(0), ZEL_USB_STATUS_NOT_FOUND},
        {IOCTL_ZEL_USB_SET_SPDIF_CHANNEL_STATUS, Bytes(spdif), STATUS_SUCCESS},
        {IOCTL_ZEL_USB_GET_ISO_BUFFER_DEPTH, none, STATUS_SUCCESS},
        {IOCTL_ZEL_USB_GET_ASIO_BUFFER_SAMPLES, none, STATUS_SUCCESS},
        {IOCTL_ZEL_USB_GET_CONFIGURED_ISO_BUFFER_DEPTH, none, STATUS_SUCCESS},
        {IOCTL_ZEL_USB_GET_CONFIGURED_ASIO_BUFFER_SAMPLES, none, STATUS_SUCCESS},
        {IOCTL_ZEL_USB_GET_ISO_STATISTICS, none, STATUS_SUCCESS},
        {IOCTL_ZEL_USB_GET_ASIO_STATISTICS, none, STATUS_SUCCESS},
        {IOCTL_ZEL_USB_CLEAR_ISO_STATISTICS, none, STATUS_SUCCESS},
        {IOCTL_ZEL_USB_SET_DEVICE_SYNCH_MODE, synchHead, STATUS_SUCCESS},
        {IOCTL_ZEL_USB_SET_SAMPLE_RATE, Bytes(ZEL_USB_SAMPLE_RATE{0, 44100}), STATUS_SUCCESS},
        {IOCTL_ZEL_USB_RESTART_ALL_DEVICES, none, STATUS_SUCCESS},
        {IOCTL_ZEL_USB_STOP_ALL_DEVICES, none, STATUS_SUCCESS},
    };
    for (const auto& c : calls) {
        const zelusb::ControlCodeInfo* info = zelusb::FindControlCode(c.code);
        ASSERT_NE(info, nullptr);
        SCOPED_TRACE(info->name);
        const ULONG outLength =
            info->controlDevice.outputLength == zelusb::kLengthNotChecked ? 0 : info->controlDevice.outputLength;
        std::vector<uint8_t> out(outLength + 1, 0x77);
        const Result r = Call(c.code, c.input.data(), static_cast<ULONG>(c.input.size()), out.data(), outLength);
        EXPECT_EQ(r.error, c.status == 0 ? 0u : Error(c.status));
        EXPECT_EQ(r.bytes, c.status == 0 ? outLength : 0u);
        EXPECT_EQ(out[outLength], 0x77);
    }
    EXPECT_FALSE(Running());
    EXPECT_EQ(TakeLog(), std::vector<std::string>{});
}

}  // namespace
}  // namespace alldevicestest
