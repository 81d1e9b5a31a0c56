// What the Kernel Streaming class driver enforces and serves on a pin, as a Windows audio client
// meets it on the AVStream driver's filters: the pin instances a descriptor allows, the connection
// format read and changed through the pin's own format handler, a proposed format judged by the
// pin's own check, the allocator framing of every pin
// kind at the device's rate, and the cancellation of queued frames. Also the S/PDIF filter's non-PCM
// pin streaming AC-3 words to the device, read back from the wire.
#include <algorithm>
#include <cstddef>

#include "AvsDriver.h"
#include "AvsFilterControls.h"
#include "AvsFixture.h"
#include "AvsList.h"
#include "AvsPin.h"
#include "AvsPinFormatList.h"
#include "KsFormatBuilders.h"
#include "KsPinClient.h"
#include "devsim/DefaultDevice.h"
#include "devsim/Iec60958.h"

using namespace avstest;
using namespace ksformat;

namespace {

constexpr ULONG kRenderPin = 0;     // the streaming pin of a render filter (and the S/PDIF PCM pin)
constexpr ULONG kRenderBridgePin = 1;  // its bridge pin
constexpr ULONG kCaptureStreamPin = 1;    // the streaming pin of a capture filter
constexpr ULONG kAc3Pin = 2;        // the S/PDIF filter's non-PCM pin
constexpr ULONG kMidiOutPin = 0;
constexpr ULONG kMidiInPin = 1;
constexpr ULONG kQueuedFrames = 8;
constexpr ULONG kFramingFrames = 4;
constexpr ULONG kMidiFramingMin = 32;
constexpr ULONG kMidiFramingMax = 64;
constexpr ULONG kSpdifSlotA = devsim::DefaultDevice::kFirstSpdifSlot;
// IEC 61937 burst preamble words that open an AC-3 data burst.
constexpr uint16_t kPa = 0xF872;
constexpr uint16_t kPb = 0x4E1F;

KSDATAFORMAT ClientMusicFormat()
{
    KSDATAFORMAT f{};
    f.FormatSize = sizeof(KSDATAFORMAT);
    f.MajorFormat = KSDATAFORMAT_TYPE_MUSIC;
    f.SubFormat = KSDATAFORMAT_SUBTYPE_MIDI;
    f.Specifier = KSDATAFORMAT_SPECIFIER_NONE;
    return f;
}

KSDATAFORMAT BridgeFormat()
{
    KSDATAFORMAT f{};
    f.FormatSize = sizeof(KSDATAFORMAT);
    f.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    f.SubFormat = KSDATAFORMAT_SUBTYPE_ANALOG;
    f.Specifier = KSDATAFORMAT_SPECIFIER_NONE;
    return f;
}

Block Ac3Format(ULONG rate) { return DataFormat(KSDATAFORMAT_SPECIFIER_WAVEFORMATEX, kAc3Subtype, Wave(0x92, 2, rate, 16, 2)); }

Block MusicBlock()
{
    Block b(sizeof(KSDATAFORMAT));
    *b.as<KSDATAFORMAT>() = ClientMusicFormat();
    return b;
}

// The standard sound devices and an S/PDIF pair: PCM in 2 ch, PCM out 2 ch and 6 ch, MIDI in and
// out, and the S/PDIF transparent pair beside the stereo output.
class AvsKsConnectionTest : public AvsFixture {
protected:
    explicit AvsKsConnectionTest(unsigned processors = 0) : AvsFixture(processors) {}

    void SetUp() override
    {
        AvsFixture::SetUp();
        AsDriver([&] {
            MakeStandardBoundles();
            Make<quel_usb::OutBoundle>(ZEL_USB_BUNDLE_TYPE_SPDIF_TRANSPARENT, bundletest::Names("S/PDIF", 2),
                                       kSpdifSlotA);
            Driver()->Boundles().RebuildSoundDevices(Device());
            Driver()->Boundles().CopySoundDevices(Device(), &soundDevices);
        });
        StartChild();
        app = &machine.CreateProcess("audiodg.exe");
    }

    // The audio interface of the first filter whose reference string starts with `prefix`.
    std::u16string Link(const std::u16string& prefix)
    {
        for (const platform::ks::FilterFactoryInfo& f : Factories())
            if (f.referenceString.rfind(prefix, 0) == 0)
                return LinkOf(KSCATEGORY_AUDIO, f.referenceString);
        std::string names;
        for (const platform::ks::FilterFactoryInfo& f : Factories())
            names += std::string(f.referenceString.begin(), f.referenceString.end()) + " ";
        ADD_FAILURE() << "no filter " << std::string(prefix.begin(), prefix.end()) << " among " << names;
        return u"";
    }

    std::unique_ptr<kspin::KsPinClient> Client(ULONG frameBytes = 4096, ULONG frames = kQueuedFrames)
    {
        return std::make_unique<kspin::KsPinClient>(machine, *app, frameBytes, frames);
    }

    // The allocator framing a pin reports, read as a client reads it: the size, then the record.
    std::optional<KSALLOCATOR_FRAMING_EX> Framing(kspin::KsPinClient& pin)
    {
        KSPROPERTY p{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_ALLOCATORFRAMING_EX, KSPROPERTY_TYPE_GET};
        ULONG_PTR size = 0;
        EXPECT_EQ(pin.Property(&p, sizeof(p), nullptr, 0, &size), STATUS_BUFFER_OVERFLOW);
        EXPECT_EQ(size, sizeof(KSALLOCATOR_FRAMING_EX));
        KSALLOCATOR_FRAMING_EX framing{};
        if (!NT_SUCCESS(pin.Property(&p, sizeof(p), &framing, sizeof(framing), &size)))
            return std::nullopt;
        EXPECT_EQ(size, sizeof(framing));
        return framing;
    }
    std::vector<uint8_t> ConnectionFormat(kspin::KsPinClient& pin, NTSTATUS* status)
    {
        KSPROPERTY p{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_DATAFORMAT, KSPROPERTY_TYPE_GET};
        ULONG_PTR size = 0;
        *status = pin.Property(&p, sizeof(p), nullptr, 0, &size);
        if (*status != STATUS_BUFFER_OVERFLOW)
            return {};
        std::vector<uint8_t> format(size);
        *status = pin.Property(&p, sizeof(p), format.data(), static_cast<ULONG>(size), &size);
        format.resize(NT_SUCCESS(*status) ? size : 0);
        return format;
    }
    NTSTATUS SetConnectionFormat(kspin::KsPinClient& pin, const Block& format)
    {
        KSPROPERTY p{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_DATAFORMAT, KSPROPERTY_TYPE_SET};
        return pin.Property(&p, sizeof(p), const_cast<UCHAR*>(format.data()), format.bytes);
    }

    // The pin object behind the open pin of the first filter of `type`.
    quel_avs::AvsPin* PinOf(ZEL_USB_SOUND_DEVICE_TYPE type)
    {
        return AsAvs([&]() -> quel_avs::AvsPin* {
            quel_avs::AvsFilterControls* filters[16];
            const ULONG n = std::min<ULONG>(Avs()->GetFilters(filters, 16), 16);
            for (ULONG i = 0; i < n; ++i) {
                PLIST_ENTRY pins = filters[i]->Pins();
                if (filters[i]->SoundDevice()->Type == type && pins->Flink != pins)
                    return AVS_CONTAINING_RECORD(pins->Flink, quel_avs::AvsPin, mLink);
            }
            return nullptr;
        });
    }
    ZEL_USB_STREAM_FORMAT StreamFormatOf(quel_avs::AvsPin* pin)
    {
        ZEL_USB_STREAM_FORMAT f{};
        EXPECT_TRUE(AsAvs([&] { return quel_avs::gAvsDriver.pinFormats->Read(pin->KsPin(), &f); }));
        return f;
    }
    template <class F>
    void AtDispatch(F body)
    {
        AsAvs([&] {
            KIRQL irql;
            KeRaiseIrql(DISPATCH_LEVEL, &irql);
            body();
            KeLowerIrql(irql);
        });
    }
    ULONG KsBufferSamples() { return Avs()->DeviceInfo().KsBufferSamples; }

    platform::Process* app = nullptr;
};

TEST_F(AvsKsConnectionTest, ASecondPcmPinAndABridgePinAreRefusedAtCreationAsTheDescriptorAllows)
{
    const Block stereo = PcmFormat(2, kRate, 32, 24);
    auto client = Client();
    ASSERT_EQ(client->Open(Link(u"Pcm2Out"), kRenderPin, stereo.data(), stereo.bytes, true), STATUS_SUCCESS);
    // One PCM pin per filter: the second is refused at its creation, not later at acquire.
    HANDLE second = nullptr;
    EXPECT_EQ(client->OpenAnotherPin(kRenderPin, stereo.data(), stereo.bytes, &second), STATUS_UNSUCCESSFUL);
    const KSDATAFORMAT bridge = BridgeFormat();
    HANDLE bridgePin = nullptr;
    EXPECT_EQ(client->OpenAnotherPin(kRenderBridgePin, &bridge, sizeof(bridge), &bridgePin), STATUS_UNSUCCESSFUL);
    // What the filter reports agrees: one possible, one open.
    KSP_PIN instances{KSPROPERTY{KSPROPSETID_Pin, KSPROPERTY_PIN_CINSTANCES, KSPROPERTY_TYPE_GET}, kRenderPin, 0};
    KSPIN_CINSTANCES count{};
    ASSERT_EQ(client->Property(&instances, sizeof(instances), &count, sizeof(count), nullptr, true), STATUS_SUCCESS);
    EXPECT_EQ(count.PossibleCount, 1u);
    EXPECT_EQ(count.CurrentCount, 1u);
    // The first pin streams on: the refusal changed nothing of it.
    EXPECT_EQ(client->SetState(KSSTATE_RUN), STATUS_SUCCESS);
    ASSERT_EQ(client->SetState(KSSTATE_STOP), STATUS_SUCCESS);

    // Another instance of the filter has a pin of its own.
    auto other = Client();
    EXPECT_EQ(other->Open(Link(u"Pcm2Out"), kRenderPin, stereo.data(), stereo.bytes, true), STATUS_SUCCESS);

    // MIDI pins allow any number.
    const KSDATAFORMAT music = ClientMusicFormat();
    auto midi = Client();
    ASSERT_EQ(midi->Open(Link(u"MidiOut"), kMidiOutPin, &music, sizeof(music), true), STATUS_SUCCESS);
    HANDLE more[2] = {};
    for (HANDLE& h : more)
        EXPECT_EQ(midi->OpenAnotherPin(kMidiOutPin, &music, sizeof(music), &h), STATUS_SUCCESS);
    for (HANDLE h : more)
        if (h)
            midi->CloseHandle(h);
}

TEST_F(AvsKsConnectionTest, AClosedPinLeavesItsPlaceForTheNextOne)
{
    const Block stereo = PcmFormat(2, kRate, 32, 24);
    auto client = Client();
    ASSERT_EQ(client->OpenFilter(Link(u"Pcm2Out")), STATUS_SUCCESS);
    HANDLE first = nullptr;
    ASSERT_EQ(client->OpenAnotherPin(kRenderPin, stereo.data(), stereo.bytes, &first), STATUS_SUCCESS);
    client->CloseHandle(first);
    HANDLE again = nullptr;
    EXPECT_EQ(client->OpenAnotherPin(kRenderPin, stereo.data(), stereo.bytes, &again), STATUS_SUCCESS);
    client->CloseHandle(again);
}

TEST_F(AvsKsConnectionTest, TheConnectionFormatIsReadAndChangedThroughThePinsOwnFormatHandler)
{
    const Block stereo = PcmFormat(2, kRate, 32, 24);
    auto client = Client();
    ASSERT_EQ(client->Open(Link(u"Pcm2Out"), kRenderPin, stereo.data(), stereo.bytes, true), STATUS_SUCCESS);
    ASSERT_EQ(client->SetState(KSSTATE_RUN), STATUS_SUCCESS);
    quel_avs::AvsPin* pin = PinOf(ZEL_USB_SOUND_DEVICE_PCM_OUT);
    ASSERT_NE(pin, nullptr);

    NTSTATUS status = STATUS_UNSUCCESSFUL;
    std::vector<uint8_t> format = ConnectionFormat(*client, &status);
    ASSERT_EQ(status, STATUS_SUCCESS);
    ASSERT_EQ(format.size(), stereo.bytes);
    EXPECT_EQ(std::memcmp(format.data(), stereo.data(), stereo.bytes), 0);

    // 24 bits in 3 bytes, on the running pin: the pin's handler takes it (its stream format and
    // its framing follow).
    const Block packed = PcmFormat(2, kRate, 24, 24);
    ASSERT_EQ(SetConnectionFormat(*client, packed), STATUS_SUCCESS);
    EXPECT_EQ(StreamFormatOf(pin).SampleFormat, ZEL_USB_SAMPLE_FORMAT_INT24);
    std::optional<KSALLOCATOR_FRAMING_EX> framing = Framing(*client);
    ASSERT_TRUE(framing);
    EXPECT_EQ(framing->FramingItem[0].FramingRange.Range.MaxFrameSize, KsBufferSamples() * 6);
    format = ConnectionFormat(*client, &status);
    ASSERT_EQ(format.size(), packed.bytes);
    EXPECT_EQ(std::memcmp(format.data(), packed.data(), packed.bytes), 0);

    // Formats the handler refuses (16 bits, another rate) and one of no range of the pin: the pin
    // keeps the format it had.
    for (const Block& refused : {PcmFormat(2, kRate, 16, 16), PcmFormat(2, 96000, 32, 24), MusicBlock()}) {
        EXPECT_EQ(SetConnectionFormat(*client, refused), STATUS_NO_MATCH);
        format = ConnectionFormat(*client, &status);
        ASSERT_EQ(format.size(), packed.bytes);
        EXPECT_EQ(std::memcmp(format.data(), packed.data(), packed.bytes), 0);
        EXPECT_EQ(StreamFormatOf(pin).SampleFormat, ZEL_USB_SAMPLE_FORMAT_INT24);
    }
    // A value shorter than a format header is no format.
    KSPROPERTY p{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_DATAFORMAT, KSPROPERTY_TYPE_SET};
    EXPECT_EQ(client->Property(&p, sizeof(p), const_cast<UCHAR*>(packed.data()), sizeof(KSDATAFORMAT) - 8),
              STATUS_INVALID_BUFFER_SIZE);
}

// A proposed format is judged by the pin's own rules at the device's rate, not by its GUIDs alone,
// and a proposal makes no pin and changes nothing: not the open pin's format or framing, not the
// device's stream-open rate.
TEST_F(AvsKsConnectionTest, AProposedFormatMeetsThePinsOwnCheckAndChangesNothing)
{
    const Block stereo = PcmFormat(2, kRate, 32, 24);
    auto client = Client();
    ASSERT_EQ(client->Open(Link(u"Pcm2Out"), kRenderPin, stereo.data(), stereo.bytes, true), STATUS_SUCCESS);
    ASSERT_EQ(client->SetState(KSSTATE_RUN), STATUS_SUCCESS);
    quel_avs::AvsPin* pin = PinOf(ZEL_USB_SOUND_DEVICE_PCM_OUT);
    ASSERT_NE(pin, nullptr);
    const ULONG openRate = AsAvs([&] { return Avs()->StreamOpenRate(); });
    const ULONG frameBytes = KsBufferSamples() * 8;

    // Every row passes the GUID compare of one of the pin's ranges.
    Block shortFormat = PcmFormat(2, kRate, 32, 24);
    shortFormat.as<KSDATAFORMAT>()->FormatSize = sizeof(KSDATAFORMAT);
    shortFormat.bytes = sizeof(KSDATAFORMAT);
    struct Row {
        const char* what;
        ULONG pinId;
        Block format;
        NTSTATUS expected;
    };
    const Row rows[] = {
        {"24 bits in 3 bytes", kRenderPin, PcmFormat(2, kRate, 24, 24), STATUS_SUCCESS},
        {"DirectSound form", kRenderPin, PcmFormat(2, kRate, 32, 24, KSDATAFORMAT_SPECIFIER_DSOUND), STATUS_SUCCESS},
        {"another rate", kRenderPin, PcmFormat(2, 96000, 32, 24), STATUS_NO_MATCH},
        {"six channels on a stereo pin", kRenderPin, PcmFormat(6, kRate, 32, 24), STATUS_NO_MATCH},
        {"16 bits", kRenderPin, PcmFormat(2, kRate, 16, 16), STATUS_NO_MATCH},
        {"a header without its wave format", kRenderPin, shortFormat, STATUS_NO_MATCH},
        {"AC-3 words", kAc3Pin, Ac3Format(kRate), STATUS_SUCCESS},
        {"AC-3 at another rate", kAc3Pin, Ac3Format(44100), STATUS_NO_MATCH},
        {"AC-3 on six channels", kAc3Pin,
         DataFormat(KSDATAFORMAT_SPECIFIER_WAVEFORMATEX, kAc3Subtype, Wave(0x92, 6, kRate, 16, 2)), STATUS_NO_MATCH},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto proposer = Client();
        ASSERT_EQ(proposer->OpenFilter(Link(row.pinId == kAc3Pin ? u"SpdifPcmOut" : u"Pcm2Out")), STATUS_SUCCESS);
        KSP_PIN p{{KSPROPSETID_Pin, KSPROPERTY_PIN_PROPOSEDATAFORMAT, KSPROPERTY_TYPE_SET}, row.pinId, 0};
        EXPECT_EQ(proposer->Property(&p, sizeof(p), const_cast<UCHAR*>(row.format.data()), row.format.bytes, nullptr,
                                     true),
                  row.expected);
        KSP_PIN count{{KSPROPSETID_Pin, KSPROPERTY_PIN_CINSTANCES, KSPROPERTY_TYPE_GET}, row.pinId, 0};
        KSPIN_CINSTANCES instances{};
        ASSERT_EQ(proposer->Property(&count, sizeof(count), &instances, sizeof(instances), nullptr, true),
                  STATUS_SUCCESS);
        EXPECT_EQ(instances.CurrentCount, 0u);

        NTSTATUS status = STATUS_UNSUCCESSFUL;
        const std::vector<uint8_t> format = ConnectionFormat(*client, &status);
        ASSERT_EQ(format.size(), stereo.bytes);
        EXPECT_EQ(std::memcmp(format.data(), stereo.data(), stereo.bytes), 0);
        EXPECT_EQ(StreamFormatOf(pin).SampleFormat, ZEL_USB_SAMPLE_FORMAT_INT32);
        std::optional<KSALLOCATOR_FRAMING_EX> framing = Framing(*client);
        ASSERT_TRUE(framing);
        EXPECT_EQ(framing->FramingItem[0].FramingRange.Range.MaxFrameSize, frameBytes);
        EXPECT_EQ(AsAvs([&] { return Avs()->StreamOpenRate(); }), openRate);
    }
}

// Queued frames of a pin that nobody pulls go back cancelled at once on CancelIo; a frame the
// driver holds stays with it and completes when the driver hands it back.
TEST_F(AvsKsConnectionTest, CancelIoCancelsTheQueuedFramesButTheOneTheDriverHolds)
{
    const Block stereo = PcmFormat(2, kRate, 32, 24);
    const ULONG frameBytes = KsBufferSamples() * 8;
    auto client = Client(frameBytes);
    ASSERT_EQ(client->Open(Link(u"Pcm2Out"), kRenderPin, stereo.data(), stereo.bytes, true), STATUS_SUCCESS);
    ASSERT_EQ(client->SetState(KSSTATE_PAUSE), STATUS_SUCCESS);  // open, not started: nobody asks
    quel_avs::AvsPin* pin = PinOf(ZEL_USB_SOUND_DEVICE_PCM_OUT);
    ASSERT_NE(pin, nullptr);

    PZEL_USB_CLIENT_BUFFER held = nullptr;
    ASSERT_EQ(client->SubmitThenCancel(kQueuedFrames, frameBytes, [&] { AtDispatch([&] { held = pin->GetBuffer(); }); }),
              STATUS_SUCCESS);
    ASSERT_NE(held, nullptr);
    EXPECT_FALSE(client->Done(0));
    for (ULONG i = 1; i < kQueuedFrames; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(client->Done(i));
        EXPECT_EQ(client->FrameStatus(i), STATUS_CANCELLED);
    }
    // Nothing else is queued: the next request finds no frame.
    AtDispatch([&] {
        pin->ReleaseBuffer(held);
        EXPECT_EQ(pin->GetBuffer(), nullptr);
    });
    machine.RunUntilIdle();
    ASSERT_TRUE(client->Done(0));
    EXPECT_EQ(client->FrameStatus(0), STATUS_SUCCESS);
    EXPECT_EQ(pin->ByteTotal(), frameBytes);

    // Frames sent afterwards queue and complete as ever.
    ASSERT_EQ(client->Submit(1, frameBytes), STATUS_PENDING);
    AtDispatch([&] {
        PZEL_USB_CLIENT_BUFFER lent = pin->GetBuffer();
        ASSERT_NE(lent, nullptr);
        pin->ReleaseBuffer(lent);
    });
    machine.RunUntilIdle();
    EXPECT_EQ(client->FrameStatus(1), STATUS_SUCCESS);
}

// The S/PDIF non-PCM pin end to end: an application's AC-3 bursts (16-bit words) go through Kernel
// Streaming and the USB driver to the device, which receives them word for word in the subframes
// of its S/PDIF pair, marked as non-audio.
TEST_F(AvsKsConnectionTest, AnAc3StreamReachesTheDevicesSpdifPairWordForWord)
{
    const Block ac3 = Ac3Format(kRate);
    const ULONG frameBytes = KsBufferSamples() * 4;  // a stereo frame of two 16-bit words
    auto client = Client(frameBytes);
    ASSERT_EQ(client->Open(Link(u"SpdifPcmOut"), kAc3Pin, ac3.data(), ac3.bytes, true), STATUS_SUCCESS);
    ASSERT_EQ(client->SetState(KSSTATE_RUN), STATUS_SUCCESS);
    device->ClearPlaybackRecord(streamtest::kPlaybackEp);
    StartEngine();

    // Word n of the stream: a burst preamble at the start of every frame, a count after it.
    const ULONG wordsPerFrame = frameBytes / 2;
    auto word = [&](ULONGLONG n) -> uint16_t {
        const ULONGLONG at = n % wordsPerFrame;
        return at == 0 ? kPa : at == 1 ? kPb : static_cast<uint16_t>(n * 7 + 3);
    };
    ULONGLONG written = 0;
    auto fill = [&](ULONG i) {
        auto* words = reinterpret_cast<uint16_t*>(client->FrameData(i));
        for (ULONG k = 0; k < wordsPerFrame; ++k)
            words[k] = word(written++);
    };
    for (ULONG i = 0; i < kQueuedFrames; ++i) {
        fill(i);
        ASSERT_EQ(client->Submit(i, frameBytes), STATUS_PENDING);
    }
    ULONG next = 0, done = 0;
    for (int step = 0; step < 60; ++step) {
        RunMs(5);
        while (client->Done(next)) {
            ASSERT_EQ(client->FrameStatus(next), STATUS_SUCCESS);
            ++done;
            fill(next);
            ASSERT_EQ(client->Submit(next, frameBytes), STATUS_PENDING);
            next = (next + 1) % kQueuedFrames;
        }
    }
    ASSERT_GT(done, 10u);

    // At the device: the pair's subframes carry the words in order, A then B, from the first word
    // of the stream; every subframe is valid IEC 60958 marked non-audio in its channel status.
    const devsim::IsoOutRecord record = device->PlaybackRecord(streamtest::kPlaybackEp);
    ASSERT_GT(record.slots.size(), kSpdifSlotA + 1);
    const std::vector<uint32_t>& a = record.slots[kSpdifSlotA];
    const std::vector<uint32_t>& b = record.slots[kSpdifSlotA + 1];
    ASSERT_EQ(a.size(), b.size());
    std::vector<uint16_t> received;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto subA = devsim::iec60958::Decode(a[i]);
        const auto subB = devsim::iec60958::Decode(b[i]);
        ASSERT_TRUE(subA && subB) << "frame " << i;
        EXPECT_TRUE(subA->parityOk && subB->parityOk) << "frame " << i;
        // Idle frames before the pin's first frame came carry no data.
        if (received.empty() && !subA->subframe.validity)
            continue;
        received.push_back(static_cast<uint16_t>(subA->subframe.data >> 8));
        received.push_back(static_cast<uint16_t>(subB->subframe.data >> 8));
    }
    ASSERT_GT(received.size(), ULONGLONG(done) * wordsPerFrame / 2);
    for (size_t n = 0; n < std::min<size_t>(received.size(), ULONGLONG(done) * wordsPerFrame); ++n)
        ASSERT_EQ(received[n], word(n)) << "word " << n;
    ASSERT_FALSE(record.spdif.empty());
    EXPECT_GT(record.spdif[0].completedBlocks, 0u);
    EXPECT_TRUE(record.spdif[0].blockA.bits[1]) << "the channel status says non-audio";
    EXPECT_EQ(record.spdif[0].parityErrors, 0u);
}

// The framing of each pin kind, read back through the property request, at the device's rate:
// the kernel-streaming buffer's samples (10 ms, whole transfers) times the negotiated block.
class AvsFramingTest : public AvsKsConnectionTest, public ::testing::WithParamInterface<std::pair<ULONG, ULONG>> {
protected:
    ULONG StartRate() const override { return GetParam().first; }
};

TEST_P(AvsFramingTest, EveryPinKindReportsItsFramingThroughThePropertyRequest)
{
    const ULONG rate = GetParam().first;
    const ULONG k = GetParam().second;  // samples of the kernel-streaming buffer at that rate
    ASSERT_EQ(Avs()->DeviceInfo().SampleRate, rate);
    ASSERT_EQ(KsBufferSamples(), k);
    struct Case {
        const char* what;
        const char16_t* filter;
        ULONG pinId;
        bool render;
        Block format;
        ULONG minimum, maximum;
    };
    const KSDATAFORMAT music = ClientMusicFormat();
    Block musicFormat(sizeof(music));
    *musicFormat.as<KSDATAFORMAT>() = music;
    const Case cases[] = {
        {"PCM render, 2 x 32 bits", u"Pcm2Out", kRenderPin, true, PcmFormat(2, rate, 32, 24), k * 8, k * 8},
        {"PCM render, 2 x 24 bits in 3 bytes", u"Pcm2Out", kRenderPin, true, PcmFormat(2, rate, 24, 24), k * 6, k * 6},
        {"PCM capture, 2 x 32 bits", u"Pcm2In", kCaptureStreamPin, false, PcmFormat(2, rate, 32, 24), k * 8, k * 8},
        {"S/PDIF PCM pin", u"SpdifPcmOut", kRenderPin, true, PcmFormat(2, rate, 32, 24), k * 8, k * 8},
        {"S/PDIF AC-3 words", u"SpdifPcmOut", kAc3Pin, true, Ac3Format(rate), k * 4, k * 4},
        {"S/PDIF non-PCM pin with 16-bit PCM", u"SpdifPcmOut", kAc3Pin, true,
         DataFormat(KSDATAFORMAT_SPECIFIER_WAVEFORMATEX, KSDATAFORMAT_SUBTYPE_PCM, Wave(1, 2, rate, 16, 2)), k * 4,
         k * 4},
        {"MIDI out", u"MidiOut", kMidiOutPin, true, musicFormat, kMidiFramingMin, kMidiFramingMax},
        {"MIDI in", u"MidiIn", kMidiInPin, false, musicFormat, kMidiFramingMin, kMidiFramingMax},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto client = Client();
        ASSERT_EQ(client->Open(Link(c.filter), c.pinId, c.format.data(), c.format.bytes, c.render), STATUS_SUCCESS);
        std::optional<KSALLOCATOR_FRAMING_EX> framing = Framing(*client);
        ASSERT_TRUE(framing);
        EXPECT_EQ(framing->CountItems, 1u);
        const KS_FRAMING_ITEM& item = framing->FramingItem[0];
        EXPECT_EQ(item.FramingRange.Range.MinFrameSize, c.minimum);
        EXPECT_EQ(item.FramingRange.Range.MaxFrameSize, c.maximum);
        EXPECT_EQ(item.FramingRange.Range.Stepping, 1u);
        EXPECT_EQ(item.Frames, kFramingFrames);
        EXPECT_EQ(item.MemoryType, KSMEMORY_TYPE_KERNEL_NONPAGED);
        EXPECT_EQ(item.Flags, ULONG(KSALLOCATOR_REQUIREMENTF_SYSTEM_MEMORY));
        EXPECT_EQ(framing->OutputCompression.RatioNumerator, 1u);
        EXPECT_EQ(framing->OutputCompression.RatioDenominator, 1u);
    }
}

// 10 ms of samples, at least two transfers and raised to whole transfers: 441 becomes 528 (88 a
// transfer) at 44.1 kHz.
INSTANTIATE_TEST_SUITE_P(Rates, AvsFramingTest,
                         ::testing::Values(std::pair<ULONG, ULONG>{44100, 528}, std::pair<ULONG, ULONG>{48000, 480},
                                           std::pair<ULONG, ULONG>{96000, 960}));

}  // namespace
