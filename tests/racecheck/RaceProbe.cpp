// A test-only driver with a counter that two machine threads (two work items, on a two-processor
// machine) increment at once: "unlocked" leaves the counter bare, "locked" takes a spin lock
// around each increment. Run under the thread sanitizer, only the first must be reported.
#include <cstdio>
#include <cstring>

#include "platform/machine/Machine.h"
#include "platform/machine/ModuleRegistry.h"
#include "wdm.h"

namespace {

constexpr int kIncrements = 100000;
constexpr unsigned kProcessors = 2;

bool gLocked = false;
ULONG gCounter = 0;
KSPIN_LOCK gCounterLock = 0;
LONG gStarted = 0;
PDEVICE_OBJECT gDevice = nullptr;
PIO_WORKITEM gItems[2] = {};

// Both threads start counting only once both run, so that they count at the same time.
void WaitForTheOther()
{
    InterlockedIncrement(&gStarted);
    while (InterlockedCompareExchange(&gStarted, 0, 0) < 2) {
    }
}

__attribute__((noinline)) void CountWithoutLock()
{
    for (int i = 0; i < kIncrements; ++i)
        gCounter = gCounter + 1;
}

void CountUnderLock()
{
    for (int i = 0; i < kIncrements; ++i) {
        KIRQL old;
        KeAcquireSpinLock(&gCounterLock, &old);
        gCounter = gCounter + 1;
        KeReleaseSpinLock(&gCounterLock, old);
    }
}

VOID Count(PDEVICE_OBJECT, PVOID)
{
    WaitForTheOther();
    if (gLocked)
        CountUnderLock();
    else
        CountWithoutLock();
}

NTSTATUS ProbeEntry(PDRIVER_OBJECT driver, PUNICODE_STRING)
{
    NTSTATUS status = IoCreateDevice(driver, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &gDevice);
    if (!NT_SUCCESS(status))
        return status;
    driver->DriverUnload = [](PDRIVER_OBJECT) {
        for (PIO_WORKITEM item : gItems)
            IoFreeWorkItem(item);
        IoDeleteDevice(gDevice);
    };
    for (PIO_WORKITEM& item : gItems) {
        item = IoAllocateWorkItem(gDevice);
        IoQueueWorkItem(item, &Count, DelayedWorkQueue, nullptr);
    }
    return STATUS_SUCCESS;
}
PLATFORM_KERNEL_DRIVER_IMAGE("race_probe", ProbeEntry);

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2 || (std::strcmp(argv[1], "unlocked") != 0 && std::strcmp(argv[1], "locked") != 0)) {
        std::fprintf(stderr, "usage: race_probe unlocked|locked\n");
        return 2;
    }
    gLocked = std::strcmp(argv[1], "locked") == 0;
    platform::Machine machine(platform::Clock::Mode::Virtual, kProcessors);
    if (machine.GetKernel().LoadDriver("race_probe") != STATUS_SUCCESS) {
        std::fprintf(stderr, "race_probe: the driver did not load\n");
        return 2;
    }
    machine.RunUntilIdle();  // both work items run, one on each processor
    machine.GetKernel().UnloadDriver("race_probe");
    std::printf("race_probe %s: %u of %d increments counted\n", argv[1], gCounter, 2 * kIncrements);
    return 0;
}
