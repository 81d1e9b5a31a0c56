/*
 * Wraps the kernel registry calls in small routines that take NUL-terminated names. A typed read
 * fills a QueryTarget with the wanted type and the caller's buffer, and ReadTyped passes it as
 * context through RtlQueryRegistryValues to CopyValue, which checks the stored type before it
 * copies. A raw read instead hands out a pointer into a pool block, which the caller must give
 * back through FreeRaw. No state is kept between calls, and the caller owns the key handles it
 * opened until CloseKey.
 */
#include "AvsRegistry.h"

#include "AvsPoolTags.h"

namespace quel_avs {

namespace {

// What a typed read expects and where it puts the value.
struct QueryTarget {
    ULONG type;  // REG_SZ (also taking REG_EXPAND_SZ), REG_MULTI_SZ or REG_DWORD
    PVOID buffer;
    ULONG bytes;
    // Set once the type has matched and before the room is tested, so it also holds the size when
    // the copy is refused; it stays 0 for a missing value or a wrong type.
    ULONG needed;
};

// The strings of a multi-string end at its first empty string or at the end of the value; the
// copy always ends in a double NUL, even when the value was stored without one.
NTSTATUS CopyMultiString(const WCHAR* text, ULONG length, QueryTarget* target)
{
    // The division drops an odd trailing byte.
    const ULONG stored = length / sizeof(WCHAR);
    ULONG chars = 0;
    // Stops at a NUL that comes first or follows another NUL. For the characters a, NUL, b, NUL,
    // NUL it stops at 4, one closing NUL is added and 10 bytes are needed; for a, NUL, b alone it
    // stops at 3 and adds two, again 10 bytes.
    while (chars < stored && !(text[chars] == 0 && (chars == 0 || text[chars - 1] == 0)))
        ++chars;
    // The last string's NUL when it was stored without one, and the list's closing NUL; an empty
    // list is two NULs.
    const ULONG closing = chars == 0 || text[chars - 1] != 0 ? 2 : 1;
    target->needed = (chars + closing) * sizeof(WCHAR);
    if (target->needed > target->bytes)
        return STATUS_BUFFER_TOO_SMALL;
    auto* out = static_cast<PWSTR>(target->buffer);
    RtlCopyMemory(out, text, chars * sizeof(WCHAR));
    for (ULONG i = 0; i < closing; ++i)
        out[chars + i] = 0;
    return STATUS_SUCCESS;
}

NTSTATUS CopyValue(PWSTR, ULONG type, PVOID data, ULONG length, PVOID context, PVOID)
{
    auto* target = static_cast<QueryTarget*>(context);
    if (target->type == REG_DWORD) {
        if (type != REG_DWORD)
            return STATUS_OBJECT_TYPE_MISMATCH;
        if (length < sizeof(ULONG))
            return STATUS_UNSUCCESSFUL;
        target->needed = sizeof(ULONG);
        // Copies exactly four bytes, so a longer value gives its first four.
        RtlCopyMemory(target->buffer, data, sizeof(ULONG));
        return STATUS_SUCCESS;
    }
    if (target->type == REG_MULTI_SZ)
        return type == REG_MULTI_SZ ? CopyMultiString(static_cast<const WCHAR*>(data), length, target)
                                    : STATUS_OBJECT_TYPE_MISMATCH;
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        return STATUS_OBJECT_TYPE_MISMATCH;
    // The text ends at its first NUL or at the end of the value, whichever comes first.
    const auto* text = static_cast<const WCHAR*>(data);
    ULONG chars = 0;
    // The length is tested before the character is read, because a registry string may be stored
    // without its NUL. "abc" stored as 6 bytes gives 3 characters and needs 8 bytes with the NUL.
    while (chars < length / sizeof(WCHAR) && text[chars])
        ++chars;
    target->needed = (chars + 1) * sizeof(WCHAR);
    if (target->needed > target->bytes)
        return STATUS_BUFFER_TOO_SMALL;
    auto* out = static_cast<PWSTR>(target->buffer);
    RtlCopyMemory(out, text, chars * sizeof(WCHAR));
    out[chars] = 0;
    return STATUS_SUCCESS;
}

NTSTATUS ReadTyped(HANDLE key, PCWSTR name, QueryTarget* target)
{
    // The second, zeroed entry ends the table.
    RTL_QUERY_REGISTRY_TABLE table[2] = {};
    table[0].QueryRoutine = &CopyValue;
    // A missing value is a failure; strings are taken as stored (no expansion, no splitting).
    table[0].Flags = RTL_QUERY_REGISTRY_REQUIRED | RTL_QUERY_REGISTRY_NOEXPAND;
    table[0].Name = const_cast<PWSTR>(name);
    table[0].DefaultType = REG_NONE;
    // RTL_REGISTRY_HANDLE makes the path argument an open key handle, hence the cast.
    return RtlQueryRegistryValues(RTL_REGISTRY_HANDLE, static_cast<PCWSTR>(key), table, target, nullptr);
}

WCHAR Upper(WCHAR c) { return c >= u'a' && c <= u'z' ? static_cast<WCHAR>(c - u'a' + u'A') : c; }

}  // namespace

NTSTATUS OpenKey(PCWSTR path, ACCESS_MASK access, PHANDLE key)
{
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, path);
    OBJECT_ATTRIBUTES attributes;
    // OBJ_KERNEL_HANDLE keeps the handle out of the current process's own table, so it stays valid
    // whichever process the thread runs in.
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    return ZwOpenKey(key, access, &attributes);
}

NTSTATUS OpenSubkey(HANDLE parent, PCWSTR name, ACCESS_MASK access, bool create, PHANDLE key)
{
    UNICODE_STRING subkey;
    RtlInitUnicodeString(&subkey, name);
    OBJECT_ATTRIBUTES attributes;
    // With `parent` as the root directory the name is relative, so it must not begin with a
    // backslash.
    InitializeObjectAttributes(&attributes, &subkey, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, parent, nullptr);
    if (!create)
        return ZwOpenKey(key, access, &attributes);
    // An existing key is simply opened; the null disposition means the caller is not told which of
    // the two happened.
    return ZwCreateKey(key, access, &attributes, 0, nullptr, REG_OPTION_NON_VOLATILE, nullptr);
}

VOID CloseKey(HANDLE key)
{
    // Null is accepted, so a caller can close a handle it never got to open.
    if (key)
        ZwClose(key);
}

NTSTATUS ReadString(HANDLE key, PCWSTR name, PWSTR text, ULONG bytes, PULONG needed)
{
    QueryTarget target{REG_SZ, text, bytes, 0};
    NTSTATUS status = ReadTyped(key, name, &target);
    // Written on failure too, so a caller can size its buffer from it.
    if (needed)
        *needed = target.needed;
    return status;
}

NTSTATUS ReadMultiString(HANDLE key, PCWSTR name, PWSTR strings, ULONG bytes, PULONG needed)
{
    QueryTarget target{REG_MULTI_SZ, strings, bytes, 0};
    NTSTATUS status = ReadTyped(key, name, &target);
    if (needed)
        *needed = target.needed;
    return status;
}

NTSTATUS ReadDword(HANDLE key, PCWSTR name, PULONG value)
{
    // CopyValue writes only after type and length have passed, so on failure the caller's value
    // keeps what it held and can serve as a default.
    QueryTarget target{REG_DWORD, value, sizeof(ULONG), 0};
    return ReadTyped(key, name, &target);
}

NTSTATUS ReadRaw(HANDLE key, PCWSTR name, ULONG maxBytes, RawValue* value)
{
    *value = RawValue{};
    constexpr ULONG fixed = offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data);
    // The header before the data takes 12 bytes, so a limit of 1024 allocates 1036.
    ULONG size = fixed + maxBytes;
    auto* info = static_cast<PKEY_VALUE_PARTIAL_INFORMATION>(ExAllocatePoolWithTag(PagedPool, size, kRawValuePoolTag));
    if (!info)
        return STATUS_INSUFFICIENT_RESOURCES;
    UNICODE_STRING valueName;
    RtlInitUnicodeString(&valueName, name);
    ULONG result = 0;
    NTSTATUS status = ZwQueryValueKey(key, &valueName, KeyValuePartialInformation, info, size, &result);
    if (!NT_SUCCESS(status)) {  // a value longer than maxBytes too (STATUS_BUFFER_OVERFLOW)
        // On failure the block is freed here and `value` stays empty, so FreeRaw then has nothing
        // to free.
        ExFreePoolWithTag(info, kRawValuePoolTag);
        return status;
    }
    value->type = info->Type;
    value->length = info->DataLength;
    // Points inside the block, not at its start; ownership passes to the caller with it, and the
    // pointer must be kept unchanged for FreeRaw.
    value->data = info->Data;
    return STATUS_SUCCESS;
}

VOID FreeRaw(RawValue* value)
{
    // Steps back from the data to the start of the block, which is what the pool expects. The
    // reset afterwards makes a second call harmless.
    if (value->data)
        ExFreePoolWithTag(CONTAINING_RECORD(value->data, KEY_VALUE_PARTIAL_INFORMATION, Data), kRawValuePoolTag);
    *value = RawValue{};
}

NTSTATUS WriteValue(HANDLE key, PCWSTR name, ULONG type, const VOID* data, ULONG bytes)
{
    UNICODE_STRING valueName;
    RtlInitUnicodeString(&valueName, name);
    return ZwSetValueKey(key, &valueName, 0, type, const_cast<PVOID>(data), bytes);
}

NTSTATUS WriteString(HANDLE key, PCWSTR name, PCWSTR text)
{
    // The terminating NUL counts in the size: "abc" is written as 8 bytes.
    return WriteValue(key, name, REG_SZ, text, (TextLength(text) + 1) * sizeof(WCHAR));
}

NTSTATUS WriteDword(HANDLE key, PCWSTR name, ULONG value) { return WriteValue(key, name, REG_DWORD, &value, sizeof(value)); }

NTSTATUS EnumerateSubkey(HANDLE key, ULONG index, PWSTR name, ULONG chars)
{
    constexpr ULONG fixed = offsetof(KEY_BASIC_INFORMATION, Name);
    ULONG size = fixed + chars * sizeof(WCHAR);
    auto* info = static_cast<PKEY_BASIC_INFORMATION>(ExAllocatePoolWithTag(PagedPool, size, kRegistryBufferPoolTag));
    if (!info)
        return STATUS_INSUFFICIENT_RESOURCES;
    ULONG result = 0;
    NTSTATUS status = ZwEnumerateKey(key, index, KeyBasicInformation, info, size, &result);
    if (status == STATUS_SUCCESS) {
        ULONG length = info->NameLength / sizeof(WCHAR);
        // NameLength counts bytes without a NUL. A name of exactly `chars` characters fits the
        // query block but leaves no room for the NUL, so with 150 the longest accepted name has
        // 149.
        if (length + 1 > chars) {
            status = STATUS_BUFFER_OVERFLOW;
        } else {
            RtlCopyMemory(name, info->Name, length * sizeof(WCHAR));
            name[length] = 0;
        }
    }
    ExFreePoolWithTag(info, kRegistryBufferPoolTag);
    return status;
}

ULONG TextLength(PCWSTR text, ULONG limit)
{
    ULONG n = 0;
    // A null text counts as empty.
    while (text && n < limit && text[n])
        ++n;
    return n;
}

bool ContainsIgnoringCase(PCWSTR text, PCWSTR name, ULONG* position)
{
    ULONG textLength = TextLength(text);
    ULONG nameLength = TextLength(name);
    if (nameLength == 0 || nameLength > textLength)
        return false;
    // The bound keeps every compared index inside `text`; the subtraction-free form is fine as
    // both lengths are at most MAXUSHORT. Looking for "audio" in "USB Audio" matches at 4.
    for (ULONG start = 0; start + nameLength <= textLength; ++start) {
        ULONG i = 0;
        while (i < nameLength && Upper(text[start + i]) == Upper(name[i]))
            ++i;
        if (i == nameLength) {
            if (position)
                *position = start;
            return true;
        }
    }
    return false;
}

bool EqualIgnoringCase(PCWSTR a, PCWSTR b)
{
    ULONG i = 0;
    for (; a[i] && b[i]; ++i)
        if (Upper(a[i]) != Upper(b[i]))
            return false;
    // At least one text has ended here, so they are equal only if both have: "ab" against "abc"
    // compares NUL with c.
    return a[i] == b[i];
}

}  // namespace quel_avs
