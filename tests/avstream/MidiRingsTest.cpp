// The MIDI pins' rings alone: the input pin's 512 events and their packing into KSMUSICFORMAT
// frames, the output pin's byte ring with its frame walk, regrowth, holding and lending.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "MidiEventRing.h"
#include "MidiOutRing.h"
#include "ksmedia.h"

using quel_avs::MidiEvent;
using quel_avs::MidiEventRing;
using quel_avs::MidiFrameResult;
using quel_avs::MidiOutRing;

namespace {

using RingBytes = std::vector<UCHAR>;

// Fills all kDataBytes with a rising pattern from `first`, whatever `count` is; `count` alone says
// how many of them belong to the event. A byte that is lost, repeated or moved then shows in the
// comparison.
MidiEvent EventOf(ULONG time, ULONG count, UCHAR first = 0)
{
    UCHAR bytes[MidiEvent::kDataBytes];
    for (ULONG i = 0; i < MidiEvent::kDataBytes; ++i)
        bytes[i] = static_cast<UCHAR>(first + i);
    return quel_avs::MakeMidiEvent(time, bytes, count);
}

// Copies the header out instead of casting the pointer, since a byte vector promises no alignment
// for a KSMUSICFORMAT at an arbitrary offset.
KSMUSICFORMAT HeaderAt(const RingBytes& frame, size_t offset)
{
    KSMUSICFORMAT header;
    std::memcpy(&header, frame.data() + offset, sizeof(header));
    return header;
}

TEST(MidiEventRingTest, FiveHundredTwelveEventsWaitAndTheNextIsDroppedUntilOneIsTaken)
{
    auto ring = std::make_unique<MidiEventRing>();
    ring->Reset();
    EXPECT_TRUE(ring->IsEmpty());
    // The time doubles as a sequence number, so the pops below can prove the order. The refused
    // events carry 9999, which would stand out if a full ring overwrote an old entry.
    for (ULONG i = 0; i < MidiEventRing::kCapacity; ++i)
        ASSERT_TRUE(ring->Push(EventOf(i, 3))) << i;
    EXPECT_TRUE(ring->IsFull());
    EXPECT_FALSE(ring->Push(EventOf(9999, 3)));
    MidiEvent out;
    ASSERT_TRUE(ring->Pop(&out));
    EXPECT_EQ(out.TimeDeltaMs, 0u);
    // Taking event 0 freed exactly one place: 512 goes in and the next push fails again. The ring
    // now holds 1 to 512, which is what the loop below expects.
    EXPECT_TRUE(ring->Push(EventOf(512, 3)));
    EXPECT_FALSE(ring->Push(EventOf(9999, 3)));
    // In order, across the wrap; the dropped ones are gone.
    for (ULONG i = 1; i <= MidiEventRing::kCapacity; ++i) {
        ASSERT_TRUE(ring->Pop(&out));
        EXPECT_EQ(out.TimeDeltaMs, i);
    }
    EXPECT_TRUE(ring->IsEmpty());
    EXPECT_FALSE(ring->Pop(&out));
    // A run starts empty.
    ring->Push(EventOf(1, 1));
    ring->Reset();
    EXPECT_FALSE(ring->Pop(&out));
}

TEST(MidiEventRingTest, AnEventLongerThanAFrameContinuesInTheNextWithTheSameTime)
{
    // Bytes of 0xEE behind the frame's extent, inside the same allocation, so that a write past
    // the extent is seen as a changed value.
    constexpr ULONG kGuard = 16;
    struct Case {
        const char* what;
        ULONG bytes;
        ULONG extent;
        // DataUsed is the 8-byte header plus the data, rounded up to a multiple of 4 but never
        // past the extent. Ten bytes into frames of 16 give 8 + 8 = 16, then 8 + 2 = 10, rounded
        // to 12. Six bytes into frames of 13 give 8 + 5 = 13, where rounding to 16 would overrun,
        // then 8 + 1 = 9, rounded to 12.
        std::vector<std::pair<ULONG, ULONG>> frames;  // (ByteCount, DataUsed) of each frame
    } cases[] = {
        {"10 bytes into frames of 16", 10, 16, {{8, 16}, {2, 12}}},
        {"3 bytes into a frame of 64", 3, 64, {{3, 12}}},
        {"8 bytes fill a frame of 16 exactly", 8, 16, {{8, 16}}},
        {"6 bytes into frames of 13", 6, 13, {{5, 13}, {1, 12}}},
        {"2 bytes into frames of 10: the rounding stops at the frame", 2, 10, {{2, 10}}},
        {"64 bytes into frames of 40", 64, 40, {{32, 40}, {32, 40}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MidiEvent pending = EventOf(77, c.bytes, 0x10);
        ULONG sent = 0;
        for (const auto& [count, used] : c.frames) {
            RingBytes frame(c.extent + kGuard, 0xEE);
            // PackMidiEvent takes what fits from the front of `pending` and leaves the rest there
            // with a smaller ByteCount, so calling it again with the same event continues where
            // the last frame stopped.
            EXPECT_EQ(quel_avs::PackMidiEvent(&pending, frame.data(), c.extent), used);
            const KSMUSICFORMAT header = HeaderAt(frame, 0);
            EXPECT_EQ(header.TimeDeltaMs, 77u);
            EXPECT_EQ(header.ByteCount, count);
            // `sent` counts the bytes of the earlier frames, so the pattern has to run on across
            // the frame boundary without a gap or a repeat.
            for (ULONG i = 0; i < count; ++i)
                EXPECT_EQ(frame[8 + i], 0x10 + sent + i);
            for (ULONG i = c.extent; i < frame.size(); ++i)
                EXPECT_EQ(frame[i], 0xEE) << "past the frame at " << i;
            sent += count;
        }
        // A ByteCount of zero marks the event as fully sent, which is how a caller knows that it
        // can go on to another one.
        EXPECT_EQ(pending.ByteCount, 0u);
        EXPECT_EQ(sent, c.bytes);
    }
    // A frame without room for a header takes nothing.
    MidiEvent pending = EventOf(5, 3);
    RingBytes small(7, 0xEE);
    EXPECT_EQ(quel_avs::PackMidiEvent(&pending, small.data(), 7), 0u);
    EXPECT_EQ(small, RingBytes(7, 0xEE));
    EXPECT_EQ(pending.ByteCount, 3u);
}

TEST(MidiEventRingTest, FramesTakeTheEventsInOrderAndWaitWhenNoneIsLeft)
{
    auto ring = std::make_unique<MidiEventRing>();
    ring->Reset();
    MidiEvent pending{};
    RingBytes frame(16, 0xEE);
    // A value FillFrame would not produce for a 16-byte frame, to show that a call returning false
    // leaves `used` alone, just as it leaves the frame's bytes alone.
    ULONG used = 99;
    EXPECT_FALSE(ring->FillFrame(&pending, frame.data(), 16, &used));
    EXPECT_EQ(frame, RingBytes(16, 0xEE));
    EXPECT_EQ(used, 99u);
    ring->Push(EventOf(1, 10, 0x10));
    ring->Push(EventOf(2, 3, 0x20));
    // A frame too small for a header is used up empty; the event waits for the next.
    ASSERT_TRUE(ring->FillFrame(&pending, frame.data(), 4, &used));
    // The call still returns true, because the frame is finished, with no data in it. No byte of
    // the event may be lost here: the first frame below must start with all ten still to send.
    EXPECT_EQ(used, 0u);
    struct Expect {
        ULONG time, count, used;
    } frames[] = {{1, 8, 16}, {1, 2, 12}, {2, 3, 12}};
    // `pending` carries the rest of an event between calls and goes before anything still in the
    // ring. The 10-byte event takes two frames, 8 and 2 bytes. The second frame has 4 bytes left,
    // too few for another header, so the event of time 2 gets a frame of its own.
    for (const Expect& e : frames) {
        ASSERT_TRUE(ring->FillFrame(&pending, frame.data(), 16, &used));
        const KSMUSICFORMAT header = HeaderAt(frame, 0);
        EXPECT_EQ(header.TimeDeltaMs, e.time);
        EXPECT_EQ(header.ByteCount, e.count);
        EXPECT_EQ(used, e.used);
    }
    EXPECT_FALSE(ring->FillFrame(&pending, frame.data(), 16, &used));
}

// Ring storage from the test's heap: each block exactly as large as asked, so that a read or
// write past it is the sanitizer's finding; a refusal when the test asks for one.
class TestRingStorage : public quel_avs::MidiRingStorage {
public:
    UCHAR* AllocateRing(ULONG bytes) override
    {
        // Recorded before the refusal, so `asked` lists the attempts and not just the successes.
        asked.push_back(bytes);
        if (refuse)
            return nullptr;
        auto block = std::make_unique<UCHAR[]>(bytes);
        UCHAR* p = block.get();
        // The map owns the block under its raw address, the only thing FreeRing gets back. What
        // remains in the map is storage that the ring has not returned.
        blocks[p] = std::move(block);
        return p;
    }
    VOID FreeRing(UCHAR* storage) override { blocks.erase(storage); }

    bool refuse = false;
    std::vector<ULONG> asked;
    std::map<UCHAR*, std::unique_ptr<UCHAR[]>> blocks;
};

// A frame of KSMUSICFORMAT events, each given as its ByteCount and bytes.
struct MusicFrame {
    RingBytes bytes;
    // Appends one event and pads it to a multiple of 4, where the next header starts. Three data
    // bytes make 8 + 3 = 11, padded to 12. `count` goes into the header unchecked against the size
    // of `data`, so the two have to agree unless a test wants a false count.
    MusicFrame& Event(ULONG count, const RingBytes& data)
    {
        const KSMUSICFORMAT header{0, count};
        const size_t at = bytes.size();
        bytes.resize(at + 8);
        std::memcpy(bytes.data() + at, &header, sizeof(header));
        bytes.insert(bytes.end(), data.begin(), data.end());
        while (bytes.size() % 4)
            bytes.push_back(0);
        return *this;
    }
    ULONG Size() const { return static_cast<ULONG>(bytes.size()); }
};

// The values wrap after 255, so a long sequence repeats every 256 bytes.
RingBytes Sequence(size_t n, UCHAR first = 0)
{
    RingBytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<UCHAR>(first + i);
    return b;
}

class MidiOutRingTest : public ::testing::Test {
protected:
    // The first allocation happens here, so in these tests `storage.asked` already starts with the
    // initial 4096. A failure is fatal and keeps the test body from running on a ring without
    // storage.
    void SetUp() override { ASSERT_TRUE(ring.Initialize(&storage)); }
    void TearDown() override
    {
        // Release has to give back the current block even when a test ends with bytes still
        // waiting, and a block replaced earlier must be gone as well.
        ring.Release();
        EXPECT_TRUE(storage.blocks.empty());
    }
    // The frame as the application's buffer: exactly its extent on the heap.
    MidiFrameResult Take(const RingBytes& frame, ULONG dataUsed)
    {
        // `dataUsed` is passed apart from the extent so that a test can make them disagree. The
        // copy is freed on return, so the ring must have copied the event bytes by then and cannot
        // keep a pointer into the frame.
        auto exact = std::make_unique<UCHAR[]>(frame.size());
        std::memcpy(exact.get(), frame.data(), frame.size());
        return ring.TakeFrame(exact.get(), static_cast<ULONG>(frame.size()), dataUsed);
    }
    MidiFrameResult Take(const MusicFrame& frame) { return Take(frame.bytes, frame.Size()); }
    RingBytes ReadAll()
    {
        RingBytes all;
        UCHAR staging[MidiOutRing::kLendBytes];
        // RingRead removes what it returns and gives 0 once the ring is empty, which ends the
        // loop.
        while (ULONG n = ring.RingRead(staging, sizeof(staging)))
            all.insert(all.end(), staging, staging + n);
        return all;
    }

    // Declared before the ring, so it is destroyed after it and the ring's pointer to it stays
    // valid throughout.
    TestRingStorage storage;
    MidiOutRing ring;
};

TEST_F(MidiOutRingTest, EventBytesReachTheTransmitterInOrderAtMost128AtATime)
{
    EXPECT_EQ(storage.asked, std::vector<ULONG>{4096});
    EXPECT_EQ(ring.Capacity(), 4096u);
    // Only event bytes may come out: neither the headers nor the padding after the 3-byte and
    // 2-byte events. The event of zero bytes is a bare header and adds nothing.
    EXPECT_EQ(Take(MusicFrame().Event(3, {0x90, 0x3C, 0x64}).Event(2, {0xC0, 0x05}).Event(0, {})),
              MidiFrameResult::Taken);
    EXPECT_EQ(ReadAll(), (RingBytes{0x90, 0x3C, 0x64, 0xC0, 0x05}));
    // 300 bytes go out as 128, 128 and 44; the ring wraps at its end.
    EXPECT_EQ(Take(MusicFrame().Event(3000, Sequence(3000))), MidiFrameResult::Taken);
    EXPECT_EQ(ReadAll().size(), 3000u);
    EXPECT_EQ(Take(MusicFrame().Event(300, Sequence(300, 7))), MidiFrameResult::Taken);
    UCHAR staging[MidiOutRing::kLendBytes];
    RingBytes all;
    for (ULONG expected : {128u, 128u, 44u, 0u}) {
        const ULONG n = ring.RingRead(staging, sizeof(staging));
        EXPECT_EQ(n, expected);
        all.insert(all.end(), staging, staging + n);
    }
    EXPECT_EQ(all, Sequence(300, 7));
    EXPECT_TRUE(ring.IsEmpty());
}

TEST_F(MidiOutRingTest, AFrameTooLargeForAnEmptyRingReplacesItByOneOfTwiceTheFrame)
{
    const MusicFrame big = MusicFrame().Event(4992, Sequence(4992));
    ASSERT_EQ(big.Size(), 5000u);
    EXPECT_EQ(Take(big), MidiFrameResult::Taken);
    // The size is judged by the whole frame, headers included: 5000 bytes exceed 4096, so the ring
    // asks for 2 * 5000 = 10000.
    EXPECT_EQ(storage.asked, (std::vector<ULONG>{4096, 10000}));
    EXPECT_EQ(ring.Capacity(), 10000u);
    EXPECT_EQ(storage.blocks.size(), 1u);  // the old one freed
    EXPECT_EQ(ReadAll(), Sequence(4992));
    // At most 96 KiB, however large the frame.
    const MusicFrame huge = MusicFrame().Event(60000, Sequence(60000));
    EXPECT_EQ(Take(huge), MidiFrameResult::Taken);
    // The frame has 60008 bytes and twice that would be 120016, so the limit of 98304 applies,
    // which still holds the frame.
    EXPECT_EQ(ring.Capacity(), 98304u);
    EXPECT_EQ(ReadAll().size(), 60000u);
}

TEST_F(MidiOutRingTest, AFrameThatDoesNotFitWhileBytesWaitIsHeldUntilTheRingIsBelowHalf)
{
    ASSERT_EQ(Take(MusicFrame().Event(3000, Sequence(3000))), MidiFrameResult::Taken);
    // 3000 waiting bytes leave 1096 free, too few for these 1992. The ring is not replaced as in
    // the test before, since that happens only when no bytes wait in it.
    const MusicFrame next = MusicFrame().Event(1992, Sequence(1992, 1));
    EXPECT_EQ(Take(next), MidiFrameResult::NoRoom);
    EXPECT_EQ(ring.Used(), 3000u);  // nothing of it written
    // Asks for a resume; TakeResume then reports it once the ring has drained below half of its
    // capacity, and reporting it uses the request up.
    ring.WaitForSpace();
    UCHAR staging[MidiOutRing::kLendBytes];
    EXPECT_FALSE(ring.TakeResume());
    // Down to 2048 bytes is half, not below it.
    while (ring.Used() > 2048 + MidiOutRing::kLendBytes)
        ring.RingRead(staging, sizeof(staging));
    // The loop stops at 2104 bytes, after seven reads of 128, and this one takes the other 56 to
    // land exactly on the boundary.
    ring.RingRead(staging, ring.Used() - 2048);
    EXPECT_EQ(ring.Used(), 2048u);
    EXPECT_FALSE(ring.TakeResume());
    ring.RingRead(staging, 1);
    EXPECT_TRUE(ring.TakeResume());
    EXPECT_FALSE(ring.TakeResume());  // once
    EXPECT_EQ(Take(next), MidiFrameResult::Taken);
    // Payload bytes only; the frame's 8-byte header takes no room in the ring.
    EXPECT_EQ(ring.Used(), 2047u + 1992u);
}

TEST_F(MidiOutRingTest, AFrameIsReadNoFurtherThanItsBytes)
{
    struct Case {
        const char* what;
        ULONG extent;    // the application's buffer
        ULONG dataUsed;  // its stream header's count
        ULONG byteCount; // the first event's header
        // The walk is bounded by the smaller of DataUsed and the buffer: a DataUsed of 20 leaves
        // 20 - 8 = 12 bytes of data, and one of 5000 in a 16-byte buffer leaves 8. Added to the
        // 8-byte header in 32 bits, a count of 0xFFFFFFFE would come to 6 and appear to fit, so it
        // has to be compared with the bytes that remain.
        RingBytes sent;
    } cases[] = {
        {"a count past DataUsed ends there", 24, 20, 1000, Sequence(12)},
        {"a count that would wrap the offset", 24, 24, 0xFFFFFFFE, Sequence(16)},
        {"a count of all ones", 24, 24, 0xFFFFFFFF, Sequence(16)},
        {"DataUsed past the buffer", 16, 5000, 8, Sequence(8)},
        {"DataUsed of a header alone", 16, 8, 8, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RingBytes frame(c.extent, 0);
        const KSMUSICFORMAT header{0, c.byteCount};
        std::memcpy(frame.data(), &header, sizeof(header));
        for (ULONG i = 8; i < c.extent; ++i)
            frame[i] = static_cast<UCHAR>(i - 8);
        EXPECT_EQ(Take(frame, c.dataUsed), MidiFrameResult::Taken);
        EXPECT_EQ(ReadAll(), c.sent);
    }
    // A second event whose count runs past the frame gives what the frame holds of it.
    MusicFrame two = MusicFrame().Event(3, {1, 2, 3}).Event(2, {4, 5});
    const KSMUSICFORMAT lying{0, 400};
    // The first event takes 8 + 3 bytes and one of padding, so the second header lies at offset 12
    // and its data at 20. The frame ends at 24, so four bytes come out: 4, 5 and the two zeros
    // that were padding under the true count.
    std::memcpy(two.bytes.data() + 12, &lying, sizeof(lying));
    EXPECT_EQ(Take(two), MidiFrameResult::Taken);
    EXPECT_EQ(ReadAll(), (RingBytes{1, 2, 3, 4, 5, 0, 0}));
}

TEST_F(MidiOutRingTest, AFrameLargerThanTheLargestRingIsRefusedWholeAndNotCut)
{
    const ULONG tooLarge = MidiOutRing::kMaximumBytes + 8;
    // The payload alone is exactly kMaximumBytes; the header pushes the frame over the limit, and
    // the frame's size is what counts.
    const MusicFrame frame = MusicFrame().Event(tooLarge - 8, Sequence(tooLarge - 8));
    EXPECT_EQ(Take(frame), MidiFrameResult::Refused);
    EXPECT_EQ(ring.Used(), 0u);
    // The refusal comes before any allocation, and the present ring stays in use.
    EXPECT_EQ(storage.asked, std::vector<ULONG>{4096});
    // Also while bytes wait: it is not held for room it can never have.
    ASSERT_EQ(Take(MusicFrame().Event(3, {0x90, 0x3C, 0x64})), MidiFrameResult::Taken);
    // Refused and not NoRoom: a caller that waited for space would wait forever, as draining the
    // ring cannot help. The three bytes already in it are left as they were.
    EXPECT_EQ(Take(frame), MidiFrameResult::Refused);
    EXPECT_EQ(ReadAll(), (RingBytes{0x90, 0x3C, 0x64}));
    // The largest ring takes the largest frame whole.
    const MusicFrame largest = MusicFrame().Event(MidiOutRing::kMaximumBytes - 8, Sequence(MidiOutRing::kMaximumBytes - 8));
    EXPECT_EQ(Take(largest), MidiFrameResult::Taken);
    EXPECT_EQ(ring.Used(), MidiOutRing::kMaximumBytes - 8);
}

TEST_F(MidiOutRingTest, WithoutMemoryForANewRingFramesAreTakenWithTheirBytesDropped)
{
    storage.refuse = true;
    EXPECT_EQ(Take(MusicFrame().Event(4992, Sequence(4992))), MidiFrameResult::Taken);
    // The old ring is given up although no new one could be had. The frame still counts as taken,
    // so a caller goes on to the next one instead of offering this one again and again.
    EXPECT_EQ(ring.Capacity(), 0u);
    EXPECT_EQ(ReadAll(), RingBytes{});
    EXPECT_EQ(Take(MusicFrame().Event(3, {1, 2, 3})), MidiFrameResult::Taken);
    EXPECT_EQ(ReadAll(), RingBytes{});
    // The next frame that does not fit tries again.
    storage.refuse = false;
    EXPECT_EQ(Take(MusicFrame().Event(3, {1, 2, 3})), MidiFrameResult::Taken);
    // With a capacity of 0 even a small frame does not fit, so it triggers a new allocation by the
    // same rule: 8 + 3 bytes padded to 12, doubled to 24.
    EXPECT_EQ(ring.Capacity(), 24u);
    EXPECT_EQ(ReadAll(), (RingBytes{1, 2, 3}));
}

}  // namespace
