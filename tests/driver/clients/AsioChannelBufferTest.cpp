// ASIO channel rings: mapping the client's double buffer with its checks, positions and the ring
// walk in both directions.
#include <algorithm>
#include <vector>

#include "DriverTest.h"
#include "NtStatus.h"
#include "bundles/BoundleChannel.h"
#include "clients/AsioChannelBuffer.h"
#include "platform/machine/Machine.h"
#include "zelusb/Status.h"

using namespace quel_usb;
using testsupport::DriverTest;

namespace {

using testsupport::Status;

class AsioChannelBufferTest : public DriverTest {
protected:
    void SetUp() override
    {
        DriverTest::SetUp();
        app = &machine.CreateProcess("host.exe");
        // Room for two halves of 1024 bytes, 512 samples in all. The fill pattern shows any store
        // beyond the end when a test maps a smaller ring.
        memory.assign(2 * 1024 / 4, 0x5A5A5A5A);
        // The range is made known to the process, without which locking it in Map would fail as it
        // does for the foreign array in the refusal test.
        app->Memory().Add(memory.data(), memory.size() * sizeof(LONG), true);
        AsDriver([&] {
            channel = new BoundleChannel(nullptr, true);
            ring = new AsioChannelBuffer(channel);
        });
    }
    void TearDown() override
    {
        // The ring was built on the channel, so it is deleted first. Its destructor also releases
        // a mapping that a test left in place, which the region count below checks.
        AsDriver([&] {
            delete ring;
            delete channel;
        });
        EXPECT_EQ(app->Memory().LockedRegions(), 0u);
        app->Memory().Remove(memory.data());
        DriverTest::TearDown();
    }

    // The size given is that of one half, so the ring has twice as many bytes. A null address
    // selects the fixture's memory, which is why a test that wants a null buffer has to clear the
    // field afterwards.
    ZEL_USB_CHANNEL_BUFFER Record(ULONG bytesPerHalf, ULONG bytesPerSample = 4, void* address = nullptr)
    {
        return ZEL_USB_CHANNEL_BUFFER{7, bytesPerHalf, bytesPerSample, address ? address : memory.data()};
    }

    // Map runs in the ASIO host's process, as the map-channel-buffer request does.
    NTSTATUS Map(const ZEL_USB_CHANNEL_BUFFER& record)
    {
        // Starts as a failure, so a body that did not run cannot pass for a successful mapping.
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        machine.RunInProcess(*app, "host", [&] {
            platform::ModuleScope scope(driverObject->PlatformModule);
            status = ring->Map(record);
        });
        return status;
    }

    // Runs the body with the driver's spin lock held, as position changes and ring access are done
    // in these tests. Map and Unmap are called outside it.
    template <class F>
    void Streaming(F body)
    {
        AsDriver([&] {
            SpinLockGuard lock(driver->SpinLock());
            body();
        });
    }

    platform::Process* app = nullptr;
    std::vector<LONG> memory;
    BoundleChannel* channel = nullptr;
    AsioChannelBuffer* ring = nullptr;
};

TEST_F(AsioChannelBufferTest, MapRefusesBadRecordsWithTheirCodesAndStaysUnmapped)
{
    struct Case {
        ZEL_USB_CHANNEL_BUFFER record;
        uint32_t status;
    };
    ZEL_USB_CHANNEL_BUFFER noAddress = Record(1024);
    noAddress.Buffer = nullptr;
    // The bad sizes in numbers: 1022 bytes are 255 samples of four bytes with two bytes left over,
    // and 0x80000000 doubled is 0 in 32 bits.
    const Case cases[] = {
        {Record(0), ZEL_USB_STATUS_INVALID_PARAMETER},
        {noAddress, ZEL_USB_STATUS_INVALID_PARAMETER},
        {Record(1022), ZEL_USB_STATUS_BAD_BUFFER_SIZE},
        {Record(1024, 2), ZEL_USB_STATUS_BAD_SAMPLE_SIZE},
        // Two halves of 2 GiB would wrap the 32-bit length of the lock.
        {Record(0x80000000), ZEL_USB_STATUS_BAD_BUFFER_SIZE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Map(c.record), Status(c.status)) << c.record.BytesPerHalfBuffer << " " << c.record.BytesPerSample;
        EXPECT_FALSE(ring->IsMapped());
    }
    EXPECT_EQ(app->Memory().LockedRegions(), 0u);

    // Memory the process does not own: the lock's status comes back.
    LONG elsewhere[8] = {};
    // The record itself is valid, two halves of 16 bytes in a 32-byte array. Only the lock can
    // refuse it, because the array was never added to the process.
    EXPECT_EQ(Map(Record(16, 4, elsewhere)), STATUS_INVALID_USER_BUFFER);
    EXPECT_FALSE(ring->IsMapped());
}

TEST_F(AsioChannelBufferTest, ASecondMapOfAMappedChannelIsRefused)
{
    ASSERT_EQ(Map(Record(1024)), STATUS_SUCCESS);
    EXPECT_EQ(app->Memory().LockedRegions(), 1u);
    // Had the second record replaced the first, the ring would now hold 256 samples instead of
    // 512.
    EXPECT_EQ(Map(Record(512)), Status(ZEL_USB_STATUS_ALREADY_SET));
    EXPECT_EQ(ring->RingSamples(), 512u);  // the first mapping stands
    // Unmapping gives up the lock and is what makes the channel ready for another Map.
    AsDriver([&] { ring->Unmap(); });
    EXPECT_FALSE(ring->IsMapped());
    EXPECT_EQ(app->Memory().LockedRegions(), 0u);
    EXPECT_EQ(Map(Record(512)), STATUS_SUCCESS);
    EXPECT_EQ(ring->RingSamples(), 256u);
}

TEST_F(AsioChannelBufferTest, TwoHalvesOfAKilobyteHold512SamplesAndPositionsPastTheEndStartOver)
{
    ASSERT_EQ(Map(Record(1024)), STATUS_SUCCESS);
    EXPECT_EQ(ring->RingSamples(), 512u);
    // A position at or past the end becomes 0 and is not reduced modulo the ring: 600 in a ring of
    // 512 gives 0, not 88.
    const std::pair<ULONG, ULONG> positions[] = {{100, 100}, {511, 511}, {512, 0}, {600, 0}, {0xFFFFFFFF, 0}};
    for (auto [samples, index] : positions) {
        Streaming([&] { ring->SetPosition(samples); });
        EXPECT_EQ(ring->PositionSamples(), index) << samples;
    }
}

TEST_F(AsioChannelBufferTest, RingWritesAndReadsWrapAroundAtTheEndOfTheSecondHalf)
{
    ASSERT_EQ(Map(Record(16)), STATUS_SUCCESS);  // 8 samples
    Streaming([&] {
        // Starting two samples before the end makes the four writes cross it. The position ends at
        // (6 + 4) % 8 = 2.
        ring->SetPosition(6);
        for (LONG v = 1; v <= 4; ++v)  // 6, 7, then 0, 1
            ring->RingWrite(v << 8);
    });
    EXPECT_EQ(memory[6], 1 << 8);
    EXPECT_EQ(memory[7], 2 << 8);
    EXPECT_EQ(memory[0], 3 << 8);
    EXPECT_EQ(memory[1], 4 << 8);
    EXPECT_EQ(memory[8], 0x5A5A5A5A);  // nothing past the ring
    EXPECT_EQ(ring->PositionSamples(), 2u);

    // New contents are stored directly through the client's own memory, so the reads below also
    // show that the ring works on that memory.
    for (int i = 0; i < 8; ++i)
        memory[i] = (i + 10) << 8;
    std::vector<LONG> read;
    Streaming([&] {
        // Ten reads in a ring of eight go through indexes 5, 6, 7, 0 to 4 and then 5 and 6 again,
        // so the first two values return at the end.
        ring->SetPosition(5);
        for (int i = 0; i < 10; ++i)
            read.push_back(ring->RingRead());
    });
    const std::vector<LONG> expected = {15 << 8, 16 << 8, 17 << 8, 10 << 8, 11 << 8,
                                        12 << 8, 13 << 8, 14 << 8, 15 << 8, 16 << 8};
    EXPECT_EQ(read, expected);
}

TEST_F(AsioChannelBufferTest, RunsMoveTheSamplesOneByOneMovesWouldForEveryRingSizeAndStart)
{
    // Rings shorter than, as long as and longer than the run, from every start: a run ending
    // exactly at the ring's end, one wrapping once, and one wrapping more than once.
    constexpr ULONG kRun = 6;
    // A ring holds two halves of whole samples: an even count.
    for (ULONG samples : {2u, 4u, 6u, 8u, 12u, 14u}) {
        for (ULONG start = 0; start < samples; ++start) {
            // A mapped channel refuses another Map, so every round unmaps first. In the very first
            // round nothing is mapped and the call has to do no harm.
            AsDriver([&] { ring->Unmap(); });
            // Half the ring is samples / 2 samples of four bytes, hence samples * 2 bytes per
            // half.
            ASSERT_EQ(Map(Record(samples * 2)), STATUS_SUCCESS);
            ASSERT_EQ(ring->RingSamples(), samples);

            // The expected ring: one-by-one writes of 1..kRun from `start`.
            std::vector<LONG> expected(samples, 0);
            // When the run is longer than the ring, later samples replace earlier ones. With four
            // samples and start 3, the values 1 to 6 leave 6, 3, 4, 5, each shifted left by 8.
            for (ULONG i = 0; i < kRun; ++i)
                expected[(start + i) % samples] = static_cast<LONG>(i + 1) << 8;
            // Only the ring is cleared. The word right behind it keeps the fill pattern, which the
            // check after the run needs.
            std::fill(memory.begin(), memory.begin() + samples, 0);
            Streaming([&] {
                ring->SetPosition(start);
                // The callback receives the place in the run, from 0 to kRun - 1, and not the ring
                // index, so callers need not know where the run wraps.
                ring->RingWriteRun(kRun, [](ULONG i) { return static_cast<LONG>(i + 1) << 8; });
            });
            EXPECT_EQ(std::vector<LONG>(memory.begin(), memory.begin() + samples), expected) << samples << " " << start;
            EXPECT_EQ(memory[samples], 0x5A5A5A5A) << samples;  // nothing past the ring
            EXPECT_EQ(ring->PositionSamples(), (start + kRun) % samples) << samples << " " << start;

            // Ring samples here have a zero low byte, so -1 cannot be mistaken for one and an
            // index the run skipped is noticed.
            std::vector<LONG> read(kRun, -1);
            Streaming([&] {
                ring->SetPosition(start);
                ring->RingReadRun(kRun, [&](ULONG i, LONG sample) { read[i] = sample; });
            });
            for (ULONG i = 0; i < kRun; ++i)
                EXPECT_EQ(read[i], memory[(start + i) % samples]) << samples << " " << start << " " << i;
            EXPECT_EQ(ring->PositionSamples(), (start + kRun) % samples) << samples << " " << start;
        }
    }

    // Unmapped: a run stores nothing and reads nothing.
    AsDriver([&] { ring->Unmap(); });
    // The flag shows that the callbacks are not even called without a mapping, so a caller cannot
    // count on side effects in them.
    bool touched = false;
    Streaming([&] {
        ring->RingWriteRun(kRun, [&](ULONG) {
            touched = true;
            return LONG{0};
        });
        ring->RingReadRun(kRun, [&](ULONG, LONG) { touched = true; });
    });
    EXPECT_FALSE(touched);
}

TEST_F(AsioChannelBufferTest, DeletingAMappedBufferUnlocksTheUserMemory)
{
    ASSERT_EQ(Map(Record(1024)), STATUS_SUCCESS);
    EXPECT_EQ(app->Memory().LockedRegions(), 1u);
    AsDriver([&] {
        delete ring;
        // TearDown deletes the ring again, so the pointer has to refer to a new object here.
        ring = new AsioChannelBuffer(channel);
    });
    EXPECT_EQ(app->Memory().LockedRegions(), 0u);
}

}  // namespace
