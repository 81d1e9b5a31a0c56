// A scripted control device for the ASIO driver's tests: a peer that serves the ASIO codes with
// whatever records and results a test needs, also ones no driver should send, and keeps every code
// it was sent. It answers the buffer-switch and channel codes without streaming; a test plays the
// driver's side (notifications, failures) through it.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "AsioProcess.h"
#include "MachineTest.h"
#include "wdm.h"
#include "zelusb/Status.h"
#include "zelusb/ZelUsb.h"

namespace asiotest {

struct Peer {
    ZEL_USB_ASIO_DRIVER_INFO info{};
    ZEL_USB_CHANNEL_LISTS lists{};
    std::map<uint32_t, ZEL_USB_ASIO_CHANNEL_INFO> channels;
    NTSTATUS listStatus = STATUS_SUCCESS;
    ZEL_USB_LATENCIES latencies{};
    NTSTATUS latencyStatus = STATUS_SUCCESS;
    NTSTATUS setRateStatus = STATUS_SUCCESS;
    std::vector<uint32_t> ratesSet;
    NTSTATUS startStatus = STATUS_SUCCESS;
    // Channel ids whose open, or whose mapping, the peer refuses.
    std::map<uint32_t, NTSTATUS> openFailures;
    std::map<uint32_t, NTSTATUS> mapFailures;
    std::vector<ZEL_USB_CHANNEL_BUFFER> mappings;
    ZEL_USB_BUFFER_SWITCH bufferSwitch{};
    std::deque<ZEL_USB_EVENT> notifications;
    PKEVENT notifyEvent = nullptr;  // referenced while registered
    std::vector<uint32_t> codes;
    int opens = 0;
    int closes = 0;
};

extern Peer gPeer;

inline constexpr char kPeerInterface[] = "{Asio Peer}";
inline constexpr char kPeerDriver[] = "asio_peer_test";

ZEL_USB_ASIO_CHANNEL_INFO Channel(uint32_t id, ZEL_USB_DIRECTION direction, const char* name);
// Forgets the registered notification event (its reference is dropped).
void ReleasePeerEvent();

class PeerTest : public testsupport::MachineTest {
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

        ASSERT_EQ(Kernel().LoadDriver(kPeerDriver), STATUS_SUCCESS);
        UNICODE_STRING name, link;
        RtlInitUnicodeString(&name, u"\\Device\\AsioPeer");
        ASSERT_EQ(IoCreateDevice(Kernel().FindDriver(kPeerDriver), 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE,
                                 &device),
                  STATUS_SUCCESS);
        const std::u16string linkText = u"\\DosDevices\\" + testsupport::U16(kPeerInterface);
        RtlInitUnicodeString(&link, linkText.c_str());
        ASSERT_EQ(IoCreateSymbolicLink(&link, &name), STATUS_SUCCESS);

        hostProcess = &StartHost(machine);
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

    void TearDown() override
    {
        UNICODE_STRING link;
        const std::u16string linkText = u"\\DosDevices\\" + testsupport::U16(kPeerInterface);
        RtlInitUnicodeString(&link, linkText.c_str());
        IoDeleteSymbolicLink(&link);
        IoDeleteDevice(device);
        ReleasePeerEvent();
        Kernel().UnloadDriver(kPeerDriver);
        MachineTest::TearDown();
    }

    template <class F>
    void InHost(F body)
    {
        machine.RunInProcess(*hostProcess, "host", body);
    }

    PDEVICE_OBJECT device = nullptr;
    platform::Process* hostProcess = nullptr;
};

// The codes the peer was sent from `from` on.
inline std::vector<uint32_t> CodesSince(size_t from)
{
    return std::vector<uint32_t>(gPeer.codes.begin() + static_cast<std::ptrdiff_t>(std::min(from, gPeer.codes.size())),
                                 gPeer.codes.end());
}

}  // namespace asiotest
