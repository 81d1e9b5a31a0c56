// The period notifier: the sample position and the ASIO buffer-switch protocol.
#include "MachineTest.h"
#include "engine/PeriodNotifier.h"
#include "zelusb/Status.h"

using namespace quel_usb;
using testsupport::MachineTest;

namespace {

class PeriodNotifierTest : public MachineTest {
protected:
    PeriodNotifierTest() : notifier(lock, statistics)
    {
        KeInitializeSpinLock(&lock.lock);
        KeInitializeEvent(&event, SynchronizationEvent, FALSE);
        client.bufferEvent = &event;
        client.counters = &counters;
    }

    void Advance(ULONG samples)
    {
        SpinLockGuard guard(lock);
        notifier.Advance(samples);
    }

    // Advances until the event fires; returns the number of advances it took.
    int AdvancesToSwitch(ULONG samples)
    {
        for (int n = 1; n < 1000; ++n) {
            Advance(samples);
            if (KeReadStateEvent(&event)) {
                KeClearEvent(&event);
                return n;
            }
        }
        return -1;
    }

    GlobalSpinLock lock{};
    ZEL_USB_ASIO_STATISTICS statistics{};
    PeriodNotifier notifier;
    KEVENT event;
    ZEL_USB_BUFFER_SWITCH_COUNTERS counters{77, 5};
    PeriodClient client{{}, 1024, 999, nullptr, nullptr};
};

TEST_F(PeriodNotifierTest, SwitchComesWhenTheShareReachesThePeriodAndTheRestCarriesOver)
{
    ASSERT_EQ(notifier.Join(&client), STATUS_SUCCESS);
    EXPECT_EQ(counters.BuffersIssued, 1u);
    EXPECT_EQ(counters.BuffersAcknowledged, 1u);
    EXPECT_EQ(client.accumulated, 0u);

    EXPECT_EQ(AdvancesToSwitch(96), 11);  // 1056 samples
    EXPECT_EQ(client.accumulated, 32u);
    EXPECT_EQ(counters.BuffersIssued, 2u);
    EXPECT_EQ(statistics.MissedBufferSwitches, 0u);  // the first switch finds no miss
    EXPECT_EQ(notifier.GetPosition(), 1056u);

    counters.BuffersAcknowledged = 2;  // a client that keeps up
    EXPECT_EQ(AdvancesToSwitch(96), 11);  // 32 + 11 x 96 = 1088
    EXPECT_EQ(client.accumulated, 64u);
    EXPECT_EQ(statistics.MissedBufferSwitches, 0u);
}

TEST_F(PeriodNotifierTest, FortyEightSampleAdvancesSwitchOnTheTwentySecond)
{
    notifier.Join(&client);
    EXPECT_EQ(AdvancesToSwitch(48), 22);
    EXPECT_EQ(client.accumulated, 32u);
}

TEST_F(PeriodNotifierTest, CountThatLandsOnThePeriodSwitchesOnThatAdvance)
{
    // A 96-sample buffer fed 48 samples per millisecond: every second advance, nothing left over.
    client.period = 96;
    notifier.Join(&client);
    for (int k = 1; k <= 3; ++k) {
        EXPECT_EQ(AdvancesToSwitch(48), 2) << k;
        EXPECT_EQ(client.accumulated, 0u) << k;
    }
    client.period = 48;  // one advance is one period
    EXPECT_EQ(AdvancesToSwitch(48), 1);
}

TEST_F(PeriodNotifierTest, ClientThatNeverAcknowledgesCountsAMissPerLaterSwitch)
{
    notifier.Join(&client);
    for (int k = 1; k <= 5; ++k) {
        ASSERT_GT(AdvancesToSwitch(96), 0);
        EXPECT_EQ(statistics.MissedBufferSwitches, static_cast<uint32_t>(k - 1)) << k;
        EXPECT_EQ(statistics.MissedBuffers, static_cast<uint32_t>(k - 1)) << k;
        EXPECT_EQ(counters.BuffersIssued, static_cast<uint32_t>(k + 1)) << k;
        EXPECT_EQ(counters.BuffersAcknowledged, static_cast<uint32_t>(k)) << k;
    }
}

// The client's side of the protocol: it switches to the half that issued names, then adds one
// to acknowledged.
void ClientServes(ZEL_USB_BUFFER_SWITCH_COUNTERS& counters) { counters.BuffersAcknowledged += 1; }

TEST_F(PeriodNotifierTest, ALateSwitchCountsOnceAndTheLateAcknowledgementTakesNothingBack)
{
    notifier.Join(&client);
    ASSERT_GT(AdvancesToSwitch(96), 0);  // issued 2: the client is woken
    // Its callback runs over the next period end: one miss, one buffer.
    ASSERT_GT(AdvancesToSwitch(96), 0);
    EXPECT_EQ(statistics.MissedBufferSwitches, 1u);
    EXPECT_EQ(statistics.MissedBuffers, 1u);
    // The late callback ends and acknowledges; the event woke it again for the buffer the miss
    // issued, which it serves in time.
    ClientServes(counters);
    ClientServes(counters);
    for (int k = 0; k < 4; ++k) {
        ASSERT_GT(AdvancesToSwitch(96), 0);
        ClientServes(counters);
        EXPECT_EQ(statistics.MissedBufferSwitches, 1u) << k;
        EXPECT_EQ(statistics.MissedBuffers, 1u) << k;
        EXPECT_EQ(counters.BuffersIssued, counters.BuffersAcknowledged) << k;
    }
}

TEST_F(PeriodNotifierTest, AnAcknowledgementAheadOfTheIssuedCountIsNoMiss)
{
    // Written by user mode: whatever it holds, no figure goes down or leaps.
    notifier.Join(&client);
    counters.BuffersAcknowledged = 0x80000000u;
    ASSERT_GT(AdvancesToSwitch(96), 0);
    EXPECT_EQ(statistics.MissedBufferSwitches, 0u);
    EXPECT_EQ(statistics.MissedBuffers, 0u);
    EXPECT_EQ(counters.BuffersAcknowledged, 1u);
    EXPECT_EQ(counters.BuffersIssued, 2u);
}

TEST_F(PeriodNotifierTest, LargeAdvanceIssuesOneBufferAndKeepsTheRest)
{
    notifier.Join(&client);
    Advance(2500);
    EXPECT_EQ(counters.BuffersIssued, 2u);
    EXPECT_EQ(client.accumulated, 1476u);  // above the period: the next advance switches
    Advance(1);
    EXPECT_EQ(counters.BuffersIssued, 3u);
    EXPECT_EQ(client.accumulated, 453u);
}

TEST_F(PeriodNotifierTest, PeriodOfZeroIsRefusedAndLeaveIsHarmlessTwice)
{
    client.period = 0;
    EXPECT_EQ(notifier.Join(&client), static_cast<NTSTATUS>(ZEL_USB_STATUS_INVALID_PARAMETER));
    EXPECT_FALSE(client.link.IsLinked());
    client.period = 64;
    notifier.Join(&client);
    notifier.Leave(&client);
    notifier.Leave(&client);
    Advance(1000);
    EXPECT_EQ(counters.BuffersIssued, 1u);  // no longer served
    EXPECT_EQ(notifier.GetPosition(), 1000u);
}

TEST_F(PeriodNotifierTest, ASecondJoinIsRefusedAndLeavesTheClientAsItWas)
{
    ASSERT_EQ(notifier.Join(&client), STATUS_SUCCESS);
    Advance(1100);
    EXPECT_EQ(counters.BuffersIssued, 2u);
    ASSERT_EQ(notifier.Join(&client), static_cast<NTSTATUS>(ZEL_USB_STATUS_ALREADY_SET));
    EXPECT_EQ(counters.BuffersIssued, 2u);
    EXPECT_EQ(client.accumulated, 76u);
    // Still listed once: the advance ends and switches the client once.
    Advance(1000);
    EXPECT_EQ(counters.BuffersIssued, 3u);
    notifier.Leave(&client);
    EXPECT_FALSE(client.link.IsLinked());
    Advance(2000);
    EXPECT_EQ(counters.BuffersIssued, 3u);
}

}  // namespace
