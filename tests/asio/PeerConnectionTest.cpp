// The ASIO driver's connection to the control device, against the scripted control device.
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "AsioProcess.h"
#include "AsioUsb.h"
#include "ScriptedControlDevice.h"
#include "MachineTest.h"
#include "platform/machine/ModuleRegistry.h"
#include "zelusb/Status.h"

using namespace asiotest;
using quel_asio::AsioUsb;

namespace {

class PeerConnectionTest : public PeerTest {};

TEST_F(PeerConnectionTest, OpenRegistersReadsTheDriverInformationAndBothChannelLists)
{
    InHost([&] {
        AsioUsb asio;
        ASSERT_TRUE(asio.OpenConnection());
        EXPECT_TRUE(asio.IsOpen());
        const std::vector<uint32_t> expected = {
            IOCTL_ZEL_USB_REGISTER_ASIO_CLIENT, IOCTL_ZEL_USB_GET_ASIO_DRIVER_INFO,
            IOCTL_ZEL_USB_GET_ASIO_CHANNEL_LIST, IOCTL_ZEL_USB_GET_ASIO_CHANNEL_INFO,
            IOCTL_ZEL_USB_GET_ASIO_CHANNEL_INFO, IOCTL_ZEL_USB_GET_ASIO_CHANNEL_INFO,
            IOCTL_ZEL_USB_GET_ASIO_CHANNEL_INFO, IOCTL_ZEL_USB_GET_ASIO_CHANNEL_INFO};
        EXPECT_EQ(gPeer.codes, expected);

        EXPECT_EQ(asio.DriverInfo().NumberOfSampleRates, 3u);
        EXPECT_EQ(asio.DriverInfo().SampleRates[2], 96000u);
        EXPECT_STREQ(asio.DriverInfo().ClockSourceName, "Internal");
        EXPECT_EQ(asio.CurrentRate(), 96000.0);
        EXPECT_EQ(asio.DriverBufferSize(), 512u);
        EXPECT_EQ(asio.BufferSizeInUse(), 512u);
        EXPECT_EQ(asio.RunningSamples(), 0u);

        struct Want {
            uint32_t id;
            bool input;
            const char* name;
        };
        auto check = [](quel_asio::AsioChannelList& list, std::vector<Want> want) {
            ASSERT_EQ(list.Count(), want.size());
            for (uint32_t i = 0; i < list.Count(); ++i) {
                SCOPED_TRACE(i);
                EXPECT_EQ(list[i].channelId, want[i].id);
                EXPECT_EQ(list[i].isInput, want[i].input);
                EXPECT_STREQ(list[i].name, want[i].name);
                EXPECT_FALSE(list[i].active);
                EXPECT_EQ(list[i].doubleBuffer, nullptr);
            }
            EXPECT_EQ(list.ActivatedCount(), 0u);
        };
        check(asio.Inputs(), {{0x101, true, "Analog In 1"}, {0x102, true, "Analog In 2 with a name too lon"}});
        // The refused channel stays empty and still counts.
        check(asio.Outputs(), {{0x201, false, "Line Out 1"}, {0, false, ""}, {0x203, false, "Line Out 3"}});

        asio.CloseConnection();
        EXPECT_FALSE(asio.IsOpen());
        EXPECT_EQ(asio.SendRequest(IOCTL_ZEL_USB_REGISTER_ASIO_CLIENT, nullptr, 0, nullptr, 0), AsioUsb::kNoHandle);
    });
    EXPECT_EQ(gPeer.opens, 1);
    EXPECT_EQ(gPeer.closes, 1);
}

TEST_F(PeerConnectionTest, TheDriversOwnErrorsReachTheCallerUnchanged)
{
    InHost([&] {
        AsioUsb asio;
        ASSERT_TRUE(asio.OpenConnection());
        const uint32_t unknown = zelusb::ControlCode(zelusb::kLastFunction);
        EXPECT_EQ(asio.SendRequest(unknown, nullptr, 0, nullptr, 0), ZEL_USB_STATUS_UNKNOWN_IOCTL);
        const ZEL_USB_CHANNEL_ID id = {0x2FF};
        ZEL_USB_ASIO_CHANNEL_INFO info{};
        EXPECT_EQ(asio.SendRequest(IOCTL_ZEL_USB_GET_ASIO_CHANNEL_INFO, &id, sizeof(id), &info, sizeof(info)),
                  ZEL_USB_STATUS_INVALID_PARAMETER);
        // A system status is mapped to its Win32 error.
        EXPECT_EQ(asio.SendRequest(IOCTL_ZEL_USB_GET_ASIO_DRIVER_INFO, nullptr, 0, &info, 4),
                  static_cast<uint32_t>(ERROR_INSUFFICIENT_BUFFER));
    });
}

TEST_F(PeerConnectionTest, ARefreshKeepsTheBufferSizeInUseAndAFailedOneChangesNothing)
{
    InHost([&] {
        AsioUsb asio;
        ASSERT_TRUE(asio.OpenConnection());
        asio.SetBufferSizeInUse(256);
        gPeer.info.AsioBufferSamples = 1024;
        gPeer.info.CurrentSampleRate = 48000;
        EXPECT_EQ(asio.RefreshDriverInfo(), 0u);
        EXPECT_EQ(asio.DriverBufferSize(), 1024u);
        EXPECT_EQ(asio.BufferSizeInUse(), 256u);
        EXPECT_EQ(asio.CurrentRate(), 48000.0);

        asio.SetBufferSizeInUse(0);
        EXPECT_EQ(asio.RefreshDriverInfo(), 0u);
        EXPECT_EQ(asio.BufferSizeInUse(), 1024u);

        // A failed channel-list read leaves both lists as they were.
        gPeer.listStatus = static_cast<NTSTATUS>(ZEL_USB_STATUS_INVALID_STATE);
        EXPECT_FALSE(asio.ReadChannelLists());
        EXPECT_EQ(asio.Inputs().Count(), 2u);
        EXPECT_EQ(asio.Outputs().Count(), 3u);
        EXPECT_STREQ(asio.Inputs()[0].name, "Analog In 1");
    });
}

TEST_F(PeerConnectionTest, ADriverThatOffersNoChannelIsClosedAgainAfterTheRegistration)
{
    gPeer.lists.NumberOfInputChannels = 0;
    gPeer.lists.NumberOfOutputChannels = 0;
    InHost([&] {
        AsioUsb asio;
        EXPECT_FALSE(asio.OpenConnection());
        EXPECT_FALSE(asio.IsOpen());
        EXPECT_EQ(asio.Inputs().Count() + asio.Outputs().Count(), 0u);
    });
    EXPECT_EQ(gPeer.codes.front(), IOCTL_ZEL_USB_REGISTER_ASIO_CLIENT);
    EXPECT_EQ(gPeer.opens, 1);
    EXPECT_EQ(gPeer.closes, 1);
}

TEST_F(PeerConnectionTest, CountsAndNamesFromTheDriverAreClampedToTheirRecords)
{
    gPeer.info.NumberOfSampleRates = 50;
    std::memset(gPeer.info.ClockSourceName, 'C', sizeof(gPeer.info.ClockSourceName));
    gPeer.lists.NumberOfInputChannels = 300;
    gPeer.lists.NumberOfOutputChannels = 0xFFFFFFFF;
    for (uint32_t i = 0; i < ZEL_USB_MAX_CHANNELS_PER_DIRECTION; ++i) {
        gPeer.lists.InputChannelIds[i] = 0x1000 + i;
        gPeer.lists.OutputChannelIds[i] = 0x2000 + i;
    }
    ZEL_USB_ASIO_CHANNEL_INFO unterminated = Channel(0x1000, ZEL_USB_DIRECTION_INPUT, "");
    std::memset(unterminated.DisplayName, 'N', sizeof(unterminated.DisplayName));
    gPeer.channels[0x1000] = unterminated;
    InHost([&] {
        AsioUsb asio;
        ASSERT_TRUE(asio.OpenConnection());
        EXPECT_EQ(asio.DriverInfo().NumberOfSampleRates, ZEL_USB_MAX_SAMPLE_RATES);
        EXPECT_EQ(std::strlen(asio.DriverInfo().ClockSourceName), ZEL_USB_NAME_LENGTH - 1);
        EXPECT_EQ(asio.Inputs().Count(), ZEL_USB_MAX_CHANNELS_PER_DIRECTION);
        EXPECT_EQ(asio.Outputs().Count(), ZEL_USB_MAX_CHANNELS_PER_DIRECTION);
        EXPECT_EQ(std::string(asio.Inputs()[0].name), std::string(quel_asio::kChannelNameChars, 'N'));
    });
    // One information request per channel, none for ids beyond the record.
    EXPECT_EQ(static_cast<uint32_t>(
                  std::count(gPeer.codes.begin(), gPeer.codes.end(), IOCTL_ZEL_USB_GET_ASIO_CHANNEL_INFO)),
              2 * ZEL_USB_MAX_CHANNELS_PER_DIRECTION);
}

TEST_F(PeerConnectionTest, TheInterfaceStringIsUsedVerbatimAndOneTooLongOpensNothing)
{
    UseInterface("{asio peer}");  // the object namespace ignores case, as on Windows
    InHost([&] {
        AsioUsb asio;
        EXPECT_TRUE(asio.OpenConnection());
    });
    UseInterface(std::string(1100, 'x'));
    InHost([&] {
        AsioUsb asio;
        EXPECT_FALSE(asio.OpenConnection());
        EXPECT_FALSE(asio.IsOpen());
    });
    EXPECT_EQ(gPeer.opens, 1);
}

}  // namespace
