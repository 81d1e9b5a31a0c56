// Sleep: the calling thread waits on the machine clock.
#include "platform/machine/Machine.h"
#include "windows.h"

void Sleep(DWORD dwMilliseconds)
{
    platform::Machine::Current().GetScheduler().Sleep(platform::Milliseconds(dwMilliseconds));
}
