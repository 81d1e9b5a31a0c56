// The AVStream driver's MIDI paths, apart from Kernel Streaming: the input parser fed with what
// the USB driver reports in the 16-byte staging buffer (any reported length), its messages packed
// into KSMUSICFORMAT frames of any extent through the 512-event ring; and the application's music
// frames (any DataUsed, any event counts) walked into the output ring and read out 128 bytes at a
// time. Every frame and staging buffer lies in a heap block of exactly its length.
//
// Checked: every message has 1 to 64 bytes, a real-time byte goes alone and 0xF0 only at a
// message's front; the ring keeps at most 512 events, drops only when full and gives them back
// in order; a packed frame is written only within its extent, its DataUsed is 0 (no room for a
// header) or at least a header and at most the extent, and the bytes of all frames of an event
// are the event's; the output ring never holds more than its capacity, its capacity stays within
// 96 KiB, a frame's bytes reach it only when taken and never more than the frame's DataUsed, and
// what is read out is what was written, in order.
//
// Input: a sequence of steps: a step kind, then its fields (see RunOne).
// Parser: avstream/MidiParser.cpp avstream/MidiEventRing.cpp avstream/MidiOutRing.cpp
#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "FuzzTarget.h"
#include "MidiEventRing.h"
#include "MidiOutRing.h"
#include "MidiParser.h"
#include "ksmedia.h"

using namespace fuzzsupport;
using quel_avs::MidiEvent;
using quel_avs::MidiEventRing;
using quel_avs::MidiFrameResult;
using quel_avs::MidiOutRing;
using quel_avs::MidiParser;

namespace {

enum Step : uint8_t { kReceive, kDeliver, kResetInput, kWriteFrame, kReadOut, kStepCount };

constexpr ULONG kMaxFrameExtent = 256;
constexpr ULONG kGuardBytes = 16;
constexpr UCHAR kGuard = 0xA5;
constexpr size_t kMaxSteps = 256;

class CheckedSink : public quel_avs::MidiMessageSink {
public:
    FUZZ_HARNESS VOID OnMidiMessage(const UCHAR* bytes, ULONG count) override
    {
        FUZZ_CHECK(count >= 1 && count <= MidiParser::kMessageBytes);
        for (ULONG i = 0; i < count; ++i) {
            FUZZ_CHECK(bytes[i] < 0xF8 || count == 1);
            FUZZ_CHECK(bytes[i] != 0xF0 || i == 0);
        }
        const MidiEvent event = quel_avs::MakeMidiEvent(++time, bytes, count);
        const bool pushed = ring->Push(event);
        FUZZ_CHECK(pushed == (queued.size() < MidiEventRing::kCapacity));
        if (pushed)
            queued.push_back(event);
    }

    MidiEventRing* ring = nullptr;
    std::deque<MidiEvent> queued;  // what the ring must give back, in order
    ULONG time = 0;
};

class HeapRingStorage : public quel_avs::MidiRingStorage {
public:
    UCHAR* AllocateRing(ULONG bytes) override
    {
        FUZZ_CHECK(bytes <= MidiOutRing::kMaximumBytes);
        if (refuse)
            return nullptr;
        auto block = std::make_unique<UCHAR[]>(bytes);
        UCHAR* p = block.get();
        blocks[p] = std::move(block);
        return p;
    }
    VOID FreeRing(UCHAR* storage) override { FUZZ_CHECK(blocks.erase(storage) == 1); }

    bool refuse = false;
    std::map<UCHAR*, std::unique_ptr<UCHAR[]>> blocks;
};

struct MidiPaths {
    CheckedSink sink;
    MidiParser parser;
    std::unique_ptr<MidiEventRing> events = std::make_unique<MidiEventRing>();
    MidiEvent pending{};
    MidiEvent pendingWhole{};  // the event being packed, whole
    ULONG pendingSent = 0;
    HeapRingStorage storage;
    MidiOutRing out;
    std::deque<UCHAR> outBytes;  // what the output ring must give back, in order

    MidiPaths()
    {
        sink.ring = events.get();
        parser.Initialize(&sink);
        events->Reset();
        FUZZ_CHECK(out.Initialize(&storage));
    }
    ~MidiPaths()
    {
        out.Release();
        FUZZ_CHECK(storage.blocks.empty());
    }
};

FUZZ_HARNESS void Receive(MidiPaths& m, FuzzInput& in)
{
    const ULONG reported = in.U8();
    std::unique_ptr<UCHAR[]> staging(new UCHAR[MidiParser::kStagingBytes]);
    const Bytes bytes = in.Take(MidiParser::kStagingBytes);
    std::memset(staging.get(), 0, MidiParser::kStagingBytes);
    if (!bytes.empty())
        std::memcpy(staging.get(), bytes.data(), bytes.size());
    m.parser.ParseStaging(staging.get(), reported);
}

FUZZ_HARNESS void Deliver(MidiPaths& m, FuzzInput& in)
{
    const ULONG extent = in.U8() % (kMaxFrameExtent + 1);
    std::unique_ptr<UCHAR[]> frame(new UCHAR[extent + kGuardBytes]);
    std::memset(frame.get(), kGuard, extent + kGuardBytes);
    const bool fresh = m.pending.ByteCount == 0;
    ULONG before = m.pending.ByteCount;
    ULONG used = 0;
    if (!m.events->FillFrame(&m.pending, frame.get(), extent, &used)) {
        FUZZ_CHECK(fresh && m.sink.queued.empty());
        for (ULONG i = 0; i < extent + kGuardBytes; ++i)
            FUZZ_CHECK(frame[i] == kGuard);
        return;
    }
    if (fresh) {
        // The oldest event waiting, whole.
        FUZZ_CHECK(!m.sink.queued.empty());
        m.pendingWhole = m.sink.queued.front();
        m.sink.queued.pop_front();
        m.pendingSent = 0;
        before = m.pendingWhole.ByteCount;
    }
    for (ULONG i = 0; i < kGuardBytes; ++i)
        FUZZ_CHECK(frame[extent + i] == kGuard);
    FUZZ_CHECK(used <= extent);
    if (extent < sizeof(KSMUSICFORMAT)) {
        FUZZ_CHECK(used == 0 && m.pending.ByteCount == before);
        return;
    }
    FUZZ_CHECK(used >= sizeof(KSMUSICFORMAT));
    KSMUSICFORMAT header;
    std::memcpy(&header, frame.get(), sizeof(header));
    FUZZ_CHECK(header.TimeDeltaMs == m.pendingWhole.TimeDeltaMs);
    FUZZ_CHECK(header.ByteCount + m.pending.ByteCount == before);
    FUZZ_CHECK(sizeof(KSMUSICFORMAT) + header.ByteCount <= used);
    FUZZ_CHECK(std::memcmp(frame.get() + sizeof(header), m.pendingWhole.Data + m.pendingSent, header.ByteCount) == 0);
    m.pendingSent += header.ByteCount;
}

FUZZ_HARNESS void WriteFrame(MidiPaths& m, FuzzInput& in)
{
    const ULONG extent = in.U16() % (MidiOutRing::kMaximumBytes + 1024);
    const ULONG dataUsed = in.U32();
    m.storage.refuse = in.U8() == 0xFF;
    const Bytes given = in.Take(extent);
    std::unique_ptr<UCHAR[]> frame(new UCHAR[extent ? extent : 1]);
    std::memset(frame.get(), 0, extent);
    if (!given.empty())
        std::memcpy(frame.get(), given.data(), given.size());
    const ULONG usedBefore = m.out.Used();
    const MidiFrameResult result = m.out.TakeFrame(frame.get(), extent, dataUsed);
    m.storage.refuse = false;
    FUZZ_CHECK(m.out.Capacity() <= MidiOutRing::kMaximumBytes);
    FUZZ_CHECK(m.out.Used() <= m.out.Capacity());
    const ULONG bounded = dataUsed < extent ? dataUsed : extent;
    if (result != MidiFrameResult::Taken) {
        FUZZ_CHECK(m.out.Used() == usedBefore);
        FUZZ_CHECK(result == MidiFrameResult::NoRoom || bounded > MidiOutRing::kMaximumBytes);
        return;
    }
    // A taken frame's bytes: those of its events, as far as the frame holds them.
    const bool regrown = m.out.Used() < usedBefore || (usedBefore && m.out.IsEmpty());
    FUZZ_CHECK(!regrown);
    std::vector<UCHAR> expected;
    ULONGLONG offset = 0;
    while (bounded > offset + sizeof(KSMUSICFORMAT)) {
        KSMUSICFORMAT header;
        std::memcpy(&header, frame.get() + offset, sizeof(header));
        const ULONGLONG available = bounded - offset - sizeof(header);
        const ULONGLONG n = header.ByteCount < available ? header.ByteCount : available;
        expected.insert(expected.end(), frame.get() + offset + sizeof(header), frame.get() + offset + sizeof(header) + n);
        offset += sizeof(header) + ((n + 3) & ~ULONGLONG(3));
    }
    FUZZ_CHECK(m.out.Used() - usedBefore <= expected.size());
    FUZZ_CHECK(m.out.Used() - usedBefore <= bounded);
    if (m.out.Capacity() == 0)
        return;  // no ring: the bytes are dropped
    // A ring that had room takes them all.
    FUZZ_CHECK(m.out.Used() - usedBefore == expected.size());
    m.outBytes.insert(m.outBytes.end(), expected.begin(), expected.end());
}

FUZZ_HARNESS void ReadOut(MidiPaths& m, FuzzInput& in)
{
    const ULONG room = in.U8() % (MidiOutRing::kLendBytes + 1);
    UCHAR staging[MidiOutRing::kLendBytes];
    const ULONG n = m.out.RingRead(staging, room);
    FUZZ_CHECK(n <= room);
    if (m.out.Capacity() == 0) {
        FUZZ_CHECK(n == 0);
        m.outBytes.clear();
        return;
    }
    FUZZ_CHECK(n == (m.outBytes.size() < room ? m.outBytes.size() : room));
    for (ULONG i = 0; i < n; ++i) {
        FUZZ_CHECK(staging[i] == m.outBytes.front());
        m.outBytes.pop_front();
    }
    m.out.TakeResume();
}

void RunOne(FuzzInput& in)
{
    MidiPaths m;
    for (size_t step = 0; step < kMaxSteps && !in.Empty(); ++step) {
        switch (static_cast<Step>(in.Below(kStepCount))) {
        case kReceive: Receive(m, in); break;
        case kDeliver: Deliver(m, in); break;
        case kResetInput:
            m.parser.Reset();
            break;
        case kWriteFrame: {
            // A regrowth replaces the ring only when it is empty: what waits stays.
            const size_t waiting = m.outBytes.size();
            WriteFrame(m, in);
            FUZZ_CHECK(m.outBytes.size() >= waiting || m.out.Capacity() == 0);
            break;
        }
        case kReadOut: ReadOut(m, in); break;
        default: break;
        }
    }
}

void SetUp() {}

void WriteSeeds(SeedWriter& writer)
{
    auto receive = [](InputWriter& w, const Bytes& bytes, uint8_t reported) {
        w.U8(kReceive).U8(reported);
        Bytes staging = bytes;
        staging.resize(MidiParser::kStagingBytes, 0);
        w.Raw(staging);
    };
    {
        InputWriter w;
        receive(w, {0x90, 0x3C, 0x64, 0x3E, 0x00}, 5);
        for (int i = 0; i < 3; ++i)
            w.U8(kDeliver).U8(16);
        writer.Seed("notes-running-status", w.Get());
    }
    {
        InputWriter w;
        Bytes sysex{0xF0};
        for (uint8_t i = 0; i < 100; ++i)
            sysex.push_back(i);
        sysex.push_back(0xF7);
        for (size_t at = 0; at < sysex.size(); at += MidiParser::kStagingBytes) {
            const size_t n = std::min<size_t>(MidiParser::kStagingBytes, sysex.size() - at);
            receive(w, Bytes(sysex.begin() + at, sysex.begin() + at + n), static_cast<uint8_t>(n));
        }
        for (int i = 0; i < 12; ++i)
            w.U8(kDeliver).U8(static_cast<uint8_t>(i % 2 ? 16 : 40));
        writer.Seed("sysex-pieces", w.Get());
    }
    {
        InputWriter w;
        receive(w, {0x90, 0xF8, 0x3C, 0xF1, 0x10, 0x3C, 0xF0, 0x01}, 40);
        w.U8(kResetInput);
        receive(w, {0x3E, 0x40}, 2);
        for (int i = 0; i < 6; ++i)
            w.U8(kDeliver).U8(static_cast<uint8_t>(i + 6));
        writer.Seed("system-and-real-time", w.Get());
    }
    auto frame = [](InputWriter& w, const std::vector<Bytes>& events, uint32_t dataUsedExtra) {
        Bytes bytes;
        for (const Bytes& e : events) {
            const KSMUSICFORMAT header{0, static_cast<ULONG>(e.size())};
            const auto* h = reinterpret_cast<const uint8_t*>(&header);
            bytes.insert(bytes.end(), h, h + sizeof(header));
            bytes.insert(bytes.end(), e.begin(), e.end());
            while (bytes.size() % 4)
                bytes.push_back(0);
        }
        w.U8(kWriteFrame).U16(static_cast<uint16_t>(bytes.size())).U32(static_cast<uint32_t>(bytes.size()) + dataUsedExtra).U8(0);
        w.Raw(bytes);
    };
    {
        InputWriter w;
        frame(w, {{0x90, 0x3C, 0x64}, {0xC0, 0x05}}, 0);
        w.U8(kReadOut).U8(128).U8(kReadOut).U8(128);
        writer.Seed("out-two-events", w.Get());
    }
    {
        InputWriter w;
        frame(w, {Bytes(3000, 0x42)}, 0);
        frame(w, {Bytes(2000, 0x43)}, 0);
        for (int i = 0; i < 20; ++i)
            w.U8(kReadOut).U8(128);
        frame(w, {Bytes(2000, 0x43)}, 0);
        frame(w, {Bytes(5000, 0x44)}, 0);
        writer.Seed("out-held-and-regrown", w.Get());
    }
    {
        InputWriter w;
        frame(w, {{1, 2, 3}}, 1000);
        writer.Seed("out-data-used-past-the-frame", w.Get());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput in(data, size);
    RunOne(in);
    return 0;
}

QUEL_FUZZ_TARGET(SetUp, WriteSeeds)
