/*
 * Sends MIDI both ways through a pair of kernel-streaming pins and checks each end. Run looks up
 * the two device links, opens and starts the pins, queues the read frames, then writes two events
 * and has the device send six bytes while machine time runs. Results gather in one flag rather
 * than ending the run, so the pins are stopped and closed after a failed check too.
 */
#include "AvsMidi.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "KsPinClient.h"
#include "Report.h"
#include "platform/kernel/Kernel.h"
#include "platform/kernel/PnpManager.h"

namespace quelsim {

namespace {

constexpr ULONG kMidiOutStreamPinId = 0;  // a MIDI-out filter's streaming pin, before its bridge
constexpr ULONG kMidiInStreamPinId = 1;   // a MIDI-in filter's, after its bridge
constexpr ULONG kMidiFrameBytes = 64;
constexpr ULONG kMidiFrames = 4;
constexpr uint8_t kMidiCable = 0;
constexpr ULONG kMusicHeaderBytes = sizeof(KSMUSICFORMAT);

// Three characters and the terminator just fill the four-byte buffer: 0x90, 0x3C gives "90 3C".
std::string Hex(const uint8_t* bytes, size_t n)
{
    std::string text;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof(b), i ? " %02X" : "%02X", bytes[i]);
        text += b;
    }
    return text;
}

// Passes over disabled interfaces and matches the start of the reference string only; an empty
// result means that none fits.
std::u16string FirstLink(platform::Machine& machine, const GUID& category, const std::u16string& prefix)
{
    for (const platform::DeviceInterface& i : machine.GetKernel().Pnp().Interfaces().List(&category))
        if (i.enabled && i.referenceString.rfind(prefix, 0) == 0)
            return i.symbolicLink;
    return u"";
}

}  // namespace

AvsMidi::AvsMidi(platform::Machine& machine, devsim::AudioDevice& device) : machine_(machine), device_(device) {}

bool AvsMidi::Run(std::ostream& out)
{
    const std::u16string outLink = FirstLink(machine_, KSCATEGORY_RENDER, u"MidiOut");
    const std::u16string inLink = FirstLink(machine_, KSCATEGORY_CAPTURE, u"MidiIn");
    if (outLink.empty() || inLink.empty()) {
        out << "AVStream MIDI: no MIDI-in and MIDI-out sound devices\n";
        return false;
    }
    out << "AVStream MIDI: a Windows-audio client writes to " << Narrow(outLink) << "\n"
        << "               and reads from " << Narrow(inLink) << "\n";
    platform::Process& process = machine_.CreateProcess("midiclient.exe");
    KSDATAFORMAT format{};
    format.FormatSize = sizeof(format);
    format.MajorFormat = KSDATAFORMAT_TYPE_MUSIC;
    format.SubFormat = KSDATAFORMAT_SUBTYPE_MIDI;
    format.Specifier = KSDATAFORMAT_SPECIFIER_NONE;
    kspin::KsPinClient writer(machine_, process, kMidiFrameBytes, kMidiFrames);
    kspin::KsPinClient reader(machine_, process, kMidiFrameBytes, kMidiFrames);
    // The status is carried from step to step, so the first failure skips the later ones and is
    // the code printed.
    NTSTATUS status = writer.Open(outLink, kMidiOutStreamPinId, &format, sizeof(format), true);
    if (NT_SUCCESS(status))
        status = reader.Open(inLink, kMidiInStreamPinId, &format, sizeof(format), false);
    if (NT_SUCCESS(status))
        status = writer.SetState(KSSTATE_RUN);
    if (NT_SUCCESS(status))
        status = reader.SetState(KSSTATE_RUN);
    if (!NT_SUCCESS(status)) {
        out << "  MIDI pins could not be opened and run: 0x" << std::hex << uint32_t(status) << std::dec << "\n";
        return false;
    }
    // The reads are queued before the device sends, so that its messages find frames waiting.
    bool ok = true;
    for (ULONG i = 0; i < kMidiFrames; ++i)
        ok = ok && reader.Submit(i, 0) == STATUS_PENDING;

    // Out: a note on and its note off in one frame.
    const uint8_t note[] = {0x90, 0x3C, 0x64, 0x80, 0x3C, 0x00};
    // The record may hold earlier traffic; its length now marks where this run's bytes begin.
    const std::vector<uint8_t> sentBefore = device_.ReceivedMidi(kMidiCable);
    uint8_t* frame = writer.FrameData(0);
    ULONG used = 0;
    for (size_t at = 0; at < sizeof(note); at += 3) {
        // An event is an eight-byte header and three message bytes padded to four, so the two
        // start at offsets 0 and 12 and use 24 of the frame's 64 bytes. The header's count leaves
        // the padding out.
        const KSMUSICFORMAT header{0, 3};
        std::memcpy(frame + used, &header, sizeof(header));
        std::memcpy(frame + used + kMusicHeaderBytes, note + at, 3);
        used += kMusicHeaderBytes + 4;
    }
    ok = ok && writer.Submit(0, used) == STATUS_PENDING;
    // In: the device's MIDI IN cable sends a note with running status and a clock.
    const uint8_t incoming[] = {0x90, 0x40, 0x50, 0x43, 0x50, 0xF8};
    device_.SendMidi(kMidiCable, incoming);
    machine_.RunFor(platform::kTicksPerSecond / 20);

    const std::vector<uint8_t> sentAfter = device_.ReceivedMidi(kMidiCable);
    // With 6 bytes before and 12 after, the last six are taken; the minimum keeps the start inside
    // a record that has become shorter.
    const std::vector<uint8_t> sent(sentAfter.begin() + std::min(sentBefore.size(), sentAfter.size()), sentAfter.end());
    out << "  written through the output pin, on the device's MIDI OUT cable: " << Hex(sent.data(), sent.size())
        << "\n";
    ok = ok && writer.Done(0) && sent == std::vector<uint8_t>(note, note + sizeof(note));
    ULONG messages = 0;
    // Stops at the first frame still pending. The six bytes sent make three messages (90 40 50,
    // then 43 50 under the same status, then F8), so at one message a frame the fourth stays
    // unfilled.
    for (ULONG i = 0; i < kMidiFrames && reader.Done(i); ++i) {
        KSMUSICFORMAT header;
        std::memcpy(&header, reader.FrameData(i), sizeof(header));
        // Keeps Hex within the 56 bytes behind the header, whatever count the frame gives.
        const ULONG count = std::min(header.ByteCount, kMidiFrameBytes - kMusicHeaderBytes);
        out << "  read from the input pin at " << header.TimeDeltaMs
            << " ms: " << Hex(reader.FrameData(i) + kMusicHeaderBytes, count) << "\n";
        ++messages;
    }
    ok = ok && messages == 3;
    if (!ok)
        out << "  MIDI did not pass whole\n";
    writer.SetState(KSSTATE_STOP);
    reader.SetState(KSSTATE_STOP);
    writer.Close();
    reader.Close();
    return ok;
}

}  // namespace quelsim
