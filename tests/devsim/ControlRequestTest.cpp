// Standard, UAC2, DFU and vendor requests as the device answers them, and what it keeps of them.
#include <gtest/gtest.h>

#include "WireHelpers.h"
#include "devsim/DefaultDevice.h"

namespace devsim::test {
namespace {

using D = DefaultDevice;
// These hold no direction bit: the same value goes to ControlIn and ControlOut, and the helper
// called decides the direction.
constexpr uint8_t kStdDevice = usb::kTypeStandard | usb::kRecipientDevice;
constexpr uint8_t kStdInterface = usb::kTypeStandard | usb::kRecipientInterface;
constexpr uint8_t kStdEndpoint = usb::kTypeStandard | usb::kRecipientEndpoint;

// Googletest builds a new fixture for each test, so rates, volumes and logs start from the
// defaults every time. Tests that need an unconfigured device use plain TEST and create their own.
class DefaultDeviceRequests : public ::testing::Test {
protected:
    // Requests to an interface stall until the device is configured. A failed assertion here also
    // keeps the test body from running.
    void SetUp() override { ASSERT_EQ(SetConfiguration(*dev).status, WireStatus::Ok); }
    std::unique_ptr<AudioDevice> dev = D::Create();
};

// Walks one device through its states in order: unconfigured, configured, an alternate chosen,
// configured again, and reset. Each step relies on the state the previous one left.
TEST(StandardRequests, ConfigurationAndAlternateSettingsFollowTheHost) {
    auto dev = D::Create();
    EXPECT_EQ(SetInterface(*dev, D::kCaptureInterface, 1).status, WireStatus::Stall) << "not configured yet";
    EXPECT_EQ(ControlIn(*dev, kStdDevice, usb::kGetConfiguration, 0, 0, 1).data, std::vector<uint8_t>{0});
    EXPECT_EQ(SetConfiguration(*dev, 2).status, WireStatus::Stall);
    ASSERT_EQ(SetConfiguration(*dev, 1).status, WireStatus::Ok);
    EXPECT_TRUE(dev->Configured());
    EXPECT_EQ(ControlIn(*dev, kStdDevice, usb::kGetConfiguration, 0, 0, 1).data, std::vector<uint8_t>{1});

    EXPECT_EQ(SetInterface(*dev, D::kCaptureInterface, D::kAlternateUpTo192k).status, WireStatus::Ok);
    EXPECT_EQ(dev->AlternateSetting(D::kCaptureInterface), D::kAlternateUpTo192k);
    EXPECT_EQ(ControlIn(*dev, kStdInterface, usb::kGetInterface, 0, D::kCaptureInterface, 1).data,
              std::vector<uint8_t>{D::kAlternateUpTo192k});

    struct Refused {
        uint8_t number, alternate;
    };
    // Capture has alternates 0 to 2, so 3 is one too many. The control, MIDI and DFU interfaces
    // have alternate 0 only, and interface 5 is one past the last.
    for (auto r : {Refused{D::kCaptureInterface, 3}, Refused{D::kControlInterface, 1}, Refused{D::kMidiInterface, 1},
                   Refused{D::kDfuInterface, 1}, Refused{5, 0}}) {
        EXPECT_EQ(SetInterface(*dev, r.number, r.alternate).status, WireStatus::Stall) << int(r.number);
    }
    EXPECT_EQ(dev->AlternateSetting(D::kCaptureInterface), D::kAlternateUpTo192k) << "a refused request changes nothing";

    // Selecting the configuration that is already active still counts as a new selection, so
    // capture falls back from its 192k alternate to 0.
    EXPECT_EQ(SetConfiguration(*dev, 1).status, WireStatus::Ok);
    EXPECT_EQ(dev->AlternateSetting(D::kCaptureInterface), 0) << "SET_CONFIGURATION resets alternate settings";
    // Playback leaves alternate 0 first; otherwise the check after the reset would pass without
    // the reset doing anything.
    SetInterface(*dev, D::kPlaybackInterface, 1);
    dev->BusReset();
    EXPECT_FALSE(dev->Configured());
    EXPECT_EQ(dev->AlternateSetting(D::kPlaybackInterface), 0);
    EXPECT_EQ(dev->BusResets(), 1u);
}

TEST(StandardRequests, StatusAddressAndEndpointHalt) {
    auto dev = D::Create();
    EXPECT_EQ(ControlOut(*dev, kStdDevice, usb::kSetAddress, 7, 0).status, WireStatus::Ok);
    EXPECT_EQ(dev->Address(), 7);
    // Bit 0 of the device status means self-powered. The endpoint status further down gives the
    // same two bytes, but there bit 0 means halted.
    EXPECT_EQ(ControlIn(*dev, kStdDevice, usb::kGetStatus, 0, 0, 2).data, (std::vector<uint8_t>{1, 0}));
    // The high byte of wValue is the descriptor type and the low byte its index, so 0x0100 asks
    // for device descriptor 0.
    EXPECT_EQ(ControlIn(*dev, kStdDevice, usb::kGetDescriptor, 0x0100, 0, 18).reply.status, WireStatus::Ok);
    EXPECT_EQ(ControlOut(*dev, kStdDevice, usb::kGetDescriptor, 0x0100, 0).status, WireStatus::Stall)
        << "a GET with the OUT direction";
    // Without a configuration BulkIn would give NoResponse, and the Stall and Nak below could not
    // be told apart from it.
    SetConfiguration(*dev);
    const uint8_t ep = D::kMidiInEndpoint;
    EXPECT_EQ(ControlOut(*dev, kStdEndpoint, usb::kSetFeature, usb::kFeatureEndpointHalt, ep).status, WireStatus::Ok);
    EXPECT_EQ(ControlIn(*dev, kStdEndpoint, usb::kGetStatus, 0, ep, 2).data, (std::vector<uint8_t>{1, 0}));
    size_t length = 0;
    std::vector<uint8_t> buffer(64);
    EXPECT_EQ(dev->BulkIn(ep, buffer, &length), WireStatus::Stall);
    EXPECT_EQ(ControlOut(*dev, kStdEndpoint, usb::kClearFeature, usb::kFeatureEndpointHalt, ep).status, WireStatus::Ok);
    // Nak shows that the halt is gone and that the endpoint merely has nothing to send.
    EXPECT_EQ(dev->BulkIn(ep, buffer, &length), WireStatus::Nak);
    // No endpoint has address 0x0F, so its status cannot be read.
    EXPECT_EQ(ControlIn(*dev, kStdEndpoint, usb::kGetStatus, 0, 0x0F, 2).reply.status, WireStatus::Stall);
}

TEST_F(DefaultDeviceRequests, SamplingFrequencyCurAndRange) {
    auto cur = Uac2Get(*dev, uac2::kCur, D::kClockInternal, uac2::kCsSamFreq, 0, 4);
    ASSERT_EQ(cur.reply.status, WireStatus::Ok);
    EXPECT_EQ(cur.data, Le32(48000));

    EXPECT_EQ(Uac2Set(*dev, D::kClockInternal, uac2::kCsSamFreq, 0, Le32(96000)).status, WireStatus::Ok);
    EXPECT_EQ(dev->ClockFrequency(D::kClockInternal), 96000u);
    // The stream follows because the clock selector starts at position 1, the internal clock.
    EXPECT_EQ(dev->StreamRate(D::kCaptureEndpoint), 96000u);
    EXPECT_EQ(Uac2Get(*dev, uac2::kCur, D::kClockInternal, uac2::kCsSamFreq, 0, 4).data, Le32(96000));

    struct Bad {
        const char* what;
        std::vector<uint8_t> data;
        uint8_t channel;
    };
    // The bytes 0x44, 0xAC are the low half of 44100, a rate the clock accepts, so only the length
    // is wrong there. Likewise the last case has a good rate and length and fails on its channel
    // alone.
    for (const auto& b : {Bad{"rate outside every subrange", Le32(22050), 0}, Bad{"two bytes", {0x44, 0xAC}, 0},
                          Bad{"channel 1", Le32(44100), 1}}) {
        EXPECT_EQ(Uac2Set(*dev, D::kClockInternal, uac2::kCsSamFreq, b.channel, b.data).status, WireStatus::Stall) << b.what;
    }
    EXPECT_EQ(dev->ClockFrequency(D::kClockInternal), 96000u) << "refused requests leave the rate";

    auto range = Uac2Get(*dev, uac2::kRange, D::kClockInternal, uac2::kCsSamFreq, 0, 128);
    // A RANGE answer is a two-byte count followed by twelve bytes per subrange: minimum, maximum
    // and resolution, four bytes each. Six rates make 74 bytes, and the second subrange has its
    // minimum at 14, maximum at 18 and resolution at 22. A single discrete rate is written as
    // minimum equal to maximum with resolution 0.
    ASSERT_EQ(range.data.size(), 2u + 6 * 12);
    EXPECT_EQ(ReadLe16(range.data, 0), 6);
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(ReadLe32(range.data, 2 + 12 * i), D::kRates[i]);
        EXPECT_EQ(ReadLe32(range.data, 6 + 12 * i), D::kRates[i]);
        EXPECT_EQ(ReadLe32(range.data, 10 + 12 * i), 0u);
    }
    auto firstTwo = Uac2Get(*dev, uac2::kRange, D::kClockInternal, uac2::kCsSamFreq, 0, 2);
    EXPECT_EQ(firstTwo.data, (std::vector<uint8_t>{6, 0})) << "a short wLength gets the first bytes";
    EXPECT_EQ(Uac2Get(*dev, uac2::kCur, D::kClockInternal, uac2::kCsClockValid, 0, 1).data, std::vector<uint8_t>{1});
    // Validity is set from the device's side, as when an external signal is lost; the host only
    // reads it.
    dev->SetClockValid(D::kClockInternal, false);
    EXPECT_EQ(Uac2Get(*dev, uac2::kCur, D::kClockInternal, uac2::kCsClockValid, 0, 1).data, std::vector<uint8_t>{0});
}

// Selector positions count from 1 and 2 is the S/PDIF clock. That clock gets 44100 before the
// switch, so the streams moving from the internal 48000 proves that they follow the selector.
TEST_F(DefaultDeviceRequests, ClockSelectorPicksTheClockOfTheStreams) {
    EXPECT_EQ(Uac2Get(*dev, uac2::kCur, D::kClockSelector, uac2::kCxClockSelector, 0, 1).data, std::vector<uint8_t>{1});
    Uac2Set(*dev, D::kClockSpdif, uac2::kCsSamFreq, 0, Le32(44100));
    ASSERT_EQ(Uac2Set(*dev, D::kClockSelector, uac2::kCxClockSelector, 0, {2}).status, WireStatus::Ok);
    EXPECT_EQ(dev->SelectorPosition(D::kClockSelector), 2);
    EXPECT_EQ(dev->StreamRate(D::kCaptureEndpoint), 44100u);
    EXPECT_EQ(dev->StreamRate(D::kPlaybackEndpoint), 44100u);
    // The selector has three pins, so 0 and 4 lie just outside the valid positions on either side.
    for (uint8_t pin : {0, 4}) {
        EXPECT_EQ(Uac2Set(*dev, D::kClockSelector, uac2::kCxClockSelector, 0, {pin}).status, WireStatus::Stall);
    }
    EXPECT_EQ(dev->SelectorPosition(D::kClockSelector), 2);
    // The device itself may report a position the host never set.
    dev->SetSelectorPosition(D::kClockSelector, 0);
    EXPECT_EQ(Uac2Get(*dev, uac2::kCur, D::kClockSelector, uac2::kCxClockSelector, 0, 1).data, std::vector<uint8_t>{0});
    // With position 0 no clock is selected, so the stream has no rate at all rather than the last
    // one.
    EXPECT_FALSE(dev->StreamRate(D::kCaptureEndpoint).has_value());
}

// Volumes travel as signed 16-bit little-endian numbers in steps of 1/256 dB. The range bytes
// 0x00, 0xA0 are -24576, which is -96 times 256, and the step 0x80, 0 is 128, or half a decibel.
TEST_F(DefaultDeviceRequests, FeatureUnitVolumeAndMute) {
    const uint8_t fu = D::kAnalogOutFeature;
    EXPECT_EQ(Uac2Get(*dev, uac2::kCur, fu, uac2::kFuVolume, 0, 2).data, (std::vector<uint8_t>{0, 0}));
    auto range = Uac2Get(*dev, uac2::kRange, fu, uac2::kFuVolume, 0, 8);
    EXPECT_EQ(range.data, (std::vector<uint8_t>{1, 0, 0x00, 0xA0, 0, 0, 0x80, 0}));  // -96 dB .. 0 dB, 0.5 dB

    // 0xF600 read as a signed number is -2560, and divided by 256 that is -10.
    EXPECT_EQ(Uac2Set(*dev, fu, uac2::kFuVolume, 0, {0x00, 0xF6}).status, WireStatus::Ok);  // -10 dB
    EXPECT_EQ(dev->Volume(fu), -2560);
    EXPECT_EQ(Uac2Get(*dev, uac2::kCur, fu, uac2::kFuVolume, 0, 2).data, (std::vector<uint8_t>{0x00, 0xF6}));
    EXPECT_EQ(Uac2Set(*dev, fu, uac2::kFuVolume, 0, {0x00, 0x01}).status, WireStatus::Stall) << "+1 dB is above the range";
    // 0x8000 lies below the minimum of -24576, yet it is accepted: it is the special value for
    // silence and not a level to be checked against the range.
    EXPECT_EQ(Uac2Set(*dev, fu, uac2::kFuVolume, 0, {0x00, 0x80}).status, WireStatus::Ok) << "silence";
    EXPECT_EQ(dev->Volume(fu), INT16_MIN);

    EXPECT_EQ(Uac2Set(*dev, fu, uac2::kFuMute, 0, {1}).status, WireStatus::Ok);
    EXPECT_EQ(dev->Mute(fu), true);
    EXPECT_EQ(Uac2Get(*dev, uac2::kCur, fu, uac2::kFuMute, 0, 1).data, std::vector<uint8_t>{1});
    EXPECT_EQ(dev->Mute(D::kAnalogInFeature), false) << "units keep their own state";

    EXPECT_EQ(Uac2Get(*dev, uac2::kCur, fu, uac2::kFuVolume, 1, 2).reply.status, WireStatus::Stall)
        << "logical channels have no controls";
    EXPECT_EQ(Uac2Get(*dev, uac2::kCur, fu, uac2::kFuVolume, 9, 2).reply.status, WireStatus::Stall);
    EXPECT_EQ(Uac2Get(*dev, uac2::kCur, 0x7E, uac2::kFuVolume, 0, 2).reply.status, WireStatus::Stall) << "no entity";
    EXPECT_EQ(Uac2Get(*dev, uac2::kCur, D::kAnalogInTerminal, 1, 0, 2).reply.status, WireStatus::Stall)
        << "terminals have no controls here";
    // The high byte of wIndex is the entity and the low byte the interface. The clock is a real
    // one that answers on interface 0; only interface 2, capture, makes this request stall.
    EXPECT_EQ(ControlIn(*dev, kClassInterface, uac2::kCur, 0x0100, EntityIndex(D::kClockInternal, 2), 4).reply.status,
              WireStatus::Stall)
        << "entities answer on the audio-control interface only";
}

// The same request succeeds in the fixture tests, so the missing configuration is the only cause
// of the stall.
TEST(Uac2Requests, InterfaceRequestsNeedAConfiguredDevice) {
    auto dev = D::Create();
    EXPECT_EQ(Uac2Get(*dev, uac2::kCur, D::kClockInternal, uac2::kCsSamFreq, 0, 4).reply.status, WireStatus::Stall);
}

TEST_F(DefaultDeviceRequests, EveryRequestIsRecordedWithItsData) {
    // SetUp has already talked to the device. Clearing the log makes entries 0 to 2 the three
    // requests below.
    dev->ClearRequests();
    Uac2Set(*dev, D::kClockInternal, uac2::kCsSamFreq, 0, Le32(88200));
    Uac2Get(*dev, uac2::kCur, D::kClockInternal, uac2::kCsSamFreq, 0, 4);
    Uac2Set(*dev, D::kClockSelector, uac2::kCxClockSelector, 0, {9});
    const auto log = dev->Requests();
    ASSERT_EQ(log.size(), 3u);
    // 0x21 is a class request to an interface going out, and 0xA1 is the same with the direction
    // bit 0x80 set for a read. In wValue the control selector is the high byte and the channel the
    // low one.
    EXPECT_EQ(log[0].setup.bmRequestType, 0x21);
    EXPECT_EQ(log[0].setup.bRequest, uac2::kCur);
    EXPECT_EQ(log[0].setup.wValue, 0x0100);
    EXPECT_EQ(log[0].setup.wIndex, D::kClockInternal << 8);
    EXPECT_EQ(log[0].data, Le32(88200));
    EXPECT_EQ(log[1].setup.bmRequestType, 0xA1);
    // For a read the recorded data is what the device answered; for a write it is what the host
    // sent, kept even when the request was refused, as in the last entry.
    EXPECT_EQ(log[1].data, Le32(88200));
    EXPECT_EQ(log[2].reply.status, WireStatus::Stall);
    EXPECT_EQ(log[2].data, std::vector<uint8_t>{9});
}

TEST_F(DefaultDeviceRequests, TestHandlerAnswersClassAndVendorRequestsFirst) {
    std::vector<uint8_t> seen;
    // Returning a reply settles the request, and returning nullopt passes it on to the device's
    // own handling. Every call is noted first, so the list also shows the requests that were
    // passed on.
    dev->SetRequestHandler([&](const SetupPacket& s, std::span<uint8_t> data) -> std::optional<ControlReply> {
        seen.push_back(s.bRequest);
        if (s.bRequest == 0x42 && IsIn(s)) {
            // The span is as long as wLength, here 3, which gives the bytes 1, 2, 3.
            for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i + 1);
            return ControlReply{WireStatus::Ok, 100};  // more than wLength: the device sends wLength
        }
        return std::nullopt;
    });
    auto r = ControlIn(*dev, usb::kTypeVendor | usb::kRecipientDevice, 0x42, 0, 0, 3);
    EXPECT_EQ(r.reply.status, WireStatus::Ok);
    EXPECT_EQ(r.data, (std::vector<uint8_t>{1, 2, 3}));
    // The handler passes on 0x43 and the device has no answer of its own, so the request stalls.
    EXPECT_EQ(ControlIn(*dev, usb::kTypeVendor | usb::kRecipientDevice, 0x43, 0, 0, 3).reply.status, WireStatus::Stall);
    EXPECT_EQ(Uac2Get(*dev, uac2::kCur, D::kClockInternal, uac2::kCsSamFreq, 0, 4).data, Le32(48000))
        << "the device answers what the handler leaves";
    ControlIn(*dev, kStdDevice, usb::kGetStatus, 0, 0, 2);
    EXPECT_EQ(seen, (std::vector<uint8_t>{0x42, 0x43, uac2::kCur})) << "standard requests do not reach the handler";
}

TEST_F(DefaultDeviceRequests, DfuRuntimeStatusDetachAndSerialNumber) {
    const uint16_t dfuIf = D::kDfuInterface;
    auto status = ControlIn(*dev, kClassInterface, dfu::kGetStatus, 0, dfuIf, 6);
    // The six bytes are the status, a three-byte poll timeout, the state at index 4 and a string
    // index.
    EXPECT_EQ(status.data, (std::vector<uint8_t>{0, 0, 0, 0, dfu::kStateAppIdle, 0}));
    EXPECT_EQ(ControlIn(*dev, kClassInterface, dfu::kDnload, 0, dfuIf, 16).reply.status, WireStatus::Stall);

    int resets = 0;
    // Counts entries into DFU mode, not bus resets: of the three resets in this test only the one
    // after the detach raises it.
    dev->SetDfuResetHandler([&] { ++resets; });
    dev->BusReset();
    EXPECT_EQ(resets, 0) << "a reset without a detach stays in the normal firmware";
    // The reset dropped the configuration, and the DFU status read below needs it again.
    SetConfiguration(*dev);
    // Detaching only changes the state to appDETACH. The device stays in its normal firmware until
    // the next bus reset completes the move to DFU mode.
    EXPECT_EQ(ControlOut(*dev, usb::kTypeVendor | usb::kRecipientDevice, dfu::kVendorDetach, 1000, 0).status, WireStatus::Ok);
    EXPECT_EQ(dev->DfuState(), dfu::kStateAppDetach);
    EXPECT_EQ(dev->DfuDetaches(), 1u);
    EXPECT_EQ(ControlIn(*dev, kClassInterface, dfu::kGetStatus, 0, dfuIf, 6).data[4], dfu::kStateAppDetach);
    dev->BusReset();
    EXPECT_EQ(resets, 1);
    EXPECT_TRUE(dev->InDfuMode());
    dev->BusReset();  // nothing downloaded: the normal firmware starts again
    EXPECT_FALSE(dev->InDfuMode());
    EXPECT_EQ(dev->DfuState(), dfu::kStateAppIdle);

    SetConfiguration(*dev);
    const uint8_t vendorIf = usb::kTypeVendor | usb::kRecipientInterface;
    // A wLength of 4 cuts the serial number ZM0001234 to its first four characters.
    EXPECT_EQ(ControlIn(*dev, vendorIf, dfu::kVendorGetSerialNumber, 0, dfuIf, 4).data,
              (std::vector<uint8_t>{'Z', 'M', '0', '0'}));
    EXPECT_EQ(ControlOut(*dev, vendorIf, dfu::kVendorSetSerialNumber, 0, dfuIf, {'A', 'B', '7'}).status, WireStatus::Ok);
    EXPECT_EQ(dev->SerialNumber(), "AB7");
    // Byte 16 of the device descriptor is the index of the serial-number string.
    auto descriptor = GetDescriptor(*dev, usb::kDescDevice, 0, 18);
    EXPECT_EQ(dev->StringText(descriptor.data[16]), u"AB7") << "the serial-number string follows";
    // As a string descriptor 127 characters would take 2 + 2 * 127 = 256 bytes, one more than the
    // length byte can express. The refused request leaves the earlier number in place.
    EXPECT_EQ(ControlOut(*dev, vendorIf, dfu::kVendorSetSerialNumber, 0, dfuIf, std::vector<uint8_t>(127, 'x')).status,
              WireStatus::Stall);
    EXPECT_EQ(dev->SerialNumber(), "AB7");
}

}  // namespace
}  // namespace devsim::test
