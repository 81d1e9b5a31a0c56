// What a host compensates with is what the loopback takes: with the device's converters delaying
// as the driver assumes, an impulse played through the ASIO driver comes back exactly the reported
// input plus output latency later, at every stream depth, buffer size and rate. The buffer size is
// set in the driver as the control panel sets it, and the host takes the size the driver offers;
// below the smallest the driver serves, that smallest size.
#include <memory>
#include <sstream>
#include <vector>

#include "AsioHost.h"
#include "AsioProcess.h"
#include "RoundTripProbe.h"
#include "control/ControlClient.h"
#include "devsim/DefaultDevice.h"
#include "devsim/LoopbackDelay.h"
#include "streams/StreamFixture.h"

using namespace asiotest;
using asiohost::AsioHost;
using asiohost::RoundTripProbe;

namespace {

constexpr uint32_t kRates[] = {44100, 48000, 96000, 192000};
constexpr uint32_t kDepthsMs[] = {1, 2, 3};
// 64 stands for the smallest size the driver serves: it raises any smaller one to that.
constexpr uint32_t kBufferSizes[] = {64, 128, 256, 512};
// The impulse goes out after the host's first few buffers.
constexpr uint64_t kImpulseBuffers = 4;
// Streaming long enough for the longest round trip (two 512-sample buffers, 3 ms depth, both
// converters) to come back, with room.
constexpr uint64_t kStreamBuffers = 16;
constexpr int64_t kSettleMs = 20;

struct Row {
    uint32_t rate, depth, requested;
    int32_t buffer = 0, input = 0, output = 0;
    int64_t measured = -1;
};

class LatencyTableTest : public controltest::ControlClientTest<streamtest::StreamFixture> {
protected:
    void SetUp() override
    {
        ControlClientTest::SetUp();
        hostProcess = &StartHost(machine);
        idleAfterPlug = false;
        PlugDefault();
        InHost([&] { ASSERT_EQ(AsioHost::RegisterLibrary(kLibraryPath), S_OK); });
    }

    template <class F>
    void InHost(F body)
    {
        machine.RunInProcess(*hostProcess, "host", body);
    }

    // As the control panel's Settings page and rate choice do: the values, then a restart.
    void Configure(uint32_t rate, uint32_t depth, uint32_t bufferSize)
    {
        InApp([&] {
            HANDLE control = controltest::OpenControl();
            ASSERT_NE(control, INVALID_HANDLE_VALUE);
            EXPECT_TRUE(controltest::Send(control, IOCTL_ZEL_USB_SET_ISO_BUFFER_DEPTH, depth).ok);
            EXPECT_TRUE(controltest::Send(control, IOCTL_ZEL_USB_SET_ASIO_BUFFER_SAMPLES, bufferSize).ok);
            EXPECT_TRUE(controltest::Send(control, IOCTL_ZEL_USB_SET_SAMPLE_RATE, ZEL_USB_SAMPLE_RATE{0, rate}).ok);
            EXPECT_TRUE(controltest::Ioctl(control, IOCTL_ZEL_USB_RESTART_ALL_DEVICES).ok);
            CloseHandle(control);
        });
        RunMs(kSettleMs);
    }

    // One measurement as a round-trip tester makes it: a fresh host on the first input and
    // output at the driver's buffer size.
    void Measure(Row& row)
    {
        std::unique_ptr<AsioHost> host;
        std::unique_ptr<RoundTripProbe> probe;
        InHost([&] {
            host = std::make_unique<AsioHost>(AsioHost::LoadDriver());
            IASIO* asio = host->Driver();
            ASSERT_EQ(asio->init(nullptr), ASIOTrue);
            int32_t minimum = 0, maximum = 0, granularity = 0;
            ASSERT_EQ(asio->getBufferSize(&minimum, &maximum, &row.buffer, &granularity), ASE_OK);
            ASSERT_EQ(host->CreateBuffers({{true, 0}, {false, 0}}, row.buffer), ASE_OK);
            ASSERT_EQ(asio->getLatencies(&row.input, &row.output), ASE_OK);
            probe = std::make_unique<RoundTripProbe>(*host, 0, 1, kImpulseBuffers * static_cast<uint64_t>(row.buffer));
            probe->Install();
            ASSERT_EQ(asio->start(), ASE_OK);
        });
        if (probe) {
            RunMs(static_cast<int64_t>(kStreamBuffers * static_cast<uint64_t>(row.buffer) * 1000 / row.rate) + kSettleMs);
            InHost([&] { EXPECT_EQ(host->Driver()->stop(), ASE_OK); });
            row.measured = probe->RoundTrip().value_or(-1);
        }
        InHost([&] {
            if (host)
                host->Driver()->disposeBuffers();
            host.reset();
        });
    }

    platform::Process* hostProcess = nullptr;
};

TEST_F(LatencyTableTest, TheMeasuredRoundTripIsTheReportedInputPlusOutputLatencyToTheSample)
{
    device->EnableLoopback(devsim::DefaultDevice::kPlaybackEndpoint, devsim::DefaultDevice::kCaptureEndpoint,
                           devsim::LoopbackDelay::Converters());
    std::ostringstream table;
    table << "rate depth requested buffer | measured = input + output\n";
    for (uint32_t rate : kRates) {
        for (uint32_t depth : kDepthsMs) {
            for (uint32_t requested : kBufferSizes) {
                Row row{rate, depth, requested};
                Configure(rate, depth, requested);
                Measure(row);
                table << rate << " " << depth << " ms " << requested << " " << row.buffer << " | " << row.measured
                      << " = " << row.input << " + " << row.output << "\n";
                SCOPED_TRACE(table.str());
                ASSERT_GE(row.buffer, static_cast<int32_t>(requested == kBufferSizes[0] ? 1 : requested));
                ASSERT_GE(row.measured, 0) << "the impulse did not come back";
                EXPECT_EQ(row.measured, int64_t{row.input} + row.output);
                // Both figures carry one buffer of the host each.
                EXPECT_GT(row.input, row.buffer);
                EXPECT_GT(row.output, row.buffer);
            }
        }
    }
}

}  // namespace
