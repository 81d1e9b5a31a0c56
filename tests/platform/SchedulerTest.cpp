// The machine's scheduler, dispatcher objects, timers and DPCs in virtual time.
#include <string>
#include <vector>

#include "MachineTest.h"

using namespace platform;
using testsupport::MachineTest;

namespace {

// Checks waits, events, mutexes, timers and DPCs against a simulated clock, so that expected times
// are exact numbers. The fixture tests call kernel functions from the test's own thread, which
// spawns workers, lets them run through RunUntilIdle, RunFor or Join, and then inspects what they
// recorded in captured locals. Timeouts come from RelativeMs, which negates the span because the
// kernel API reads a negative time as relative to now. The last test builds its own machine in
// real-time mode and expects the same event times.
LARGE_INTEGER RelativeMs(int64_t ms)
{
    LARGE_INTEGER t;
    t.QuadPart = -Milliseconds(ms);
    return t;
}

using SchedulerTest = MachineTest;

TEST_F(SchedulerTest, TimedWaitMovesTheVirtualClockExactly)
{
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    LARGE_INTEGER timeout = RelativeMs(60000);
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout), STATUS_TIMEOUT);
    EXPECT_EQ(machine.Now(), Milliseconds(60000));
    LARGE_INTEGER zero{};
    // A zero timeout only polls: the wait still reports STATUS_TIMEOUT, but the clock stays at
    // 60000 ms.
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
    EXPECT_EQ(machine.Now(), Milliseconds(60000));
}

TEST_F(SchedulerTest, ThreadsInterleaveOnlyAtWaitsInADeterministicOrder)
{
    std::vector<std::string> trace;
    auto worker = [&](const char* name, int64_t step) {
        for (int i = 0; i < 3; ++i) {
            // The clock counts 100-ns units, so dividing by 10000 gives milliseconds: 30000
            // becomes the "3" of "a1@3".
            trace.push_back(std::string(name) + std::to_string(i) + "@" + std::to_string(machine.Now() / 10000));
            LARGE_INTEGER t = RelativeMs(step);
            KeDelayExecutionThread(KernelMode, FALSE, &t);
        }
    };
    MachineThread* a = Spawn("a", [&] { worker("a", 3); });
    MachineThread* b = Spawn("b", [&] { worker("b", 5); });
    Join(a);
    Join(b);
    // Worker a wakes at 3 and 6, b at 5 and 10. Each also delays once more after its last entry,
    // which leaves no trace.
    EXPECT_EQ(trace, (std::vector<std::string>{"a0@0", "b0@0", "a1@3", "b1@5", "a2@6", "b2@10"}));
}

TEST_F(SchedulerTest, NotificationEventReleasesEveryWaiterSynchronizationEventOne)
{
    for (EVENT_TYPE type : {NotificationEvent, SynchronizationEvent}) {
        KEVENT event;
        KeInitializeEvent(&event, type, FALSE);
        int woken = 0;
        std::vector<MachineThread*> threads;
        for (int i = 0; i < 3; ++i)
            threads.push_back(Spawn("waiter", [&] {
                LARGE_INTEGER t = RelativeMs(100);
                if (KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &t) == STATUS_SUCCESS)
                    ++woken;
            }));
        // All three waiters must be blocked before the event is set, or the test would check waits
        // on an already signaled event. The clock does not run on to their 100 ms timeouts here.
        machine.RunUntilIdle();
        KeSetEvent(&event, IO_NO_INCREMENT, FALSE);
        for (MachineThread* t : threads)
            Join(t);
        // A synchronization event is consumed by the one waiter it releases. The other two end by
        // timing out, so without the limit their Join would not finish.
        EXPECT_EQ(woken, type == NotificationEvent ? 3 : 1);
        EXPECT_EQ(KeReadStateEvent(&event), type == NotificationEvent ? 1 : 0);
    }
}

TEST_F(SchedulerTest, MutexIsRecursiveForItsOwnerAndExclusiveForOthers)
{
    KMUTEX mutex;
    KeInitializeMutex(&mutex, 0);
    KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr);
    KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr);  // returns at once
    bool otherGotIt = false;
    MachineThread* other = Spawn("other", [&] {
        KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr);
        otherGotIt = true;
        KeReleaseMutex(&mutex, FALSE);
    });
    machine.RunUntilIdle();
    // Two waits by the owner need two releases, so this one only lowers the count from two to one.
    KeReleaseMutex(&mutex, FALSE);
    machine.RunUntilIdle();
    EXPECT_FALSE(otherGotIt);  // still held once
    KeReleaseMutex(&mutex, FALSE);
    Join(other);
    EXPECT_TRUE(otherGotIt);
}

// One entry per DPC run in each vector, so the same index describes the same run.
struct DpcRecord {
    std::vector<Time> times;
    std::vector<KIRQL> irqls;
    std::vector<std::string> threads;
};

// The context is the DpcRecord given to KeInitializeDpc; it has to outlive every run of the DPC.
void RecordDpc(PKDPC, PVOID context, PVOID, PVOID)
{
    auto* record = static_cast<DpcRecord*>(context);
    record->times.push_back(Machine::Current().Now());
    record->irqls.push_back(KeGetCurrentIrql());
    record->threads.push_back(Scheduler::Current()->Name());
}

TEST_F(SchedulerTest, TimerDpcRunsAtItsDueTimeAtDispatchLevelOnTheDpcThread)
{
    DpcRecord record;
    KTIMER timer;
    KDPC dpc;
    KeInitializeTimer(&timer);
    KeInitializeDpc(&dpc, &RecordDpc, &record);
    EXPECT_FALSE(KeSetTimer(&timer, RelativeMs(10), &dpc));
    // Stopping at 9 ms and then at 10 ms brackets the due time from both sides.
    machine.RunFor(Milliseconds(9));
    EXPECT_TRUE(record.times.empty());
    machine.RunFor(Milliseconds(1));
    ASSERT_EQ(record.times.size(), 1u);
    EXPECT_EQ(record.times[0], Milliseconds(10));
    EXPECT_EQ(record.irqls[0], DISPATCH_LEVEL);
    EXPECT_EQ(record.threads[0], "DPC");
    EXPECT_TRUE(KeReadStateTimer(&timer));

    // Periodic, then cancelled: no more DPCs.
    KeSetTimerEx(&timer, RelativeMs(5), 5, &dpc);
    // Set at 10 ms, the timer fires at 15, 20 and 25 ms; the run ends at 26 ms, so three runs join
    // the first one.
    machine.RunFor(Milliseconds(16));
    EXPECT_EQ(record.times.size(), 4u);
    // TRUE because a periodic timer stays armed between runs; the next was due at 30 ms.
    EXPECT_TRUE(KeCancelTimer(&timer));
    machine.RunFor(Milliseconds(50));
    EXPECT_EQ(record.times.size(), 4u);
}

TEST_F(SchedulerTest, QueuedDpcRunsOnceWhenTheQueuingThreadWaits)
{
    DpcRecord record;
    KDPC dpc;
    KeInitializeDpc(&dpc, &RecordDpc, &record);
    EXPECT_TRUE(KeInsertQueueDpc(&dpc, nullptr, nullptr));
    EXPECT_FALSE(KeInsertQueueDpc(&dpc, nullptr, nullptr));  // already queued
    EXPECT_TRUE(record.times.empty());
    machine.RunUntilIdle();
    EXPECT_EQ(record.times.size(), 1u);
    // Running the DPC takes no virtual time.
    EXPECT_EQ(machine.Now(), 0);
}

TEST_F(SchedulerTest, WaitForAllNeedsEveryObject)
{
    KEVENT a, b;
    KeInitializeEvent(&a, NotificationEvent, TRUE);
    KeInitializeEvent(&b, SynchronizationEvent, FALSE);
    PVOID objects[] = {&a, &b};
    LARGE_INTEGER t = RelativeMs(5);
    // Event a is signaled but b is not, so the wait for both times out. The relative timeout
    // counts from each call, which lets t serve all three waits.
    EXPECT_EQ(KeWaitForMultipleObjects(2, objects, WaitAll, Executive, KernelMode, FALSE, &t, nullptr),
              STATUS_TIMEOUT);
    KeSetEvent(&b, IO_NO_INCREMENT, FALSE);
    EXPECT_EQ(KeWaitForMultipleObjects(2, objects, WaitAll, Executive, KernelMode, FALSE, &t, nullptr),
              STATUS_SUCCESS);
    EXPECT_EQ(KeReadStateEvent(&b), 0);  // consumed
    KeSetEvent(&b, IO_NO_INCREMENT, FALSE);
    // A notification event stays signaled after a wait. Left set, a would satisfy the WaitAny
    // below with index 0 instead of 1.
    KeClearEvent(&a);
    EXPECT_EQ(KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode, FALSE, &t, nullptr),
              STATUS_WAIT_0 + 1);
}

TEST_F(SchedulerTest, TickCountAndPerformanceCounterFollowTheClock)
{
    machine.RunFor(Seconds(2));
    LARGE_INTEGER ticks;
    KeQueryTickCount(&ticks);
    EXPECT_EQ(ticks.QuadPart, Seconds(2) / KeQueryTimeIncrement());
    LARGE_INTEGER frequency;
    LARGE_INTEGER counter = KeQueryPerformanceCounter(&frequency);
    // At 10 MHz one count equals one 100-ns clock unit, so the counter reads the clock directly:
    // 20000000 after two seconds.
    EXPECT_EQ(frequency.QuadPart, 10000000);
    EXPECT_EQ(counter.QuadPart, Seconds(2));
}

TEST(RealTimeMachineTest, SeesTheSameMachineTimesAsVirtualTime)
{
    // Real time only paces the machine: what runs sees event times, never the time it took.
    Machine machine(Clock::Mode::Real);
    std::vector<Time> seen;
    MachineThread* t = machine.GetScheduler().CreateThread("ticker", &machine.SystemProcess(), false, [&] {
        for (int i = 0; i < 4; ++i) {
            LARGE_INTEGER wait = RelativeMs(5);
            KeDelayExecutionThread(KernelMode, FALSE, &wait);
            seen.push_back(Machine::Current().Now());
        }
    });
    DISPATCHER_HEADER* object = t->Object();
    // Waits without limit on the thread's own dispatcher object, since the thread writes to the
    // local vector and must end before it is read.
    machine.GetScheduler().Wait(&object, 1, WaitAny, kNever, "join");
    EXPECT_EQ(seen, (std::vector<Time>{Milliseconds(5), Milliseconds(10), Milliseconds(15), Milliseconds(20)}));
}

}  // namespace
