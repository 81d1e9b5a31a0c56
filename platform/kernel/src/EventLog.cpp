/*
 * Keeps event log entries under a mutex, handing readers a copy, and counts down the allocation
 * failures still to be delivered, one for each call that asks.
 */
#include "platform/kernel/EventLog.h"

namespace platform {

void EventLog::Add(EventLogEntry entry)
{
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
}

std::vector<EventLogEntry> EventLog::Entries()
{
    std::lock_guard lock(mutex_);
    return entries_;
}

void EventLog::Clear()
{
    std::lock_guard lock(mutex_);
    entries_.clear();
}

bool EventLog::TakeAllocationFailure()
{
    std::lock_guard lock(mutex_);
    if (failAllocations_ <= 0)
        return false;
    --failAllocations_;
    return true;
}

}  // namespace platform
