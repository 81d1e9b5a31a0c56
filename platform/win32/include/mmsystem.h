// The multimedia timer calls (winmm): the system time in milliseconds and the timer resolution
// that a program asks for while it streams.
#pragma once

#include "ntdef.h"

typedef uint32_t DWORD;
typedef uint32_t UINT;
typedef UINT MMRESULT;

#define TIMERR_NOERROR 0
#define TIMERR_NOCANDO 97

// Milliseconds since the machine booted, wrapping at 2^32.
DWORD timeGetTime();
// A request for (and the end of a request for) a timer resolution of `uPeriod` ms; each begin is
// matched by an end with the same period.
MMRESULT timeBeginPeriod(UINT uPeriod);
MMRESULT timeEndPeriod(UINT uPeriod);

namespace platform {
class Process;
}

namespace platform::win32 {

// The resolution requests of a process still open (begun and not ended), for tests and tools.
int OpenTimerPeriods(Process& process);

}  // namespace platform::win32
