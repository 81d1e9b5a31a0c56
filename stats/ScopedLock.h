// Holds a critical section for a scope.
#pragma once

#include "windows.h"

namespace stats {

class ScopedLock {
public:
    explicit ScopedLock(CRITICAL_SECTION& lock) : lock_(lock) { EnterCriticalSection(&lock_); }
    ~ScopedLock() { LeaveCriticalSection(&lock_); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    CRITICAL_SECTION& lock_;
};

}  // namespace stats
