// Executive: pool allocation and structured exceptions.
#pragma once

#include <source_location>

#include "ntdef.h"
#include "ntstatus.h"

typedef enum _POOL_TYPE {
    NonPagedPool = 0,
    NonPagedPoolExecute = 0,
    PagedPool = 1,
    NonPagedPoolNx = 512,
} POOL_TYPE;

PVOID ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag,
                            std::source_location where = std::source_location::current());
VOID ExFreePoolWithTag(PVOID P, ULONG Tag, std::source_location where = std::source_location::current());
VOID ExFreePool(PVOID P, std::source_location where = std::source_location::current());

// A pool tag from its four characters in memory order ("wen_").
constexpr ULONG PoolTag(const char (&tag)[5])
{
    return ULONG(UCHAR(tag[0])) | ULONG(UCHAR(tag[1])) << 8 | ULONG(UCHAR(tag[2])) << 16 |
           ULONG(UCHAR(tag[3])) << 24;
}

// A structured exception raised by the kernel (for example by MmProbeAndLockPages). Windows code
// catches it with __try/__except; code on this machine catches NtException.
struct NtException {
    NTSTATUS Status;
};

VOID ExRaiseStatus(NTSTATUS Status);
