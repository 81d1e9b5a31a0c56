/*
 * Plays audio through a Kernel Streaming render pin while recording from a capture pin, then
 * compares the two bit for bit. Run first searches the enabled interfaces for a pair whose pins
 * agree to a stereo format, and that format fixes the frame size and the sample layout for all
 * that follows. Each pin is given a ring of frames; a polling loop advances machine time, refills
 * or empties the frames that are done and submits them again in the same order. Positions and
 * clock are read before the pins stop, and the comparison lines both signals up at their first
 * nonzero sample.
 */
#include "AvsLoopback.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "AvsDevice.h"
#include "AvsFilterControls.h"
#include "AvsList.h"
#include "AvsPin.h"
#include "KsFormatBuilders.h"
#include "KsPinClient.h"
#include "Report.h"
#include "WavFile.h"
#include "devsim/DefaultDevice.h"
#include "ksaudioformat.h"
#include "platform/kernel/Kernel.h"
#include "platform/kernel/PnpManager.h"
#include "platform/ks/KsClassDriver.h"
#include "platform/machine/ModuleRegistry.h"

namespace quelsim {

namespace {

constexpr ULONG kRenderPinId = 0;   // a PCM render filter's streaming pin
constexpr ULONG kCapturePinId = 1;  // a PCM capture filter's
constexpr ULONG kChannels = 2;
// Eight frames of 10 ms keep 80 ms queued on each pin.
constexpr ULONG kFrames = 8;          // frames each pin holds at a time
constexpr ULONG kFramesPerSecond = 100;  // 10 ms frames
constexpr double kToneHz = 1000.0;
constexpr double kToneLevel = 0.5;  // -6 dB
// The wire carries 24 significant bits; what the client plays keeps only those.
constexpr uint32_t kSignificantMask = 0xFFFFFF00;
// The polling step is half a frame, far below the 80 ms queued, so completed frames are returned
// long before a pin runs out.
constexpr double kStepMs = 5;

// The stereo test tone of `frames` samples at `rate`.
std::vector<std::vector<int32_t>> TestTone(uint32_t rate, size_t frames)
{
    std::vector<std::vector<int32_t>> tone(kChannels, std::vector<int32_t>(frames));
    for (size_t n = 0; n < frames; ++n) {
        // Half a sample late, so that the first sample is not silent.
        const double v = kToneLevel * std::sin(2 * M_PI * kToneHz * (double(n) + 0.5) / rate);
        // Scaling to 24 bits and shifting by 8 leaves the low byte zero, so the tone needs no
        // masking to survive a 24-bit wire.
        const auto sample = static_cast<int32_t>(std::lround(v * 0x7FFFFF)) << 8;
        tone[0][n] = sample;
        // The second channel is the inverse of the first, so exchanged channels would show up as
        // differences.
        tone[1][n] = -sample;
    }
    return tone;
}

// The running pins of the AVStream driver, for what only the driver knows (free run).
std::vector<quel_avs::AvsPin*> RunningPins(platform::Machine& machine)
{
    // Gathers the pins linked to the filters of each of the driver's devices. Their state is not
    // tested here, and the result is empty when the driver is not found.
    std::vector<quel_avs::AvsPin*> pins;
    PDRIVER_OBJECT driver = machine.GetKernel().FindDriver("quel_usb_avs");
    if (!driver)
        return pins;
    platform::ModuleScope scope(driver->PlatformModule);
    for (PDEVICE_OBJECT d = driver->DeviceObject; d; d = d->NextDevice) {
        PKSDEVICE ks = platform::ks::DeviceOf(d);
        auto* avs = ks ? static_cast<quel_avs::AvsDevice*>(ks->Context) : nullptr;
        if (!avs)
            continue;
        quel_avs::AvsFilterControls* filters[32];
        // The clamp keeps the loop below inside the array, should the returned count be larger
        // than its 32 entries.
        const ULONG n = std::min<ULONG>(avs->GetFilters(filters, 32), 32);
        // Held while the pin lists are walked. Each list is circular, so a walk ends when p is
        // back at the list head, and an empty list ends at once.
        avs->LockObjectLists();
        for (ULONG i = 0; i < n; ++i)
            for (PLIST_ENTRY p = filters[i]->Pins()->Flink; p != filters[i]->Pins(); p = p->Flink)
                pins.push_back(AVS_CONTAINING_RECORD(p, quel_avs::AvsPin, mLink));
        avs->UnlockObjectLists();
    }
    return pins;
}

}  // namespace

AvsLoopback::AvsLoopback(platform::Machine& machine, devsim::AudioDevice& device) : machine_(machine), device_(device) {}

bool AvsLoopback::Run(const AvsLoopbackOptions& options, std::ostream& out)
{
    device_.EnableLoopback(devsim::DefaultDevice::kPlaybackEndpoint, devsim::DefaultDevice::kCaptureEndpoint);
    platform::Process& process = machine_.CreateProcess("audiodg.exe");

    // The client's range: PCM, any depth the pins offer, any rate (the pins propose the device's
    // own) and `channels` channels.
    auto propose = [&](const std::u16string& link, ULONG pinId, ULONG channels, NTSTATUS* status) {
        // Accepts 16 to 32 bits and any positive rate up to the largest 32-bit signed value, which
        // leaves the choice of rate to the pin.
        KSDATARANGE_AUDIO range = ksformat::PcmRange(channels, 16, 32, 1, 0x7FFFFFFF);
        // This client only negotiates and is gone when the lambda returns; the streaming clients
        // are created later, when the frame size is known.
        kspin::KsPinClient probe(machine_, process, 4, 1);
        *status = probe.OpenFilter(link);
        std::vector<uint8_t> format;
        if (NT_SUCCESS(*status))
            format = probe.Intersect(pinId, &range, sizeof(range), status);
        // A shorter result could not hold a WAVEFORMATEX, which is copied out of the accepted
        // format further down. It is therefore turned into a failure here.
        if (NT_SUCCESS(*status) && format.size() < KSDATAFORMAT_WAVEFORMATEX_BYTES)
            *status = STATUS_NO_MATCH;
        return format;
    };
    auto channelsOf = [](const std::vector<uint8_t>& format) {
        // Copied rather than cast, since the structure lies at an offset in a byte vector and need
        // not be aligned there.
        WAVEFORMATEX w{};
        std::memcpy(&w, format.data() + KSDATAFORMAT_WAVEFORMATEX_WAVE_OFFSET, sizeof(w));
        return w.nChannels;
    };

    // The first PCM render sound device (also the PCM pin of an S/PDIF pair) and the first PCM
    // capture sound device, both in stereo: their first two channels, which the loopback joins.
    std::u16string links[2];
    std::vector<uint8_t> formats[2];
    // Starts as a failure, so that the message below has a meaningful code even when no interface
    // was tried.
    NTSTATUS status = STATUS_NO_MATCH;
    for (const platform::DeviceInterface& i : machine_.GetKernel().Pnp().Interfaces().List(&KSCATEGORY_RENDER)) {
        // rfind with position 0 can only match at the start, so this tests for a prefix.
        const std::u16string& r = i.referenceString;
        if (!i.enabled || (r.rfind(u"Pcm", 0) != 0 && r.rfind(u"SpdifPcm", 0) != 0))
            continue;
        formats[0] = propose(i.symbolicLink, kRenderPinId, kChannels, &status);
        if (NT_SUCCESS(status)) {
            links[0] = i.symbolicLink;
            break;
        }
    }
    for (const platform::DeviceInterface& i : machine_.GetKernel().Pnp().Interfaces().List(&KSCATEGORY_CAPTURE)) {
        // Without a render device the capture search is pointless, so each entry is skipped and
        // the shared failure message follows.
        if (links[0].empty() || !i.enabled || i.referenceString.rfind(u"Pcm", 0) != 0)
            continue;
        formats[1] = propose(i.symbolicLink, kCapturePinId, kChannels, &status);
        // A capture pin that answers with another channel count is passed over and the search goes
        // on. The render format's channel count is checked only after the search, where a wrong
        // one ends the run.
        if (NT_SUCCESS(status) && channelsOf(formats[1]) == kChannels) {
            links[1] = i.symbolicLink;
            break;
        }
    }
    if (links[0].empty() || links[1].empty()) {
        out << "AVStream: no stereo PCM render and capture sound devices (0x" << std::hex << uint32_t(status)
            << std::dec << ")\n";
        return false;
    }
    out << "AVStream: a Windows-audio client plays through " << Narrow(links[0]) << "\n"
        << "          and records through " << Narrow(links[1]) << "\n";
    WAVEFORMATEX wave;
    std::memcpy(&wave, formats[0].data() + KSDATAFORMAT_WAVEFORMATEX_WAVE_OFFSET, sizeof(wave));
    const uint32_t rate = wave.nSamplesPerSec;
    // At 48000 Hz a frame holds 480 samples; with 8 bytes per stereo sample in 32-bit containers
    // that makes 3840 bytes.
    const ULONG samplesPerFrame = rate / kFramesPerSecond;
    const ULONG frameBytes = samplesPerFrame * wave.nBlockAlign;
    out << "  negotiated: " << wave.nChannels << " channels, " << rate << " Hz, " << wave.wBitsPerSample
        << "-bit containers, frames of " << frameBytes << " bytes\n";
    // The code below reads and writes frames as interleaved 32-bit integers, which holds only for
    // this layout.
    if (wave.nChannels != kChannels || wave.wBitsPerSample != 32) {
        out << "  the client plays stereo in 32-bit containers only\n";
        return false;
    }

    // What is played: the WAV file's first two channels (a mono file on both), or the tone.
    const size_t length = static_cast<size_t>(options.seconds * rate * 0.75);
    std::vector<std::vector<int32_t>> played;
    if (options.input.empty()) {
        played = TestTone(rate, length);
        out << "  playing a " << kToneHz << " Hz test tone\n";
    } else {
        WavContents file;
        std::string error;
        if (!ReadWav(options.input, &file, &error)) {
            out << "  " << options.input << ": " << error << "\n";
            return false;
        }
        // The device's rate only: a file at another one would play at the wrong pitch.
        if (file.rate != rate) {
            out << "  " << options.input << " is at " << file.rate << " Hz; the device runs at " << rate
                << " Hz: convert the file to " << rate << " Hz to play it\n";
            return false;
        }
        if (file.channels.size() > kChannels) {
            out << "  " << options.input << " has " << file.channels.size() << " channels; mono and stereo files play\n";
            return false;
        }
        // Taken before the move below, after which file.channels can no longer be relied on for
        // the count.
        const size_t fileChannels = file.channels.size();
        played = std::move(file.channels);
        // A mono file plays on both channels.
        if (played.size() == 1)
            played.push_back(played[0]);
        for (auto& channel : played) {
            // This can shorten a channel but never lengthens it; fill supplies silence after the
            // end of a short file.
            channel.resize(std::min(channel.size(), length));
            for (int32_t& s : channel)
                s = static_cast<int32_t>(static_cast<uint32_t>(s) & kSignificantMask);
        }
        out << "  playing " << options.input << " (" << file.encoding << ", "
            << (fileChannels == 1 ? "mono, on both channels" : "stereo") << ")\n";
    }

    kspin::KsPinClient render(machine_, process, frameBytes, kFrames);
    kspin::KsPinClient capture(machine_, process, frameBytes, kFrames);
    // Each later step runs only if the one before succeeded, so status keeps the first failure for
    // the message.
    status = render.Open(links[0], kRenderPinId, formats[0].data(), ULONG(formats[0].size()), true);
    if (NT_SUCCESS(status))
        status = capture.Open(links[1], kCapturePinId, formats[1].data(), ULONG(formats[1].size()), false);
    if (NT_SUCCESS(status))
        status = render.SetState(KSSTATE_RUN);
    if (NT_SUCCESS(status))
        status = capture.SetState(KSSTATE_RUN);
    if (!NT_SUCCESS(status)) {
        out << "  pins could not be opened and run: 0x" << std::hex << uint32_t(status) << std::dec << "\n";
        return false;
    }

    size_t next = 0;  // of the next sample played
    // Writes the next stretch of the signal into a frame, interleaved, so sample 3 of channel 1
    // goes to word 7. next carries over between calls, so frames must be filled in the order in
    // which they are submitted.
    auto fill = [&](ULONG frame) {
        auto* words = reinterpret_cast<int32_t*>(render.FrameData(frame));
        for (ULONG s = 0; s < samplesPerFrame; ++s, ++next)
            for (ULONG c = 0; c < kChannels; ++c)
                words[s * kChannels + c] = next < played[c].size() ? played[c][next] : 0;
    };
    std::vector<std::vector<int32_t>> recorded(kChannels);
    bool ok = true;
    // Queues the whole ring on both pins before time advances. Capture frames go in with a length
    // of 0, as they hold no data yet. STATUS_PENDING is the only answer accepted, since a frame is
    // expected to complete later.
    for (ULONG i = 0; i < kFrames && ok; ++i) {
        fill(i);
        ok = render.Submit(i, frameBytes) == STATUS_PENDING && capture.Submit(i, 0) == STATUS_PENDING;
    }
    ULONG renderNext = 0, captureNext = 0, rendered = 0, captured = 0;
    const platform::Time end = machine_.Now() + static_cast<platform::Time>(options.seconds * platform::kTicksPerSecond);
    while (ok && machine_.Now() < end) {
        machine_.RunFor(static_cast<platform::Time>(kStepMs * platform::kTicksPerSecond / 1000));
        // Frames are taken strictly in ring order, and the loop handles several that completed
        // within one step. The index wraps from 7 to 0.
        while (ok && render.Done(renderNext)) {
            ok = NT_SUCCESS(render.FrameStatus(renderNext));
            ++rendered;
            // A frame is refilled only after it is done, because until then its data is still to
            // be played. After a failed frame the refill still happens but the resubmission does
            // not.
            fill(renderNext);
            ok = ok && render.Submit(renderNext, frameBytes) == STATUS_PENDING;
            renderNext = (renderNext + 1) % kFrames;
        }
        while (ok && capture.Done(captureNext)) {
            ok = NT_SUCCESS(capture.FrameStatus(captureNext));
            ++captured;
            const auto* words = reinterpret_cast<const int32_t*>(capture.FrameData(captureNext));
            // DataUsed bounds the copy, so a partly filled frame adds only what it holds: 1920
            // bytes at 8 bytes per sample add 240 samples. The copy comes before Submit, which
            // gives the frame up to be overwritten.
            for (ULONG s = 0; s < capture.DataUsed(captureNext) / wave.nBlockAlign; ++s)
                for (ULONG c = 0; c < kChannels; ++c)
                    recorded[c].push_back(words[s * kChannels + c]);
            ok = ok && capture.Submit(captureNext, 0) == STATUS_PENDING;
            captureNext = (captureNext + 1) % kFrames;
        }
    }
    if (!ok)
        out << "  a frame failed\n";

    // Read before the pins are stopped and closed. Each value is optional, and one that is absent
    // is left out of the report.
    std::optional<KSAUDIO_POSITION> renderAt = render.Position(), captureAt = capture.Position();
    std::optional<KSCORRELATED_TIME> clock = render.ClockTime();
    ULONGLONG freeRun = 0;
    // Sums the offsets of the pins found, while the pins opened above still exist.
    for (quel_avs::AvsPin* pin : RunningPins(machine_))
        freeRun += pin->PositionOffset();
    out << "  frames completed: " << rendered << " rendered, " << captured << " captured\n";
    if (renderAt && captureAt)
        out << "  render position: played " << renderAt->PlayOffset << " bytes, written " << renderAt->WriteOffset
            << "; capture position: written " << captureAt->WriteOffset << " bytes\n";
    // The time is in units of 100 ns, so 20000000 / 10000 prints as 2000 ms.
    if (clock)
        out << "  render pin clock: " << clock->Time / 10000 << " ms\n";
    out << "  samples completed by free run: " << freeRun << "\n";
    render.SetState(KSSTATE_STOP);
    capture.SetState(KSSTATE_STOP);
    render.Close();
    capture.Close();

    // The recording from its first sound on against the played signal from its first sound on.
    auto firstSound = [](const std::vector<int32_t>& v) {
        // For an all-zero or empty channel this returns its size, which the range check below
        // treats as no sound.
        return size_t(std::find_if(v.begin(), v.end(), [](int32_t s) { return s != 0; }) - v.begin());
    };
    // The offsets come from channel 0 alone and are applied to both, so a shift between the
    // channels counts as differences instead of being hidden.
    const size_t p0 = firstSound(played[0]), r0 = firstSound(recorded[0]);
    uint64_t compared = 0, mismatches = 0;
    if (r0 < recorded[0].size() && p0 < played[0].size()) {
        // Compares only the stretch both signals have: 72000 played samples against 96000 recorded
        // with first sound at 600 give 72000 per channel.
        const size_t n = std::min(played[0].size() - p0, recorded[0].size() - r0);
        for (ULONG c = 0; c < kChannels; ++c)
            for (size_t k = 0; k < n; ++k, ++compared)
                mismatches += played[c][p0 + k] != recorded[c][r0 + k];
        // Subtracting the smaller of the two keeps the unsigned result from wrapping: r0 600 and
        // p0 0 give 600, while r0 below p0 gives 0.
        out << "  loopback: " << (r0 - std::min(r0, p0)) << " samples of round trip, " << compared
            << " samples compared, " << mismatches << " differ\n";
    } else {
        out << "  loopback: nothing came back\n";
    }
    // With nothing compared there are no mismatches either, so a silent recording is ruled out by
    // the count.
    const bool exact = compared > 0 && mismatches == 0;
    // The files are for listening and inspection; whether they were written does not enter the
    // result.
    if (!options.wavFolder.empty()) {
        std::filesystem::create_directories(options.wavFolder);
        const std::string playedPath = options.wavFolder + "/avs-played.wav";
        const std::string recordedPath = options.wavFolder + "/avs-recorded.wav";
        if (WriteWav(playedPath, rate, played) && WriteWav(recordedPath, rate, recorded))
            out << "  wrote " << playedPath << " and " << recordedPath << "\n";
    }
    return ok && exact;
}

}  // namespace quelsim
