#include <gtest/gtest.h>

#include "platform/machine/Machine.h"
#include "wdm.h"

using namespace platform;

TEST(Scheduler, TimedWaitAdvancesVirtualClock)
{
    Machine machine;
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    LARGE_INTEGER timeout;
    timeout.QuadPart = -Milliseconds(60000);
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout), STATUS_TIMEOUT);
    EXPECT_EQ(machine.Now(), Milliseconds(60000));
}
