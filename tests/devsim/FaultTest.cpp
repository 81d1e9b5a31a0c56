// Faults the device injects on the wire: control requests, descriptor reads, isochronous
// packets, bulk transfers and vanishing.
#include <gtest/gtest.h>

#include "WireHelpers.h"
#include "devsim/Am824Reader.h"
#include "devsim/DefaultDevice.h"

namespace devsim::test {
namespace {

using D = DefaultDevice;
using namespace am824;

// Each row injects one fault and then reads string descriptor 0, whose full answer has 4 bytes.
// The short row cuts it to 3. A match without an index covers index 0 as well, while the match on
// index 1 leaves the read alone.
TEST(ControlFaults, StallShortAndFailingAnswers) {
    struct Case {
        const char* what;
        ControlFault fault;
        WireStatus status;
        size_t length;
    };
    const Case cases[] = {
        {"stall", {RequestMatch::Descriptor(usb::kDescString, 0), ControlAction::Stall}, WireStatus::Stall, 0},
        {"no answer", {RequestMatch::Descriptor(usb::kDescString), ControlAction::NoResponse}, WireStatus::NoResponse, 0},
        {"damaged answer", {RequestMatch::Standard(usb::kGetDescriptor), ControlAction::DataError}, WireStatus::DataError, 0},
        {"short answer", {RequestMatch::Descriptor(usb::kDescString, 0), ControlAction::Short, 3}, WireStatus::Ok, 3},
        {"other requests untouched", {RequestMatch::Descriptor(usb::kDescString, 1), ControlAction::Stall}, WireStatus::Ok, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new device per row keeps faults from adding up and lets the request log hold exactly
        // one entry.
        auto dev = D::Create();
        dev->Inject(c.fault);
        auto r = GetDescriptor(*dev, usb::kDescString, 0, 255);
        EXPECT_EQ(r.reply.status, c.status);
        EXPECT_EQ(r.data.size(), c.length);
        ASSERT_EQ(dev->Requests().size(), 1u);
        // A request that fails is logged too, with the status the host saw.
        EXPECT_EQ(dev->Requests()[0].reply.status, c.status);
    }
}

TEST(ControlFaults, SkipAndTimesPickWhichRequestsFail) {
    auto dev = D::Create();
    SetConfiguration(*dev);
    ControlFault f{RequestMatch::Uac2(uac2::kCur, D::kClockInternal, uac2::kCsSamFreq), ControlAction::Stall};
    // Matching requests are counted: the first passes, the next two stall, and then the fault is
    // used up. The five reads therefore give Ok, Stall, Stall, Ok, Ok.
    f.skip = 1;
    f.times = 2;
    dev->Inject(f);
    std::vector<WireStatus> seen;
    for (int i = 0; i < 5; ++i) seen.push_back(Uac2Get(*dev, uac2::kCur, D::kClockInternal, uac2::kCsSamFreq, 0, 4).reply.status);
    EXPECT_EQ(seen, (std::vector<WireStatus>{WireStatus::Ok, WireStatus::Stall, WireStatus::Stall, WireStatus::Ok, WireStatus::Ok}));
    EXPECT_EQ(Uac2Get(*dev, uac2::kCur, D::kClockSelector, 1, 0, 1).reply.status, WireStatus::Ok) << "another entity";
    // This fault matches any request, so SetConfiguration, which the clock fault did not touch,
    // stalls until the faults are cleared.
    dev->Inject(ControlFault{RequestMatch::Any(), ControlAction::Stall});
    EXPECT_EQ(SetConfiguration(*dev).status, WireStatus::Stall);
    dev->ClearFaults();
    EXPECT_EQ(SetConfiguration(*dev).status, WireStatus::Ok);
}

TEST(ControlFaults, ShortConfigurationAndGrowingTotalLength) {
    auto dev = D::Create();
    const uint16_t total = static_cast<uint16_t>(dev->ConfigurationBytes().size());
    ControlFault shortRead{RequestMatch::Descriptor(usb::kDescConfiguration), ControlAction::Short, size_t{total} - 20};
    shortRead.skip = 1;  // the 9-byte header read goes through
    shortRead.times = 1;
    dev->Inject(shortRead);
    EXPECT_EQ(GetDescriptor(*dev, usb::kDescConfiguration, 0, 9).data.size(), 9u);
    EXPECT_EQ(GetDescriptor(*dev, usb::kDescConfiguration, 0, total).data.size(), total - 20u);

    auto grower = D::Create();
    // The first configuration read still shows the old length, and later reads show 300 bytes
    // more. The second read asks for the old total and is cut there, so its header promises more
    // than it delivers; the third, with room for 0xFFFF bytes, gets everything.
    grower->Inject(ConfigurationGrowth{1, 300});
    auto head = GetDescriptor(*grower, usb::kDescConfiguration, 0, 9);
    EXPECT_EQ(ReadLe16(head.data, 2), total);
    auto second = GetDescriptor(*grower, usb::kDescConfiguration, 0, total);
    ASSERT_EQ(second.data.size(), total);
    EXPECT_EQ(ReadLe16(second.data, 2), total + 300) << "wTotalLength grew between the reads";
    auto third = GetDescriptor(*grower, usb::kDescConfiguration, 0, 0xFFFF);
    ASSERT_EQ(third.data.size(), total + 300u);
    // Adding up the lengths of the walked descriptors shows that they fill the grown configuration
    // to its last byte.
    size_t walked = 0;
    for (const auto& d : Walk(third.data)) walked += d.bytes.size();
    EXPECT_EQ(walked, total + 300u) << "the growth is well-formed padding";
}

TEST(ControlFaults, VanishingAtARequestLeavesTheBusForGood) {
    auto dev = D::Create();
    RecordingHost host;
    dev->Connect(&host);
    SetConfiguration(*dev);
    SetInterface(*dev, D::kCaptureInterface, 1);
    ControlFault f{RequestMatch::Uac2(uac2::kCur, D::kClockInternal), ControlAction::Vanish};
    dev->Inject(f);
    // The fault acts before the request is carried out, so the clock stays at 48000 instead of
    // going to 96000.
    EXPECT_EQ(Uac2Set(*dev, D::kClockInternal, uac2::kCsSamFreq, 0, Le32(96000)).status, WireStatus::DeviceGone);
    EXPECT_EQ(host.detached, 1);
    EXPECT_TRUE(dev->Gone());
    EXPECT_EQ(dev->ClockFrequency(D::kClockInternal), 48000u) << "the request never reached the clock";
    // Once the device has gone, control, isochronous and bulk transfers are answered with
    // DeviceGone alike. A bus reset is not counted, and a second Vanish is not reported to the
    // host again.
    std::vector<uint8_t> buffer(1024);
    size_t length = 0;
    EXPECT_EQ(GetDescriptor(*dev, usb::kDescDevice, 0, 18).reply.status, WireStatus::DeviceGone);
    EXPECT_EQ(dev->IsoIn(D::kCaptureEndpoint, 0, buffer, &length), WireStatus::DeviceGone);
    EXPECT_EQ(dev->BulkIn(D::kMidiInEndpoint, buffer, &length), WireStatus::DeviceGone);
    EXPECT_EQ(dev->BulkOut(D::kMidiOutEndpoint, 0, buffer), WireStatus::DeviceGone);
    dev->BusReset();
    EXPECT_EQ(dev->BusResets(), 0u);
    dev->Vanish();
    EXPECT_EQ(host.detached, 1) << "the host hears it once";
}

class IsoFaults : public ::testing::Test {
protected:
    // Also called by hand from a test that replaces dev, so it has to bring a new device all the
    // way to streaming.
    void SetUp() override {
        Stream(*dev, D::kPlaybackInterface, D::kCaptureInterface, 1);
        dev->Connect(&host);
    }
    // Packet of microframe m with the status it came with.
    std::pair<WireStatus, std::vector<uint8_t>> Packet(uint64_t m, size_t room = 1024) {
        std::vector<uint8_t> buffer(room);
        size_t length = 0;
        const WireStatus s = dev->IsoIn(D::kCaptureEndpoint, m, buffer, &length);
        // Cuts the buffer to what the device reported, so that size checks see the bytes on the
        // wire. A packet without data comes back empty.
        buffer.resize(length);
        return {s, buffer};
    }
    std::unique_ptr<AudioDevice> dev = D::Create();
    RecordingHost host;
    const uint8_t ep = D::kCaptureEndpoint;
};

// An undisturbed packet has a 12-byte header and 6 blocks of 40 bytes, 252 in all. DBC counts
// blocks: packets 100, 101 and 102 carry 0, 6 and 12. Each row changes packet 101 and then checks
// that packet 102 has its normal size and the right DBC.
TEST_F(IsoFaults, EachPacketFaultShowsOnTheWire) {
    struct Case {
        const char* what;
        IsoFault fault;
        std::function<void(WireStatus, const std::vector<uint8_t>&)> check;
        uint8_t nextDbc;  // DBC of the packet after the faulted one (each packet has 6 blocks)
    };
    // AtPacket counts the endpoint's packets from 0, whatever their microframe, so 1 means the
    // packet read at microframe 101.
    const PacketTrigger second = PacketTrigger::AtPacket(1);
    // DBS 12 makes a block 48 bytes long, but the next DBC stays 12 because the number of blocks
    // is unchanged. A jump of 100 turns 6 into 106 and carries on to 112. NO-DATA and empty
    // packets hold no blocks, so DBC 6 is repeated; they differ in byte 10, which is 0xFF for
    // NO-DATA while an empty packet keeps its rate code 2.
    const Case cases[] = {
        {"bus error", IsoFault::Status(ep, second, WireStatus::DataError),
         [](WireStatus s, auto& b) { EXPECT_EQ(s, WireStatus::DataError); EXPECT_TRUE(b.empty()); }, 12},
        {"short", IsoFault::Short(ep, second, 8),
         [](WireStatus s, auto& b) { EXPECT_EQ(s, WireStatus::Ok); EXPECT_EQ(b.size(), 8u); }, 12},
        {"long", IsoFault::Long(ep, second, 7),
         [](WireStatus, auto& b) { EXPECT_EQ(b.size(), 12u + 240 + 7); EXPECT_EQ(b[12 + 240 + 3], 0xCF); }, 12},
        {"header byte", IsoFault::HeaderByte(ep, second, 11, 0x91),
         [](WireStatus, auto& b) { EXPECT_EQ(b[11], 0x91); EXPECT_EQ(b.size(), 252u); }, 12},
        {"DBS change", IsoFault::Dbs(ep, second, 12),
         [](WireStatus, auto& b) { EXPECT_EQ(b[6], 12); EXPECT_EQ(b.size(), 12u + 6 * 48); }, 12},
        {"rate code change", IsoFault::Sfc(ep, second, 4),
         [](WireStatus, auto& b) { EXPECT_EQ(b[10], 4); }, 12},
        {"DBC jump", IsoFault::DbcJump(ep, second, 100),
         [](WireStatus, auto& b) { EXPECT_EQ(b[4], 106); }, 112},
        {"NO-DATA", IsoFault::NoData(ep, second),
         [](WireStatus, auto& b) { EXPECT_EQ(b.size(), 12u); EXPECT_EQ(b[10], 0xFF); EXPECT_EQ(b[4], 6); }, 6},
        {"empty", IsoFault::Empty(ep, second),
         [](WireStatus, auto& b) { EXPECT_EQ(b.size(), 12u); EXPECT_EQ(b[10], 2); EXPECT_EQ(b[4], 6); }, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The fixture has no TearDown of its own, so the base class version runs and does nothing.
        // SetUp then starts streaming on the new device, whose packet count begins at 0 again.
        TearDown();
        dev = D::Create();
        SetUp();
        dev->Inject(c.fault);
        EXPECT_EQ(Packet(100).first, WireStatus::Ok);
        auto [status, bytes] = Packet(101);
        c.check(status, bytes);
        auto [nextStatus, next] = Packet(102);
        EXPECT_EQ(nextStatus, WireStatus::Ok);
        // Fatal, because the DBC is read from this packet on the next line.
        ASSERT_EQ(next.size(), 252u) << "only the faulted packet is touched";
        EXPECT_EQ(next[4], c.nextDbc);
    }
}

TEST_F(IsoFaults, MicroframeTriggersAndBabble) {
    // The trigger starts at microframe 500 and covers 3, so 500 to 502 fail while 499 and 503
    // pass.
    dev->Inject(IsoFault::Status(ep, PacketTrigger::AtMicroframe(500, 3), WireStatus::NoResponse));
    EXPECT_EQ(Packet(499).first, WireStatus::Ok);
    for (uint64_t m = 500; m < 503; ++m) EXPECT_EQ(Packet(m).first, WireStatus::NoResponse);
    EXPECT_EQ(Packet(503).first, WireStatus::Ok);
    EXPECT_EQ(dev->CaptureStats(ep).faulted, 3u);
    // No fault is involved here: the host's buffer is too small for a normal packet. It is filled
    // to its 200 bytes and the status reports the overrun.
    auto [status, bytes] = Packet(504, 200);
    EXPECT_EQ(status, WireStatus::Babble) << "252 bytes into 200";
    EXPECT_EQ(bytes.size(), 200u);
}

TEST_F(IsoFaults, VanishingAtAPacket) {
    // Packets 0 to 2 pass and the fourth takes the device away. The fault is set on the capture
    // endpoint, yet playback is gone too.
    dev->Inject(IsoFault::Vanish(ep, PacketTrigger::AtPacket(3)));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Packet(i).first, WireStatus::Ok);
    EXPECT_EQ(host.detached, 0);
    EXPECT_EQ(Packet(3).first, WireStatus::DeviceGone);
    EXPECT_EQ(host.detached, 1);
    EXPECT_EQ(dev->IsoOut(D::kPlaybackEndpoint, 4, std::vector<uint8_t>(12)), WireStatus::DeviceGone);
}

TEST_F(IsoFaults, PlaybackPacketsCanBeLostOrCut) {
    const uint8_t out = D::kPlaybackEndpoint;
    dev->Inject(IsoFault::Status(out, PacketTrigger::AtPacket(0), WireStatus::DataError));
    dev->Inject(IsoFault::Short(out, PacketTrigger::AtPacket(1), 10));
    // A bare 12-byte header without data blocks. Cut to 10 bytes it no longer holds a whole
    // header.
    const std::vector<uint8_t> packet = {0, 0, 0, 0, 0, 0, 10, 1, 0xFF, 0xFF, 2, 0x90};
    EXPECT_EQ(dev->IsoOut(out, 0, packet), WireStatus::DataError);
    EXPECT_EQ(dev->IsoOut(out, 1, packet), WireStatus::Ok);
    EXPECT_EQ(dev->IsoOut(out, 2, packet), WireStatus::Ok);
    const auto rec = dev->PlaybackRecord(out);
    // The three packets land in three different counters: the lost one is faulted, the cut one
    // tooShort although the host saw Ok, and the untouched one empty. The lost packet still has
    // its entry in the record.
    EXPECT_EQ(rec.stats.faulted, 1u);
    EXPECT_EQ(rec.stats.tooShort, 1u);
    EXPECT_EQ(rec.stats.emptyPackets, 1u);
    ASSERT_EQ(rec.packets.size(), 3u);
    EXPECT_EQ(rec.packets[0].status, WireStatus::DataError);
    EXPECT_EQ(rec.packets[1].bytes.size(), 10u);
}

TEST(BulkFaults, StallHaltsUntilClearedOthersHitOneTransfer) {
    auto dev = D::Create();
    SetConfiguration(*dev);
    const uint8_t in = D::kMidiInEndpoint, out = D::kMidiOutEndpoint;
    // The first number is how many transfers pass before the fault, the second how many it hits.
    // On the IN endpoint the first transfer passes and the second stalls; on the OUT endpoint the
    // first two fail.
    dev->Inject(BulkFault{in, 1, 1, false, WireStatus::Stall});
    dev->Inject(BulkFault{out, 0, 2, false, WireStatus::DataError});
    std::vector<uint8_t> buffer(64);
    size_t length = 0;
    // Nak means that the device has no MIDI data to send. The transfer still counts as the one
    // that passes before the stall.
    EXPECT_EQ(dev->BulkIn(in, buffer, &length), WireStatus::Nak);
    EXPECT_EQ(dev->BulkIn(in, buffer, &length), WireStatus::Stall);
    // The fault covered one transfer and is used up; this stall comes from the halted endpoint and
    // lasts until the host clears the halt feature.
    EXPECT_EQ(dev->BulkIn(in, buffer, &length), WireStatus::Stall) << "halted";
    ControlOut(*dev, usb::kTypeStandard | usb::kRecipientEndpoint, usb::kClearFeature, usb::kFeatureEndpointHalt, in);
    EXPECT_EQ(dev->BulkIn(in, buffer, &length), WireStatus::Nak);
    const std::vector<uint8_t> note = {0x09, 0x90, 0x3C, 0x64};
    EXPECT_EQ(dev->BulkOut(out, 0, note), WireStatus::DataError);
    EXPECT_EQ(dev->BulkOut(out, 0, note), WireStatus::DataError);
    EXPECT_EQ(dev->BulkOut(out, 0, note), WireStatus::Ok);
    // The note was sent three times, but only the last transfer arrived, so it is recorded once.
    EXPECT_EQ(dev->ReceivedMidiPackets(), note) << "failed transfers deliver nothing";

    RecordingHost host;
    dev->Connect(&host);
    // Transfers are counted from the start of the endpoint, not from the injection: three OUT
    // transfers, the failed ones included, have gone by, so the very next one makes the device
    // vanish.
    dev->Inject(BulkFault{out, 3, 1, true, WireStatus::Ok});
    EXPECT_EQ(dev->BulkOut(out, 0, note), WireStatus::DeviceGone);
    EXPECT_EQ(host.detached, 1);
}

}  // namespace
}  // namespace devsim::test
