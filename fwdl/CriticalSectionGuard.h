// Holds a critical section for a scope.
#pragma once

#include "windows.h"

namespace quel_fwdl {

class CriticalSectionGuard {
public:
    explicit CriticalSectionGuard(CRITICAL_SECTION* cs) : cs_(cs) { EnterCriticalSection(cs_); }
    ~CriticalSectionGuard() { LeaveCriticalSection(cs_); }
    CriticalSectionGuard(const CriticalSectionGuard&) = delete;
    CriticalSectionGuard& operator=(const CriticalSectionGuard&) = delete;

private:
    CRITICAL_SECTION* cs_;
};

}  // namespace quel_fwdl
