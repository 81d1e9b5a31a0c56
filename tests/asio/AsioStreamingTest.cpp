// An ASIO host on the real driver with the default device started by Plug and Play: the host
// loads the ASIO driver, creates buffers on every channel, starts, and plays and records through
// the device's loopback while the period notifier drives the buffer switches; its stop returns
// once the driver stopped the session. The driver's notifications reach the host as messages.
#include <memory>
#include <vector>

#include "AsioHost.h"
#include "AsioProcess.h"
#include "AsioUsb.h"
#include "control/ControlClient.h"
#include "core/UsbAudioDriver.h"
#include "devsim/DefaultDevice.h"
#include "streams/StreamFixture.h"

using namespace asiotest;
using asiohost::AsioHost;

namespace {

constexpr int32_t kBufferSize = 256;
constexpr uint32_t kSignificantShift = 8;  // the wire carries bits 8 to 31
constexpr LONG kTimeCriticalPriority = 15;  // a time-critical thread's priority in the normal class

class AsioStreamingTest : public controltest::ControlClientTest<streamtest::StreamFixture> {
protected:
    void SetUp() override
    {
        ControlClientTest::SetUp();
        hostProcess = &StartHost(machine);
        idleAfterPlug = false;
        PlugDefault();
        bool created = false;
        AsDriver([&] { created = Device()->IsListed() && Device()->AreBoundlesCreated(); });
        ASSERT_TRUE(created);
    }

    void TearDown() override
    {
        if (host)
            InHost([&] { host.reset(); });
        ControlClientTest::TearDown();
    }

    template <class F>
    void InHost(F body)
    {
        machine.RunInProcess(*hostProcess, "host", body);
    }

    // The driver serves what init reads (driver services); false when it does not yet.
    bool Loaded()
    {
        bool initialised = false;
        InHost([&] {
            EXPECT_EQ(AsioHost::RegisterLibrary(kLibraryPath), S_OK);
            host = std::make_unique<AsioHost>(AsioHost::LoadDriver());
            initialised = host->Driver()->init(nullptr) == ASIOTrue;
        });
        return initialised;
    }

    platform::Process* hostProcess = nullptr;
    std::unique_ptr<AsioHost> host;
};

TEST_F(AsioStreamingTest, TheHostPlaysAndRecordsThroughTheLoopbackAndStopEndsTheSession)
{
    ASSERT_TRUE(Loaded());
    device->EnableLoopback(devsim::DefaultDevice::kPlaybackEndpoint, devsim::DefaultDevice::kCaptureEndpoint);

    int32_t inputs = 0, outputs = 0;
    InHost([&] { EXPECT_EQ(host->Driver()->getChannels(&inputs, &outputs), ASE_OK); });
    ASSERT_EQ(inputs, static_cast<int32_t>(devsim::DefaultDevice::kChannels));
    ASSERT_EQ(outputs, static_cast<int32_t>(devsim::DefaultDevice::kChannels));

    // Output 1 plays a counter (in the significant bits) from the first switch on; input 1 is
    // recorded.
    std::vector<int32_t> recorded;
    uint32_t counter = 1;
    InHost([&] {
        ASSERT_EQ(host->CreateAllBuffers(kBufferSize), ASE_OK);
        std::vector<ASIOBufferInfo>& buffers = host->Buffers();
        host->OnSwitch([&, inputs](int32_t index) {
            auto* output = static_cast<int32_t*>(buffers[static_cast<size_t>(inputs)].buffers[index]);
            const auto* input = static_cast<const int32_t*>(buffers[0].buffers[index]);
            for (int32_t i = 0; i < kBufferSize; ++i) {
                output[i] = static_cast<int32_t>(counter++ << kSignificantShift);
                recorded.push_back(input[i]);
            }
        });
        ASSERT_EQ(host->Driver()->start(), ASE_OK);
    });
    // Both halves were filled, with silent input, before the device ran.
    std::vector<asiohost::Switch> switches = host->Switches();
    ASSERT_EQ(switches.size(), 2u);
    EXPECT_EQ(switches[0].index, 0);
    EXPECT_EQ(switches[1].index, 1);
    EXPECT_TRUE(switches[0].silentInputs && switches[1].silentInputs);
    // The session was started by the worker, at time-critical priority.
    EXPECT_EQ(Figures().SessionThreadPriority, kTimeCriticalPriority);

    RunMs(200);
    switches = host->Switches();
    // 200 ms at 48 kHz: 37.5 periods of 256 samples.
    EXPECT_GE(switches.size(), 2u + 36);
    for (size_t i = 0; i < switches.size(); ++i)
        ASSERT_EQ(switches[i].index, static_cast<int32_t>(i & 1)) << i;

    InHost([&] { EXPECT_EQ(host->Driver()->stop(), ASE_OK); });
    // The stop returned after the driver ended the session.
    const ZEL_USB_ASIO_STATISTICS figures = Figures();
    EXPECT_EQ(figures.SessionThreadPriority, quel_usb::UsbAudioDriver::kNoSessionPriority);
    EXPECT_EQ(figures.MissedBufferSwitches, 0u);
    const size_t afterStop = host->Switches().size();
    RunMs(20);
    EXPECT_EQ(host->Switches().size(), afterStop);

    // The counter came back bit for bit, a constant round trip later.
    size_t first = 0;
    while (first < recorded.size() && static_cast<uint32_t>(recorded[first]) != (1u << kSignificantShift))
        ++first;
    ASSERT_LT(first, recorded.size()) << "the loopback returned nothing that was played";
    size_t compared = 0;
    for (size_t n = first; n < recorded.size(); ++n, ++compared)
        ASSERT_EQ(static_cast<uint32_t>(recorded[n]), static_cast<uint32_t>(n - first + 1) << kSignificantShift) << n;
    EXPECT_GT(compared, 5000u);

    InHost([&] { EXPECT_EQ(host->Driver()->disposeBuffers(), ASE_OK); });
    EXPECT_EQ(Figures().AsioChannelOpens, 0u);

    // The host found the driver through the registry only; once it let go of it, the library
    // may be unloaded.
    InHost([&] {
        HMODULE library = LoadLibraryA(kLibraryPath.c_str());
        ASSERT_NE(library, nullptr);
        auto canUnloadNow = reinterpret_cast<HRESULT (*)()>(reinterpret_cast<void*>(GetProcAddress(library, "DllCanUnloadNow")));
        ASSERT_NE(canUnloadNow, nullptr);
        EXPECT_EQ(canUnloadNow(), S_FALSE);
        host.reset();
        EXPECT_EQ(canUnloadNow(), S_OK);
        FreeLibrary(library);
    });
}

TEST_F(AsioStreamingTest, ANewRateAsksTheHostToResetAndTheSameRateSendsNothing)
{
    ASSERT_TRUE(Loaded());
    InHost([&] {
        IASIO* asio = host->Driver();
        ASSERT_EQ(host->CreateAllBuffers(kBufferSize), ASE_OK);
        host->ClearRecords();
        EXPECT_EQ(asio->setSampleRate(48000), ASE_OK);
        EXPECT_TRUE(host->Messages().empty());
        EXPECT_EQ(asio->setSampleRate(12345), ASE_NoClock);
        EXPECT_EQ(asio->setSampleRate(96000), ASE_OK);
        EXPECT_EQ(host->MessagesOf(kAsioResetRequest).size(), 1u);
        ASIOChannelInfo info{0, ASIOTrue, ASIOTrue, 0, 0, {}};
        EXPECT_EQ(asio->getChannelInfo(&info), ASE_OK);
        EXPECT_EQ(info.isActive, ASIOFalse);
    });
    RunMs(50);
    InHost([&] {
        ASIOSampleRate rate = 0;
        EXPECT_EQ(host->Driver()->getSampleRate(&rate), ASE_OK);
        EXPECT_EQ(rate, 96000.0);
    });
}

// An AVStream stream runs: the driver refuses the ASIO rate after the host's buffers went, and the
// host is still told to reset them.
TEST_F(AsioStreamingTest, ARateRefusedWhileAnAvStreamStreamRunsAnswersHardwareMalfunctionAndAsksForAReset)
{
    ASSERT_TRUE(Loaded());
    AsDriver([&] { Driver()->CountKsStreamOpened(); });
    InHost([&] {
        ASSERT_EQ(host->CreateAllBuffers(kBufferSize), ASE_OK);
        host->ClearRecords();
        EXPECT_EQ(host->Driver()->setSampleRate(96000), ASE_HWMalfunction);
        EXPECT_EQ(host->MessagesOf(kAsioResetRequest).size(), 1u);
        ASIOSampleRate rate = 0;
        EXPECT_EQ(host->Driver()->getSampleRate(&rate), ASE_OK);
        EXPECT_EQ(rate, 48000.0);
        EXPECT_EQ(host->CreateAllBuffers(kBufferSize), ASE_OK);
    });
    AsDriver([&] { Driver()->CountKsStreamClosed(); });
}

// The control panel changes the ASIO buffer size while the host streams: a host that takes size
// changes hears the new size, one that does not is asked to reset.
TEST_F(AsioStreamingTest, AnAsioBufferSizeChangeReachesTheHostWithTheNewSizeOrAsAReset)
{
    ASSERT_TRUE(Loaded());
    for (bool takesSizeChanges : {true, false}) {
        SCOPED_TRACE(takesSizeChanges);
        asiohost::Answers answers;
        answers.bufferSizeChange = takesSizeChanges;
        host->SetAnswers(answers);
        InHost([&] {
            ASSERT_EQ(host->CreateAllBuffers(kBufferSize), ASE_OK);
            ASSERT_EQ(host->Driver()->start(), ASE_OK);
        });
        host->ClearRecords();
        InApp([&] {
            HANDLE panel = controltest::OpenControl();
            EXPECT_TRUE(controltest::Send(panel, IOCTL_ZEL_USB_SET_ASIO_BUFFER_SAMPLES, uint32_t{1000}).ok);
            CloseHandle(panel);
        });
        RunMs(10);
        uint32_t driverSize = 0;
        AsDriver([&] { driverSize = Driver()->Geometry().effectiveAsioBufferSamples; });
        std::vector<std::pair<int32_t, int32_t>> got;
        for (const asiohost::Message& m : host->Messages())
            got.emplace_back(m.selector, m.value);
        const std::vector<std::pair<int32_t, int32_t>> expected =
            takesSizeChanges ? std::vector<std::pair<int32_t, int32_t>>{{kAsioBufferSizeChange, driverSize}}
                             : std::vector<std::pair<int32_t, int32_t>>{{kAsioResetRequest, 0}};
        EXPECT_EQ(got, expected);

        // What the host reads next: 1000 as the driver keeps it, or 1024 for a host program listed
        // for power-of-two sizes.
        InHost([&] {
            EXPECT_EQ(host->Driver()->disposeBuffers(), ASE_OK);
            int32_t minimum = 0, maximum = 0, preferred = 0, granularity = -1;
            EXPECT_EQ(host->Driver()->getBufferSize(&minimum, &maximum, &preferred, &granularity), ASE_OK);
            EXPECT_EQ(preferred, static_cast<int32_t>(driverSize));
            EXPECT_EQ(driverSize, 1000u);
        });
    }
    InHost([&] { host.reset(); });
    quel_asio::ResetCustomisation();
    WriteFile(kLibraryFolder + "custom.cfg", std::string("[") + quel_asio::kDriverSection +
                                                 "]\nReportCompatibleBufferSizesFor=Other.exe,studio.EXE\n");
    ASSERT_TRUE(Loaded());
    InHost([&] {
        int32_t minimum = 0, maximum = 0, preferred = 0, granularity = -1;
        EXPECT_EQ(host->Driver()->getBufferSize(&minimum, &maximum, &preferred, &granularity), ASE_OK);
        EXPECT_EQ(minimum, 1024);
        EXPECT_EQ(maximum, 1024);
        EXPECT_EQ(preferred, 1024);
        EXPECT_EQ(granularity, 0);
    });
}

}  // namespace
