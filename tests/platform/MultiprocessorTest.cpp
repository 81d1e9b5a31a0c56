// A machine of several processors: threads run at once, spin locks exclude across processors and
// raise to DISPATCH_LEVEL, DPCs run on the queuing processor's DPC thread, and the clock still
// moves only when every thread waits.
#include <atomic>
#include <string>
#include <thread>

#include "MachineTest.h"

using namespace platform;
using testsupport::MachineTest;

namespace {

class MultiprocessorTest : public MachineTest, public ::testing::WithParamInterface<unsigned> {
protected:
    MultiprocessorTest() : MachineTest(GetParam()) {}
};

TEST_P(MultiprocessorTest, ThreadsRunAtOnceUpToTheProcessorCount)
{
    // Each thread waits, without a machine wait, until every other one runs: only possible when
    // all run at once. The test thread takes a processor too, until it joins.
    const unsigned threads = GetParam() - 1;
    std::atomic<unsigned> running{0};
    std::atomic<int> highest{-1};
    std::vector<MachineThread*> spawned;
    for (unsigned i = 0; i < threads; ++i)
        spawned.push_back(Spawn("spinner " + std::to_string(i), [&] {
            ++running;
            while (running.load() < threads)
                std::this_thread::yield();
            int cpu = Scheduler::Current()->Processor();
            int seen = highest.load();
            while (cpu > seen && !highest.compare_exchange_weak(seen, cpu)) {
            }
        }));
    for (MachineThread* t : spawned)
        Join(t);
    EXPECT_EQ(running.load(), threads);
    EXPECT_LT(highest.load(), static_cast<int>(GetParam()));
    EXPECT_EQ(machine.Now(), 0);
}

TEST_P(MultiprocessorTest, SpinLockExcludesAcrossProcessorsAtDispatchLevel)
{
    constexpr int kRounds = 20000;
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    ULONG counter = 0;  // guarded by the lock alone
    std::atomic<bool> wrongIrql{false};
    auto count = [&] {
        for (int i = 0; i < kRounds; ++i) {
            KIRQL old;
            KeAcquireSpinLock(&lock, &old);
            wrongIrql = wrongIrql || KeGetCurrentIrql() != DISPATCH_LEVEL;
            counter = counter + 1;
            KeReleaseSpinLock(&lock, old);
        }
    };
    MachineThread* a = Spawn("a", count);
    MachineThread* b = Spawn("b", count);
    Join(a);
    Join(b);
    EXPECT_EQ(counter, static_cast<ULONG>(2 * kRounds));
    EXPECT_FALSE(wrongIrql.load());
}

TEST_P(MultiprocessorTest, TheClockMovesOnlyWhenEveryThreadWaits)
{
    // A busy thread keeps the clock still, however long it runs; the sleeper wakes at its time.
    std::atomic<bool> sleeperWoke{false};
    Time busyStart = -1, busyEnd = -1, sleeperWake = -1;
    MachineThread* sleeper = Spawn("sleeper", [&] {
        LARGE_INTEGER interval;
        interval.QuadPart = -Milliseconds(1);
        KeDelayExecutionThread(KernelMode, FALSE, &interval);
        sleeperWake = machine.Now();
        sleeperWoke = true;
    });
    MachineThread* busy = Spawn("busy", [&] {
        busyStart = machine.Now();
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
        while (std::chrono::steady_clock::now() < until && !sleeperWoke.load())
            std::this_thread::yield();
        busyEnd = machine.Now();
    });
    Join(busy);
    Join(sleeper);
    EXPECT_EQ(busyStart, 0);
    EXPECT_EQ(busyEnd, 0);
    EXPECT_EQ(sleeperWake, Milliseconds(1));
}

TEST_P(MultiprocessorTest, DpcsRunAtDispatchLevelOnTheQueuingProcessorsDpcThread)
{
    struct Seen {
        KDPC dpc;
        std::string thread;
        KIRQL irql = PASSIVE_LEVEL;
        int queuedOn = -1;
    } seen;
    KeInitializeDpc(&seen.dpc, [](PKDPC, PVOID context, PVOID, PVOID) {
        auto* s = static_cast<Seen*>(context);
        s->thread = Scheduler::Current()->Name();
        s->irql = KeGetCurrentIrql();
    }, &seen);
    MachineThread* queuer = Spawn("queuer", [&] {
        seen.queuedOn = Scheduler::Current()->Processor();
        KeInsertQueueDpc(&seen.dpc, nullptr, nullptr);
    });
    Join(queuer);
    machine.RunUntilIdle();
    std::string expected = seen.queuedOn == 0 ? "DPC" : "DPC " + std::to_string(seen.queuedOn);
    EXPECT_EQ(seen.thread, expected);
    EXPECT_EQ(seen.irql, DISPATCH_LEVEL);
}

INSTANTIATE_TEST_SUITE_P(Processors, MultiprocessorTest, ::testing::Values(2u, 4u),
                         [](const auto& info) { return std::to_string(info.param) + "Processors"; });

}  // namespace
