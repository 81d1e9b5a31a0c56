// User memory: committed, zero-filled pages in the calling process's address range, which the
// kernel's probes of user buffers check.
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/machine/Machine.h"
#include "platform/win32/Win32Errors.h"
#include "windows.h"

using platform::win32::FailWithError;

namespace {

constexpr SIZE_T kPageSize = 4096;

struct Allocation {
    platform::Process* process;
    SIZE_T size;
};

std::mutex allocationsMutex;
std::map<void*, Allocation> allocations;

}  // namespace

LPVOID VirtualAlloc(LPVOID lpAddress, SIZE_T dwSize, DWORD flAllocationType, DWORD flProtect)
{
    // Memory is committed at once and placed by the machine; other protections are not served.
    if (lpAddress || dwSize == 0 || !(flAllocationType & MEM_COMMIT) ||
        (flProtect != PAGE_READWRITE && flProtect != PAGE_READONLY)) {
        FailWithError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (dwSize > SIZE_T(-1) - kPageSize) {
        FailWithError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    const SIZE_T size = (dwSize + kPageSize - 1) / kPageSize * kPageSize;
    void* memory = std::aligned_alloc(kPageSize, size);
    if (!memory) {
        FailWithError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    std::memset(memory, 0, size);
    platform::Process& process = platform::Machine::Current().CurrentProcess();
    process.Memory().Add(memory, size, flProtect == PAGE_READWRITE);
    {
        std::lock_guard lock(allocationsMutex);
        allocations[memory] = Allocation{&process, size};
    }
    SetLastError(ERROR_SUCCESS);
    return memory;
}

BOOL VirtualFree(LPVOID lpAddress, SIZE_T dwSize, DWORD dwFreeType)
{
    // Whole allocations are released; decommitting parts is not served.
    if (dwFreeType != MEM_RELEASE || dwSize != 0)
        return FailWithError(ERROR_INVALID_PARAMETER);
    platform::Process& process = platform::Machine::Current().CurrentProcess();
    {
        std::lock_guard lock(allocationsMutex);
        auto it = allocations.find(lpAddress);
        if (it == allocations.end() || it->second.process != &process)
            return FailWithError(ERROR_INVALID_PARAMETER);
        allocations.erase(it);
    }
    // Freeing memory that a driver still holds locked is reported by the machine's verifier.
    process.Memory().Remove(lpAddress);
    std::free(lpAddress);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
