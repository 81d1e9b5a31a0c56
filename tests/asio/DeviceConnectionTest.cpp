// The ASIO driver's connection to the real driver's control device: without a started device, and
// with the default device started by Plug and Play (its channel bundles made and the control
// device enabled).
#include <cstring>
#include <string>
#include <vector>

#include "AsioProcess.h"
#include "AsioUsb.h"
#include "bundles/Boundle.h"
#include "bundles/BoundleChannel.h"
#include "control/ControlClient.h"
#include "streams/StreamFixture.h"
#include "zelusb/Status.h"

using namespace asiotest;
using quel_asio::AsioUsb;

namespace {

// The driver's own view of one ASIO channel, to compare with what the client read.
struct DriverChannel {
    uint32_t id;
    std::string name;
};

class DeviceConnectionTest : public controltest::ControlClientTest<streamtest::StreamFixture> {
protected:
    void SetUp() override
    {
        ControlClientTest::SetUp();
        host = &StartHost(machine);
    }

    // The driver's own start of the default device: Plug and Play starts it, which starts all
    // devices (at 48 kHz, its channel bundles made, the control device enabled). Its unplug at the
    // end undoes it all.
    void StartDefault()
    {
        idleAfterPlug = false;
        PlugDefault();
        bool created = false;
        AsDriver([&] { created = Device()->IsListed() && Device()->AreBoundlesCreated(); });
        ASSERT_TRUE(created);
    }

    // The channels that ASIO clients may open, of one direction, in the driver's bundle order.
    std::vector<DriverChannel> AsioChannels(bool capture)
    {
        std::vector<DriverChannel> channels;
        AsDriver([&] {
            quel_usb::BoundleRegistry& registry = Driver()->Boundles();
            for (quel_usb::Boundle* b = registry.FirstBoundle(); b; b = registry.NextBoundle(b)) {
                if (b->IsCapture() != capture || b->IsStale())
                    continue;
                for (quel_usb::BoundleChannel* c = b->FirstChannel(); c; c = b->NextChannel(c))
                    if (c->IsAsioEnabled()) {
                        CHAR name[ZEL_USB_NAME_LENGTH];
                        c->GetDisplayName(name, sizeof(name));
                        channels.push_back({c->ChannelId(), std::string(name).substr(0, quel_asio::kChannelNameChars)});
                    }
            }
        });
        return channels;
    }

    // The driver's answer to each code that OpenConnection reads with, on a handle of its own;
    // the name of the first code the driver does not serve yet, or empty.
    std::string FirstUnservedReadCode()
    {
        std::string unserved;
        InHost([&] {
            HANDLE handle = controltest::OpenControl();
            ASSERT_NE(handle, INVALID_HANDLE_VALUE);
            ZEL_USB_ASIO_DRIVER_INFO info{};
            ZEL_USB_CHANNEL_LISTS lists{};
            ZEL_USB_ASIO_CHANNEL_INFO channel{};
            const ZEL_USB_CHANNEL_ID id{0};
            const struct {
                const char* name;
                controltest::Result result;
            } answers[] = {
                {"IOCTL_ZEL_USB_GET_ASIO_DRIVER_INFO", controltest::Get(handle, IOCTL_ZEL_USB_GET_ASIO_DRIVER_INFO, &info)},
                {"IOCTL_ZEL_USB_GET_ASIO_CHANNEL_LIST",
                 controltest::Get(handle, IOCTL_ZEL_USB_GET_ASIO_CHANNEL_LIST, &lists)},
                {"IOCTL_ZEL_USB_GET_ASIO_CHANNEL_INFO",
                 controltest::Ioctl(handle, IOCTL_ZEL_USB_GET_ASIO_CHANNEL_INFO, &id, sizeof(id), &channel,
                                    sizeof(channel))},
            };
            for (const auto& answer : answers) {
                if (!answer.result.ok && answer.result.error == ERROR_INVALID_FUNCTION) {
                    unserved = answer.name;
                    break;
                }
            }
            CloseHandle(handle);
        });
        return unserved;
    }

    template <class F>
    void InHost(F body)
    {
        machine.RunInProcess(*host, "host", body);
    }

    platform::Process* host = nullptr;
};

TEST_F(DeviceConnectionTest, WithoutAStartedDeviceNothingOpensAndEveryRequestAnswersNoHandle)
{
    auto expectClosed = [&] {
        InHost([&] {
            AsioUsb asio;
            EXPECT_FALSE(asio.OpenConnection());
            EXPECT_FALSE(asio.IsOpen());
            EXPECT_EQ(asio.SendRequest(IOCTL_ZEL_USB_REGISTER_ASIO_CLIENT, nullptr, 0, nullptr, 0), AsioUsb::kNoHandle);
            EXPECT_EQ(asio.RefreshDriverInfo(), AsioUsb::kNoHandle);
            EXPECT_FALSE(asio.ReadChannelLists());
            EXPECT_EQ(asio.Inputs().Count() + asio.Outputs().Count(), 0u);
        });
    };
    {
        SCOPED_TRACE("no device plugged, no driver loaded");
        expectClosed();
    }
    {
        SCOPED_TRACE("the device plugged and all devices stopped again: no channel bundle");
        PrepareDefault(48000, 1);
        expectClosed();
    }
}

// A failed open (here: a driver information that is not served, or no channel) leaves no handle,
// so the driver forgets the ASIO client it registered.
TEST_F(DeviceConnectionTest, AFailedOpenLeavesNoRegisteredClient)
{
    StartDefault();
    Streaming([&] { Driver()->Boundles().MarkAllStale(); });  // as after a stop: no ASIO channel
    InHost([&] {
        AsioUsb asio;
        EXPECT_FALSE(asio.OpenConnection());
        EXPECT_FALSE(asio.IsOpen());
    });
    EXPECT_EQ(Control().ClientCount(), 0u);
    EXPECT_EQ(Figures().AsioClientRegistrations, 0u);
}

// OpenConnection reads the driver information and both ASIO channel lists from the driver's
// control device. The driver serves these reads with its driver services; until then it answers
// them with STATUS_NOT_IMPLEMENTED (ERROR_INVALID_FUNCTION here) and this test waits for them.
TEST_F(DeviceConnectionTest, WithTheDefaultDeviceStartedTheOpenReadsTheDriverInformationAndTheChannelLists)
{
    StartDefault();
    if (const std::string unserved = FirstUnservedReadCode(); !unserved.empty())
        GTEST_SKIP() << "the driver does not serve " << unserved << " yet (driver services)";

    const std::vector<DriverChannel> inputs = AsioChannels(true);
    const std::vector<DriverChannel> outputs = AsioChannels(false);
    ASSERT_EQ(inputs.size(), devsim::DefaultDevice::kChannels);
    ASSERT_EQ(outputs.size(), devsim::DefaultDevice::kChannels);
    const quel_usb::BufferGeometry geometry = Driver()->Geometry();

    InHost([&] {
        AsioUsb asio;
        ASSERT_TRUE(asio.OpenConnection());
        EXPECT_EQ(Control().ClientCount(), 1u);

        const ZEL_USB_ASIO_DRIVER_INFO& info = asio.DriverInfo();
        EXPECT_EQ(info.CurrentSampleRate, 48000u);
        const std::vector<uint32_t> rates(std::begin(devsim::DefaultDevice::kRates),
                                          std::end(devsim::DefaultDevice::kRates));
        EXPECT_EQ(std::vector<uint32_t>(info.SampleRates, info.SampleRates + info.NumberOfSampleRates), rates);
        EXPECT_EQ(info.SamplesPerIsoTransfer, geometry.samplesPerTransfer);
        EXPECT_EQ(info.MinimumKsBufferSamples, 2 * geometry.samplesPerTransfer);
        EXPECT_EQ(info.AsioBufferSamples, geometry.effectiveAsioBufferSamples);
        EXPECT_STREQ(info.ClockSourceName, "Internal");
        EXPECT_EQ(asio.CurrentRate(), 48000.0);
        EXPECT_EQ(asio.DriverBufferSize(), geometry.effectiveAsioBufferSamples);
        EXPECT_EQ(asio.BufferSizeInUse(), geometry.effectiveAsioBufferSamples);

        auto check = [](quel_asio::AsioChannelList& list, const std::vector<DriverChannel>& want, bool input,
                        const char* first, const char* last) {
            ASSERT_EQ(list.Count(), want.size());
            for (uint32_t i = 0; i < list.Count(); ++i) {
                SCOPED_TRACE(want[i].name);
                EXPECT_EQ(list[i].channelId, want[i].id);
                EXPECT_EQ(list[i].isInput, input);
                EXPECT_EQ(std::string(list[i].name), want[i].name);
                EXPECT_FALSE(list[i].active);
            }
            EXPECT_STREQ(list[0].name, first);
            EXPECT_STREQ(list[list.Count() - 1].name, last);
        };
        check(asio.Inputs(), inputs, true, "Analog In 1", "S/PDIF In R");
        check(asio.Outputs(), outputs, false, "Analog Out 1", "S/PDIF Out R");

        // The driver's own codes reach the caller unchanged, system statuses as their Win32 errors.
        const ZEL_USB_CHANNEL_ID unknown{0xFFFFFFF0};
        EXPECT_EQ(asio.SendRequest(IOCTL_ZEL_USB_OPEN_ASIO_CHANNEL, &unknown, sizeof(unknown), nullptr, 0),
                  ZEL_USB_STATUS_NOT_FOUND);
        ZEL_USB_ASIO_DRIVER_INFO shortInfo{};
        EXPECT_EQ(asio.SendRequest(IOCTL_ZEL_USB_GET_ASIO_DRIVER_INFO, nullptr, 0, &shortInfo, 4),
                  static_cast<uint32_t>(ERROR_INVALID_PARAMETER));

        asio.CloseConnection();
        EXPECT_EQ(asio.SendRequest(IOCTL_ZEL_USB_REGISTER_ASIO_CLIENT, nullptr, 0, nullptr, 0), AsioUsb::kNoHandle);
    });
    EXPECT_EQ(Control().ClientCount(), 0u);
}

}  // namespace
