// Format negotiation as a Windows audio client drives it through Kernel Streaming on the running
// device: data intersections of the streaming pins, pins connected with a format, and format
// changes; the stream format each pin keeps, the rate streams will open at and the pins' framing.
#include "AvsDriver.h"
#include "AvsFilterControls.h"
#include "AvsFixture.h"
#include "AvsPinFormatList.h"
#include "KsFormatBuilders.h"
#include "platform/kernel/UserIo.h"
#include "platform/ks/KsPins.h"

using namespace avstest;
using namespace ksformat;

namespace {

const GUID& kWfx = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
const GUID& kDsound = KSDATAFORMAT_SPECIFIER_DSOUND;
constexpr ULONG kPcmPin = 0;      // render filters (and the S/PDIF filter's PCM pin)
constexpr ULONG kCapturePin = 1;  // the capture filter's streaming pin
constexpr ULONG kBridgePin = 1;   // a render filter's bridge
constexpr ULONG kSpdifPin = 2;    // the S/PDIF filter's non-PCM pin

struct Proposal {
    NTSTATUS status;
    ULONG size;
    Block format;
};

class AvsFormatNegotiationTest : public AvsFixture {
protected:
    // The filter of the sound device under `reference`, opened by a client process.
    PKSFILTER OpenFilter(const std::u16string& reference)
    {
        if (!client)
            client = &machine.CreateProcess("audiodg.exe");
        HANDLE handle = nullptr;
        machine.RunInProcess(*client, "client", [&] {
            EXPECT_EQ(platform::IoOpenDeviceFile(LinkOf(KSCATEGORY_AUDIO, reference), GENERIC_READ, true, &handle),
                      STATUS_SUCCESS);
        });
        handles.push_back(handle);
        std::vector<quel_avs::AvsFilterControls*> filters(8);
        ULONG count = AsAvs([&] { return Avs()->GetFilters(filters.data(), static_cast<ULONG>(filters.size())); });
        EXPECT_GT(count, 0u);
        return count ? filters[count - 1]->KsFilter() : nullptr;
    }
    void TearDown() override
    {
        if (client)
            for (HANDLE h : handles)
                machine.RunInProcess(*client, "client", [&] { platform::IoCloseUserHandle(h); });
        AvsFixture::TearDown();
    }

    // The pin's data intersection for the caller's ranges into a buffer of `bytes` (0: the size).
    Proposal Intersect(PKSFILTER filter, ULONG pinId, const Block& ranges, ULONG bytes)
    {
        Proposal p{STATUS_UNSUCCESSFUL, 0, Block(bytes)};
        KSP_PIN request{};
        request.PinId = pinId;
        machine.RunInProcess(*client, "client", [&] {
            p.status = platform::ks::IntersectPinDataRanges(filter, nullptr, &request,
                                                            ranges.as<KSMULTIPLE_ITEM>(), ranges.bytes,
                                                            bytes ? p.format.data() : nullptr, bytes, &p.size);
        });
        return p;
    }
    NTSTATUS Connect(PKSFILTER filter, ULONG pinId, const Block& format, PKSPIN* pin)
    {
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        machine.RunInProcess(*client, "client", [&] {
            status = platform::ks::CreatePin(filter, pinId, format.as<KSDATAFORMAT>(), format.bytes, pin);
        });
        return status;
    }
    PKSPIN Connected(PKSFILTER filter, ULONG pinId, const Block& format)
    {
        PKSPIN pin = nullptr;
        EXPECT_EQ(Connect(filter, pinId, format, &pin), STATUS_SUCCESS);
        return pin;
    }
    NTSTATUS Change(PKSPIN pin, const Block& format)
    {
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        machine.RunInProcess(*client, "client", [&] {
            status = platform::ks::SetPinDataFormat(pin, format.as<KSDATAFORMAT>(), format.bytes);
        });
        return status;
    }
    ZEL_USB_STREAM_FORMAT StreamFormatOf(PKSPIN pin)
    {
        ZEL_USB_STREAM_FORMAT f{};
        EXPECT_TRUE(AsAvs([&] { return quel_avs::gAvsDriver.pinFormats->Read(pin, &f); }));
        return f;
    }
    static ULONG FrameBytes(PKSFILTER filter, ULONG pinId)
    {
        return filter->Descriptor->PinDescriptors[pinId].AllocatorFraming->FramingItem[0].FramingRange.Range.MinFrameSize;
    }
    ULONG KsBufferSamples() { return Avs()->DeviceInfo().KsBufferSamples; }
    static WAVEFORMATEXTENSIBLE ConnectionWave(PKSPIN pin)
    {
        Block f(pin->ConnectionFormat->FormatSize);
        std::memcpy(f.data(), pin->ConnectionFormat, f.bytes);
        return WaveOf(f);
    }

    static std::vector<int> MapOf(const ZEL_USB_STREAM_FORMAT& f)
    {
        return std::vector<int>(f.ChannelMap, f.ChannelMap + ZEL_USB_STREAM_MAP_ENTRIES);
    }
    static std::vector<int> Map(std::initializer_list<std::pair<int, int>> entries)
    {
        std::vector<int> m(ZEL_USB_STREAM_MAP_ENTRIES, -1);
        for (auto [device, channel] : entries)
            m[device] = channel;
        return m;
    }

    platform::Process* client = nullptr;
    std::vector<HANDLE> handles;
};

TEST_F(AvsFormatNegotiationTest, RenderFormatsAtTheCurrentRateBecomeStreamFormatsWithTheirChannelMaps)
{
    PlugAndStart();
    PKSFILTER stereo = OpenFilter(u"Pcm2Out01");
    PKSFILTER surround = OpenFilter(u"Pcm6Out02");
    ASSERT_TRUE(stereo && surround);
    EXPECT_EQ(Avs()->StreamOpenRate(), 0u);  // nothing accepted yet

    PKSPIN pin = Connected(stereo, kPcmPin, PcmFormat(2, kRate, 32, 24));
    ASSERT_NE(pin, nullptr);
    ZEL_USB_STREAM_FORMAT f = StreamFormatOf(pin);
    EXPECT_EQ(f.SampleFormat, ZEL_USB_SAMPLE_FORMAT_INT32);
    EXPECT_EQ(f.DeviceChannels, 2u);
    EXPECT_EQ(f.ClientChannels, 2u);
    EXPECT_EQ(MapOf(f), Map({{0, 0}, {1, 1}}));
    EXPECT_EQ(Avs()->StreamOpenRate(), kRate);
    EXPECT_EQ(FrameBytes(stereo, kPcmPin), KsBufferSamples() * 8);

    PKSPIN four = Connected(surround, kPcmPin, PcmFormat(4, kRate, 32, 24));
    ASSERT_NE(four, nullptr);
    f = StreamFormatOf(four);
    EXPECT_EQ(f.DeviceChannels, 6u);
    EXPECT_EQ(f.ClientChannels, 4u);
    EXPECT_EQ(MapOf(f), Map({{0, 0}, {1, 1}, {4, 2}, {5, 3}}));
    EXPECT_EQ(FrameBytes(surround, kPcmPin), KsBufferSamples() * 16);

    // Refused at connection: no pin (on another instance of the filter, whose one streaming pin
    // is still free).
    PKSFILTER another = OpenFilter(u"Pcm6Out02");
    ASSERT_NE(another, nullptr);
    const Block refused[] = {PcmFormat(2, kRate, 16, 16), PcmFormat(3, kRate, 32, 24), PcmFormat(2, 44100, 32, 24),
                             PcmFormat(8, kRate, 32, 24)};
    for (const Block& format : refused) {
        PKSPIN none = nullptr;
        EXPECT_EQ(Connect(another, kPcmPin, format, &none), STATUS_NO_MATCH);
        EXPECT_EQ(none, nullptr);
    }
    EXPECT_EQ(FrameBytes(surround, kPcmPin), KsBufferSamples() * 16);
    EXPECT_EQ(Avs()->StreamOpenRate(), kRate);
}

TEST_F(AvsFormatNegotiationTest, ARefusedFormatChangeLeavesThePinAsItWas)
{
    PlugAndStart();
    PKSFILTER surround = OpenFilter(u"Pcm6Out02");
    PKSPIN pin = Connected(surround, kPcmPin, PcmFormat(6, kRate, 32, 24));
    ASSERT_NE(pin, nullptr);
    const ZEL_USB_STREAM_FORMAT before = StreamFormatOf(pin);
    const ULONG frame = FrameBytes(surround, kPcmPin);

    for (const Block& format : {PcmFormat(3, kRate, 32, 24), PcmFormat(6, 96000, 32, 24), PcmFormat(6, kRate, 16, 16)}) {
        EXPECT_EQ(Change(pin, format), STATUS_NO_MATCH);
        const ZEL_USB_STREAM_FORMAT after = StreamFormatOf(pin);
        EXPECT_EQ(std::memcmp(&after, &before, sizeof(after)), 0);
        EXPECT_EQ(FrameBytes(surround, kPcmPin), frame);
        EXPECT_EQ(ConnectionWave(pin).Format.nChannels, 6);
    }
    // An accepted change replaces the stream format and the framing.
    EXPECT_EQ(Change(pin, PcmFormat(2, kRate, 24, 24)), STATUS_SUCCESS);
    const ZEL_USB_STREAM_FORMAT changed = StreamFormatOf(pin);
    EXPECT_EQ(changed.SampleFormat, ZEL_USB_SAMPLE_FORMAT_INT24);
    EXPECT_EQ(changed.ClientChannels, 2u);
    EXPECT_EQ(MapOf(changed), Map({{0, 0}, {1, 1}}));
    EXPECT_EQ(FrameBytes(surround, kPcmPin), KsBufferSamples() * 6);
    EXPECT_EQ(ConnectionWave(pin).Format.nChannels, 2);
}

TEST_F(AvsFormatNegotiationTest, APinRefusedAtItsCreationLeavesNoFormatRecord)
{
    PlugAndStart();
    PKSFILTER stereo = OpenFilter(u"Pcm2Out01");
    // The pin as the class driver makes it before it asks the format handler (which is where a
    // refused pin is freed, so the test keeps its own).
    KSPIN pin{};
    pin.Descriptor = &stereo->Descriptor->PinDescriptors[kPcmPin];
    pin.Id = kPcmPin;
    const KSDATARANGE* range = pin.Descriptor->PinDescriptor.DataRanges[0];
    auto offer = [&](const Block& format, PKSDATAFORMAT old) {
        pin.ConnectionFormat = const_cast<PKSDATAFORMAT>(format.as<KSDATAFORMAT>());
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        machine.RunInProcess(*client, "client", [&] {
            status = pin.Descriptor->Dispatch->SetDataFormat(&pin, old, nullptr, range, nullptr);
        });
        return status;
    };
    auto hasRecord = [&] {
        ZEL_USB_STREAM_FORMAT f;
        return AsAvs([&] { return quel_avs::gAvsDriver.pinFormats->Read(&pin, &f); });
    };
    const Block refused = PcmFormat(2, 44100, 32, 24);
    EXPECT_EQ(offer(refused, nullptr), STATUS_NO_MATCH);
    EXPECT_FALSE(hasRecord());
    // A pin that exists keeps its record through a refused change.
    Block accepted = PcmFormat(2, kRate, 32, 24);
    EXPECT_EQ(offer(accepted, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(offer(refused, accepted.as<KSDATAFORMAT>()), STATUS_NO_MATCH);
    ASSERT_TRUE(hasRecord());
    EXPECT_EQ(StreamFormatOf(&pin).ClientChannels, 2u);
    AsAvs([&] { quel_avs::gAvsDriver.pinFormats->Remove(&pin); });
}

TEST_F(AvsFormatNegotiationTest, CaptureTakesWhatItsDeviceDeliversInEachSampleForm)
{
    PlugAndStart();
    PKSFILTER in = OpenFilter(u"Pcm2In01");
    struct Case {
        Block format;
        ZEL_USB_SAMPLE_FORMAT sample;
        ULONG frame;
    } cases[] = {
        {PcmFormat(2, kRate, 32, 24), ZEL_USB_SAMPLE_FORMAT_INT32, 8},
        {PcmFormat(2, kRate, 24, 24), ZEL_USB_SAMPLE_FORMAT_INT24, 6},
        {PcmFormat(1, kRate, 32, 24, kDsound), ZEL_USB_SAMPLE_FORMAT_INT32, 4},
    };
    for (const Case& c : cases) {
        PKSPIN pin = Connected(in, kCapturePin, c.format);
        ASSERT_NE(pin, nullptr);
        const ZEL_USB_STREAM_FORMAT f = StreamFormatOf(pin);
        EXPECT_EQ(f.SampleFormat, c.sample);
        EXPECT_EQ(f.DeviceChannels, 2u);
        EXPECT_EQ(f.ClientChannels, c.frame / (c.sample == ZEL_USB_SAMPLE_FORMAT_INT24 ? 3 : 4));
        EXPECT_EQ(FrameBytes(in, kCapturePin), KsBufferSamples() * c.frame);
        machine.RunInProcess(*client, "client", [&] { platform::ks::ClosePin(pin); });
    }
}

TEST_F(AvsFormatNegotiationTest, ADirectSoundFormatMustHoldItsWholeWaveFormat)
{
    PlugAndStart();
    PKSFILTER stereo = OpenFilter(u"Pcm2Out01");
    // 90 bytes: the header, the two DirectSound words and the WAVEFORMATEX.
    const Block whole = DataFormat(kDsound, KSDATAFORMAT_SUBTYPE_PCM, Wave(1, 2, kRate, 32, 4));
    ASSERT_EQ(whole.bytes, 90u);
    PKSPIN pin = Connected(stereo, kPcmPin, whole);
    ASSERT_NE(pin, nullptr);
    EXPECT_EQ(StreamFormatOf(pin).SampleFormat, ZEL_USB_SAMPLE_FORMAT_INT32);
    // The same bytes stating 82: the wave format would run past the format.
    const Block cut = DataFormat(kDsound, KSDATAFORMAT_SUBTYPE_PCM, Wave(1, 2, kRate, 32, 4), false, 0, 82);
    EXPECT_EQ(Change(pin, cut), STATUS_NO_MATCH);
    PKSPIN none = nullptr;
    EXPECT_EQ(Connect(OpenFilter(u"Pcm2Out01"), kPcmPin, cut, &none), STATUS_NO_MATCH);
}

TEST_F(AvsFormatNegotiationTest, IntersectionsProposeTheCurrentRateInTheFormOfTheMatchingRange)
{
    PlugAndStart();
    PKSFILTER stereo = OpenFilter(u"Pcm2Out01");
    PKSFILTER surround = OpenFilter(u"Pcm6Out02");
    PKSFILTER in = OpenFilter(u"Pcm2In01");
    const Block stereoCaller = RangeList({PcmRange(2, 16, 32, 8000, 192000)});

    // The size first, then the proposal.
    Proposal query = Intersect(stereo, kPcmPin, stereoCaller, 0);
    EXPECT_EQ(query.status, STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(query.size, 104u);
    EXPECT_EQ(Intersect(stereo, kPcmPin, stereoCaller, 103).status, STATUS_BUFFER_TOO_SMALL);
    Proposal p = Intersect(stereo, kPcmPin, stereoCaller, 104);
    ASSERT_EQ(p.status, STATUS_SUCCESS);
    EXPECT_EQ(p.size, 104u);
    WAVEFORMATEXTENSIBLE w = WaveOf(p.format);
    EXPECT_EQ(w.Format.nChannels, 2);
    EXPECT_EQ(w.Format.nSamplesPerSec, kRate);
    EXPECT_EQ(w.dwChannelMask, 0x3u);
    // What was proposed connects.
    EXPECT_NE(Connected(stereo, kPcmPin, p.format), nullptr);

    // A caller asking for the DirectSound form meets the DirectSound range.
    const Block dsoundCaller = RangeList({PcmRange(2, 24, 32, kRate, kRate, kDsound)});
    EXPECT_EQ(Intersect(stereo, kPcmPin, dsoundCaller, 0).size, 112u);
    p = Intersect(stereo, kPcmPin, dsoundCaller, 112);
    ASSERT_EQ(p.status, STATUS_SUCCESS);
    EXPECT_EQ(p.format.as<KSDATAFORMAT>()->Specifier, kDsound);

    // Any channels on six: six, with their mask.
    p = Intersect(surround, kPcmPin, RangeList({PcmRange(0xFFFFFFFF, 24, 32, kRate, kRate)}), 104);
    ASSERT_EQ(p.status, STATUS_SUCCESS);
    EXPECT_EQ(WaveOf(p.format).Format.nChannels, 6);
    EXPECT_EQ(WaveOf(p.format).dwChannelMask, 0x3Fu);
    // A wildcard caller gets the first range's form.
    p = Intersect(surround, kPcmPin, RangeList({WildcardRange()}), 112);
    ASSERT_EQ(p.status, STATUS_SUCCESS);
    EXPECT_EQ(p.size, 104u);

    // A caller that takes no channels gets nothing (no 0-channel, 0-byte-block format).
    p = Intersect(surround, kPcmPin, RangeList({PcmRange(0, 24, 32, kRate, kRate)}), 104);
    EXPECT_EQ(p.status, STATUS_NO_MATCH);
    EXPECT_EQ(p.size, 0u);
    // A mono caller on the stereo capture pin; a caller of another rate; a second range that fits.
    EXPECT_EQ(Intersect(in, kCapturePin, RangeList({PcmRange(1, 24, 32, kRate, kRate)}), 104).status, STATUS_NO_MATCH);
    EXPECT_EQ(Intersect(in, kCapturePin, RangeList({PcmRange(2, 24, 32, 88200, 96000)}), 104).status, STATUS_NO_MATCH);
    p = Intersect(in, kCapturePin, RangeList({PcmRange(1, 24, 32, kRate, kRate), PcmRange(2, 24, 32, kRate, kRate)}),
                  104);
    EXPECT_EQ(p.status, STATUS_SUCCESS);
    // The bridge has no formats to propose.
    EXPECT_EQ(Intersect(stereo, kBridgePin, stereoCaller, 104).status, STATUS_NO_MATCH);
}

// The rate changes while no device change reaches the AVStream driver: the next intersection reads
// the device afresh, proposes the new rate and moves the named endpoints of both directions to it.
TEST_F(AvsFormatNegotiationTest, AnIntersectionAfterARateChangeProposesTheNewRateAndMovesTheEndpointsToIt)
{
    constexpr ULONG kNewRate = 96000;
    PlugAndStart();
    machine.RunFor(kRetry + platform::Milliseconds(10));  // the endpoints are named at the start rate
    const struct {
        const char16_t* reference;
        bool render;
    } kEndpoints[] = {{u"Pcm2In01", false}, {u"Pcm2Out01", true}};
    const auto storedRate = [&](const char16_t* reference, bool render) {
        std::optional<Endpoints::Endpoint> e = endpoints->Find(reference, render);
        return e ? FormatAt(ValueOf(PropertiesOf(*e), Endpoints::kDeviceFormat), 8).rate : 0u;
    };
    for (const auto& e : kEndpoints)
        ASSERT_EQ(storedRate(e.reference, e.render), kRate) << testsupport::Narrow(e.reference);

    PKSFILTER in = OpenFilter(u"Pcm2In01");
    AsDriver([&] { ASSERT_EQ(Driver()->SetSampleRateGeometry(kNewRate), STATUS_SUCCESS); });
    Proposal p = Intersect(in, kCapturePin, RangeList({PcmRange(2, 24, 32, 8000, 192000)}), 104);
    ASSERT_EQ(p.status, STATUS_SUCCESS);
    EXPECT_EQ(WaveOf(p.format).Format.nSamplesPerSec, kNewRate);
    for (const auto& e : kEndpoints)
        EXPECT_EQ(storedRate(e.reference, e.render), kNewRate) << testsupport::Narrow(e.reference);
    AsDriver([&] { ASSERT_EQ(Driver()->SetSampleRateGeometry(kRate), STATUS_SUCCESS); });
}

TEST_F(AvsFormatNegotiationTest, AListThatDoesNotHoldWhatItClaimsIsRefusedWhole)
{
    PlugAndStart();
    PKSFILTER stereo = OpenFilter(u"Pcm2Out01");
    Block list = RangeList({PcmRange(2, 24, 32, kRate, kRate), PcmRange(2, 24, 32, kRate, kRate)});
    // The first range would match, but the second runs past the list.
    Block cut = list;
    cut.bytes -= 8;
    cut.as<KSMULTIPLE_ITEM>()->Size = cut.bytes;
    EXPECT_EQ(Intersect(stereo, kPcmPin, cut, 104).status, STATUS_INVALID_BUFFER_SIZE);
    Block more = list;
    more.as<KSMULTIPLE_ITEM>()->Count = 3;
    EXPECT_EQ(Intersect(stereo, kPcmPin, more, 104).status, STATUS_INVALID_BUFFER_SIZE);
    Block claims = list;
    claims.as<KSMULTIPLE_ITEM>()->Size = list.bytes + 8;
    EXPECT_EQ(Intersect(stereo, kPcmPin, claims, 104).status, STATUS_INVALID_BUFFER_SIZE);
    Block tiny = list;
    reinterpret_cast<KSDATARANGE*>(tiny.data() + sizeof(KSMULTIPLE_ITEM))->FormatSize = 8;
    EXPECT_EQ(Intersect(stereo, kPcmPin, tiny, 104).status, STATUS_INVALID_BUFFER_SIZE);
    KSP_PIN request{};
    request.PinId = 7;
    ULONG size = 0;
    machine.RunInProcess(*client, "client", [&] {
        EXPECT_EQ(platform::ks::IntersectPinDataRanges(stereo, nullptr, &request, list.as<KSMULTIPLE_ITEM>(), list.bytes,
                                                       nullptr, 0, &size),
                  STATUS_INVALID_PARAMETER);
    });
}

class AvsSpdifFormatTest : public AvsFormatNegotiationTest {
protected:
    void MakeSpdifPair()
    {
        using quel_usb::OutBoundle;
        AsDriver([&] {
            Make<OutBoundle>(ZEL_USB_BUNDLE_TYPE_PCM_STEREO, bundletest::Names("Main Out", 2), 0);
            Make<OutBoundle>(ZEL_USB_BUNDLE_TYPE_SPDIF_TRANSPARENT, bundletest::Names("S/PDIF", 2), 8);
            Driver()->Boundles().RebuildSoundDevices(Device());
            Driver()->Boundles().CopySoundDevices(Device(), &soundDevices);
        });
        StartChild();
    }
};

TEST_F(AvsSpdifFormatTest, TheNonPcmPinTakesAc3WordsOrPcmByItsMatchingRange)
{
    MakeSpdifPair();
    PKSFILTER spdif = OpenFilter(u"SpdifPcmOut01");
    ASSERT_NE(spdif, nullptr);
    // An AC-3 caller of any form gets AC-3 in its WAVEFORMATEX form.
    const KSDATARANGE_AUDIO anyAc3 = AudioRange(kAc3Subtype, KSDATAFORMAT_SPECIFIER_WILDCARD, 0, 0, 0, 0, 0);
    Proposal p = Intersect(spdif, kSpdifPin, RangeList({anyAc3}), 82);
    ASSERT_EQ(p.status, STATUS_SUCCESS);
    EXPECT_EQ(p.size, 82u);
    EXPECT_EQ(p.format.as<KSDATAFORMAT>()->SubFormat, kAc3Subtype);
    EXPECT_EQ(WaveOf(p.format).Format.wFormatTag, WAVE_FORMAT_DOLBY_AC3_SPDIF);

    PKSPIN ac3 = Connected(spdif, kSpdifPin, p.format);
    ASSERT_NE(ac3, nullptr);
    ZEL_USB_STREAM_FORMAT f = StreamFormatOf(ac3);
    EXPECT_EQ(f.SampleFormat, ZEL_USB_SAMPLE_FORMAT_NON_AUDIO);
    EXPECT_EQ(f.DeviceChannels, 2u);
    EXPECT_EQ(f.ClientChannels, 2u);
    EXPECT_EQ(MapOf(f), Map({{0, 0}, {1, 1}}));
    EXPECT_EQ(FrameBytes(spdif, kSpdifPin), KsBufferSamples() * 4);
    EXPECT_EQ(Avs()->StreamOpenRate(), kRate);

    // 16-bit PCM on the same pin (Windows 6.0 ranges).
    const Block pcm = DataFormat(kWfx, KSDATAFORMAT_SUBTYPE_PCM, Wave(1, 2, kRate, 16, 2));
    EXPECT_EQ(Change(ac3, pcm), STATUS_SUCCESS);
    EXPECT_EQ(StreamFormatOf(ac3).SampleFormat, ZEL_USB_SAMPLE_FORMAT_INT16);
    // One channel, or 24 bits: refused, the PCM stream format stays.
    EXPECT_EQ(Change(ac3, DataFormat(kWfx, KSDATAFORMAT_SUBTYPE_PCM, Wave(1, 1, kRate, 16, 2))), STATUS_NO_MATCH);
    EXPECT_EQ(Change(ac3, DataFormat(kWfx, kAc3Subtype, Wave(0x92, 2, kRate, 24, 3))), STATUS_NO_MATCH);
    EXPECT_EQ(StreamFormatOf(ac3).SampleFormat, ZEL_USB_SAMPLE_FORMAT_INT16);

    // The filter's PCM pin negotiates as a render pin.
    PKSPIN pcmPin = Connected(spdif, kPcmPin, PcmFormat(2, kRate, 32, 24));
    ASSERT_NE(pcmPin, nullptr);
    EXPECT_EQ(StreamFormatOf(pcmPin).SampleFormat, ZEL_USB_SAMPLE_FORMAT_INT32);
}

}  // namespace
