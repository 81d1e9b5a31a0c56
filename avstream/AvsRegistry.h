// The registry routines of the endpoint naming: kernel handles opened by path or below an open
// key, typed value reads that accept only the expected type, raw value reads with their type and
// length, writes, and the subkey enumeration. All at PASSIVE_LEVEL.
#pragma once

#include "wdm.h"

namespace quel_avs {

// Opens an absolute path (a case-insensitive kernel handle).
NTSTATUS OpenKey(PCWSTR path, ACCESS_MASK access, PHANDLE key);
// Opens `name` below `parent`; with `create`, a missing key is created (non-volatile).
NTSTATUS OpenSubkey(HANDLE parent, PCWSTR name, ACCESS_MASK access, bool create, PHANDLE key);
VOID CloseKey(HANDLE key);

// A REG_SZ or REG_EXPAND_SZ value into `text` (room for `bytes`), NUL-terminated. Another type:
// STATUS_OBJECT_TYPE_MISMATCH; too long: STATUS_BUFFER_TOO_SMALL with the bytes it needs in
// `needed` (when given).
NTSTATUS ReadString(HANDLE key, PCWSTR name, PWSTR text, ULONG bytes, PULONG needed = nullptr);
// A REG_MULTI_SZ value into `strings` (room for `bytes`): its strings, each with its NUL, and an
// empty one closing the list (a double NUL). Another type: STATUS_OBJECT_TYPE_MISMATCH; too long:
// STATUS_BUFFER_TOO_SMALL with the bytes it needs in `needed` (when given).
NTSTATUS ReadMultiString(HANDLE key, PCWSTR name, PWSTR strings, ULONG bytes, PULONG needed = nullptr);
// A REG_DWORD value; one shorter than 4 bytes: STATUS_UNSUCCESSFUL.
NTSTATUS ReadDword(HANDLE key, PCWSTR name, PULONG value);

// A value of any type as it is stored, at most `maxBytes` of data, in paged pool.
struct RawValue {
    ULONG type = 0;
    ULONG length = 0;
    PUCHAR data = nullptr;
};
NTSTATUS ReadRaw(HANDLE key, PCWSTR name, ULONG maxBytes, RawValue* value);
VOID FreeRaw(RawValue* value);

NTSTATUS WriteValue(HANDLE key, PCWSTR name, ULONG type, const VOID* data, ULONG bytes);
// A REG_SZ value with its terminating NUL.
NTSTATUS WriteString(HANDLE key, PCWSTR name, PCWSTR text);
NTSTATUS WriteDword(HANDLE key, PCWSTR name, ULONG value);

// The name of the subkey at `index` into `name` (room for `chars` characters with the NUL);
// STATUS_NO_MORE_ENTRIES past the last; STATUS_BUFFER_OVERFLOW for a longer name.
NTSTATUS EnumerateSubkey(HANDLE key, ULONG index, PWSTR name, ULONG chars);

// Whether `name` occurs in `text`, ASCII letters compared without regard to case and every other
// character exactly; `position` gets where the first match starts. An empty name occurs nowhere.
bool ContainsIgnoringCase(PCWSTR text, PCWSTR name, ULONG* position);
// Whether two NUL-terminated texts are equal, ASCII letters compared without regard to case.
bool EqualIgnoringCase(PCWSTR a, PCWSTR b);
// Characters before the NUL (at most `limit`).
ULONG TextLength(PCWSTR text, ULONG limit = MAXUSHORT);

}  // namespace quel_avs
