/*
 * Runs machine threads on real OS threads but lets only as many proceed as there are processors:
 * each waits for a baton that comes with a processor slot. A thread that blocks, yields or ends
 * gives up its slot and runs the dispatch loop itself, which expires due timers and waits, fills
 * free processors from the ready queue and, when nothing can run, moves the clock to the next
 * deadline. One mutex guards the queues, thread states and dispatcher objects; methods ending in
 * Locked expect it held, and the verifier is called without it.
 */
#include "platform/machine/Scheduler.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <sstream>

#include "platform/machine/Verifier.h"

namespace platform {

namespace {
// Null on an OS thread that is not a machine thread, or no longer one after Unadopt.
thread_local MachineThread* tlsCurrent = nullptr;

// The index is the numeric value of the thread state, so the names must stay in the enum's order.
const char* StateName(int state)
{
    static const char* names[] = {"ready", "running", "blocked", "idle-wait", "exited"};
    return names[state];
}
}  // namespace

bool MachineThread::HasExited() const { return state_ == State::Exited; }

// Zero processors becomes one, since the dispatcher needs a slot to fill. cpus_ is sized from
// processors_, so processors_ must stay declared before it.
Scheduler::Scheduler(Clock& clock, Verifier& verifier, unsigned processors)
    : clock_(clock), verifier_(verifier), processors_(processors ? processors : 1), cpus_(processors_, nullptr)
{
    InitializeListHead(&timers_);
}

Scheduler::~Scheduler()
{
    std::vector<MachineThread*> leaked;
    {
        std::lock_guard lock(mutex_);
        for (auto& t : threads_)
            if (t->state_ != MachineThread::State::Exited)
                leaked.push_back(t.get());
    }
    for (MachineThread* t : leaked)
        verifier_.Report(Check::ThreadLeak, "machine thread '" + t->name_ + "' still alive at shutdown");
    // An exited thread may still be on its way out of ExitLocked, and the join waits for that.
    // Joining a thread that has not ended could block for good, so it is detached instead.
    for (auto& t : threads_) {
        if (t->os_.joinable()) {
            if (t->state_ == MachineThread::State::Exited)
                t->os_.join();
            else
                t->os_.detach();
        }
    }
    // Threads that never ended still block on their own condition variable: keep them alive.
    for (auto& t : threads_)
        if (t->state_ != MachineThread::State::Exited)
            t.release();
}

MachineThread* Scheduler::Current() { return tlsCurrent; }

// Turns the calling OS thread into a machine thread that runs at once. It bypasses the ready
// queue, so a processor must be free at the time of the call.
MachineThread* Scheduler::Adopt(std::string name, Process* process)
{
    std::lock_guard lock(mutex_);
    auto thread = std::make_unique<MachineThread>();
    MachineThread* t = thread.get();
    t->name_ = std::move(name);
    t->id_ = nextThreadId_++;
    t->process_ = process;
    t->object_.Type = DispatcherThread;
    InitializeListHead(&t->object_.WaitListHead);
    threads_.push_back(std::move(thread));
    GrantLocked(t);
    tlsCurrent = t;
    return t;
}

// The record stays in threads_ as exited; a second call finds no current thread and changes
// nothing.
void Scheduler::Unadopt()
{
    std::lock_guard lock(mutex_);
    MachineThread* t = tlsCurrent;
    if (t) {
        if (t->processor_ >= 0)
            ReleaseProcessorLocked(t);
        t->state_ = MachineThread::State::Exited;
    }
    tlsCurrent = nullptr;
}

MachineThread* Scheduler::CreateThread(std::string name, Process* process, bool daemon,
                                       std::function<void()> body, bool urgent)
{
    std::unique_lock lock(mutex_);
    auto thread = std::make_unique<MachineThread>();
    MachineThread* t = thread.get();
    t->name_ = std::move(name);
    t->id_ = nextThreadId_++;
    t->process_ = process;
    t->daemon_ = daemon;
    t->urgent_ = urgent;
    t->body_ = std::move(body);
    t->object_.Type = DispatcherThread;
    InitializeListHead(&t->object_.WaitListHead);
    threads_.push_back(std::move(thread));
    // This may grant the baton before the OS thread exists. The notification is then lost, but
    // baton_ stays set and the new thread's predicate finds it. The lock is held until os_ is
    // assigned, so the thread cannot run and end before that.
    MakeReadyLocked(t);
    t->os_ = std::thread([this, t] {
        tlsCurrent = t;
        {
            std::unique_lock l(mutex_);
            t->cv_.wait(l, [t] { return t->baton_; });
        }
        // An exception leaving a std::thread would terminate the program. Caught here, it becomes
        // a violation, and unless the verifier aborts, the thread still ends through ExitLocked
        // and gives its processor back.
        try {
            t->body_();
        } catch (const std::exception& e) {
            verifier_.Report(Check::UnhandledException,
                             "exception escaped thread '" + t->name_ + "': " + e.what());
        } catch (...) {
            verifier_.Report(Check::UnhandledException, "exception escaped thread '" + t->name_ + "'");
        }
        std::unique_lock l(mutex_);
        ExitLocked(l, t);
    });
    return t;
}

// Wakes those who wait for the thread, then frees the mutexes it still owns, and gives up its
// processor last. Threads woken here can start on other free processors before this one is
// released.
void Scheduler::ExitLocked(std::unique_lock<std::mutex>& lock, MachineThread* self)
{
    self->state_ = MachineThread::State::Exited;
    self->object_.SignalState = 1;
    WakeWaitersLocked(&self->object_);
    // A copy, because the lock is dropped inside the loop.
    auto owned = self->ownedMutants_;
    for (KMUTANT* m : owned) {
        lock.unlock();
        verifier_.Report(Check::MutexAbandoned, "thread '" + self->name_ + "' ended owning a mutex");
        lock.lock();
        // Frees the mutex whatever its recursion depth: one taken three times stands at -2 and
        // goes straight to 1.
        m->Header.SignalState = 1;
        m->OwnerThread = nullptr;
        WakeWaitersLocked(&m->Header);
    }
    self->ownedMutants_.clear();
    // Releases what the body captured, as the thread record itself lives on. Destructors of
    // captures run under mutex_ here, so they must not call back into the scheduler.
    self->body_ = nullptr;
    ReleaseProcessorLocked(self);
    DispatchLocked(lock);
}

// Urgent threads go to the head, so the latest one runs first: with A queued, readying urgent U
// and then V gives V, U, A.
void Scheduler::MakeReadyLocked(MachineThread* thread)
{
    thread->state_ = MachineThread::State::Ready;
    if (thread->urgent_)
        ready_.push_front(thread);
    else
        ready_.push_back(thread);
    // While the clock dispatches, the ready queue fills first, so that its order alone decides
    // who runs (deterministic on one processor); at any other time a free processor runs it now.
    if (!dispatching_)
        FillProcessorsLocked();
}

// Takes the lowest free processor. The caller makes sure there is one, as the scan stops only at
// an empty slot.
void Scheduler::GrantLocked(MachineThread* thread)
{
    unsigned cpu = 0;
    while (cpus_[cpu])
        ++cpu;
    cpus_[cpu] = thread;
    ++runningCount_;
    thread->processor_ = static_cast<int>(cpu);
    thread->state_ = MachineThread::State::Running;
    thread->baton_ = true;
    thread->cv_.notify_one();
}

// The thread must hold a processor, since its number indexes cpus_. Clearing baton_ is what makes
// its next wait on cv_ block until a new grant.
void Scheduler::ReleaseProcessorLocked(MachineThread* self)
{
    cpus_[static_cast<unsigned>(self->processor_.load())] = nullptr;
    --runningCount_;
    self->processor_ = -1;
    self->baton_ = false;
}

void Scheduler::FillProcessorsLocked()
{
    while (runningCount_ < processors_ && !ready_.empty()) {
        MachineThread* next = ready_.front();
        ready_.pop_front();
        GrantLocked(next);
    }
}

// A mutex also counts as signalled for its owner, which permits recursive acquisition. The cast
// relies on the header being the first member of KMUTANT.
bool Scheduler::IsSignalledFor(DISPATCHER_HEADER* object, MachineThread* thread) const
{
    if (object->Type == DispatcherMutant) {
        auto* m = reinterpret_cast<KMUTANT*>(object);
        return object->SignalState > 0 || m->OwnerThread == thread;
    }
    return object->SignalState > 0;
}

// Applies the side effect of a satisfied wait. A free mutex goes from 1 to 0, and to -1 when its
// owner takes it again, but enters ownedMutants_ only once. Types in the default branch stay
// signalled, so an ended thread satisfies later waits too.
void Scheduler::ConsumeLocked(DISPATCHER_HEADER* object, MachineThread* thread)
{
    switch (object->Type) {
    case DispatcherSynchronizationEvent:
    case DispatcherSynchronizationTimer:
        object->SignalState = 0;
        break;
    case DispatcherSemaphore:
        object->SignalState--;
        break;
    case DispatcherMutant: {
        auto* m = reinterpret_cast<KMUTANT*>(object);
        if (m->OwnerThread != thread) {
            m->OwnerThread = thread;
            thread->ownedMutants_.push_back(m);
        }
        object->SignalState--;
        break;
    }
    default:
        break;
    }
}

// The objects' wait lists point into the vector's storage, so the links must come out before the
// blocks are cleared.
void Scheduler::UnlinkWaitLocked(MachineThread* thread)
{
    for (WaitBlock& wb : thread->waitBlocks_)
        if (wb.Link.Flink)  // blocks of a wait satisfied at once were never linked
            RemoveEntryList(&wb.Link);
    thread->waitBlocks_.clear();
    thread->deadline_ = kNever;
}

// Completes the wait if its objects allow it now. WaitAny takes the first signalled object in
// caller order and consumes that one alone: if only the second of two is signalled, the result is
// STATUS_WAIT_0 + 1. A wait without objects is a sleep, which only its deadline ends.
bool Scheduler::TrySatisfyLocked(MachineThread* thread)
{
    auto& blocks = thread->waitBlocks_;
    if (blocks.empty())
        return false;
    if (thread->waitType_ == WaitAny) {
        for (WaitBlock& wb : blocks) {
            if (IsSignalledFor(wb.Object, thread)) {
                ConsumeLocked(wb.Object, thread);
                thread->waitResult_ = STATUS_WAIT_0 + static_cast<NTSTATUS>(wb.Key);
                UnlinkWaitLocked(thread);
                return true;
            }
        }
        return false;
    }
    // Tests all objects before consuming one, so a wait that cannot complete leaves their states
    // untouched.
    for (WaitBlock& wb : blocks)
        if (!IsSignalledFor(wb.Object, thread))
            return false;
    for (WaitBlock& wb : blocks)
        ConsumeLocked(wb.Object, thread);
    thread->waitResult_ = STATUS_WAIT_0;
    UnlinkWaitLocked(thread);
    return true;
}

// Wakes waiters in list order for as long as the object's state lasts: a semaphore raised from 0
// to 2 with three single-object waiters releases the first two. A WaitAll waiter still missing
// another object is passed over.
void Scheduler::WakeWaitersLocked(DISPATCHER_HEADER* object)
{
    bool progress = true;
    while (progress) {
        progress = false;
        for (PLIST_ENTRY e = object->WaitListHead.Flink; e != &object->WaitListHead; e = e->Flink) {
            WaitBlock* wb = CONTAINING_RECORD(e, WaitBlock, Link);
            if (!IsSignalledFor(object, wb->Thread))
                continue;
            MachineThread* t = wb->Thread;
            if (TrySatisfyLocked(t)) {
                MakeReadyLocked(t);
                progress = true;
                // The satisfied wait has unlinked and destroyed the block e points into, so the
                // scan starts again from the head.
                break;
            }
        }
    }
}

NTSTATUS Scheduler::Wait(DISPATCHER_HEADER* const* objects, ULONG count, WAIT_TYPE type, Time deadline,
                         const char* what, std::source_location where)
{
    MachineThread* self = tlsCurrent;
    if (!self) {
        std::fprintf(stderr, "platform: a wait outside any machine thread (%s:%u)\n", where.file_name(),
                     (unsigned)where.line());
        std::abort();
    }
    // A deadline that has already passed makes the call a poll, which is allowed at this level.
    // Otherwise it is reported even if the objects turn out to be signalled.
    if (self->irql >= DISPATCH_LEVEL && deadline > clock_.Now())
        verifier_.Report(Check::WaitAtDispatch,
                         std::string("blocking ") + what + " at IRQL " + std::to_string(self->irql), where);

    std::unique_lock lock(mutex_);
    self->waitBlocks_.clear();
    self->waitBlocks_.reserve(count);
    for (ULONG i = 0; i < count; ++i)
        self->waitBlocks_.push_back(WaitBlock{{nullptr, nullptr}, self, objects[i], i});
    self->waitType_ = type;
    // First attempt with unlinked blocks: a wait that can complete at once keeps its processor.
    if (count > 0 && TrySatisfyLocked(self))
        return self->waitResult_;
    self->waitBlocks_.clear();
    if (deadline <= clock_.Now())
        return STATUS_TIMEOUT;

    // The vector no longer moves: link its blocks into the objects' wait lists.
    for (ULONG i = 0; i < count; ++i)
        self->waitBlocks_.push_back(WaitBlock{{nullptr, nullptr}, self, objects[i], i});
    for (WaitBlock& wb : self->waitBlocks_)
        InsertTailList(&wb.Object->WaitListHead, &wb.Link);
    self->deadline_ = deadline;
    self->waitWhat_ = what;
    self->waitResult_ = STATUS_TIMEOUT;
    // Must be set before SwitchAway, because the dispatch there runs on this same thread and may
    // already expire this very wait.
    self->state_ = MachineThread::State::Blocked;
    SwitchAway(lock, self);
    return self->waitResult_;
}

// A duration of zero returns at once without giving up the processor; Yield is the call that does.
void Scheduler::Sleep(Time duration)
{
    Wait(nullptr, 0, WaitAny, clock_.Now() + duration, "sleep");
}

void Scheduler::RunUntil(Time until)
{
    if (until > clock_.Now())
        Wait(nullptr, 0, WaitAny, until, "run");
}

// Lets the other ready threads go first, unless this one is urgent. If nobody else takes the
// processor, the dispatch hands the baton straight back and the final wait returns at once.
void Scheduler::Yield()
{
    MachineThread* self = tlsCurrent;
    std::unique_lock lock(mutex_);
    ReleaseProcessorLocked(self);
    dispatching_ = true;  // due timers first, as at every switch
    MakeReadyLocked(self);
    DispatchLocked(lock);
    self->cv_.wait(lock, [self] { return self->baton_; });
}

// Returns once nothing is running, ready or due at the current time. Later deadlines do not hold
// it up, as the dispatcher releases idle waiters before it moves the clock.
void Scheduler::RunUntilIdle()
{
    MachineThread* self = tlsCurrent;
    std::unique_lock lock(mutex_);
    self->state_ = MachineThread::State::IdleWait;
    idleWaiters_.push_back(self);
    SwitchAway(lock, self);
}

void Scheduler::SwitchAway(std::unique_lock<std::mutex>& lock, MachineThread* self)
{
    ReleaseProcessorLocked(self);
    DispatchLocked(lock);
    self->cv_.wait(lock, [self] { return self->baton_; });
}

// Ends as soon as a processor is busy, so this loop does not advance the clock while a thread
// runs. With the clock at 100, nothing ready and the next deadline at 150, it advances to 150, and
// the next round expires what is due there.
void Scheduler::DispatchLocked(std::unique_lock<std::mutex>& lock)
{
    dispatching_ = true;
    for (;;) {
        ExpireDueLocked(clock_.Now());
        FillProcessorsLocked();
        if (runningCount_ > 0)
            break;
        if (!idleWaiters_.empty()) {
            for (MachineThread* t : idleWaiters_)
                MakeReadyLocked(t);
            idleWaiters_.clear();
            continue;
        }
        Time next = NextDeadlineLocked();
        // Does not return, so kNever is not passed on to the clock.
        if (next == kNever)
            ReportDeadlockLocked();
        if (clock_.GetMode() == Clock::Mode::Real) {
            auto wall = clock_.WallTimeOf(next);
            while (std::chrono::steady_clock::now() < wall)
                idleCv_.wait_until(lock, wall);
        }
        clock_.AdvanceTo(next);
    }
    dispatching_ = false;
}

// Timers go before timeouts: if a timer due at 100 signals an object, a wait on it that also ends
// at 100 is satisfied instead of timing out.
void Scheduler::ExpireDueLocked(Time now)
{
    // The head is read afresh each round, since Expire may change the list. Queued is cleared
    // beforehand so that Expire can insert the node again. It runs under mutex_ and may therefore
    // use only the Locked methods.
    while (!IsListEmpty(&timers_)) {
        auto* node = CONTAINING_RECORD(timers_.Flink, PLATFORM_TIMER_NODE, Link);
        if (node->Due > now)
            break;
        RemoveEntryList(&node->Link);
        node->Queued = FALSE;
        node->Expire(node);
    }
    std::vector<MachineThread*> expired;
    for (auto& t : threads_)
        if (t->state_ == MachineThread::State::Blocked && t->deadline_ <= now)
            expired.push_back(t.get());
    // Fixes the wake order: deadlines 100 (id 5), 90 (id 7) and 100 (id 2) wake as 7, 2, 5.
    std::sort(expired.begin(), expired.end(), [](MachineThread* a, MachineThread* b) {
        return a->deadline_ != b->deadline_ ? a->deadline_ < b->deadline_ : a->id_ < b->id_;
    });
    for (MachineThread* t : expired) {
        UnlinkWaitLocked(t);
        t->waitResult_ = STATUS_TIMEOUT;
        MakeReadyLocked(t);
    }
}

// The timer list is sorted, so its head is enough; threads have to be scanned. Yields kNever when
// neither has a deadline.
Time Scheduler::NextDeadlineLocked() const
{
    Time next = kNever;
    if (!IsListEmpty(&timers_))
        next = CONTAINING_RECORD(timers_.Flink, PLATFORM_TIMER_NODE, Link)->Due;
    for (auto& t : threads_)
        if (t->state_ == MachineThread::State::Blocked && t->deadline_ < next)
            next = t->deadline_;
    return next;
}

// Keeps the list sorted by due time, with equal times in order of insertion: a new 100 goes
// between an old 100 and a 200. A node already queued is moved.
void Scheduler::InsertTimerLocked(PLATFORM_TIMER_NODE* node, Time due)
{
    if (node->Queued)
        RemoveEntryList(&node->Link);
    node->Due = due;
    node->Sequence = nextTimerSequence_++;
    node->Queued = TRUE;
    PLIST_ENTRY e = timers_.Flink;
    while (e != &timers_ && CONTAINING_RECORD(e, PLATFORM_TIMER_NODE, Link)->Due <= due)
        e = e->Flink;
    InsertTailList(e, &node->Link);  // before e
    idleCv_.notify_all();
}

// Tells whether a queued timer node starts inside the memory block [begin, end).
bool Scheduler::TimerQueuedInLocked(const void* begin, const void* end) const
{
    for (PLIST_ENTRY e = timers_.Flink; e != &timers_; e = e->Flink) {
        const void* node = CONTAINING_RECORD(e, PLATFORM_TIMER_NODE, Link);
        if (node >= begin && node < end)
            return true;
    }
    return false;
}

// Removes at most one timer and stops, since the node's link is no longer valid to follow. A block
// holding several needs repeated calls.
void Scheduler::RemoveFirstTimerInLocked(const void* begin, const void* end)
{
    for (PLIST_ENTRY e = timers_.Flink; e != &timers_; e = e->Flink) {
        auto* node = CONTAINING_RECORD(e, PLATFORM_TIMER_NODE, Link);
        if (static_cast<const void*>(node) >= begin && static_cast<const void*>(node) < end) {
            RemoveTimerLocked(node);
            return;
        }
    }
}

// Hands out processors in turn; with three of them, 2 is followed by 0.
unsigned Scheduler::NextExpiryProcessorLocked()
{
    unsigned cpu = nextExpiryProcessor_;
    nextExpiryProcessor_ = (nextExpiryProcessor_ + 1) % processors_;
    return cpu;
}

// False means the timer was not pending: its expiry has already begun, or it was not queued.
bool Scheduler::RemoveTimerLocked(PLATFORM_TIMER_NODE* node)
{
    if (!node->Queued)
        return false;
    RemoveEntryList(&node->Link);
    node->Queued = FALSE;
    return true;
}

LONG Scheduler::SetEvent(DISPATCHER_HEADER* object)
{
    std::lock_guard lock(mutex_);
    // Read before the wake-up, in which a waiter may consume the signal.
    LONG previous = object->SignalState;
    SetEventLocked(object);
    return previous;
}

void Scheduler::SetEventLocked(DISPATCHER_HEADER* object)
{
    object->SignalState = 1;
    WakeWaitersLocked(object);
}

LONG Scheduler::ResetEvent(DISPATCHER_HEADER* object)
{
    std::lock_guard lock(mutex_);
    LONG previous = object->SignalState;
    object->SignalState = 0;
    return previous;
}

LONG Scheduler::ReadState(DISPATCHER_HEADER* object)
{
    std::lock_guard lock(mutex_);
    return object->SignalState;
}

// Undoes one acquisition: a mutex taken twice stands at -1, the first release brings it to 0 and
// keeps the owner, the second to 1 and frees it for waiters.
LONG Scheduler::ReleaseMutant(KMUTANT* mutant, std::source_location where)
{
    MachineThread* self = tlsCurrent;
    std::unique_lock lock(mutex_);
    LONG previous = mutant->Header.SignalState;
    if (mutant->OwnerThread != self) {
        lock.unlock();
        verifier_.Report(Check::MutexNotOwned, "mutex released by a thread that does not own it", where);
        return previous;
    }
    if (++mutant->Header.SignalState == 1) {
        mutant->OwnerThread = nullptr;
        auto& owned = self->ownedMutants_;
        owned.erase(std::remove(owned.begin(), owned.end(), mutant), owned.end());
        WakeWaitersLocked(&mutant->Header);
    }
    return previous;
}

// The previous count is stored even when the release fails. Subtracting from the limit avoids
// overflow in the sum: at state 3 and limit 5, a count of 2 passes and 3 is refused without
// changing anything.
NTSTATUS Scheduler::ReleaseSemaphore(KSEMAPHORE* semaphore, LONG count, LONG* previous)
{
    std::lock_guard lock(mutex_);
    if (previous)
        *previous = semaphore->Header.SignalState;
    if (count <= 0 || semaphore->Header.SignalState > semaphore->Limit - count)
        return STATUS_SEMAPHORE_LIMIT_EXCEEDED;
    semaphore->Header.SignalState += count;
    WakeWaitersLocked(&semaphore->Header);
    return STATUS_SUCCESS;
}

std::string Scheduler::DescribeThreads()
{
    std::lock_guard lock(mutex_);
    return DescribeThreadsLocked();
}

size_t Scheduler::LiveThreadCount()
{
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (auto& t : threads_)
        if (t->state_ != MachineThread::State::Exited)
            ++n;
    return n;
}

// Separate from DescribeThreads because the deadlock report already holds mutex_, which cannot be
// locked twice.
std::string Scheduler::DescribeThreadsLocked()
{
    std::ostringstream out;
    for (auto& t : threads_) {
        if (t->state_ == MachineThread::State::Exited)
            continue;
        out << "  thread " << t->id_ << " '" << t->name_ << "' " << StateName(static_cast<int>(t->state_.load()));
        if (t->state_ == MachineThread::State::Blocked) {
            out << " in " << t->waitWhat_ << " on " << t->waitBlocks_.size() << " object(s)";
            if (t->deadline_ != kNever)
                out << " until " << t->deadline_;
        }
        out << "\n";
    }
    return out.str();
}

// Prints and aborts whatever the verifier's mode, since the dispatcher has no thread to run and no
// time to advance to.
void Scheduler::ReportDeadlockLocked()
{
    std::string threads = DescribeThreadsLocked();
    std::fprintf(stderr, "platform verifier: Deadlock: no machine thread can run and nothing is due\n%s",
                 threads.c_str());
    std::fflush(stderr);
    std::abort();
}

}  // namespace platform
