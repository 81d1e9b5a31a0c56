// The system event log: entries written through IoWriteErrorLogEntry, kept for tests to read.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "ntdef.h"
#include "platform/machine/Clock.h"

namespace platform {

struct EventLogEntry {
    std::u16string source;  // the driver that wrote it
    NTSTATUS errorCode = 0;
    ULONG uniqueErrorValue = 0;
    NTSTATUS finalStatus = 0;
    std::vector<std::u16string> strings;  // insertion strings
    Time time = 0;
};

class EventLog {
public:
    void Add(EventLogEntry entry);
    std::vector<EventLogEntry> Entries();
    void Clear();

    // Failure injection: the next `count` entry allocations fail.
    void FailAllocations(int count) { failAllocations_ = count; }
    bool TakeAllocationFailure();

private:
    std::mutex mutex_;
    std::vector<EventLogEntry> entries_;
    int failAllocations_ = 0;
};

}  // namespace platform
