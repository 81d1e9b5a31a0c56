// An ASIO host on the real driver with the default device started by Plug and Play, at the edges
// of what the driver can serve: the smallest buffers at each rate and stream depth, played and
// recorded bit for bit through the device's loopback, a host callback that runs late, and the
// device disabled or uninstalled (removed while it stays plugged in) while the host and MIDI
// stream.
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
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

constexpr uint32_t kLimitsCounterShift = 8;  // the wire carries bits 8 to 31
constexpr uint32_t kLimitsCounterMask = 0xFFFFFF;

// What one host session played and got back.
struct HostSession {
    ASIOError created = ASE_NotPresent;
    size_t switches = 0;
    size_t compared = 0;  // samples of input 1 that matched what output 1 played
    bool exact = false;   // every sample after the first one back matched
    uint32_t missedSwitches = 0;
    uint32_t missedBuffers = 0;
};

class AsioBufferLimitsTest : public controltest::ControlClientTest<streamtest::StreamFixture> {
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
        device->EnableLoopback(devsim::DefaultDevice::kPlaybackEndpoint, devsim::DefaultDevice::kCaptureEndpoint);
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

    void Load()
    {
        InHost([&] {
            ASSERT_EQ(AsioHost::RegisterLibrary(kLibraryPath), S_OK);
            host = std::make_unique<AsioHost>(AsioHost::LoadDriver());
            ASSERT_EQ(host->Driver()->init(nullptr), ASIOTrue);
        });
    }

    // The stream depth takes effect at the restart of all devices.
    void SetDepth(uint32_t depthMs)
    {
        InApp([&] {
            HANDLE panel = controltest::OpenControl();
            EXPECT_TRUE(controltest::Send(panel, IOCTL_ZEL_USB_SET_ISO_BUFFER_DEPTH, depthMs).ok);
            EXPECT_TRUE(controltest::Ioctl(panel, IOCTL_ZEL_USB_RESTART_ALL_DEVICES).ok);
            CloseHandle(panel);
        });
        RunMs(20);
    }

    // Output 1 plays a counter from the first switch on, input 1 is recorded; `late` runs in each
    // switch with its number.
    HostSession Play(int32_t bufferSize, uint32_t ms, std::function<void(size_t)> late = {})
    {
        HostSession s;
        int32_t inputs = 0, outputs = 0;
        std::vector<int32_t> recorded;
        uint32_t counter = 1;
        size_t number = 0;
        InHost([&] {
            EXPECT_EQ(host->Driver()->getChannels(&inputs, &outputs), ASE_OK);
            s.created = host->CreateAllBuffers(bufferSize);
            if (s.created != ASE_OK)
                return;
            std::vector<ASIOBufferInfo>& buffers = host->Buffers();
            host->OnSwitch([&, inputs, bufferSize](int32_t index) {
                auto* output = static_cast<int32_t*>(buffers[static_cast<size_t>(inputs)].buffers[index]);
                const auto* input = static_cast<const int32_t*>(buffers[0].buffers[index]);
                for (int32_t i = 0; i < bufferSize; ++i) {
                    output[i] = static_cast<int32_t>((counter++ & kLimitsCounterMask) << kLimitsCounterShift);
                    recorded.push_back(input[i]);
                }
                if (late)
                    late(number);
                ++number;
            });
            ASSERT_EQ(host->Driver()->start(), ASE_OK);
        });
        if (s.created != ASE_OK)
            return s;
        RunMs(ms);
        // Read while the session runs: the figures belong to it.
        const ZEL_USB_ASIO_STATISTICS figures = Figures();
        InHost([&] {
            EXPECT_EQ(host->Driver()->stop(), ASE_OK);
            s.switches = host->Switches().size();
            EXPECT_EQ(host->Driver()->disposeBuffers(), ASE_OK);
        });
        s.missedSwitches = figures.MissedBufferSwitches;
        s.missedBuffers = figures.MissedBuffers;
        size_t first = 0;
        while (first < recorded.size() && static_cast<uint32_t>(recorded[first]) != (1u << kLimitsCounterShift))
            ++first;
        s.exact = first < recorded.size();
        for (size_t n = first; s.exact && n < recorded.size(); ++n, ++s.compared)
            s.exact = static_cast<uint32_t>(recorded[n]) ==
                      ((static_cast<uint32_t>(n - first + 1) & kLimitsCounterMask) << kLimitsCounterShift);
        return s;
    }

    platform::Process* hostProcess = nullptr;
    std::unique_ptr<AsioHost> host;
};

// At each stream depth and rate the driver's buffer, set as low as it goes, is the smallest it
// serves: a host buffer of that size streams bit for bit, as every larger one tried does, and a
// smaller one is refused rather than run corrupted. A session at the usual size follows clean.
TEST_F(AsioBufferLimitsTest, EveryBufferTheDriverAcceptsStreamsBitExactAndASmallerOneIsRefused)
{
    Load();
    const struct {
        uint32_t depthMs;
        double rate;
        uint32_t smallest;  // a tenth above one transfer's samples, up to a multiple of 16
    } cases[] = {
        {1, 44100, 48}, {1, 48000, 64}, {1, 96000, 112}, {1, 192000, 224},
        {2, 44100, 96}, {2, 48000, 112}, {2, 96000, 224}, {2, 192000, 432},
    };
    uint32_t depth = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.depthMs) + " ms at " + std::to_string(static_cast<int>(c.rate)));
        if (c.depthMs != depth)
            SetDepth(depth = c.depthMs);
        InHost([&] { EXPECT_EQ(host->Driver()->setSampleRate(c.rate), ASE_OK); });
        RunMs(20);
        // Each start raised the setting to its own minimum; the lowest one is asked for anew.
        InApp([&] {
            HANDLE panel = controltest::OpenControl();
            EXPECT_TRUE(controltest::Send(panel, IOCTL_ZEL_USB_SET_ASIO_BUFFER_SAMPLES, uint32_t{1}).ok);
            CloseHandle(panel);
        });
        int32_t minimum = 0, maximum = 0, preferred = 0, granularity = 0;
        InHost([&] { EXPECT_EQ(host->Driver()->getBufferSize(&minimum, &maximum, &preferred, &granularity), ASE_OK); });
        EXPECT_EQ(preferred, static_cast<int32_t>(c.smallest));
        const int32_t smallest = static_cast<int32_t>(c.smallest);
        for (int32_t size : {smallest, smallest + 1, 96, 64, 48, 32, smallest - 1}) {
            SCOPED_TRACE(size);
            InHost([&] { host->ClearRecords(); });
            const HostSession s = Play(size, 60);
            if (size < smallest) {
                EXPECT_EQ(s.created, ASE_InvalidParameter);
                continue;
            }
            ASSERT_EQ(s.created, ASE_OK);
            EXPECT_TRUE(s.exact);
            EXPECT_GT(s.compared, static_cast<size_t>(c.rate / 50));  // 20 ms of the 60 came back
            EXPECT_EQ(s.missedSwitches, 0u);
        }
    }
    InHost([&] {
        EXPECT_EQ(host->Driver()->setSampleRate(48000), ASE_OK);
        host->ClearRecords();
    });
    RunMs(20);
    const HostSession after = Play(256, 60);
    ASSERT_EQ(after.created, ASE_OK);
    EXPECT_TRUE(after.exact);
    EXPECT_EQ(after.missedSwitches, 0u);
}

// A host whose callback is late once, by more than one buffer's time: one missed switch, one
// missed buffer, and the session streams on in step.
TEST_F(AsioBufferLimitsTest, ACallbackLateOnceCountsOneMissedSwitchAndOneMissedBuffer)
{
    Load();
    constexpr size_t kLateSwitch = 10;
    // 256 samples at 48 kHz switch 4 or 6 ms apart (2 ms periods): 9 ms cross one switch.
    constexpr DWORD kLateMs = 9;
    const HostSession s = Play(256, 200, [&](size_t number) {
        if (number == kLateSwitch)
            Sleep(kLateMs);
    });
    ASSERT_EQ(s.created, ASE_OK);
    EXPECT_EQ(s.missedSwitches, 1u);
    EXPECT_EQ(s.missedBuffers, 1u);
}

// Device Manager's disable and uninstall: a query-remove, then the removal, of the device that
// stays plugged in, while the host's session and the MIDI input run. The removal stops every pipe
// (each abort still goes down), the device goes and the host stops cleanly; enabled again, the
// device runs again.
TEST_F(AsioBufferLimitsTest, ADeviceDisabledWhileAsioAndMidiStreamIsRemovedTheDriverUnloadsAndRunsAgainOnceEnabled)
{
    Load();
    InHost([&] {
        ASSERT_EQ(host->CreateAllBuffers(256), ASE_OK);
        ASSERT_EQ(host->Driver()->start(), ASE_OK);
    });
    RunMs(50);
    ASSERT_GT(port->PendingTransfers(devsim::DefaultDevice::kMidiInEndpoint), 0u);
    const size_t switches = host->Switches().size();
    ASSERT_GT(switches, 2u);
    const int midiAborts = port->AbortCount(devsim::DefaultDevice::kMidiInEndpoint);

    EXPECT_EQ(Kernel().Pnp().Remove(port->Pdo()), STATUS_SUCCESS);
    RunMs(50);
    EXPECT_EQ(port->PendingTransfers(devsim::DefaultDevice::kMidiInEndpoint), 0u);
    EXPECT_EQ(port->AbortCount(devsim::DefaultDevice::kMidiInEndpoint), midiAborts + 1);
    EXPECT_EQ(platform::PnpManager::TopOfStack(port->Pdo()), port->Pdo()) << "the device object went";
    EXPECT_EQ(host->Switches().size(), switches + 0) << "no switch once the device stopped";

    EXPECT_NE(Kernel().FindDriver(usbtest::kService), nullptr) << "the host's handle keeps the control device";
    InHost([&] {
        EXPECT_EQ(host->Driver()->stop(), ASE_OK);
        host->Driver()->disposeBuffers();
        host.reset();
    });
    // The host's close lets the control device go, and with it the driver: its unload checks that
    // nothing of the removal was left behind (pool, device objects, timers, the verifier).
    RunMs(20);
    EXPECT_EQ(Kernel().FindDriver(usbtest::kService), nullptr) << "the driver unloads once the host is gone";
    EXPECT_EQ(quel_usb::gUsbAudioDriver, nullptr);
    // Enabled again, the driver loads anew and the device streams again.
    EXPECT_EQ(Kernel().Pnp().Start(port->Pdo()), STATUS_SUCCESS);
    RunMs(20);
    bool listed = false;
    AsDriver([&] { listed = Device() && Device()->IsListed() && Driver()->IsRunning(); });
    EXPECT_TRUE(listed);
    EXPECT_GT(port->PendingTransfers(devsim::DefaultDevice::kMidiInEndpoint), 0u);
}

}  // namespace
