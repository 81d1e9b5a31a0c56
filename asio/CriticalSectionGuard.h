// Holds a critical section for one scope.
#pragma once

#include "windows.h"

namespace quel_asio {

class CriticalSectionGuard {
public:
    // A thread may enter a section it already holds: RefreshDriverInfo keeps ioLock_ while
    // SendRequest takes it again, and each guard leaves once.
    explicit CriticalSectionGuard(CRITICAL_SECTION* lock) : lock_(lock) { EnterCriticalSection(lock_); }
    ~CriticalSectionGuard() { LeaveCriticalSection(lock_); }
    CriticalSectionGuard(const CriticalSectionGuard&) = delete;
    CriticalSectionGuard& operator=(const CriticalSectionGuard&) = delete;

private:
    CRITICAL_SECTION* lock_;
};

}  // namespace quel_asio
