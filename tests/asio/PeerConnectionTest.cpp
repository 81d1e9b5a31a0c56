// The ASIO driver's connection to the control device, against a scripted control device: a peer
// that serves the ASIO codes with whatever records a test needs, also ones no driver should send.
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "AsioProcess.h"
#include "AsioUsb.h"
#include "MachineTest.h"
#include "platform/machine/ModuleRegistry.h"
#include "zelusb/Status.h"

using namespace asiotest;
using quel_asio::AsioUsb;

namespace {

// The state shared by the dispatch routine and the test bodies. A test changes it before or
// between requests, and the next request is answered from the new values. SetUp replaces it whole,
// so nothing carries over from an earlier test.
struct Peer {
    ZEL_USB_ASIO_DRIVER_INFO info{};
    ZEL_USB_CHANNEL_LISTS lists{};
    // Keyed by channel id. An id named in the lists but missing here is refused with
    // ZEL_USB_STATUS_INVALID_PARAMETER.
    std::map<uint32_t, ZEL_USB_ASIO_CHANNEL_INFO> channels;
    NTSTATUS listStatus = STATUS_SUCCESS;
    // Device-control codes in order of arrival, refused ones included, because a code is stored
    // before it is looked at.
    std::vector<uint32_t> codes;
    int opens = 0;
    int closes = 0;
} gPeer;

constexpr char kPeerInterface[] = "{Asio Peer}";

// Copies the whole record into the IRP's system buffer and reports its size as the bytes returned.
// An output buffer smaller than the record gets STATUS_BUFFER_TOO_SMALL and no data.
template <class Record>
NTSTATUS Answer(PIRP irp, const Record& record, ULONG outputLength)
{
    if (outputLength < sizeof(record))
        return STATUS_BUFFER_TOO_SMALL;
    std::memcpy(irp->AssociatedIrp.SystemBuffer, &record, sizeof(record));
    irp->IoStatus.Information = sizeof(record);
    return STATUS_SUCCESS;
}

// Completes every request before it returns. Creates and closes are only counted, and a cleanup
// matches no branch and succeeds.
NTSTATUS PeerDispatch(PDEVICE_OBJECT, PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    NTSTATUS status = STATUS_SUCCESS;
    irp->IoStatus.Information = 0;
    if (stack->MajorFunction == IRP_MJ_CREATE) {
        ++gPeer.opens;
    } else if (stack->MajorFunction == IRP_MJ_CLOSE) {
        ++gPeer.closes;
    } else if (stack->MajorFunction == IRP_MJ_DEVICE_CONTROL) {
        const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
        const ULONG out = stack->Parameters.DeviceIoControl.OutputBufferLength;
        gPeer.codes.push_back(code);
        if (code == IOCTL_ZEL_USB_REGISTER_ASIO_CLIENT) {
        } else if (code == IOCTL_ZEL_USB_GET_ASIO_DRIVER_INFO) {
            status = Answer(irp, gPeer.info, out);
        } else if (code == IOCTL_ZEL_USB_GET_ASIO_CHANNEL_LIST) {
            status = NT_SUCCESS(gPeer.listStatus) ? Answer(irp, gPeer.lists, out) : gPeer.listStatus;
        } else if (code == IOCTL_ZEL_USB_GET_ASIO_CHANNEL_INFO) {
            uint32_t id = 0;
            // The id is taken out first because Answer writes its record over the same system
            // buffer.
            std::memcpy(&id, irp->AssociatedIrp.SystemBuffer, sizeof(id));
            auto found = gPeer.channels.find(id);
            status = found == gPeer.channels.end() ? static_cast<NTSTATUS>(ZEL_USB_STATUS_INVALID_PARAMETER)
                                                   : Answer(irp, found->second, out);
        } else {
            status = static_cast<NTSTATUS>(ZEL_USB_STATUS_UNKNOWN_IOCTL);
        }
    }
    // The status goes into the IRP before completion, since the IRP must not be touched after
    // IoCompleteRequest.
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS PeerEntry(PDRIVER_OBJECT driver, PUNICODE_STRING)
{
    for (UCHAR major : {IRP_MJ_CREATE, IRP_MJ_CLEANUP, IRP_MJ_CLOSE, IRP_MJ_DEVICE_CONTROL})
        driver->MajorFunction[major] = &PeerDispatch;
    return STATUS_SUCCESS;
}
// SetUp and TearDown load, find and unload the driver by this name, so all those places have to
// agree.
PLATFORM_KERNEL_DRIVER_IMAGE("asio_peer_test", PeerEntry);

ZEL_USB_ASIO_CHANNEL_INFO Channel(uint32_t id, ZEL_USB_DIRECTION direction, const char* name)
{
    ZEL_USB_ASIO_CHANNEL_INFO info{};
    info.ChannelId = id;
    info.Direction = direction;
    // A name of 40 characters fills its field without a terminator.
    std::memcpy(info.DisplayName, name, std::min(std::strlen(name), sizeof(info.DisplayName)));
    return info;
}

class PeerConnectionTest : public testsupport::MachineTest {
protected:
    void SetUp() override
    {
        gPeer = Peer{};
        gPeer.info.CurrentSampleRate = 96000;
        gPeer.info.NumberOfSampleRates = 3;
        gPeer.info.SampleRates[0] = 44100;
        gPeer.info.SampleRates[1] = 48000;
        gPeer.info.SampleRates[2] = 96000;
        gPeer.info.SamplesPerIsoTransfer = 96;
        gPeer.info.MinimumKsBufferSamples = 192;
        gPeer.info.AsioBufferSamples = 512;
        std::strcpy(gPeer.info.ClockSourceName, "Internal");
        gPeer.lists.NumberOfInputChannels = 2;
        gPeer.lists.InputChannelIds[0] = 0x101;
        gPeer.lists.InputChannelIds[1] = 0x102;
        gPeer.lists.NumberOfOutputChannels = 3;
        gPeer.lists.OutputChannelIds[0] = 0x201;
        gPeer.lists.OutputChannelIds[1] = 0x2FF;  // its information is refused
        gPeer.lists.OutputChannelIds[2] = 0x203;
        // The record's direction is not what decides the list.
        gPeer.channels[0x101] = Channel(0x101, ZEL_USB_DIRECTION_OUTPUT, "Analog In 1");
        gPeer.channels[0x102] = Channel(0x102, ZEL_USB_DIRECTION_INPUT, "Analog In 2 with a name too long to keep");
        gPeer.channels[0x201] = Channel(0x201, ZEL_USB_DIRECTION_OUTPUT, "Line Out 1");
        gPeer.channels[0x203] = Channel(0x203, ZEL_USB_DIRECTION_INPUT, "Line Out 3");

        // The order matters: a device can be created only for a loaded driver, the link points at
        // the device's name, and UseInterface needs the host process that StartHost returns.
        ASSERT_EQ(Kernel().LoadDriver("asio_peer_test"), STATUS_SUCCESS);
        UNICODE_STRING name, link;
        RtlInitUnicodeString(&name, u"\\Device\\AsioPeer");
        ASSERT_EQ(IoCreateDevice(Kernel().FindDriver("asio_peer_test"), 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE,
                                 &device),
                  STATUS_SUCCESS);
        // linkText has to live until the link is created, because RtlInitUnicodeString stores a
        // pointer to the characters and copies nothing.
        const std::u16string linkText = u"\\DosDevices\\" + testsupport::U16(kPeerInterface);
        RtlInitUnicodeString(&link, linkText.c_str());
        ASSERT_EQ(IoCreateSymbolicLink(&link, &name), STATUS_SUCCESS);

        host = &StartHost(machine);
        UseInterface(kPeerInterface);
    }

    // The interface string as custom.cfg gives it.
    void UseInterface(const std::string& interface)
    {
        quel_asio::ResetCustomisation();
        WriteFile(kLibraryFolder + "custom.cfg", "[Interfaces]\nVendorSpecificInterfaceGuid=" + interface + "\n");
        InHost([] { quel_asio::LoadCustomisation(); });
        ASSERT_EQ(quel_asio::Customisation().vendorSpecificInterfaceGuid, interface);
    }

    // Undoes SetUp: the link, then the device, then the driver, and the base fixture last. The
    // link is found by kPeerInterface, whatever interface string the test used.
    void TearDown() override
    {
        UNICODE_STRING link;
        const std::u16string linkText = u"\\DosDevices\\" + testsupport::U16(kPeerInterface);
        RtlInitUnicodeString(&link, linkText.c_str());
        IoDeleteSymbolicLink(&link);
        IoDeleteDevice(device);
        Kernel().UnloadDriver("asio_peer_test");
        MachineTest::TearDown();
    }

    // Runs body as code of the host process. A failed ASSERT in body ends only that lambda, so
    // checks after the InHost call still run.
    template <class F>
    void InHost(F body)
    {
        machine.RunInProcess(*host, "host", body);
    }

    PDEVICE_OBJECT device = nullptr;
    platform::Process* host = nullptr;
};

TEST_F(PeerConnectionTest, OpenRegistersReadsTheDriverInformationAndBothChannelLists)
{
    InHost([&] {
        AsioUsb asio;
        ASSERT_TRUE(asio.OpenConnection());
        EXPECT_TRUE(asio.IsOpen());
        // Registration comes first, then one request for the driver information, one for the lists
        // and five for channels: two inputs and three outputs, the refused 0x2FF among them.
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
        // The count is asserted first, since want is indexed up to the list's own count below.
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
        // The record of 0x101 says output, yet isInput must be true because the id stands in the
        // input list. The 40-character name of 0x102 is kept as its first 31 characters.
        check(asio.Inputs(), {{0x101, true, "Analog In 1"}, {0x102, true, "Analog In 2 with a name too lon"}});
        // The refused channel stays empty and still counts.
        check(asio.Outputs(), {{0x201, false, "Line Out 1"}, {0, false, ""}, {0x203, false, "Line Out 3"}});

        asio.CloseConnection();
        EXPECT_FALSE(asio.IsOpen());
        // After the close there is no handle to send on, so the caller gets kNoHandle rather than
        // a status from the peer.
        EXPECT_EQ(asio.SendRequest(IOCTL_ZEL_USB_REGISTER_ASIO_CLIENT, nullptr, 0, nullptr, 0), AsioUsb::kNoHandle);
    });
    // asio is destroyed at the end of the lambda, after its explicit CloseConnection, and the peer
    // must still have seen a single close.
    EXPECT_EQ(gPeer.opens, 1);
    EXPECT_EQ(gPeer.closes, 1);
}

// The ZEL_USB statuses must come back as the same numbers. STATUS_BUFFER_TOO_SMALL, provoked by an
// output length of 4 that cannot hold the driver information, must arrive as
// ERROR_INSUFFICIENT_BUFFER.
TEST_F(PeerConnectionTest, TheDriversOwnErrorsReachTheCallerUnchanged)
{
    InHost([&] {
        AsioUsb asio;
        ASSERT_TRUE(asio.OpenConnection());
        const uint32_t unknown = zelusb::ControlCode(zelusb::kLastFunction);
        EXPECT_EQ(asio.SendRequest(unknown, nullptr, 0, nullptr, 0), ZEL_USB_STATUS_UNKNOWN_IOCTL);
        // This id stands in the output list but has no record in channels.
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
        // The size in use now differs from the driver's. After the refresh the driver's size reads
        // 1024 while the 256 chosen here stays.
        asio.SetBufferSizeInUse(256);
        gPeer.info.AsioBufferSamples = 1024;
        gPeer.info.CurrentSampleRate = 48000;
        EXPECT_EQ(asio.RefreshDriverInfo(), 0u);
        EXPECT_EQ(asio.DriverBufferSize(), 1024u);
        EXPECT_EQ(asio.BufferSizeInUse(), 256u);
        EXPECT_EQ(asio.CurrentRate(), 48000.0);

        // Zero clears the choice, so the next refresh takes over the driver's 1024.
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
    // The ids from SetUp stay in the record; the zero counts alone make both lists empty.
    gPeer.lists.NumberOfInputChannels = 0;
    gPeer.lists.NumberOfOutputChannels = 0;
    InHost([&] {
        AsioUsb asio;
        EXPECT_FALSE(asio.OpenConnection());
        EXPECT_FALSE(asio.IsOpen());
        EXPECT_EQ(asio.Inputs().Count() + asio.Outputs().Count(), 0u);
    });
    // The registration had already been sent when the lists turned out empty, so the handle opened
    // for it must be closed again.
    EXPECT_EQ(gPeer.codes.front(), IOCTL_ZEL_USB_REGISTER_ASIO_CLIENT);
    EXPECT_EQ(gPeer.opens, 1);
    EXPECT_EQ(gPeer.closes, 1);
}

// The counts are set above what their arrays hold and the texts fill their fields without a
// terminator. The connection must cut the counts to the array sizes and end the texts itself.
TEST_F(PeerConnectionTest, CountsAndNamesFromTheDriverAreClampedToTheirRecords)
{
    gPeer.info.NumberOfSampleRates = 50;
    std::memset(gPeer.info.ClockSourceName, 'C', sizeof(gPeer.info.ClockSourceName));
    gPeer.lists.NumberOfInputChannels = 300;
    gPeer.lists.NumberOfOutputChannels = 0xFFFFFFFF;
    // Every slot gets an id so that the requests can be counted. Of these ids only 0x1000 is given
    // a record; the other channels are refused and still count.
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
    EXPECT_EQ(gPeer.codes.size(), 3u + 2 * ZEL_USB_MAX_CHANNELS_PER_DIRECTION);
}

TEST_F(PeerConnectionTest, TheInterfaceStringIsUsedVerbatimAndOneTooLongOpensNothing)
{
    UseInterface("{asio peer}");  // the object namespace ignores case, as on Windows
    InHost([&] {
        AsioUsb asio;
        EXPECT_TRUE(asio.OpenConnection());
    });
    // UseInterface asserts that the customisation keeps all 1100 characters, so the refusal comes
    // from OpenConnection.
    UseInterface(std::string(1100, 'x'));
    InHost([&] {
        AsioUsb asio;
        EXPECT_FALSE(asio.OpenConnection());
        EXPECT_FALSE(asio.IsOpen());
    });
    // The one open belongs to the first interface string; the overlong one did not reach the peer.
    EXPECT_EQ(gPeer.opens, 1);
}

}  // namespace
