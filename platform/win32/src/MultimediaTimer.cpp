// The multimedia timer calls on the machine clock. The machine's timers fire at their due time
// whatever resolution is asked for, so a request only counts in its process; an end without a
// begin fails.
#include "mmsystem.h"
#include "platform/machine/Machine.h"

namespace {

// The smallest and largest periods the system serves, in ms.
constexpr UINT kMinimumPeriod = 1;
constexpr UINT kMaximumPeriod = 1000000;

}  // namespace

DWORD timeGetTime()
{
    return static_cast<DWORD>(platform::Machine::Current().Now() / platform::kTicksPerMillisecond);
}

MMRESULT timeBeginPeriod(UINT uPeriod)
{
    if (uPeriod < kMinimumPeriod || uPeriod > kMaximumPeriod)
        return TIMERR_NOCANDO;
    __atomic_add_fetch(&platform::Machine::Current().CurrentProcess().GetProgram().timerPeriods, 1, __ATOMIC_SEQ_CST);
    return TIMERR_NOERROR;
}

MMRESULT timeEndPeriod(UINT uPeriod)
{
    if (uPeriod < kMinimumPeriod || uPeriod > kMaximumPeriod)
        return TIMERR_NOCANDO;
    int* open = &platform::Machine::Current().CurrentProcess().GetProgram().timerPeriods;
    int count = __atomic_load_n(open, __ATOMIC_SEQ_CST);
    do {
        if (count == 0)
            return TIMERR_NOCANDO;
    } while (!__atomic_compare_exchange_n(open, &count, count - 1, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST));
    return TIMERR_NOERROR;
}

namespace platform::win32 {

int OpenTimerPeriods(Process& process) { return __atomic_load_n(&process.GetProgram().timerPeriods, __ATOMIC_SEQ_CST); }

}  // namespace platform::win32
