// Base types of the Windows kernel and user-mode headers, as the simulated machine defines them.
// Integer types are fixed-width: ULONG is 32 bits on both widths, pointer-sized types follow the build.
#pragma once

#include <cstddef>
#include <cstdint>

typedef void VOID;
typedef void* PVOID;
typedef void* HANDLE;
typedef HANDLE* PHANDLE;
typedef char CHAR;
typedef char CCHAR;
typedef CHAR* PCHAR;
typedef char* PSTR;
typedef const char* PCSTR;
typedef uint8_t UCHAR;
typedef UCHAR* PUCHAR;
typedef uint8_t BYTE;
typedef BYTE* PBYTE;
typedef int16_t SHORT;
typedef uint16_t USHORT;
typedef USHORT* PUSHORT;
// A plain long has 8 bytes on many 64-bit hosts, which would change the layout of every structure
// using this type.
typedef int32_t LONG;
typedef LONG* PLONG;
typedef uint32_t ULONG;
typedef ULONG* PULONG;
typedef int64_t LONGLONG;
typedef LONGLONG* PLONGLONG;
typedef uint64_t ULONGLONG;
typedef ULONGLONG* PULONGLONG;
typedef uint64_t ULONG64;
typedef intptr_t LONG_PTR;
typedef uintptr_t ULONG_PTR;
typedef ULONG_PTR* PULONG_PTR;
typedef ULONG_PTR SIZE_T;
typedef SIZE_T* PSIZE_T;
typedef ULONG_PTR KAFFINITY;
// A byte and not a bool, so it can hold values other than 0 and 1. Test it against zero instead of
// comparing it with TRUE.
typedef uint8_t BOOLEAN;
typedef BOOLEAN* PBOOLEAN;
typedef char16_t WCHAR;  // UTF-16: wchar_t has 4 bytes on this host
typedef WCHAR* PWCH;
typedef WCHAR* PWSTR;
typedef const WCHAR* PCWSTR;
typedef const WCHAR* PCWCH;
typedef LONG NTSTATUS;
typedef ULONG ACCESS_MASK;
typedef ACCESS_MASK* PACCESS_MASK;
typedef UCHAR KIRQL;
typedef KIRQL* PKIRQL;
typedef CHAR KPROCESSOR_MODE;
typedef LONG KPRIORITY;
typedef ULONG_PTR KSPIN_LOCK;
typedef KSPIN_LOCK* PKSPIN_LOCK;

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

#ifndef NULL
#define NULL nullptr
#endif

// The sign bit marks warnings and errors: 0 and 0x40000000 pass, 0x80000005 and 0xC0000001 do not.
// The cast is needed because an unsigned status would compare as non-negative every time.
#define NT_SUCCESS(Status) (((NTSTATUS)(Status)) >= 0)
#define UNREFERENCED_PARAMETER(P) ((void)(P))

#define MAXUSHORT 0xffff
#define MAXULONG 0xffffffffu

// Both views share the same 8 bytes, low half first as on little-endian processors. A QuadPart of
// 0x100000002 reads as LowPart 2 and HighPart 1.
typedef union _LARGE_INTEGER {
    struct {
        ULONG LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;

typedef union _ULARGE_INTEGER {
    struct {
        ULONG LowPart;
        ULONG HighPart;
    } u;
    ULONGLONG QuadPart;
} ULARGE_INTEGER, *PULARGE_INTEGER;

// Serves both as list head and as link inside a record. Lists are circular: the last entry points
// back to the head, so no link in a valid list is null.
typedef struct _LIST_ENTRY {
    struct _LIST_ENTRY* Flink;
    struct _LIST_ENTRY* Blink;
} LIST_ENTRY, *PLIST_ENTRY;

// Lengths count bytes, not characters: "abc" has Length 6. Code must go by Length, as the buffer
// need not be terminated.
typedef struct _UNICODE_STRING {
    USHORT Length;         // bytes, without terminator
    USHORT MaximumLength;  // bytes
    PWSTR Buffer;
} UNICODE_STRING, *PUNICODE_STRING;
typedef const UNICODE_STRING* PCUNICODE_STRING;

typedef struct _STRING {
    USHORT Length;
    USHORT MaximumLength;
    PCHAR Buffer;
} STRING, ANSI_STRING, *PSTRING, *PANSI_STRING;

typedef struct _GUID {
    ULONG Data1;
    USHORT Data2;
    USHORT Data3;
    UCHAR Data4[8];
} GUID, *PGUID, *LPGUID;
typedef const GUID* LPCGUID;
typedef const GUID& REFGUID;

inline bool operator==(const GUID& a, const GUID& b)
{
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3)
        return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i])
            return false;
    return true;
}

#define FIELD_OFFSET(type, field) ((LONG)offsetof(type, field))
// Steps back from a field to its record: a field at offset 16 with address 0x1010 gives 0x1000.
// Nothing checks that the address really lies in such a record.
#define CONTAINING_RECORD(address, type, field) \
    ((type*)((PCHAR)(address) - (ULONG_PTR)offsetof(type, field)))
// Works on true arrays only; for a pointer it divides the pointer's size by the element's.
#define ARRAYSIZE(a) (sizeof(a) / sizeof((a)[0]))

// Doubly linked list helpers (the kernel's inline list routines).
inline void InitializeListHead(PLIST_ENTRY head) { head->Flink = head->Blink = head; }
// The head must have been initialized: a zero-filled one has a null Flink and so does not count as
// empty.
inline bool IsListEmpty(const LIST_ENTRY* head) { return head->Flink == head; }
// Returns true if the list is now empty, since both neighbours are then the head. The entry keeps
// its old links, so removing it twice would damage the list.
inline bool RemoveEntryList(PLIST_ENTRY entry)
{
    PLIST_ENTRY blink = entry->Blink;
    PLIST_ENTRY flink = entry->Flink;
    blink->Flink = flink;
    flink->Blink = blink;
    return flink == blink;
}
// On an empty list this returns the head itself, not null, so check IsListEmpty first. The same
// holds for RemoveTailList.
inline PLIST_ENTRY RemoveHeadList(PLIST_ENTRY head)
{
    PLIST_ENTRY entry = head->Flink;
    RemoveEntryList(entry);
    return entry;
}
inline PLIST_ENTRY RemoveTailList(PLIST_ENTRY head)
{
    PLIST_ENTRY entry = head->Blink;
    RemoveEntryList(entry);
    return entry;
}
// Together with RemoveHeadList this gives first-in, first-out order. No list routine here takes a
// lock; callers must keep others out.
inline void InsertTailList(PLIST_ENTRY head, PLIST_ENTRY entry)
{
    PLIST_ENTRY blink = head->Blink;
    entry->Flink = head;
    entry->Blink = blink;
    blink->Flink = entry;
    head->Blink = entry;
}
// The old first entry is read before head->Flink is overwritten, as it would be lost otherwise.
inline void InsertHeadList(PLIST_ENTRY head, PLIST_ENTRY entry)
{
    PLIST_ENTRY flink = head->Flink;
    entry->Flink = flink;
    entry->Blink = head;
    flink->Blink = entry;
    head->Flink = entry;
}
