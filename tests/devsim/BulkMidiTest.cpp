// USB-MIDI on the bulk endpoints of the MIDI streaming interface.
#include <gtest/gtest.h>

#include "WireHelpers.h"
#include "devsim/DefaultDevice.h"
#include "devsim/UsbMidiEvents.h"

namespace devsim::test {
namespace {

using D = DefaultDevice;

// Joins the packets into one byte list in their order, so a case can state its expected output as
// plain bytes. No packets give an empty vector, which is what the case with the unfinished message
// expects.
std::vector<uint8_t> Flatten(const std::vector<usbmidi::EventPacket>& packets) {
    std::vector<uint8_t> out;
    for (const auto& p : packets) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(UsbMidiEvents, MessagesBecomeEventsByTheirCodeIndex) {
    struct Case {
        const char* what;
        uint8_t cable;
        std::vector<uint8_t> midi;
        std::vector<uint8_t> packets;
    };
    // The first byte of each expected packet holds the cable in its high four bits and the code
    // index in its low four: 0x2C is cable 2 with index 0xC, a program change. Messages shorter
    // than three bytes are padded with zeros to keep every packet at four bytes.
    const Case cases[] = {
        {"note on", 0, {0x90, 0x3C, 0x64}, {0x09, 0x90, 0x3C, 0x64}},
        {"cable 1 clock", 1, {0xF8}, {0x1F, 0xF8, 0, 0}},
        {"running status", 0, {0x90, 0x3C, 0x64, 0x3E, 0x70}, {0x09, 0x90, 0x3C, 0x64, 0x09, 0x90, 0x3E, 0x70}},
        {"program change", 2, {0xC0, 0x05}, {0x2C, 0xC0, 0x05, 0}},
        {"SysEx in threes", 0, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}, {0x04, 0xF0, 0x7E, 0x7F, 0x07, 0x09, 0x01, 0xF7}},
        {"SysEx ending alone", 0, {0xF0, 0x01, 0x02, 0xF7}, {0x04, 0xF0, 0x01, 0x02, 0x05, 0xF7, 0, 0}},
        {"real-time inside a message", 0, {0x80, 0xF8, 0x3C, 0x00}, {0x0F, 0xF8, 0, 0, 0x08, 0x80, 0x3C, 0x00}},
        {"song position", 0, {0xF2, 0x10, 0x20}, {0x03, 0xF2, 0x10, 0x20}},
        {"tune request", 0, {0xF6}, {0x05, 0xF6, 0, 0}},
        {"unfinished message waits", 0, {0x90, 0x3C}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new encoder for each case keeps a pending half message or a running status from
        // reaching the next one.
        usbmidi::EventEncoder encoder(c.cable);
        EXPECT_EQ(Flatten(encoder.Encode(c.midi)), c.packets);
    }
    // Four whole packets and one stray byte. Cable 0 yields three bytes from the note and two from
    // the program change, without its padding; cable 1 yields the clock byte alone.
    const std::vector<uint8_t> mixed = {0x09, 0x90, 0x3C, 0x64, 0x1F, 0xF8, 0, 0, 0x00, 1, 2, 3, 0x0C, 0xC0, 0x05, 0, 0x08};
    EXPECT_EQ(usbmidi::BytesOfCable(mixed, 0), (std::vector<uint8_t>{0x90, 0x3C, 0x64, 0xC0, 0x05}))
        << "CIN 0 carries nothing and the trailing part is ignored";
    EXPECT_EQ(usbmidi::BytesOfCable(mixed, 1), (std::vector<uint8_t>{0xF8}));
}

TEST(BulkMidi, InEndpointNaksUntilDataThenTellsTheHost) {
    auto dev = D::Create();
    RecordingHost host;
    dev->Connect(&host);
    std::vector<uint8_t> buffer(512);
    size_t length = 0;
    EXPECT_EQ(dev->BulkIn(D::kMidiInEndpoint, buffer, &length), WireStatus::NoResponse) << "not configured";
    SetConfiguration(*dev);
    // This Nak matters for what follows: it is what makes the next SendMidi notify the host.
    EXPECT_EQ(dev->BulkIn(D::kMidiInEndpoint, buffer, &length), WireStatus::Nak);
    const std::vector<uint8_t> notes = {0x90, 0x3C, 0x64, 0x80, 0x3C, 0x00};
    dev->SendMidi(0, notes);
    EXPECT_EQ(host.ready, std::vector<uint8_t>{D::kMidiInEndpoint});
    dev->SendMidi(0, {{0xF8}});
    EXPECT_EQ(host.ready.size(), 1u) << "told once per Nak";
    // Twelve bytes are pending by now, two note packets and a clock. Five bytes of room take one
    // packet and leave eight for the next read.
    std::vector<uint8_t> small(5);
    ASSERT_EQ(dev->BulkIn(D::kMidiInEndpoint, small, &length), WireStatus::Ok);
    EXPECT_EQ(length, 4u) << "whole event packets only";
    ASSERT_EQ(dev->BulkIn(D::kMidiInEndpoint, buffer, &length), WireStatus::Ok);
    EXPECT_EQ(length, 8u);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 8),
              (std::vector<uint8_t>{0x08, 0x80, 0x3C, 0x00, 0x0F, 0xF8, 0, 0}));
    EXPECT_EQ(dev->PendingMidiIn(), 0u);
    // Three bytes cannot hold even one event packet, so the read ends in Babble instead of a short
    // or empty answer.
    std::vector<uint8_t> three(3);
    dev->SendMidiPackets(std::vector<uint8_t>{0x1F, 0xFA, 0, 0});
    EXPECT_EQ(dev->BulkIn(D::kMidiInEndpoint, three, &length), WireStatus::Babble);
}

TEST(BulkMidi, OutEndpointRecordsWhatTheHostSends) {
    auto dev = D::Create();
    SetConfiguration(*dev);
    // Code index 0xF carries one byte per packet, so the note arrives in three packets.
    // ReceivedMidi strips headers and padding and sorts by cable, while ReceivedMidiPackets keeps
    // the raw bytes.
    const std::vector<uint8_t> packets = {0x0F, 0x90, 0, 0, 0x0F, 0x3C, 0, 0, 0x0F, 0x64, 0, 0, 0x1F, 0xFE, 0, 0};
    EXPECT_EQ(dev->BulkOut(D::kMidiOutEndpoint, 0, packets), WireStatus::Ok);
    EXPECT_EQ(dev->ReceivedMidi(0), (std::vector<uint8_t>{0x90, 0x3C, 0x64}));
    EXPECT_EQ(dev->ReceivedMidi(1), (std::vector<uint8_t>{0xFE}));
    EXPECT_EQ(dev->ReceivedMidiPackets(), packets);
    EXPECT_EQ(dev->BulkOut(D::kMidiOutEndpoint, 42, {}), WireStatus::Ok) << "a zero-length packet";
    const auto transfers = dev->ReceivedMidiTransfers();
    ASSERT_EQ(transfers.size(), 2u) << "one record per transfer";
    EXPECT_EQ(transfers[0].bytes, packets);
    EXPECT_EQ(transfers[0].microframe, 0u);
    EXPECT_TRUE(transfers[1].ZeroLength());
    EXPECT_EQ(transfers[1].microframe, 42u);
    EXPECT_EQ(dev->BulkOut(D::kMidiInEndpoint, 0, packets), WireStatus::NoResponse) << "the IN endpoint";
}

TEST(BulkMidi, EndpointsOnAlternateOneNeedIt) {
    auto d = D::Description();
    // The description has to change before the device is built from it.
    d.midi->alternateOne = true;
    AudioDevice dev(d);
    SetConfiguration(dev);
    // SET_CONFIGURATION leaves the interface on alternate 0, which has no endpoints here.
    EXPECT_EQ(dev.BulkOut(D::kMidiOutEndpoint, 0, std::vector<uint8_t>(4)), WireStatus::NoResponse);
    EXPECT_EQ(SetInterface(dev, D::kMidiInterface, 1).status, WireStatus::Ok);
    EXPECT_EQ(dev.BulkOut(D::kMidiOutEndpoint, 0, std::vector<uint8_t>(4)), WireStatus::Ok);
    std::vector<std::pair<int, int>> midiInterfaces;
    for (const auto& x : Walk(FullConfiguration(dev)))
        if (x.type() == usb::kDescInterface && x.bytes[6] == 3) midiInterfaces.emplace_back(x.bytes[3], x.bytes[4]);
    EXPECT_EQ(midiInterfaces, (std::vector<std::pair<int, int>>{{0, 0}, {1, 2}})) << "(alternate, endpoints)";
}

}  // namespace
}  // namespace devsim::test
