// The kernel utilities: event-log writer, cancel-safe IRP list, locked user buffers, user events,
// work items and the one-shot timer.
#include <string>
#include <new>
#include <vector>

#include "DriverTest.h"
#include "util/CancelSafeIrpList.h"
#include "util/DpcTimer.h"
#include "util/EventLogWriter.h"
#include "util/LockedUserBuffer.h"
#include "util/UserEvent.h"
#include "util/WorkItem.h"

using namespace quel_usb;
using platform::MachineThread;
using testsupport::DriverTest;
using testsupport::TestIrp;

namespace {

using KernelUtilitiesTest = DriverTest;

// Runs the driver's kernel helpers on the test machine and checks what they return and what state
// they leave behind after a failure. Helpers that depend on the current process, such as buffer
// locking and event handles, are called from a thread inside a created process. The work-item
// tests share one Calls record: its address travels as the first callback argument, and the
// callbacks append to its log. Queued work runs when the test thread lets the machine run or
// waits, so most of these tests use one processor to fix the order, while the race test does not.
TEST_F(KernelUtilitiesTest, EventLogEntryCarriesTheTextCutTo55Characters)
{
    std::string text(60, 'x');
    // A running alphabet makes each position distinct nearby, so a cut that starts at the wrong
    // character fails as well as one of the wrong length.
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>('a' + i % 26);
    WriteEventLog(driverObject, ZEL_USB_MSG_ERROR, text.c_str());
    WriteEventLog(driverObject, ZEL_USB_MSG_ERROR, "Only one instance supported.");
    auto entries = Kernel().GetEventLog().Entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].errorCode, static_cast<NTSTATUS>(0xE0070003));
    EXPECT_EQ(entries[0].finalStatus, static_cast<NTSTATUS>(0xE0070003));
    EXPECT_EQ(entries[0].uniqueErrorValue, 0xEBEBEBEBu);
    EXPECT_EQ(entries[0].source, u"\\Driver\\quel_usb");
    ASSERT_EQ(entries[0].strings.size(), 1u);
    EXPECT_EQ(testsupport::Narrow(entries[0].strings[0]), text.substr(0, 55));
    EXPECT_EQ(entries[1].strings[0], u"Only one instance supported.");

    // The next entry allocation fails; the writer has to drop the text quietly, and the count
    // stays at two.
    Kernel().GetEventLog().FailAllocations(1);
    WriteEventLog(driverObject, ZEL_USB_MSG_ERROR, "lost");  // no entry: silently nothing
    EXPECT_EQ(Kernel().GetEventLog().Entries().size(), 2u);
}

TEST_F(KernelUtilitiesTest, IrpListHandsOutInOrderAndCancelsFromAnotherThread)
{
    CancelSafeIrpList list;
    TestIrp first, second, third;
    EXPECT_EQ(list.Insert(first.Get(), false), STATUS_PENDING);
    EXPECT_EQ(list.Insert(second.Get(), false), STATUS_PENDING);
    // The flag true inserts at the head, false at the tail, so the list now reads third, first,
    // second.
    EXPECT_EQ(list.Insert(third.Get(), true), STATUS_PENDING);
    // An IRP for which STATUS_PENDING is returned must also be marked pending in its stack
    // location, or the I/O manager would handle its completion wrongly.
    EXPECT_TRUE(IoGetCurrentIrpStackLocation(first.Get())->Control & SL_PENDING_RETURNED);

    // Cancelling completes the IRP and also unlinks it: the removals below go from third to first
    // to null without meeting second.
    machine.RunInProcess(machine.SystemProcess(), "canceller", [&] { IoCancelIrp(second.Get()); });
    EXPECT_TRUE(second.completed);
    EXPECT_EQ(second.status, STATUS_CANCELLED);
    EXPECT_EQ(second.information, 0u);

    EXPECT_EQ(list.RemoveHead(), third.Get());
    EXPECT_EQ(list.RemoveHead(), first.Get());
    EXPECT_EQ(list.RemoveHead(), nullptr);
    // RemoveHead hands the IRP over uncompleted; completing it is now up to whoever took it.
    EXPECT_FALSE(first.completed);
    // Taken out of the list, the IRP is no longer cancellable through it.
    EXPECT_FALSE(IoCancelIrp(first.Get()));
}

TEST_F(KernelUtilitiesTest, InsertOfACancelledIrpCompletesItAtOnce)
{
    CancelSafeIrpList list;
    TestIrp irp;
    // Stands for a cancel that came before the insert. No later cancel call can be counted on, so
    // Insert itself has to notice the flag, or the IRP would stay in the list.
    irp.Get()->Cancel = TRUE;
    // The result is STATUS_PENDING even though the IRP is already completed, so a caller must not
    // touch or complete it after Insert.
    EXPECT_EQ(list.Insert(irp.Get(), false), STATUS_PENDING);
    EXPECT_TRUE(irp.completed);
    EXPECT_EQ(irp.status, STATUS_CANCELLED);
    EXPECT_EQ(list.RemoveHead(), nullptr);
}

TEST_F(KernelUtilitiesTest, CancelAllWithAFileObjectLeavesTheOthersPending)
{
    CancelSafeIrpList list;
    FILE_OBJECT mine{}, theirs{};
    TestIrp a, b, c;
    // CancelAll picks its IRPs by the file object in the current stack location, so this is filled
    // in before the insert.
    IoGetCurrentIrpStackLocation(a.Get())->FileObject = &mine;
    IoGetCurrentIrpStackLocation(b.Get())->FileObject = &theirs;
    IoGetCurrentIrpStackLocation(c.Get())->FileObject = &mine;
    for (TestIrp* irp : {&a, &b, &c})
        list.Insert(irp->Get(), false);
    list.CancelAll(&mine);
    EXPECT_TRUE(a.completed && c.completed);
    EXPECT_EQ(a.status, STATUS_CANCELLED);
    EXPECT_FALSE(b.completed);
    // A null file object matches all that is left, whoever owns it.
    list.CancelAll(nullptr);
    EXPECT_TRUE(b.completed);
    EXPECT_EQ(list.RemoveHead(), nullptr);
}

TEST_F(KernelUtilitiesTest, LockedUserBufferLocksOnlyTheProcessesOwnMemory)
{
    platform::Process& app = machine.CreateProcess("host.exe");
    std::vector<uint8_t> memory(256);
    // Lock accepts only ranges registered with the process, here 256 writable bytes.
    app.Memory().Add(memory.data(), memory.size(), true);
    NTSTATUS good = 0, bad = 0, empty = 0, kernelAddress = 0;
    PVOID mapped = nullptr;
    // Starts as true so that the check below passes only if the thread really stored a false.
    bool heldAfterFailure = true;
    machine.RunInProcess(app, "host", [&] {
        platform::ModuleScope scope(driverObject->PlatformModule);
        LockedUserBuffer buffer;
        good = buffer.Lock(memory.data(), 256, IoWriteAccess);
        mapped = buffer.SystemAddress();
        EXPECT_EQ(app.Memory().LockedRegions(), 1u);
        // Bytes 128 to 383 run past the 256 registered ones. The failed call also gives up the
        // lock held from before, so the buffer ends up holding nothing.
        bad = buffer.Lock(memory.data() + 128, 256, IoWriteAccess);
        heldAfterFailure = buffer.IsLocked() || buffer.SystemAddress();
        empty = buffer.Lock(memory.data(), 0, IoReadAccess);
        ULONG onStack = 0;
        // The local was never added to the process's memory, so its address is refused just as a
        // kernel address would be.
        kernelAddress = buffer.Lock(&onStack, sizeof(onStack), IoReadAccess);
    });
    EXPECT_EQ(good, STATUS_SUCCESS);
    EXPECT_EQ(mapped, memory.data());
    EXPECT_EQ(bad, STATUS_INVALID_USER_BUFFER);
    EXPECT_FALSE(heldAfterFailure);
    EXPECT_EQ(empty, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(kernelAddress, STATUS_INVALID_USER_BUFFER);
    EXPECT_EQ(app.Memory().LockedRegions(), 0u);
    // The registration is withdrawn before the vector frees the bytes it describes.
    app.Memory().Remove(memory.data());
}

TEST_F(KernelUtilitiesTest, UserEventIsReferencedFromTheCallersHandle)
{
    platform::Process& app = machine.CreateProcess("host.exe");
    HANDLE full = Kernel().CreateEventHandle(app, SynchronizationEvent, false, EVENT_ALL_ACCESS);
    // SYNCHRONIZE allows waiting but not setting, and the driver needs to set the event, so this
    // handle must be refused.
    HANDLE weak = Kernel().CreateEventHandle(app, SynchronizationEvent, false, SYNCHRONIZE);
    NTSTATUS fine = 0, denied = 0, bogus = 0, otherProcess = 0;
    machine.RunInProcess(app, "host", [&] {
        UserEvent event;
        fine = event.Reference(full);
        EXPECT_NE(event.Event(), nullptr);
        KeSetEvent(event.Event(), IO_NO_INCREMENT, FALSE);
        // A failed Reference drops the event taken before it, leaving Event() null. Too little
        // access, an unknown handle and another process's handle are all reported with the same
        // status.
        denied = event.Reference(weak);
        EXPECT_EQ(event.Event(), nullptr);
        bogus = event.Reference(reinterpret_cast<HANDLE>(0x7777));
    });
    UserEvent fromSystem;
    // Handles belong to a process: outside the host thread the same value is looked up for the
    // system process and not found.
    otherProcess = fromSystem.Reference(full);  // the handle is not the system's
    EXPECT_EQ(fine, STATUS_SUCCESS);
    EXPECT_EQ(denied, STATUS_INVALID_HANDLE);
    EXPECT_EQ(bogus, STATUS_INVALID_HANDLE);
    EXPECT_EQ(otherProcess, STATUS_INVALID_HANDLE);
}

// State shared between a test and its callbacks. The item and device let a callback queue again,
// and release holds the Blocking callback until the test sets it.
struct Calls {
    std::vector<std::string> log;
    WorkItem* item = nullptr;
    PDEVICE_OBJECT device = nullptr;
    KEVENT release;
};

// Logs its second argument; Other does the same under a different word, so the log shows which
// callback ran and with which value.
void Record(PDEVICE_OBJECT, ULONG_PTR first, ULONG_PTR second)
{
    auto* calls = reinterpret_cast<Calls*>(first);
    calls->log.push_back("record " + std::to_string(second));
}

void Other(PDEVICE_OBJECT, ULONG_PTR first, ULONG_PTR second)
{
    auto* calls = reinterpret_cast<Calls*>(first);
    calls->log.push_back("other " + std::to_string(second));
}

// Logs before it waits, so a test can see that the run has started while it is still held. The
// wait has no timeout: a test that queues this must set release.
void Blocking(PDEVICE_OBJECT, ULONG_PTR first, ULONG_PTR)
{
    auto* calls = reinterpret_cast<Calls*>(first);
    calls->log.push_back("blocking");
    KeWaitForSingleObject(&calls->release, Executive, KernelMode, FALSE, nullptr);
}

// Queues the same item from inside its own run, passing the same Calls address on, so that one run
// overlaps the next request.
void Requeue(PDEVICE_OBJECT device, ULONG_PTR first, ULONG_PTR)
{
    auto* calls = reinterpret_cast<Calls*>(first);
    calls->log.push_back("requeue");
    calls->item->Queue(device, &Blocking, first, 0, DelayedWorkQueue);
}

// Runs are sequenced against the queuing thread: one processor, unless a test asks otherwise.
class WorkItemTest : public DriverTest {
protected:
    explicit WorkItemTest(unsigned processors = kOneProcessor) : DriverTest(processors) {}

    void SetUp() override
    {
        // The base set-up comes first because the device is created on its driver object; TearDown
        // goes the other way round.
        DriverTest::SetUp();
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, u"\\Device\\WorkHost");
        ASSERT_EQ(IoCreateDevice(driverObject, 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &calls.device), STATUS_SUCCESS);
        // A notification event stays set once signalled, so the order of the set and the wait does
        // not matter.
        KeInitializeEvent(&calls.release, NotificationEvent, FALSE);
        calls.item = &item;
    }
    void TearDown() override
    {
        IoDeleteDevice(calls.device);
        DriverTest::TearDown();
    }
    ULONG_PTR Context() { return reinterpret_cast<ULONG_PTR>(&calls); }
    Calls calls;
    WorkItem item;
};

TEST_F(WorkItemTest, QueueTwiceBeforeTheRunCallsTheSecondOnce)
{
    platform::ModuleScope scope(driverObject->PlatformModule);
    EXPECT_TRUE(item.Queue(calls.device, &Record, Context(), 1, DelayedWorkQueue));
    EXPECT_FALSE(item.IsIdle());
    // The item is still waiting for its run, so this call replaces the callback and both arguments
    // rather than adding a run: one log entry, "other 2". It still returns true.
    EXPECT_TRUE(item.Queue(calls.device, &Other, Context(), 2, DelayedWorkQueue));
    machine.RunUntilIdle();
    EXPECT_EQ(calls.log, std::vector<std::string>{"other 2"});
    EXPECT_TRUE(item.IsIdle());
}

TEST_F(WorkItemTest, CancelledRunCallsNothingAndCancelAndWaitReturns)
{
    platform::ModuleScope scope(driverObject->PlatformModule);
    EXPECT_TRUE(item.Queue(calls.device, &Record, Context(), 1, DelayedWorkQueue));
    // The runner has not started yet, so the cancel takes effect before Record is called, and the
    // wait must still end.
    item.CancelAndWait();
    EXPECT_TRUE(calls.log.empty());
    EXPECT_TRUE(item.IsIdle());
}

TEST_F(WorkItemTest, QueueDuringARunKeepsTheItemBusyUntilThatRunEnds)
{
    platform::ModuleScope scope(driverObject->PlatformModule);
    EXPECT_TRUE(item.Queue(calls.device, &Requeue, Context(), 0, DelayedWorkQueue));
    machine.RunUntilIdle();  // the first run queued the second, which now blocks
    EXPECT_EQ(calls.log, (std::vector<std::string>{"requeue", "blocking"}));
    EXPECT_FALSE(item.IsIdle());
    bool waited = false;
    // The wait needs a thread of its own: on the test thread it would block before release could
    // be set.
    MachineThread* waiter = machine.GetScheduler().CreateThread("waiter", &machine.SystemProcess(), false, [&] {
        item.CancelAndWait();
        waited = true;
    });
    // Lets the waiter get as far as it can; it has to stop inside CancelAndWait, because Blocking
    // still holds the run.
    machine.RunUntilIdle();
    EXPECT_FALSE(waited);  // the second run has not ended
    KeSetEvent(&calls.release, IO_NO_INCREMENT, FALSE);
    DISPATCHER_HEADER* object = waiter->Object();
    // Joins the waiter, which gives the runner time to finish first; only then is waited read
    // again.
    machine.GetScheduler().Wait(&object, 1, WaitAny, platform::kNever, "join");
    EXPECT_TRUE(waited);
    EXPECT_TRUE(item.IsIdle());
}

// On the machine's own processor count, so that the race detector's runs put the runner beside
// the waiter.
class WorkItemRaceTest : public WorkItemTest {
protected:
    WorkItemRaceTest() : WorkItemTest(0) {}
};

TEST_F(WorkItemRaceTest, AnItemFreedRightAfterCancelAndWaitIsNoLongerTouchedByItsRunner)
{
    // On several processors the runner runs beside the waiter, which frees the item the moment
    // its wait ends: the runner must be done with the item by then.
    constexpr ULONG kTag = PoolTag("WkIt");
    platform::ModuleScope scope(driverObject->PlatformModule);
    // Repeated because a single round may not make the runner and the waiter overlap.
    for (int round = 0; round < 20; ++round) {
        // A pool block with placement new lets the test end the item's life at an exact point,
        // directly after the wait, instead of at the end of a scope.
        void* block = ExAllocatePoolWithTag(NonPagedPool, sizeof(WorkItem), kTag);
        ASSERT_NE(block, nullptr);
        auto* owned = new (block) WorkItem();
        ASSERT_TRUE(owned->Queue(calls.device, &Record, Context(), static_cast<ULONG_PTR>(round), DelayedWorkQueue));
        // Whether Record ran or was cancelled first depends on timing, so the log is not checked,
        // only that the item is idle.
        owned->CancelAndWait();
        EXPECT_TRUE(owned->IsIdle());
        owned->~WorkItem();
        ExFreePoolWithTag(block, kTag);
    }
    machine.RunUntilIdle();
}

TEST_F(WorkItemTest, QueueWithoutASystemWorkItemIsForgotten)
{
    platform::ModuleScope scope(driverObject->PlatformModule);
    // Makes the next system work item unavailable. Queue must then undo its own bookkeeping: an
    // item left busy would make a later CancelAndWait wait for a run that never comes.
    Kernel().FailNext(platform::Kernel::Resource::WorkItem);
    EXPECT_FALSE(item.Queue(calls.device, &Record, Context(), 1, DelayedWorkQueue));
    EXPECT_TRUE(item.IsIdle());
    machine.RunUntilIdle();
    EXPECT_TRUE(calls.log.empty());
}

TEST_F(KernelUtilitiesTest, DpcTimerFiresOnceAfterItsDelay)
{
    platform::ModuleScope scope(driverObject->PlatformModule);
    std::vector<platform::Time> fired;
    DpcTimer timer;
    // A lambda without captures converts to the plain callback pointer; the vector comes in
    // through the context.
    timer.Initialize([](PVOID context) {
        static_cast<std::vector<platform::Time>*>(context)->push_back(platform::Machine::Current().Now());
    }, &fired);
    EXPECT_FALSE(timer.SetOneShot(10));
    machine.RunFor(platform::Milliseconds(50));
    // Fifty milliseconds pass, yet there is one entry, at 10 ms: the timer does not repeat.
    EXPECT_EQ(fired, std::vector<platform::Time>{platform::Milliseconds(10)});
    timer.SetOneShot(10);
    // True because the timer was still pending; the count stays at the one entry from the first
    // half.
    EXPECT_TRUE(timer.Cancel());
    machine.RunFor(platform::Milliseconds(50));
    EXPECT_EQ(fired.size(), 1u);
}

}  // namespace
