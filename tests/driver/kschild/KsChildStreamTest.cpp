// The direct-call interface of the KS child device on the simulated device, driven by a simulated
// AVStream driver: the device information and sound-device list it reads, the device-change notice,
// stream opens with their refusals and the KS-stream count that holds rate and clock changes,
// start and stop with the lent frames, volume and mute on the device's feature units, and audio
// through the stream engine into the device and back, bit-exact in loopback.
#include <algorithm>
#include <climits>
#include <cstring>
#include <random>

#include "bundles/InBoundle.h"
#include "bundles/OutBoundle.h"
#include "codec/CodecTestBase.h"
#include "kschild/AvsPeer.h"
#include "kschild/KsChildDevice.h"
#include "streams/StreamFixture.h"

using namespace streamtest;
using kschildtest::AvsPeer;
using kschildtest::PeerStream;
using quel_usb::Boundle;
using quel_usb::InBoundle;
using quel_usb::KsChildDevice;
using quel_usb::OutBoundle;
using codectest::StreamFormat;
using D = devsim::DefaultDevice;

namespace {

constexpr ULONG kAnalog = D::kAnalogChannels;
constexpr const char* kStreamingChildId = "VID_1234&PID_5678&AVS";
// A frame of 10 ms at 48 kHz.
constexpr size_t kFrameSamples = 480;

class KsChildStreamTest : public StreamFixture {
protected:
    // The default device streaming at 48 kHz with the bundles its start would make (analog out
    // with its feature unit, analog in, S/PDIF out transparent, one MIDI cable each way), its
    // sound devices, and a KS child that the peer has bound.
    void SetUp() override
    {
        StreamFixture::SetUp();
        PrepareDefault();
        AsDriver([&] {
            analogOut = Make<OutBoundle>(ZEL_USB_BUNDLE_TYPE_PCM_MULTICHANNEL, bundletest::Names("Analog Out", kAnalog), 0,
                                         {D::kAnalogOutFeature, D::kAnalogOutFeature, 0, 0});
            analogIn = Make<InBoundle>(ZEL_USB_BUNDLE_TYPE_PCM_MULTICHANNEL, bundletest::Names("Analog In", kAnalog), 0,
                                       {D::kAnalogInFeature, 0, 0, 0});
            spdifOut = Make<OutBoundle>(ZEL_USB_BUNDLE_TYPE_SPDIF_TRANSPARENT, {"SPDIF L", "SPDIF R"}, D::kFirstSpdifSlot);
            midiOut = Make<OutBoundle>(ZEL_USB_BUNDLE_TYPE_MIDI, {"MIDI Out"}, 0);
            midiIn = Make<InBoundle>(ZEL_USB_BUNDLE_TYPE_MIDI, {"MIDI In"}, 0);
            Driver()->Boundles().RebuildSoundDevices(Device());
        });
        child = NewChild(kStreamingChildId);
        peer = NewPeer();
        ASSERT_EQ(peer->Bind(child->GetDeviceObject()), STATUS_SUCCESS);
    }

    void TearDown() override
    {
        for (auto& p : peers) {
            EXPECT_TRUE(p->violations.empty()) << p->violations.front();
            for (PeerStream* s : opened)
                if (s->peer == p.get())
                    p->Stop(*s);
            p->Unbind();
        }
        // The device's removal: its bundles lose their clients and wait for their last handle.
        AsDriver([&] {
            {
                quel_usb::SpinLockGuard lock(Driver()->SpinLock());
                Driver()->Boundles().DetachDeviceClients(Device());
            }
            Driver()->Boundles().OrphanDeviceBoundles(Device());
        });
        StreamFixture::TearDown();
    }

    template <class B>
    B* Make(ULONG type, const std::vector<std::string>& names, ULONG firstSlot, quel_usb::BoundleFeatureUnits units = {})
    {
        B* boundle = bundletest::MakeBoundle<B>(type, Device(), names, firstSlot, units);
        boundle->LoadCreateSoundDevice();
        Driver()->Boundles().AddBoundle(boundle);
        return boundle;
    }

    // A child as the device's start creates it.
    KsChildDevice* NewChild(const char* id)
    {
        KsChildDevice* created = nullptr;
        AsDriver([&] {
            ULONG before = Device()->ChildCount();
            ASSERT_EQ(Device()->CreateChild<KsChildDevice>(KsChildDevice::kDefaultEnumerator, id,
                                                           KsChildDevice::kDefaultDescription),
                      STATUS_SUCCESS);
            ASSERT_EQ(Device()->ChildCount(), before + 1);
            for (auto* c = Device()->FirstChild(); c; c = Device()->NextChild(c))
                created = static_cast<KsChildDevice*>(c);
        });
        return created;
    }

    AvsPeer* NewPeer()
    {
        peers.push_back(std::make_unique<AvsPeer>(Kernel(), Kernel().FindDriver(usbtest::kService)->PlatformModule));
        return peers.back().get();
    }

    PeerStream& Open(AvsPeer* p, Boundle* boundle, ULONG rate = 48000)
    {
        PeerStream& s = p->NewStream();
        p->Acquire(s, boundle->BoundleId(), rate);
        opened.push_back(&s);
        return s;
    }

    ULONG KsStreams()
    {
        ULONG count = 0;
        AsDriver([&] { count = Driver()->KsStreamCount(); });
        return count;
    }
    NTSTATUS RateChangeAnswer()
    {
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        AsDriver([&] { status = Driver()->CheckNoKsStreams(); });
        return status;
    }

    // The volume and mute requests the device received since the last call: (wValue, wIndex, data).
    struct Sent {
        uint8_t request;
        uint16_t value;
        uint16_t index;
        std::vector<uint8_t> data;
        bool operator==(const Sent&) const = default;
    };
    std::vector<Sent> TakeSetRequests()
    {
        std::vector<Sent> sent;
        for (const devsim::ControlRecord& r : device->Requests())
            if (devsim::TypeOf(r.setup) == devsim::usb::kTypeClass && !devsim::IsIn(r.setup))
                sent.push_back(Sent{r.setup.bRequest, r.setup.wValue, r.setup.wIndex, r.data});
        device->ClearRequests();
        return sent;
    }

    KsChildDevice* child = nullptr;
    AvsPeer* peer = nullptr;
    std::vector<std::unique_ptr<AvsPeer>> peers;
    std::vector<PeerStream*> opened;
    OutBoundle* analogOut = nullptr;
    InBoundle* analogIn = nullptr;
    OutBoundle* spdifOut = nullptr;
    OutBoundle* midiOut = nullptr;
    InBoundle* midiIn = nullptr;
};

TEST_F(KsChildStreamTest, ThePeerReadsTheDeviceInformationAndTheDevicesSoundDevices)
{
    const quel_usb::BufferGeometry& g = Driver()->Geometry();
    EXPECT_EQ(peer->info.MinSampleRate, 32000u);
    EXPECT_EQ(peer->info.MaxSampleRate, 192000u);
    EXPECT_EQ(peer->info.SampleRate, 48000u);
    EXPECT_EQ(peer->info.SamplesPerTransfer, g.samplesPerTransfer);
    EXPECT_EQ(peer->info.KsBufferSamples, g.ksBufferSamples);
    EXPECT_EQ(std::u16string(peer->info.Enumerator), u"ZELUSB_ENUM");
    EXPECT_EQ(std::u16string(peer->info.DeviceId), u"VID_1234&PID_5678&AVS");

    // The registry's list of this device, as the bundles made it.
    ZEL_USB_SOUND_DEVICE_LIST expected{};
    AsDriver([&] { Driver()->Boundles().CopySoundDevices(Device(), &expected); });
    ASSERT_EQ(peer->soundDevices.NumberOfDevices, 4u);
    EXPECT_EQ(std::memcmp(&peer->soundDevices, &expected, sizeof(expected)), 0);
    const ZEL_USB_SOUND_DEVICE& pair = peer->soundDevices.Devices[0];
    EXPECT_EQ(pair.Type, ZEL_USB_SOUND_DEVICE_SPDIF_PAIR);
    EXPECT_EQ(pair.StreamId, analogOut->BoundleId());
    EXPECT_EQ(pair.SpdifStreamId, spdifOut->BoundleId());
    EXPECT_EQ(pair.VolumeStreamId, analogOut->BoundleId());
    EXPECT_EQ(pair.MuteStreamId, analogOut->BoundleId());
    EXPECT_EQ(peer->soundDevices.Devices[1].Type, ZEL_USB_SOUND_DEVICE_PCM_IN);
    EXPECT_EQ(peer->soundDevices.Devices[2].Type, ZEL_USB_SOUND_DEVICE_MIDI_OUT);
    EXPECT_EQ(peer->soundDevices.Devices[3].Type, ZEL_USB_SOUND_DEVICE_MIDI_IN);
    // Entries beyond the count are zero.
    ZEL_USB_SOUND_DEVICE zero{};
    EXPECT_EQ(std::memcmp(&peer->soundDevices.Devices[4], &zero, sizeof(zero)), 0);
}

TEST_F(KsChildStreamTest, TheBoundChildsPeerLearnsOfADeviceChangeUntilItUnregisters)
{
    AsDriver([&] { Device()->ReportDeviceChanged(); });
    ASSERT_EQ(peer->changes.size(), 1u);
    EXPECT_EQ(std::memcmp(&peer->changes[0], &peer->info, sizeof(peer->info)), 0);

    // The child whose interface was taken last is the one told.
    KsChildDevice* second = NewChild("SECOND");
    AvsPeer* other = NewPeer();
    ASSERT_EQ(other->Bind(second->GetDeviceObject()), STATUS_SUCCESS);
    AsDriver([&] { Device()->ReportDeviceChanged(); });
    EXPECT_EQ(peer->changes.size(), 1u);
    ASSERT_EQ(other->changes.size(), 1u);
    EXPECT_EQ(std::u16string(other->changes[0].DeviceId), u"SECOND");

    other->Unbind();
    AsDriver([&] { Device()->ReportDeviceChanged(); });
    EXPECT_EQ(other->changes.size(), 1u);
    EXPECT_EQ(peer->changes.size(), 1u);
}

TEST_F(KsChildStreamTest, OpensAreRefusedAtAnotherRateTwiceOnOneChildAndForChannelsAnotherClientHolds)
{
    // Another rate than the current one.
    PeerStream& wrongRate = Open(peer, analogOut, 44100);
    EXPECT_EQ(wrongRate.handle, nullptr);
    // No bundle of that id.
    PeerStream& unknown = peer->NewStream();
    EXPECT_FALSE(peer->Acquire(unknown, 0x7777, 48000));
    EXPECT_EQ(KsStreams(), 0u);

    PeerStream& first = Open(peer, analogOut);
    ASSERT_NE(first.handle, nullptr);
    PeerStream& again = Open(peer, analogOut);
    EXPECT_EQ(again.handle, nullptr);
    EXPECT_EQ(KsStreams(), 1u);

    // Through another child the same PCM stream opens (its channels take any number of clients),
    // while the S/PDIF stream, which takes one, stays with its first.
    KsChildDevice* second = NewChild("SECOND");
    AvsPeer* other = NewPeer();
    ASSERT_EQ(other->Bind(second->GetDeviceObject()), STATUS_SUCCESS);
    EXPECT_NE(Open(other, analogOut).handle, nullptr);
    EXPECT_NE(Open(peer, spdifOut).handle, nullptr);
    EXPECT_EQ(Open(other, spdifOut).handle, nullptr);
    EXPECT_EQ(KsStreams(), 3u);

    // A MIDI cable opens at any rate, once, and counts as no KS stream.
    PeerStream& midi = Open(peer, midiOut, 0);
    EXPECT_NE(midi.handle, nullptr);
    EXPECT_EQ(Open(other, midiOut, 48000).handle, nullptr);
    EXPECT_EQ(KsStreams(), 3u);
    EXPECT_EQ(analogOut->ReferenceCount(), 3u);  // the registry's and two handles'
}

TEST_F(KsChildStreamTest, EveryClosedKsStreamGivesItsCountBackSoRateAndClockChangesAreAllowedAgain)
{
    EXPECT_EQ(RateChangeAnswer(), STATUS_SUCCESS);
    PeerStream& spdif = Open(peer, spdifOut);
    PeerStream& pcm = Open(peer, analogIn);
    PeerStream& midi = Open(peer, midiIn, 0);
    ASSERT_NE(spdif.handle, nullptr);
    ASSERT_NE(pcm.handle, nullptr);
    ASSERT_NE(midi.handle, nullptr);
    EXPECT_EQ(KsStreams(), 2u);
    EXPECT_EQ(RateChangeAnswer(), static_cast<NTSTATUS>(ZEL_USB_STATUS_STREAMING_IN_PROGRESS));

    peer->Stop(pcm);
    EXPECT_EQ(KsStreams(), 1u);
    peer->Stop(spdif);
    EXPECT_EQ(KsStreams(), 0u);
    EXPECT_EQ(RateChangeAnswer(), STATUS_SUCCESS);
    // The S/PDIF stream's channel is free for the next open.
    PeerStream& reopened = Open(peer, spdifOut);
    EXPECT_NE(reopened.handle, nullptr);
    peer->Stop(reopened);
    peer->Stop(midi);
    EXPECT_EQ(KsStreams(), 0u);
    EXPECT_EQ(spdifOut->ReferenceCount(), 1u);
    EXPECT_EQ(midiIn->FirstChannel()->AvStreamOpenCount(), 0u);
}

TEST_F(KsChildStreamTest, StartAttachesTheStreamStopCancelsTheFrameOnLoanAndCloseLetsTheHandleGo)
{
    PeerStream& out = Open(peer, analogOut);
    ASSERT_NE(out.handle, nullptr);
    out.QueueSilence(4, kFrameSamples * kAnalog * 4);

    // An unknown format code changes nothing.
    ZEL_USB_STREAM_FORMAT unknown = StreamFormat(5, kAnalog);
    peer->Call([&] { peer->device->StartStream(out.handle, &unknown); });
    EXPECT_FALSE(analogOut->IsActive());
    EXPECT_EQ(analogOut->StreamHandleCount(), 0u);

    peer->Run(out, StreamFormat(ZEL_USB_SAMPLE_FORMAT_INT32, kAnalog));
    EXPECT_TRUE(analogOut->IsActive());
    // A second start keeps the handle listed once.
    ZEL_USB_STREAM_FORMAT format = StreamFormat(ZEL_USB_SAMPLE_FORMAT_INT32, kAnalog);
    peer->Call([&] { peer->device->StartStream(out.handle, &format); });
    EXPECT_EQ(analogOut->StreamHandleCount(), 1u);

    StartEngine();
    RunMs(15);
    // One 10 ms frame used up, the second on loan.
    ASSERT_EQ(out.released.size(), 1u);
    EXPECT_EQ(out.released[0].length, kFrameSamples * kAnalog * 4);
    ASSERT_TRUE(out.onLoan);
    const uint64_t before = peer->Call([&] { return peer->device->GetPosition(); });
    EXPECT_GT(before, 0u);

    peer->Pause(out);
    EXPECT_FALSE(out.onLoan);
    ASSERT_EQ(out.cancelled.size(), 1u);
    EXPECT_EQ(out.waiting.size(), 3u);  // the cancelled frame is lent again next time
    EXPECT_FALSE(analogOut->IsActive());
    RunMs(10);
    EXPECT_EQ(out.released.size(), 1u);
    EXPECT_GE(out.lastPosition, before);

    // Started again, the same frame comes first.
    peer->Run(out, StreamFormat(ZEL_USB_SAMPLE_FORMAT_INT32, kAnalog));
    RunMs(5);
    EXPECT_TRUE(out.onLoan);
    peer->Stop(out);
    EXPECT_EQ(out.cancelled.size(), 2u);
    EXPECT_EQ(analogOut->ReferenceCount(), 1u);
    EXPECT_EQ(analogOut->FirstChannel()->AvStreamOpenCount(), 0u);
    EXPECT_EQ(child->OpenStreamCount(), 0u);

    // A handle the child never gave out is ignored.
    int stranger = 0;
    auto* foreign = reinterpret_cast<PZEL_USB_AVS_STREAM>(&stranger);
    peer->Call([&] {
        peer->device->StartStream(foreign, &format);
        peer->device->StopStream(foreign);
        peer->device->CloseStream(foreign);
    });
    EXPECT_EQ(KsStreams(), 0u);
}

TEST_F(KsChildStreamTest, LentFramesPlayIntoTheDeviceAndCaptureFillsThemBitExactInLoopback)
{
    device->EnableLoopback(kPlaybackEp, kCaptureEp);
    struct Case {
        ULONG format;
        size_t bytes;  // per sample
        bool padded;  // its least significant byte is below the device's 24 bits
    } cases[] = {
        {ZEL_USB_SAMPLE_FORMAT_INT32, 4, true},
        {ZEL_USB_SAMPLE_FORMAT_INT24, 3, false},
        {ZEL_USB_SAMPLE_FORMAT_INT16, 2, false},
    };
    constexpr size_t kFrames = 20;  // 200 ms
    std::mt19937 random(1555);
    StartEngine();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const size_t frameBytes = kFrameSamples * kAnalog * c.bytes;
        PeerStream& out = Open(peer, analogOut);
        PeerStream& in = Open(peer, analogIn);
        ASSERT_NE(out.handle, nullptr);
        ASSERT_NE(in.handle, nullptr);
        // Noise in every byte the device carries (the top 24 bits of a 32-bit sample).
        std::vector<uint8_t> signal(kFrames * frameBytes);
        for (size_t i = 0; i < signal.size(); ++i)
            signal[i] = c.padded && i % c.bytes == 0 ? 0 : static_cast<uint8_t>(random());
        for (size_t f = 0; f < kFrames; ++f)
            out.Queue(std::vector<uint8_t>(signal.begin() + f * frameBytes, signal.begin() + (f + 1) * frameBytes));
        in.QueueSilence(kFrames + 12, frameBytes);

        peer->Run(in, StreamFormat(c.format, kAnalog));
        peer->Run(out, StreamFormat(c.format, kAnalog));
        RunMs(10 * (kFrames + 8));
        peer->Stop(out);
        peer->Stop(in);

        ASSERT_EQ(out.released.size(), kFrames);
        std::vector<uint8_t> captured;
        for (const PeerStream::Frame& f : in.released) {
            ASSERT_EQ(f.length, frameBytes);
            captured.insert(captured.end(), f.bytes.begin(), f.bytes.end());
        }
        // Where the signal begins in the capture: the first whole client frame of it.
        const size_t sampleFrame = kAnalog * c.bytes;
        size_t offset = 0;
        while (offset + signal.size() <= captured.size() &&
               !std::equal(signal.begin(), signal.begin() + 4 * sampleFrame, captured.begin() + offset))
            offset += sampleFrame;
        ASSERT_LE(offset + signal.size(), captured.size()) << "the signal did not come back";
        EXPECT_TRUE(std::equal(signal.begin(), signal.end(), captured.begin() + offset));
    }
    EXPECT_EQ(device->PlaybackRecord(kPlaybackEp).stats.underruns, 0u);
}

TEST_F(KsChildStreamTest, VolumeAndMuteGoToTheStreamsFeatureUnitAsCurrentValues)
{
    const ULONG id = analogOut->BoundleId();
    const uint16_t index = D::kAnalogOutFeature << 8 | D::kControlInterface;
    constexpr uint8_t kCur = 0x01;
    constexpr uint16_t kVolumeMaster = 0x0200;  // control selector 2, channel 0
    constexpr uint16_t kMuteMaster = 0x0100;
    struct Case {
        int32_t volume;
        uint16_t sent;
    } cases[] = {
        {-256, 0xFFFF},
        {256, 0x0001},
        {0, 0x0000},
        {-8388608, 0x8000},
        {INT_MIN, 0x8000},
        {-8388352, 0x8001},
        {8388352, 0x7FFF},
        // Louder than the device can say: held at its loudest, never wrapped into silence.
        {8388608, 0x7FFF},
        {INT_MAX, 0x7FFF},
    };
    device->ClearRequests();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.volume);
        const int32_t values[2] = {c.volume, 12345};
        EXPECT_EQ(peer->Call([&] { return peer->device->SetVolume(id, 1, 2, values); }), STATUS_SUCCESS);
        const uint8_t low = c.sent & 0xFF, high = c.sent >> 8;
        EXPECT_EQ(TakeSetRequests(), (std::vector<Sent>{{kCur, kVolumeMaster, index, {low, high}}}));
    }

    // Reads: every requested value is the device's, 0x8000 is silence.
    struct Read {
        int16_t device;
        int32_t value;
    } reads[] = {{-2560, -2560 * 256}, {0, 0}, {-32768, INT32_MIN}};
    for (const Read& r : reads) {
        device->SetVolume(D::kAnalogOutFeature, 0, r.device);
        int32_t values[3] = {1, 2, 3};
        EXPECT_EQ(peer->Call([&] { return peer->device->GetVolume(id, 1, 3, values); }), STATUS_SUCCESS);
        EXPECT_EQ(values[0], r.value);
        EXPECT_EQ(values[1], r.value);
        EXPECT_EQ(values[2], r.value);
    }

    uint8_t mute = 7;
    EXPECT_EQ(peer->Call([&] { return peer->device->SetMute(id, 1, 0x101); }), STATUS_SUCCESS);
    EXPECT_EQ(TakeSetRequests(), (std::vector<Sent>{{kCur, kMuteMaster, index, {0x01}}}));
    EXPECT_EQ(peer->Call([&] { return peer->device->GetMute(id, 1, &mute); }), STATUS_SUCCESS);
    EXPECT_EQ(mute, 1);
    EXPECT_EQ(peer->Call([&] { return peer->device->SetMute(id, 1, 0x100); }), STATUS_SUCCESS);
    EXPECT_EQ(TakeSetRequests(), (std::vector<Sent>{{kCur, kMuteMaster, index, {0x00}}}));
    EXPECT_EQ(peer->Call([&] { return peer->device->GetMute(id, 1, &mute); }), STATUS_SUCCESS);
    EXPECT_EQ(mute, 0);
}

TEST_F(KsChildStreamTest, VolumeAndMuteRefuseWhatTheyCannotServe)
{
    const ULONG out = analogOut->BoundleId();
    const ULONG in = analogIn->BoundleId();  // a volume unit and no mute unit
    int32_t values[2] = {5, 6};
    const int32_t one[1] = {0};
    uint8_t mute = 9;
    auto& dev = *peer->device;
    struct Case {
        const char* what;
        std::function<int32_t()> call;
        NTSTATUS status;
    } cases[] = {
        {"get, direction 2", [&] { return dev.GetVolume(out, 2, 2, values); }, STATUS_INVALID_PARAMETER},
        {"get, direction 3", [&] { return dev.GetVolume(out, 3, 2, values); }, STATUS_INVALID_PARAMETER},
        {"get, count 0", [&] { return dev.GetVolume(out, 1, 0, values); }, STATUS_INVALID_PARAMETER},
        {"get, unknown stream", [&] { return dev.GetVolume(0x7777, 1, 2, values); }, STATUS_DEVICE_NOT_CONNECTED},
        {"set, direction 2", [&] { return dev.SetVolume(out, 2, 1, one); }, STATUS_INVALID_PARAMETER},
        {"set, count 0", [&] { return dev.SetVolume(out, 1, 0, one); }, STATUS_DEVICE_NOT_CONNECTED},
        {"set, unknown stream", [&] { return dev.SetVolume(0x7777, 1, 1, one); }, STATUS_DEVICE_NOT_CONNECTED},
        {"get mute, no mute unit", [&] { return dev.GetMute(in, 1, &mute); }, STATUS_INVALID_PARAMETER},
        {"set mute, direction 2", [&] { return dev.SetMute(out, 2, 1); }, STATUS_INVALID_PARAMETER},
        {"set mute, unit 0", [&] { return dev.SetMute(spdifOut->BoundleId(), 1, 1); }, STATUS_INVALID_PARAMETER},
    };
    device->ClearRequests();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        values[0] = 5;
        values[1] = 6;
        EXPECT_EQ(peer->Call(c.call), c.status);
        // Every refused read reads silence.
        if (std::string(c.what).starts_with("get,")) {
            EXPECT_EQ(values[0], std::string(c.what) == "get, count 0" ? 5 : INT32_MIN);
            EXPECT_EQ(values[1], std::string(c.what) == "get, count 0" ? 6 : INT32_MIN);
        }
    }
    EXPECT_TRUE(device->Requests().empty());

    // Above PASSIVE_LEVEL nothing is sent.
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    values[0] = 5;
    EXPECT_EQ(peer->Call([&] { return dev.GetVolume(out, 1, 1, values); }), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(values[0], INT32_MIN);
    EXPECT_EQ(peer->Call([&] { return dev.SetVolume(out, 1, 1, one); }), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(peer->Call([&] { return dev.GetMute(out, 1, &mute); }), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(peer->Call([&] { return dev.SetMute(out, 1, 1); }), STATUS_DEVICE_NOT_CONNECTED);
    // Position and the MIDI kick are allowed here.
    peer->Call([&] { dev.GetPosition(); dev.KickMidiOut(); });
    KeLowerIrql(old);
    EXPECT_TRUE(device->Requests().empty());

    // A unit the device does not answer: the read gives 0, and no failure is reported.
    Boundle* mute2 = nullptr;
    AsDriver([&] { mute2 = Make<OutBoundle>(ZEL_USB_BUNDLE_TYPE_PCM_STEREO, {"X 1", "X 2"}, 0, {0x77, 0x77, 0, 0}); });
    EXPECT_EQ(peer->Call([&] { return dev.GetVolume(mute2->BoundleId(), 1, 2, values); }), STATUS_SUCCESS);
    EXPECT_EQ(values[0], 0);
    EXPECT_EQ(values[1], 0);
    mute = 9;
    EXPECT_EQ(peer->Call([&] { return dev.GetMute(mute2->BoundleId(), 1, &mute); }), STATUS_SUCCESS);
    EXPECT_EQ(mute, 0);
    EXPECT_EQ(peer->Call([&] { return dev.SetVolume(mute2->BoundleId(), 1, 1, one); }), STATUS_SUCCESS);
}

TEST_F(KsChildStreamTest, AChildThatGoesClosesTheStreamsLeftOpenOnIt)
{
    PeerStream& pcm = Open(peer, analogOut);
    PeerStream& midi = Open(peer, midiOut, 0);
    ASSERT_NE(pcm.handle, nullptr);
    ASSERT_NE(midi.handle, nullptr);
    pcm.QueueSilence(2, kFrameSamples * kAnalog * 4);
    peer->Run(pcm, StreamFormat(ZEL_USB_SAMPLE_FORMAT_INT32, kAnalog));
    StartEngine();
    RunMs(5);
    ASSERT_TRUE(pcm.onLoan);
    // Dropped by its parent, as a full stop of the devices drops it: Plug and Play removes it.
    AsDriver([&] { Device()->ReportChildrenGone(); });
    machine.RunUntilIdle();
    EXPECT_EQ(Device()->ChildCount(), 0u);
    // The frame on loan came back, the opens and the KS stream count are given back.
    EXPECT_EQ(pcm.cancelled.size(), 1u);
    EXPECT_EQ(KsStreams(), 0u);
    EXPECT_EQ(analogOut->ReferenceCount(), 1u);
    EXPECT_EQ(midiOut->FirstChannel()->AvStreamOpenCount(), 0u);
    EXPECT_FALSE(analogOut->IsActive());
    EXPECT_EQ(Device()->BoundChild(), nullptr);
    // Nothing of the peer's is open any more.
    pcm.handle = nullptr;
    pcm.running = false;
    midi.handle = nullptr;
    peer->device = nullptr;
}

}  // namespace
